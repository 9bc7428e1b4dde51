// Program entry: start-up, the main loop and shutdown.
#include "app/app.h"

namespace qavel {

int app_main(int, char**) {
    return 0;
}

}  // namespace qavel

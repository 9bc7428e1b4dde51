// Process-wide values set at start-up.
#include "app/app_state.h"

namespace qavel {

app_state g_app;

void app_state_reset() {
    g_app = app_state{};
}

}  // namespace qavel

// Program entry: start-up, the main loop and shutdown.
#pragma once

namespace qavel {

// Runs the whole program and returns its exit code.
int app_main(int argc, char** argv);

}  // namespace qavel

/*
 * Starts the program by handing the command line unchanged to app_main, whose result becomes the
 * exit status.
 */
#include "app/app.h"

int main(int argc, char** argv) {
    return qavel::app_main(argc, argv);
}

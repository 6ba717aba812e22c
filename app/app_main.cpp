// app_main.cpp - the program's entry point: the window and run loop of app_run.
#include "app/app.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    return app_run(app_description());
}

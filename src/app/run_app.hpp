#pragma once

namespace corvane {

// Builds and runs the application; returns the process's exit code.
int run_app(int argc, char** argv);

}  // namespace corvane

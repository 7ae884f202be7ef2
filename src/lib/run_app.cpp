#include "lib/run_app.hpp"

#include <iostream>

#include "corvane/version.hpp"

namespace corvane {

int run_app(int, char**) {
  // The desktop shell joins here: run_shell with the application's set-up,
  // command and second-start callbacks.
  std::cout << "CorVane " << kVersion << '\n';
  return 0;
}

}  // namespace corvane

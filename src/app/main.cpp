/*
 * Answers a --version argument at any position itself; otherwise the exit code comes from run_app.
 */
#include <cstring>
#include <iostream>

#include "app/run_app.hpp"
#include "corvane/version.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << corvane::kVersion << '\n';
      return 0;
    }
  }
  return corvane::run_app(argc, argv);
}

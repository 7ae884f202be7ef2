#pragma once

#include <string>
#include <vector>

namespace corvane::platform {

// The files and folders the user copied in another program, as local paths.
// Asked on the main thread; never fails (nothing readable gives an empty list).
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::vector<std::string> file_paths() = 0;
};

// Stands in where no desktop clipboard can be reached (no display, or the
// process runs without a GTK window).
class NoClipboard final : public Clipboard {
 public:
  std::vector<std::string> file_paths() override { return {}; }
};

}  // namespace corvane::platform

/*
 * Pins the exact wording of the errors for missing and invalid command arguments, including names
 * in backquotes for the invalid kind only.
 */
#include "records/command_errors.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CommandErrors, Texts) {
  struct Case {
    std::string got;
    std::string want;
  };
  // The two builders take their names in opposite order: command then key for a missing argument,
  // argument then command for an invalid one. An empty reason still leaves the colon and space at
  // the end.
  const Case cases[] = {
      {missing_argument_error("install_update", "info"), "command install_update missing required key info"},
      {missing_argument_error("send_files", "peerId"), "command send_files missing required key peerId"},
      {invalid_argument_error("items", "prepare_remote_drag", "invalid type: map, expected a sequence"),
       "invalid args `items` for command `prepare_remote_drag`: invalid type: map, expected a sequence"},
      {invalid_argument_error("options", "export_data", "includeFiles: invalid type: null, expected a boolean"),
       "invalid args `options` for command `export_data`: includeFiles: invalid type: null, expected a boolean"},
      {invalid_argument_error("info", "install_update", ""), "invalid args `info` for command `install_update`: "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace corvane

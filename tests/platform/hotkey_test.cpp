// The combination texts the settings page writes, read back.

#include <gtest/gtest.h>

#include "platform/screenshot.hpp"

namespace corvane::platform {
namespace {

// A row without a combo expects a refusal with the given error. Two modifiers plus a key pass,
// while three give the too-many-keys error. A repeated modifier is invalid even within that limit,
// and spaces around the parts are ignored.
TEST(HotkeyText, ReadsTheFormsThePageWritesAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<HotkeyCombo> combo;
    std::string_view error;
  } cases[] = {
      {"F3", HotkeyCombo{.key = "F3"}, {}},
      {"Ctrl+Shift+S", HotkeyCombo{.ctrl = true, .shift = true, .key = "S"}, {}},
      {"Alt+Win+/", HotkeyCombo{.alt = true, .super = true, .key = "/"}, {}},
      {" Ctrl + Q ", HotkeyCombo{.ctrl = true, .key = "Q"}, {}},
      {"Ctrl+Alt+Shift+S", std::nullopt, kHotkeyTooManyKeys},
      {"Ctrl+Ctrl+S", std::nullopt, kHotkeyInvalid},
      {"Hyper+S", std::nullopt, kHotkeyInvalid},
      {"Ctrl+", std::nullopt, kHotkeyInvalid},
      {"", std::nullopt, kHotkeyInvalid},
  };
  for (const auto& c : cases) {
    auto r = parse_hotkey(c.text);
    if (c.combo) {
      // Must be an ASSERT, since the next line dereferences the result, which holds no combo after
      // a failed parse.
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.combo) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace corvane::platform

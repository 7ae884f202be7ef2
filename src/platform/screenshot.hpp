#pragma once

// What the screenshot commands use of the desktop: the screen's pixels, the
// window under the pointer and the global hotkey. The X11 and portal pieces
// live in linux/screenshot/; tests use doubles.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/image/codec.hpp"
#include "records/desktop.hpp"

namespace corvane::platform {

// Pixels as rows of R, G, B bytes, top row first, no padding.
using ScreenImage = image::RgbImage;

// Beyond any real arrangement of monitors; keeps the buffer size sane when a
// server or a portal reports nonsense.
inline constexpr std::uint32_t kMaxScreenSide = 32768;

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // The whole screen, every monitor; the error text says why not.
  virtual std::expected<ScreenImage, std::string> capture_screen() = 0;
  // The top-level window under the pointer in screen pixels (x and y may be
  // negative), none when nothing is there.
  virtual std::optional<HoverRect> window_under_pointer() = 0;
};

// A combination as the settings page writes it, "Ctrl+Shift+S": modifiers
// first, then one key.
struct HotkeyCombo {
  bool ctrl = false, alt = false, shift = false, super = false;
  std::string key;  // as written: "S", "F3", "PrintScreen", "/"
  bool operator==(const HotkeyCombo&) const = default;
};

// Error keys of the translations, as set_screenshot_hotkey reports them.
inline constexpr std::string_view kHotkeyInvalid = "backend.hotkey.invalid";
inline constexpr std::string_view kHotkeyTooManyKeys = "backend.hotkey.tooManyKeys";
inline constexpr std::string_view kHotkeyNotReady = "backend.hotkey.notReady";
inline constexpr std::string_view kHotkeyRegisterFailed = "backend.hotkey.registerFailed";

// More parts than this is refused: the page records at most three.
inline constexpr std::size_t kMaxHotkeyParts = 3;

// The combination, or the error key (invalid, tooManyKeys). Whether the key
// exists on the keyboard is the grab's business.
std::expected<HotkeyCombo, std::string_view> parse_hotkey(std::string_view text);

class ScreenshotHotkey {
 public:
  virtual ~ScreenshotHotkey() = default;
  // Grabs the combination instead of the current one; the error key when it
  // cannot be had (the previous grab then stays).
  virtual std::expected<void, std::string_view> set_hotkey(std::string_view text) = 0;
  // Off releases the grab; on takes it again.
  virtual void set_enabled(bool enabled) = 0;
  // While recording a press does nothing.
  virtual void set_recording(bool recording) = 0;
  // False without a display to grab keys on.
  virtual bool ready() const = 0;
  // The error key of a change while not ready: a hotkey that is not started
  // yet may become ready; one without a display never will.
  virtual std::string_view unavailable_error() const { return kHotkeyNotReady; }
};

// A hotkey that is never there: every change is refused as not ready.
class NoScreenshotHotkey final : public ScreenshotHotkey {
 public:
  std::expected<void, std::string_view> set_hotkey(std::string_view) override {
    return std::unexpected(kHotkeyNotReady);
  }
  void set_enabled(bool) override {}
  void set_recording(bool) override {}
  bool ready() const override { return false; }
};

}  // namespace corvane::platform

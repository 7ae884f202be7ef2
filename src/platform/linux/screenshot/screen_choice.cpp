/*
 * Picks between the X11 grabber and the desktop portal anew for every capture, while the window
 * under the pointer is asked of X11 alone.
 */
#include <cstdlib>
#include <memory>

#include "platform/linux/screenshot/portal_screen.hpp"
#include "platform/linux/screenshot/x11_screen.hpp"

namespace corvane::platform {
namespace {

class ChosenGrabber final : public ScreenGrabber {
 public:
  std::expected<ScreenImage, std::string> capture_screen() override {
    if (on_wayland() && !x11_display_opens()) {
      auto image = capture_through_portal();
      if (image) return std::move(*image);
      // A portal that took the call but failed ends the attempt with its own text; otherwise
      // control falls through to X11, whose error tells of the missing display.
      if (image.error().answered) return std::unexpected(std::move(image.error().text));
    }
    return x11_->capture_screen();
  }
  std::optional<HoverRect> window_under_pointer() override { return x11_->window_under_pointer(); }

 private:
  static bool on_wayland() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name;
  }

  std::shared_ptr<ScreenGrabber> x11_ = make_x11_screen_grabber();
};

}  // namespace

std::shared_ptr<ScreenGrabber> make_screen_grabber() { return std::make_shared<ChosenGrabber>(); }

}  // namespace corvane::platform

#include "commands/screenshot/register.hpp"

#include "commands/app/app_settings.hpp"
#include "common/i18n/translations.hpp"
#include "common/json/writer.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

namespace {

// Without a display the grabber says so in its own error.
class NoScreen final : public platform::ScreenGrabber {
 public:
  std::expected<platform::ScreenImage, std::string> capture_screen() override {
    return std::unexpected("no screen to capture");
  }
  std::optional<HoverRect> window_under_pointer() override { return std::nullopt; }
};

CommandResult text_or_error(std::expected<std::string, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  std::string out;
  json::append_string(out, *r);
  return out;
}

}  // namespace

void register_screenshot_commands(CommandTable& table, ScreenshotCommandDeps deps) {
  auto session =
      deps.session ? deps.session : std::make_shared<ScreenshotSession>(std::make_shared<NoScreen>(), nullptr);
  std::shared_ptr<platform::ScreenshotHotkey> hotkey =
      deps.hotkey ? deps.hotkey : std::make_shared<platform::NoScreenshotHotkey>();

  table.add_sync<>("start_screenshot", {}, [session](CommandContext& ctx) -> CommandResult {
    auto r = session->start(*ctx.app, ctx.state->data_dir);
    if (!r) return std::unexpected(std::move(r.error()));
    return screenshot_result_to_json(*r);
  });
  table.add_sync<>("screenshot_capture", {}, [session](CommandContext&) -> CommandResult {
    return screenshot_result_to_json(session->pending());
  });
  table.add_sync<CropRect>("finish_screenshot", {"rect"}, [session](CommandContext& ctx, CropRect rect) {
    return text_or_error(session->finish(*ctx.app, rect));
  });
  table.add_sync<CropRect, std::string>(
      "favorite_screenshot", {"rect", "title"},
      [session](CommandContext& ctx, CropRect rect, std::string title) -> CommandResult {
        auto note = session->favorite(*ctx.state->notes, rect, title);
        if (!note) return std::unexpected(std::move(note.error()));
        return note_to_json(*note);
      });
  table.add_sync<>("cancel_screenshot", {}, [session](CommandContext& ctx) {
    session->cancel(*ctx.app);
    return json_null();
  });

  // Without a display the settings page is told so when it turns the hotkey
  // on or starts recording one.
  auto not_ready = [hotkey] { return std::unexpected(i18n::translate(hotkey->unavailable_error())); };
  table.add_sync<bool>("set_screenshot_enabled", {"enabled"},
                       [hotkey, not_ready](CommandContext& ctx, bool enabled) -> CommandResult {
                         if (enabled && !hotkey->ready()) return not_ready();
                         hotkey->set_enabled(enabled);
                         ctx.state->settings.set_screenshot_enabled(enabled);
                         save_config(*ctx.state);
                         return json_null();
                       });
  table.add_sync<std::string>("set_screenshot_hotkey", {"hotkey"},
                              [hotkey](CommandContext& ctx, std::string text) -> CommandResult {
                                auto grabbed = hotkey->set_hotkey(text);
                                if (!grabbed) return std::unexpected(i18n::translate(grabbed.error()));
                                ctx.state->settings.set_screenshot_hotkey(std::move(text));
                                save_config(*ctx.state);
                                return json_null();
                              });
  table.add_sync<bool>("set_screenshot_hotkey_recording", {"recording"},
                       [hotkey, not_ready](CommandContext&, bool recording) -> CommandResult {
                         if (recording && !hotkey->ready()) return not_ready();
                         hotkey->set_recording(recording);
                         return json_null();
                       });
}

}  // namespace corvane

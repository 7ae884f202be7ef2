#include "commands/screenshot/session.hpp"

#include <ctime>
#include <system_error>

#include "commands/screenshot/capture_image.hpp"
#include "common/i18n/translations.hpp"
#include "common/json/writer.hpp"
#include "common/util/atomic_file.hpp"
#include "common/util/file_names.hpp"
#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "common/util/uuid.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/notes/notes_store.hpp"
#include "records/base64.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCapturePrefix = "capture-";

std::string path_payload(const std::string& path) {
  std::string out = "{\"path\":";
  json::append_string(out, path);
  out += '}';
  return out;
}

std::string expired() { return i18n::translate("backend.screenshot.expired"); }

std::string save_failed(const std::string& err) {
  return i18n::translate_with_params("backend.screenshot.saveFailed", {{"err", err}});
}

std::string read_failed(const std::string& err) {
  return i18n::translate_with_params("backend.screenshot.readFailed", {{"err", err}});
}

// "screenshot-20261228-031502.png" in local time: the name the peer sees.
std::string crop_file_name(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "screenshot-%Y%m%d-%H%M%S.png", &tm);
  return buf;
}

// Captures of an earlier run that ended before it dropped them, and crops
// the composer has long had.
void remove_stale(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string name = entry.path().filename().string();
    const bool capture = name.starts_with(kCapturePrefix);
    const auto written = entry.last_write_time(ec);
    if (ec) continue;
    const auto age = fs::file_time_type::clock::now() - written;
    if (capture || age > kCropLifetime) fs::remove(entry.path(), ec);
  }
}

void hide_overlay(AppHandle& app) {
  if (auto overlay = app.window("screenshot")) overlay->hide();
}

void bring_main_forward(AppHandle& app) {
  if (auto main = app.window("main")) {
    main->unminimize();
    main->show();
    main->set_focus();
  }
}

}  // namespace

ScreenshotSession::ScreenshotSession(std::shared_ptr<platform::ScreenGrabber> grabber, MakeOverlay make_overlay,
                                     Clock clock)
    : grabber_(std::move(grabber)), make_overlay_(std::move(make_overlay)), clock_(std::move(clock)) {}

ScreenshotSession::~ScreenshotSession() { close(); }

std::chrono::system_clock::time_point ScreenshotSession::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

ScreenshotSession::Capture* ScreenshotSession::live_locked() {
  if (!capture_) return nullptr;
  if (now() - capture_->taken > kCaptureLifetime) {
    drop_locked();
    return nullptr;
  }
  return &*capture_;
}

void ScreenshotSession::drop_locked() {
  if (!capture_) return;
  std::error_code ec;
  fs::remove(capture_->result.path, ec);
  capture_.reset();
}

std::expected<ScreenshotResult, std::string> ScreenshotSession::start(AppHandle& app, const fs::path& data_dir) {
  auto image = grabber_->capture_screen();
  if (!image) return std::unexpected(i18n::translate("backend.screenshot.captureFailed") + ": " + image.error());
  const fs::path folder = data_dir / kScreenshotFolder;
  if (auto ec = util::make_private_folder(folder)) return std::unexpected(save_failed(ec.message()));
  auto png = screenshot::encode_png(*image);
  if (!png) return std::unexpected(save_failed(png.error()));

  ScreenshotResult result;
  {
    std::lock_guard lock(mutex_);
    drop_locked();
    remove_stale(folder);
    // A fresh name each time: the web view would show a cached picture.
    const fs::path path = folder / (std::string(kCapturePrefix) + util::new_uuid_v4() + ".png");
    if (auto written = util::write_file_atomic(path, *png); !written)
      return std::unexpected(save_failed(written.error()));
    result = {util::path_text(path), image->width, image->height};
    capture_ = Capture{result, std::move(*image), now(), folder};
  }

  if (!app.window("screenshot") && make_overlay_) {
    if (auto made = make_overlay_(); !made) {
      std::lock_guard lock(mutex_);
      drop_locked();
      return std::unexpected(i18n::translate_with_params("backend.screenshot.windowFailed", {{"err", made.error()}}));
    }
  }
  app.events().emit_to("screenshot", "screenshot-refresh", screenshot_result_to_json(result));
  if (auto overlay = app.window("screenshot")) {
    overlay->show();
    overlay->set_focus();
  }
  start_tracker(app);
  return result;
}

std::optional<ScreenshotResult> ScreenshotSession::pending() {
  std::lock_guard lock(mutex_);
  if (auto* c = live_locked()) return c->result;
  return std::nullopt;
}

std::expected<std::string, std::string> ScreenshotSession::encoded_crop_locked(const CropRect& rect, Encoder encode) {
  auto* c = live_locked();
  if (!c) return std::unexpected(expired());
  auto part = screenshot::crop(c->image, rect);
  if (!part) return std::unexpected(read_failed(part.error()));
  auto bytes = encode(*part);
  if (!bytes) return std::unexpected(save_failed(bytes.error()));
  return bytes;
}

std::expected<std::string, std::string> ScreenshotSession::finish(AppHandle& app, const CropRect& rect) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    auto png = encoded_crop_locked(rect, &screenshot::encode_png);
    if (!png) return std::unexpected(png.error());
    auto file = util::create_unique_file(
        capture_->folder, crop_file_name(now()), [](std::string_view key) { return i18n::translate(key); },
        util::kPrivateFileMode);
    if (!file) return std::unexpected(save_failed(file.error()));
    file->fd.reset();
    if (auto written = util::write_file_atomic(file->path, *png); !written) {
      std::error_code ec;
      fs::remove(file->path, ec);
      return std::unexpected(save_failed(written.error()));
    }
    path = util::path_text(file->path);
    drop_locked();
  }
  stop_tracker();
  hide_overlay(app);
  bring_main_forward(app);
  app.events().emit_to("main", "screenshot-captured", path_payload(path));
  return path;
}

std::expected<Note, std::string> ScreenshotSession::favorite(NotesStore& notes, const CropRect& rect,
                                                             const std::string& title) {
  std::expected<std::string, std::string> jpeg;
  {
    std::lock_guard lock(mutex_);
    jpeg = encoded_crop_locked(rect, &screenshot::encode_jpeg);
  }
  if (!jpeg) return std::unexpected(jpeg.error());
  NoteDraft draft;
  draft.title = title;
  draft.content = "<p><img src=\"data:image/jpeg;base64," + base64_encode(*jpeg) + "\" alt=\"\"></p>";
  draft.source = "screenshot";
  return notes.add_note(draft);
}

void ScreenshotSession::cancel(AppHandle& app) {
  stop_tracker();
  {
    std::lock_guard lock(mutex_);
    drop_locked();
  }
  hide_overlay(app);
  bring_main_forward(app);
}

void ScreenshotSession::close() {
  stop_tracker();
  std::lock_guard lock(mutex_);
  drop_locked();
}

void ScreenshotSession::start_tracker(AppHandle& app) {
  stop_tracker();
  std::lock_guard lock(tracker_mutex_);
  tracker_stop_ = false;
  tracker_ = std::thread([this, &app] {
    std::optional<HoverRect> last;
    bool first = true;
    std::unique_lock lock(tracker_mutex_);
    while (!tracker_stop_) {
      lock.unlock();
      const auto under = grabber_->window_under_pointer();
      if (first || under != last) {
        app.events().emit_to("screenshot", "screenshot-hover", hover_rect_to_json(under));
        last = under;
        first = false;
      }
      lock.lock();
      tracker_wake_.wait_for(lock, kHoverInterval, [this] { return tracker_stop_; });
    }
  });
}

void ScreenshotSession::stop_tracker() {
  std::thread t;
  {
    std::lock_guard lock(tracker_mutex_);
    tracker_stop_ = true;
    t = std::move(tracker_);
  }
  tracker_wake_.notify_all();
  if (t.joinable()) t.join();
}

}  // namespace corvane

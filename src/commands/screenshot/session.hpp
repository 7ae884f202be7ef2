#pragma once

// The one pending capture and what happens to it: the overlay shows it, a
// selection of it is finished for the composer or kept as a note, or it is
// dropped. The capture is a private file in the data folder that goes when
// it is dropped, replaced or expired. While it is pending a tracker thread
// reports the window under the pointer to the overlay.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/screenshot.hpp"
#include "records/desktop.hpp"
#include "records/note.hpp"

namespace corvane {

class AppHandle;
class NotesStore;

// Inside the data folder.
inline constexpr std::string_view kScreenshotFolder = "screenshots";
// A capture nobody finished is dropped after this: it holds the whole screen.
inline constexpr std::chrono::minutes kCaptureLifetime{10};
// Finished crops wait here for the composer to send them; older ones go at
// the next capture.
inline constexpr std::chrono::hours kCropLifetime{24};
// How often the tracker asks for the window under the pointer.
inline constexpr std::chrono::milliseconds kHoverInterval{60};

class ScreenshotSession {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Makes the hidden overlay window when the shell has none yet.
  using MakeOverlay = std::function<std::expected<void, std::string>()>;

  ScreenshotSession(std::shared_ptr<platform::ScreenGrabber> grabber, MakeOverlay make_overlay, Clock clock = {});
  ~ScreenshotSession();
  ScreenshotSession(const ScreenshotSession&) = delete;
  ScreenshotSession& operator=(const ScreenshotSession&) = delete;

  // Captures the screen, replaces any pending capture, shows the overlay and
  // tells it with "screenshot-refresh".
  std::expected<ScreenshotResult, std::string> start(AppHandle& app, const std::filesystem::path& data_dir);
  std::optional<ScreenshotResult> pending();
  // Saves the selection, hides the overlay, brings the main window forward
  // and sends it "screenshot-captured"; the capture is dropped.
  std::expected<std::string, std::string> finish(AppHandle& app, const CropRect& rect);
  // A note whose rich content embeds the selection as a JPEG; the capture
  // stays for the overlay.
  std::expected<Note, std::string> favorite(NotesStore& notes, const CropRect& rect, const std::string& title);
  void cancel(AppHandle& app);
  // Before the shell goes: the tracker stops and the capture is dropped.
  void close();

 private:
  struct Capture {
    ScreenshotResult result;
    platform::ScreenImage image;
    std::chrono::system_clock::time_point taken;
    std::filesystem::path folder;
  };

  std::chrono::system_clock::time_point now() const;
  // The pending capture when it has not expired; an expired one is dropped.
  // Called with the mutex held.
  Capture* live_locked();
  void drop_locked();
  using Encoder = std::expected<std::string, std::string> (*)(const platform::ScreenImage&);
  // The selection of the live capture, encoded; the texts of expired,
  // readFailed or saveFailed. Called with the mutex held.
  std::expected<std::string, std::string> encoded_crop_locked(const CropRect& rect, Encoder encode);
  void start_tracker(AppHandle& app);
  void stop_tracker();

  std::shared_ptr<platform::ScreenGrabber> grabber_;
  MakeOverlay make_overlay_;
  Clock clock_;
  std::mutex mutex_;
  std::optional<Capture> capture_;

  std::mutex tracker_mutex_;
  std::condition_variable tracker_wake_;
  bool tracker_stop_ = false;
  std::thread tracker_;
};

}  // namespace corvane

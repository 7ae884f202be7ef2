// The screenshot commands over a screen double: the private capture file,
// the crop that saves exactly the selected pixels, the note with the JPEG,
// cancel and expiry, and the hotkey settings with their refusals.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "commands/screenshot/register.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/files.hpp"
#include "core/config/config_store.hpp"
#include "records/base64.hpp"
#include "support/recording_app.hpp"
#include "support/state_fixture.hpp"
#include "support/temp_dir.hpp"

#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Every pixel tells its own place, so a shifted or mirrored crop shows.
platform::ScreenImage pattern(std::uint32_t w, std::uint32_t h) {
  platform::ScreenImage img{w, h, {}};
  // Widening w first makes the whole product run in size_t, three bytes for each pixel.
  img.rgb.resize(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Pixels lie row by row from the top. At a width of 600, the pixel at x 250, y 117 starts at
      // byte (117 * 600 + 250) * 3 = 211350.
      auto* p = &img.rgb[(std::size_t{y} * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      // The third byte holds what the first two cut off: bits 8 to 11 of x in its low half, those
      // of y in its high half. For x 300, y 260 the bytes are 44, 4 and 17. Places therefore stay
      // distinct up to 4095 in each direction.
      p[2] = static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4));
    }
  return img;
}

// Hands out a fixed image, or fails once a test resets it, so captures need no display and their
// pixels are known in advance.
class FakeScreen final : public platform::ScreenGrabber {
 public:
  std::expected<platform::ScreenImage, std::string> capture_screen() override {
    // This text reaches the user: the command appends it to its translated failure message.
    if (!image) return std::unexpected("no X display");
    return *image;
  }
  std::optional<HoverRect> window_under_pointer() override { return HoverRect{10, 20, 30, 40}; }
  // Both sides are longer than 256, so the low bytes of x and y wrap inside the image and the
  // third byte of the pattern matters.
  std::optional<platform::ScreenImage> image = pattern(600, 300);
};

// Plays a hotkey grabber in three conditions: one that cannot grab at all, one whose combination
// belongs to another program, and one that works. The syntax check is the platform's real parser,
// so the parse errors in the tests are genuine.
class FakeHotkey final : public platform::ScreenshotHotkey {
 public:
  // The checks go from the outside in: first whether grabbing works at all, then whether this text
  // is taken, then whether it parses. A success only reports back and stores nothing, so what was
  // saved has to be read from the config.
  std::expected<void, std::string_view> set_hotkey(std::string_view text) override {
    if (!grabs) return std::unexpected(unavailable);
    if (text == taken) return std::unexpected(platform::kHotkeyRegisterFailed);
    auto combo = platform::parse_hotkey(text);
    if (!combo) return std::unexpected(combo.error());
    return {};
  }
  void set_enabled(bool on) override { enabled = on; }
  void set_recording(bool on) override { recording = on; }
  bool ready() const override { return grabs; }
  std::string_view unavailable_error() const override { return unavailable; }
  bool grabs = true;
  // A view, so whatever it is set to must outlive the double. The tests give it platform
  // constants.
  std::string_view unavailable = platform::kHotkeyNotReady;
  std::string taken;
  // Optional, so that a call with false can be told from no call at all.
  std::optional<bool> enabled, recording;
};

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// Decodes an image held in memory to three bytes a pixel whatever the file stores, so the result
// can be compared directly with the pattern. If decoding fails, rgb stays empty and the comparison
// in the test fails.
Decoded decode(const std::string& bytes) {
  Decoded d;
  int n = 0;
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()),
                                            &d.width, &d.height, &n, 3);
  // The pixels are copied out because the decoder's buffer is released on the next line.
  if (px) d.rgb.assign(px, px + std::size_t(d.width) * d.height * 3);
  stbi_image_free(px);
  return d;
}

// value() throws when the file cannot be read, which ends the test there instead of comparing
// empty content.
std::string read_file(const fs::path& p) { return util::read_whole_file(p).value(); }

// Holds everything one capture needs: state on a temp directory, a recording app, the doubles and
// a command table. Member order matters, since app is built on io and session on screen. The
// session also keeps a pointer to this object through its clock.
struct Fixture {
  Fixture() {
    state = test_support::make_state(test_support::state_config("me", "Me"), tmp.path / "data", tmp.path / "recv",
                                     io.get_executor());
    // The overlay has to exist under this label, because start_screenshot shows it and sends its
    // refresh event there.
    overlay = app.add_window("screenshot");
    register_screenshot_commands(table, {session, hotkey});
  }
  struct Answer {
    bool ok;
    json value;
  };
  // Runs one command as the window would, through the table with JSON arguments, and returns its
  // answer. The reply callback writes into a local variable, which is fine because the loop is run
  // to its end before the function returns.
  Answer call(std::string name, std::string args = "{}") {
    std::optional<Answer> out;
    table.dispatch(CommandCall{name, args,
                               [&](bool ok, std::string payload) {
                                 out = Answer{ok, json::parse(payload)};
                               }},
                   CommandContext{state, &app}, io.get_executor());
    io.run();
    // A context that ran out of work stays stopped, and run() would then return at once. Without
    // the restart a second call on the same fixture would get no answer.
    io.restart();
    // Throws if the command never replied, so a lost answer fails the test.
    return out.value();
  }
  // Builds the arguments that both finishing and favoriting take. The title comes back as the
  // title of the note.
  std::string rect(int x, int y, int w, int h) {
    return json{{"rect", {{"x", x}, {"y", y}, {"width", w}, {"height", h}}}, {"title", "Screenshot 1"}}.dump();
  }

  test_support::TempDir tmp;
  boost::asio::io_context io;
  test_support::RecordingApp app{io, {.main_window = true}};
  std::shared_ptr<AppState> state;
  std::shared_ptr<test_support::RecordingWindow> overlay;
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  std::shared_ptr<FakeHotkey> hotkey = std::make_shared<FakeHotkey>();
  // The session's clock. It stands still unless a test moves it, so expiry can be tested without
  // waiting.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  // The lambda reads now each time it is called, so a later change to the member takes effect in
  // the session at once.
  std::shared_ptr<ScreenshotSession> session =
      std::make_shared<ScreenshotSession>(screen, nullptr, [this] { return now; });
  CommandTable table;
};

TEST(ScreenshotCommands, CaptureIsPrivateShownAndAnnounced) {
  Fixture f;
  auto started = f.call("start_screenshot");
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_EQ(started.value["width"], 600);
  EXPECT_EQ(started.value["height"], 300);
  const fs::path path = started.value["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), f.tmp.path / "data" / "screenshots");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. 0600 lets only the owning user
  // read or write the picture of the screen.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto shown = decode(read_file(path));
  // Every byte has to match, so the capture must be stored in a lossless format.
  EXPECT_EQ(shown.rgb, f.screen->image->rgb);

  EXPECT_TRUE(f.overlay->visible);
  const auto refresh = f.app.sent("screenshot-refresh");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].label, "screenshot");
  // The overlay gets the same JSON from the event, from the command's answer and from a later
  // query, so it can take its data from any of them.
  EXPECT_EQ(json::parse(refresh[0].payload), started.value);
  EXPECT_EQ(f.call("screenshot_capture").value, started.value);
}

TEST(ScreenshotCommands, FinishSavesExactlyTheSelectedPixels) {
  Fixture f;
  const fs::path capture = f.call("start_screenshot").value["path"].get<std::string>();
  // The selection covers x 250 to 349 and y 117 to 196. It starts away from both edges and crosses
  // x 256, where the low byte wraps, so an offset error in either direction changes the bytes.
  auto finished = f.call("finish_screenshot", f.rect(250, 117, 100, 80));
  ASSERT_TRUE(finished.ok) << finished.value;
  const fs::path saved = finished.value.get<std::string>();
  const auto crop = decode(read_file(saved));
  ASSERT_EQ(crop.width, 100);
  ASSERT_EQ(crop.height, 80);
  const auto full = pattern(600, 300);
  std::vector<std::uint8_t> want;
  // Cuts the same rectangle out of the pattern by hand. Row 117 runs from byte 211350 to 211650,
  // which is 300 bytes or 100 pixels.
  for (std::size_t y = 117; y < 197; ++y)
    want.insert(want.end(), full.rgb.begin() + (y * 600 + 250) * 3, full.rgb.begin() + (y * 600 + 350) * 3);
  EXPECT_EQ(crop.rgb, want);
  struct stat st {};
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  // The saved crop is as private as the capture it came from.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(fs::exists(capture)) << "the capture goes once it is finished";
  EXPECT_FALSE(f.overlay->visible);
  const auto captured = f.app.sent("screenshot-captured");
  ASSERT_EQ(captured.size(), 1u);
  // The result is announced to the main window, whereas the refresh event went to the overlay.
  EXPECT_EQ(captured[0].label, "main");
  EXPECT_EQ(json::parse(captured[0].payload), (json{{"path", saved.string()}}));
  // Finishing uses the capture up, so the query now answers null.
  EXPECT_TRUE(f.call("screenshot_capture").value.is_null());
}

TEST(ScreenshotCommands, SelectionsOverTheEdgeAreCutOrRefused) {
  // A selection is cut to what lies inside the 600 by 300 image: from 590, 295 there are 10
  // columns and 5 rows left, and from 1, 1 there are 599 and 299. One that starts at the width or
  // height has no pixel in it and is refused, like one without width.
  struct Case {
    const char* what;
    int x, y, w, h;
    bool ok;
    int want_w, want_h;
  } cases[] = {
      {"inside", 0, 0, 600, 300, true, 600, 300},
      {"over the right and bottom edges", 590, 295, 100, 100, true, 10, 5},
      {"huge", 1, 1, 2000000000, 2000000000, true, 599, 299},
      {"starting right of the image", 600, 0, 10, 10, false, 0, 0},
      {"starting below the image", 0, 300, 10, 10, false, 0, 0},
      {"without width", 10, 10, 0, 10, false, 0, 0},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, because a successful finish removes the capture the next case
    // would need.
    Fixture f;
    ASSERT_TRUE(f.call("start_screenshot").ok);
    auto r = f.call("finish_screenshot", f.rect(c.x, c.y, c.w, c.h));
    ASSERT_EQ(r.ok, c.ok) << c.what << ": " << r.value;
    if (!c.ok) {
      EXPECT_TRUE(f.call("screenshot_capture").value.is_object()) << c.what << ": a refusal keeps the capture";
      continue;
    }
    const auto crop = decode(read_file(r.value.get<std::string>()));
    EXPECT_EQ(crop.width, c.want_w) << c.what;
    EXPECT_EQ(crop.height, c.want_h) << c.what;
  }
}

TEST(ScreenshotCommands, FavoriteAddsANoteWithTheJpegAndKeepsTheCapture) {
  Fixture f;
  ASSERT_TRUE(f.call("start_screenshot").ok);
  auto note = f.call("favorite_screenshot", f.rect(20, 30, 64, 48));
  ASSERT_TRUE(note.ok) << note.value;
  EXPECT_EQ(note.value["title"], "Screenshot 1");
  EXPECT_EQ(note.value["source"], "screenshot");
  const std::string content = note.value["content"];
  const std::string marker = "data:image/jpeg;base64,";
  const auto at = content.find(marker);
  ASSERT_NE(at, std::string::npos) << content;
  // The picture sits in the note as a data URL inside a quoted attribute. A quote is no base64
  // character, so the next one marks the end of the data.
  const auto end = content.find('"', at);
  auto jpeg = base64_decode(content.substr(at + marker.size(), end - at - marker.size()));
  ASSERT_TRUE(jpeg);
  const auto img = decode(*jpeg);
  // Only the size is compared: JPEG is lossy, so the pixels would not match the pattern exactly.
  EXPECT_EQ(img.width, 64);
  EXPECT_EQ(img.height, 48);
  ASSERT_EQ(f.state->notes->notes_sorted().size(), 1u);
  // Unlike finishing, favoriting leaves the capture in place, so the same screenshot can still be
  // saved.
  EXPECT_TRUE(f.call("screenshot_capture").value.is_object());
}

TEST(ScreenshotCommands, CancelAndExpiryDropTheCapture) {
  // The capture can end in two ways, by command or by age, and both must leave the same state
  // behind.
  for (const bool cancel : {true, false}) {
    Fixture f;
    const fs::path capture = f.call("start_screenshot").value["path"].get<std::string>();
    ASSERT_TRUE(fs::exists(capture));
    if (cancel) {
      EXPECT_TRUE(f.call("cancel_screenshot").ok);
      EXPECT_FALSE(f.overlay->visible);
      EXPECT_TRUE(f.app.main->visible) << "cancel brings the main window forward";
    } else {
      // One second past the lifetime puts the capture clearly beyond the limit, without any real
      // waiting.
      f.now += kCaptureLifetime + std::chrono::seconds(1);
    }
    // Nothing tells the session that the clock moved, so this query comes before the file check:
    // it is the first command to run after the change.
    EXPECT_TRUE(f.call("screenshot_capture").value.is_null());
    EXPECT_FALSE(fs::exists(capture));
    // The rectangle itself would be valid, so the refusal can only come from the missing capture.
    for (const char* cmd : {"finish_screenshot", "favorite_screenshot"}) {
      auto r = f.call(cmd, f.rect(0, 0, 10, 10));
      EXPECT_FALSE(r.ok) << cmd;
      EXPECT_EQ(r.value, i18n::translate("backend.screenshot.expired")) << cmd;
    }
  }
}

TEST(ScreenshotCommands, NewCaptureReplacesTheOldFileAndNoScreenIsAClearError) {
  Fixture f;
  const fs::path first = f.call("start_screenshot").value["path"].get<std::string>();
  const fs::path second = f.call("start_screenshot").value["path"].get<std::string>();
  // Each capture gets a path of its own, and the file of the one before is removed, so a single
  // capture file remains.
  EXPECT_NE(first, second);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));

  f.screen->image.reset();
  auto r = f.call("start_screenshot");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, i18n::translate("backend.screenshot.captureFailed") + ": no X display");
}

TEST(ScreenshotCommands, HotkeySettingsAreAppliedSavedOrRefused) {
  Fixture f;
  // A well-formed combination, so its refusal comes from the registration and not from the parser.
  f.hotkey->taken = "Ctrl+Alt+P";
  struct Case {
    const char* hotkey;
    const char* error;  // a translation key; nullptr: taken
  } cases[] = {
      {"Ctrl+Shift+S", nullptr},
      {"Ctrl+Alt+Shift+S", "backend.hotkey.tooManyKeys"},
      {"Hyper+S", "backend.hotkey.invalid"},
      {"Ctrl+Alt+P", "backend.hotkey.registerFailed"},
  };
  // All cases share one fixture, with the accepted hotkey first. The three refusals after it must
  // leave it in the config, which is read at the end.
  for (const auto& c : cases) {
    auto r = f.call("set_screenshot_hotkey", json{{"hotkey", c.hotkey}}.dump());
    EXPECT_EQ(r.ok, c.error == nullptr) << c.hotkey;
    if (c.error) {
      EXPECT_EQ(r.value, i18n::translate(c.error)) << c.hotkey;
    }
  }
  EXPECT_TRUE(f.call("set_screenshot_enabled", R"({"enabled":false})").ok);
  EXPECT_TRUE(f.call("set_screenshot_hotkey_recording", R"({"recording":true})").ok);
  // An optional that was never set does not equal false, so this also proves that the call reached
  // the hotkey.
  EXPECT_EQ(f.hotkey->enabled, false);
  EXPECT_EQ(f.hotkey->recording, true);

  // Read back from disk, so the settings must have been written and not only kept in memory.
  const Config saved = load_config(f.tmp.path / "data");
  EXPECT_EQ(saved.screenshot_hotkey, "Ctrl+Shift+S");
  EXPECT_FALSE(saved.screenshot_enabled);
}

// A hotkey that is not started yet may still come; one without an X server
// (a Wayland session) never will, and the rows say the shortcut is
// unavailable.
TEST(ScreenshotCommands, AHotkeyThatIsNotThereRefusesEveryChange) {
  // The first case passes a null hotkey, the second one that exists but cannot grab. The first
  // must answer with the general "not ready" error, the second with the reason the hotkey itself
  // gives.
  struct Case {
    const char* name;
    std::optional<std::string_view> unavailable;  // none: no hotkey given at all
    std::string_view error;
  };
  const Case cases[] = {
      {"not started", std::nullopt, platform::kHotkeyNotReady},
      {"no display", platform::kHotkeyRegisterFailed, platform::kHotkeyRegisterFailed},
  };
  for (const auto& c : cases) {
    Fixture f;
    CommandTable bare;
    std::shared_ptr<platform::ScreenshotHotkey> hotkey;
    if (c.unavailable) {
      f.hotkey->grabs = false;
      f.hotkey->unavailable = *c.unavailable;
      hotkey = f.hotkey;
    }
    register_screenshot_commands(bare, {f.session, hotkey});
    // call() dispatches through f.table, so the new table has to replace the one the fixture
    // filled with a working hotkey.
    f.table = std::move(bare);
    const std::string expected = i18n::translate(c.error);
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
             {"set_screenshot_hotkey", R"({"hotkey":"F4"})"},
             {"set_screenshot_enabled", R"({"enabled":true})"},
             {"set_screenshot_hotkey_recording", R"({"recording":true})"}}) {
      auto r = f.call(cmd, args);
      EXPECT_FALSE(r.ok) << c.name << ": " << cmd;
      EXPECT_EQ(r.value, expected) << c.name << ": " << cmd;
    }
    // Switching off needs no grab, so it must work and be saved even where every other change is
    // refused. Otherwise a user without a working hotkey could not disable it.
    EXPECT_TRUE(f.call("set_screenshot_enabled", R"({"enabled":false})").ok) << c.name << ": turning it off works";
    EXPECT_FALSE(load_config(f.tmp.path / "data").screenshot_enabled) << c.name;
  }
}

}  // namespace
}  // namespace corvane

/*
 * Tests opening web addresses and image selections without starting a real browser or viewer.
 * Opened replaces both open actions with recorders and puts the preview folder inside a temporary
 * directory, so each test can compare what would have been opened with what was placed on disk.
 * The image tests follow the selection into its numbered call folder, then cover the clean-up of
 * old calls and the refusal of a preview folder that is really a link.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/support/app_fixture.hpp"
#include "commands/files/file_commands.hpp"
#include "common/i18n/translations.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The recorders capture this, so an Opened must not be copied or moved.
struct Opened {
  testing::TempDir dir;
  std::vector<std::string> paths, urls;
  FileCommandDeps deps;
  Opened() {
    deps.open_path = [this](const std::string& p) { paths.push_back(p); };
    deps.open_url = [this](const std::string& u) { urls.push_back(u); };
    deps.preview_root = dir.path() / "runtime";
    // Called after the recorders and the preview root are set; the tests depend on those values
    // still being in place afterwards.
    deps = with_system_defaults(std::move(deps));
  }
  fs::path preview() const { return dir.path() / "runtime" / "corvane-image-preview"; }
  std::vector<fs::path> call_folders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With an error code, a missing preview folder gives an end iterator, so the result is an
    // empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(preview(), ec)) out.push_back(e.path());
    return out;
  }
};

TEST(OpenUrl, OnlyWebAddressesReachTheBrowser) {
  Opened o;
  struct Case {
    std::string url;
    std::optional<std::string> opened;
    std::string error_key;
  };
  // The opener receives a normalised address: scheme and host in lower case, port 443 dropped for
  // https but 8080 kept, and /a/../b folded to /b. Text that parses but is not a web address with
  // a host gives httpOnly; text that does not parse gives invalidUrl.
  const Case cases[] = {
      {"HTTP://Example.COM", "http://example.com/", ""},
      {"  https://example.com:443/a/../b?q=1#f \n", "https://example.com/b?q=1#f", ""},
      {"http://example.com:8080/x", "http://example.com:8080/x", ""},
      {"mailto:someone@example.com", std::nullopt, "backend.commands.httpOnly"},
      {"file:///etc/passwd", std::nullopt, "backend.commands.httpOnly"},
      {"http:/no-host", std::nullopt, "backend.commands.httpOnly"},
      {"not a url at all", std::nullopt, "backend.commands.invalidUrl"},
      {"", std::nullopt, "backend.commands.invalidUrl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The recorder is shared by all cases, so an address left from an earlier one would spoil the
    // comparison.
    o.urls.clear();
    auto got = open_url(o.deps, c.url);
    if (c.opened) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(o.urls, std::vector<std::string>{*c.opened});
    } else {
      EXPECT_EQ(got, std::unexpected(i18n::translate(c.error_key)));
      EXPECT_TRUE(o.urls.empty());
    }
  }
}

TEST(OpenImages, PlacesTheSelectionAndOpensTheStart) {
  Opened o;
  const fs::path a = o.dir.path() / "pics" / "photo.jpg";
  const fs::path b = o.dir.path() / "pics" / "other.png";
  write_file(a, "A");
  write_file(b, "B");
  // Four paths give two entries: the missing file is dropped, and pics/./photo.jpg is the same
  // file as the first. Numbers count only what is kept, so other.png becomes 0002.
  open_images(o.deps,
              {a.string(), (o.dir.path() / "missing.jpg").string(), b.string(),
               (o.dir.path() / "pics" / "." / "photo.jpg").string()},
              b.string());
  auto calls = o.call_folders();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(fs::is_symlink(calls[0] / "0001-photo.jpg"));
  EXPECT_EQ(read_file(calls[0] / "0001-photo.jpg"), "A");
  EXPECT_EQ(read_file(calls[0] / "0002-other.png"), "B");
  EXPECT_EQ(std::distance(fs::directory_iterator(calls[0]), fs::directory_iterator()), 2);
  // The start image is opened through its link in the call folder, not at its original path.
  EXPECT_EQ(o.paths, std::vector<std::string>{(calls[0] / "0002-other.png").string()});

  // Private to this user.
  struct stat st {};
  ASSERT_EQ(::stat(o.preview().c_str(), &st), 0);
  // The mask removes the file type bits and leaves only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(OpenImages, StartOutsideTheSelectionOrNothingToShow) {
  Opened o;
  const fs::path a = o.dir.path() / "a.jpg";
  write_file(a, "A");
  // A start outside the selection is opened by the path given, yet the selection still gets its
  // call folder.
  open_images(o.deps, {a.string()}, "/elsewhere/start.jpg");
  EXPECT_EQ(o.paths, std::vector<std::string>{"/elsewhere/start.jpg"});
  EXPECT_EQ(o.call_folders().size(), 1u);

  Opened none;
  // With no usable image the preview folder is not even created. The start is still passed on,
  // although no such file exists.
  open_images(none.deps, {(none.dir.path() / "missing").string()}, "/x/start.jpg");
  EXPECT_EQ(none.paths, std::vector<std::string>{"/x/start.jpg"});
  EXPECT_FALSE(fs::exists(none.preview()));
}

TEST(OpenImages, CleanUpRemovesOldCallsWithoutFollowingLinks) {
  Opened o;
  const fs::path image = o.dir.path() / "a.jpg";
  write_file(image, "A");
  write_file(o.dir.path() / "precious" / "keep.txt", "keep");
  // The folder is made by hand with mode 0700, the same mode open_images gives it, so that old
  // entries can be planted before the call.
  fs::create_directories(o.preview());
  ::chmod(o.preview().c_str(), 0700);
  // A day-old call folder holding a link to a folder, a day-old link, and a
  // fresh call folder.
  fs::create_directories(o.preview() / "1000");
  fs::create_directory_symlink(o.dir.path() / "precious", o.preview() / "1000" / "0001-dir");
  fs::create_directory_symlink(o.dir.path() / "precious", o.preview() / "old-link");
  fs::create_directories(o.preview() / "2000");
  // The pair holds access time, then modification time. The second lies 24 hours and one minute
  // back, just past a day.
  const timespec old[2] = {{0, 0}, {std::time(nullptr) - 86400 - 60, 0}};
  // Must come after the link inside was created, because adding an entry renews a folder's
  // modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (o.preview() / "1000").c_str(), old, 0), 0);
  // AT_SYMLINK_NOFOLLOW dates the link itself; without it the folder behind the link would be aged
  // instead.
  ASSERT_EQ(::utimensat(AT_FDCWD, (o.preview() / "old-link").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);

  open_images(o.deps, {image.string()}, image.string());
  // symlink_status looks at the entry itself, so even a link left dangling would count as still
  // there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(o.preview() / "1000")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(o.preview() / "old-link")));
  EXPECT_TRUE(fs::exists(o.preview() / "2000"));
  EXPECT_EQ(read_file(o.dir.path() / "precious" / "keep.txt"), "keep");
  // The fresh folder 2000 and the one made by this call.
  EXPECT_EQ(o.call_folders().size(), 2u);
}

TEST(OpenImages, APreviewFolderThatIsNotPrivateIsNotUsed) {
  Opened o;
  const fs::path image = o.dir.path() / "a.jpg";
  write_file(image, "A");
  fs::create_directories(o.dir.path() / "runtime");
  fs::create_directories(o.dir.path() / "elsewhere");
  fs::create_directory_symlink(o.dir.path() / "elsewhere", o.preview());
  // The preview path is a link to another folder. The image is then opened directly, and nothing
  // may be written behind the link.
  open_images(o.deps, {image.string()}, image.string());
  EXPECT_EQ(o.paths, std::vector<std::string>{image.string()});
  EXPECT_TRUE(fs::is_empty(o.dir.path() / "elsewhere"));
}

}  // namespace
}  // namespace corvane

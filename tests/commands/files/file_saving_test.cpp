/*
 * Tests the commands that write files: saving a copy to a chosen path, copying into the receive
 * folder, and storing notes, rich text and pasted images. Each test reads the written file back
 * and also looks at what must not change, such as the source, the file behind a link, or a folder
 * after a failed copy. Messages that contain {err} or names that contain {ts} are compared only up
 * to the placeholder, since the rest varies.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/support/app_fixture.hpp"
#include "commands/files/file_commands.hpp"
#include "common/i18n/translations.hpp"
#include "core/state/app_state.hpp"
#include "records/base64.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

std::string tr(std::string_view key) { return i18n::translate(key); }

TEST(SaveFileAs, CopiesThroughATemporaryFile) {
  testing::TempDir dir;
  const fs::path src = dir.path() / "src.bin";
  write_file(src, "content");
  ::chmod(src.c_str(), 0640);

  EXPECT_EQ(save_file_as((dir.path() / "none").string(), (dir.path() / "t").string()),
            std::unexpected(tr("backend.commands.fileGone")));

  // Parents are made; an existing target is replaced.
  const fs::path target = dir.path() / "a" / "b" / "out.bin";
  EXPECT_EQ(save_file_as(src.string(), target.string()), target.string());
  EXPECT_EQ(read_file(target), "content");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The copy takes over the source's permissions, which were set to 0640 above.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  write_file(src, "newer");
  EXPECT_TRUE(save_file_as(src.string(), target.string()));
  EXPECT_EQ(read_file(target), "newer");
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

  // A link at the target is replaced, never written through.
  const fs::path victim = dir.path() / "victim.txt";
  write_file(victim, "keep");
  const fs::path link = dir.path() / "link.txt";
  fs::create_symlink(victim, link);
  // Replacing the name, instead of opening it for writing, is what leaves the linked file
  // untouched.
  EXPECT_TRUE(save_file_as(src.string(), link.string()));
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "newer");
}

TEST(SaveFileAs, RefusesWhatWouldLoseData) {
  testing::TempDir dir;
  const fs::path src = dir.path() / "src.bin";
  write_file(src, "content");
  fs::create_hard_link(src, dir.path() / "hard.bin");
  fs::create_symlink(src, dir.path() / "soft.bin");
  fs::create_directory(dir.path() / "folder");
  // The first four all lead to the source itself: the same path, a path with ".", a hard link and
  // a symbolic link. Comparing path strings would miss the last three. The fifth is a folder,
  // which a file must not replace.
  const std::string refusals[] = {src.string(), (dir.path() / "." / "src.bin").string(),
                                  (dir.path() / "hard.bin").string(), (dir.path() / "soft.bin").string(),
                                  (dir.path() / "folder").string()};
  for (const auto& target : refusals) {
    auto got = save_file_as(src.string(), target);
    ASSERT_FALSE(got) << target;
    const std::string lead = tr("backend.commands.saveFileFailed");
    // The text before {err} is fixed, while the system's reason follows it. Without a placeholder,
    // find() gives npos and the whole message is compared.
    EXPECT_TRUE(got.error().starts_with(lead.substr(0, lead.find("{err}")))) << got.error();
    // Checked after every refusal, since a copy that opened its target first would already have
    // emptied the source.
    EXPECT_EQ(read_file(src), "content");
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
  // A folder as the source is not a file to copy.
  EXPECT_FALSE(save_file_as((dir.path() / "folder").string(), (dir.path() / "copy").string()));
  EXPECT_FALSE(fs::exists(dir.path() / "copy"));
}

TEST(DownloadFile, FreeNamesInTheReceiveFolder) {
  testing::StateFixture f;
  const fs::path src = f.dir.path() / "photo.jpg";
  write_file(src, "jpeg");
  // The first free name is used, with the number placed before the extension: photo.jpg, then
  // photo (1).jpg.
  EXPECT_EQ(download_file(*f.state, src.string()), (f.receive / "photo.jpg").string());
  EXPECT_EQ(download_file(*f.state, src.string()), (f.receive / "photo (1).jpg").string());
  EXPECT_EQ(read_file(f.receive / "photo (1).jpg"), "jpeg");
  EXPECT_EQ(download_file(*f.state, (f.dir.path() / "gone").string()),
            std::unexpected(tr("backend.commands.fileGone")));

  // The receive folder is made when it went missing.
  fs::remove_all(f.receive);
  EXPECT_TRUE(download_file(*f.state, src.string()));
  // The earlier copies went with the folder, so the plain name is free again and gets no number.
  EXPECT_TRUE(fs::exists(f.receive / "photo.jpg"));

  // A folder cannot be copied: nothing half-made stays.
  fs::create_directory(f.dir.path() / "dir");
  EXPECT_FALSE(download_file(*f.state, (f.dir.path() / "dir").string()));
  EXPECT_FALSE(fs::exists(f.receive / "dir"));
}

TEST(LastComponent, Cases) {
  // Trailing slashes are skipped, so "/a/b/" gives "b". The root, an empty path and a path ending
  // in ".." have no usable name.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/a/b.txt", "b.txt"}, {"/a/b/", "b"},          {"b", "b"},   {"/", std::nullopt},
      {"", std::nullopt},    {"/a/..", std::nullopt}, {"a//", "a"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(last_component(path), name) << path;
}

TEST(SaveTexts, NotesAndRichText) {
  testing::StateFixture f;
  // Text made only of blanks counts as empty.
  EXPECT_EQ(save_text_note(*f.state, "  \n\t"), std::unexpected(tr("backend.commands.noteEmpty")));
  auto first = save_text_note(*f.state, " a ");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(fs::path(*first).parent_path(), f.receive);
  // The blanks around the text survive: trimming decides only whether a note is empty, not what is
  // written.
  EXPECT_EQ(read_file(*first), " a ");
  const std::string name = fs::path(*first).filename().string();
  const std::string pattern = tr("backend.commands.noteFile");
  EXPECT_TRUE(name.starts_with(pattern.substr(0, pattern.find("{ts}")))) << name;
  auto second = save_text_note(*f.state, "b");
  ASSERT_TRUE(second);
  // Two notes saved in quick succession still need different names, even when their times are
  // equal.
  EXPECT_NE(*first, *second);

  EXPECT_EQ(save_rich_html_file(*f.state, " "), std::unexpected(tr("backend.commands.richTextEmpty")));
  auto rich = save_rich_html_file(*f.state, "<p>x</p>");
  ASSERT_TRUE(rich);
  // Rich text goes to the data folder, unlike notes, which go to the receive folder.
  EXPECT_EQ(fs::path(*rich).parent_path(), f.data / "rich");
  EXPECT_TRUE(rich->ends_with(".html"));
  EXPECT_EQ(read_file(*rich), "<p>x</p>");

  // A receive folder that cannot be made.
  fs::remove_all(f.receive);
  // A file now stands at the folder's path, so creating the folder must fail and the note is
  // refused.
  write_file(f.receive, "file");
  auto refused = save_text_note(*f.state, "c");
  ASSERT_FALSE(refused);
  const std::string lead = tr("backend.commands.createReceiveDirFailed");
  EXPECT_TRUE(refused.error().starts_with(lead.substr(0, lead.find("{err}")))) << refused.error();
}

TEST(SaveClipboardImage, Cases) {
  const std::string png = base64_encode("\x89PNG data");
  struct Case {
    std::string url;
    std::optional<std::string> ext;  // none: refused
    std::string error_key;
  };
  // The extension comes from the media type: jpeg gives jpg, x-icon gives ico, svg+xml gives svg
  // in either case, and a type that is not an image falls back to png. The data is decoded even
  // without ";base64", as the webp row shows, so the plain SVG text fails to decode. The short PNG
  // row has 11 characters, not a multiple of four, and is refused too.
  const Case cases[] = {
      {"no comma here", std::nullopt, "backend.commands.imageFormatInvalid"},
      {"data:image/jpeg;base64," + png, "jpg", ""},
      {"data:image/x-icon;base64," + png, "ico", ""},
      {"data:image/SVG+XML;base64," + png, "svg", ""},
      {"data:image/webp," + png, "webp", ""},
      {"data:text/plain;base64," + png, "png", ""},
      {"data:image/png;base64,iVBORw0KGgo", std::nullopt, "backend.commands.imageDecodeFailed"},
      {"data:image/png;base64,", std::nullopt, "backend.commands.imageEmpty"},
      {"data:image/svg+xml;utf8,<svg></svg>", std::nullopt, "backend.commands.imageDecodeFailed"},
  };
  // One fixture serves all cases, so each accepted image is stored beside the earlier ones.
  testing::StateFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = save_clipboard_image(*f.state, c.url);
    if (!c.ext) {
      ASSERT_FALSE(got);
      const std::string lead = tr(c.error_key);
      EXPECT_TRUE(got.error().starts_with(lead.substr(0, lead.find("{err}")))) << got.error();
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    // Pasted images are kept under the data folder and not in the receive folder.
    EXPECT_EQ(fs::path(*got).parent_path(), f.data / "paste");
    EXPECT_EQ(fs::path(*got).extension(), "." + *c.ext);
    EXPECT_TRUE(fs::path(*got).filename().string().starts_with("paste-"));
    EXPECT_EQ(read_file(*got), "\x89PNG data");
  }
  // Without a subtype, or with an incomplete prefix, the answer is png. A subtype that needs no
  // renaming is used as it is, in lower case.
  EXPECT_EQ(image_extension("data:image/"), "png");
  EXPECT_EQ(image_extension("data:image/HEIC"), "heic");
  EXPECT_EQ(image_extension("data:imag"), "png");
}

}  // namespace
}  // namespace corvane

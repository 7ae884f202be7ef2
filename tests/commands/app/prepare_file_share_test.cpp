#include "commands/app/prepare_file_share.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "command_runner.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/local_address.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::StateFixture;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The copy's name from an answered address, after checking its form.
std::string shared_name(const CommandResult& r, std::uint16_t port) {
  EXPECT_TRUE(r) << r.error();
  auto address = json::read<std::string>(r.value_or("\"\""));
  EXPECT_TRUE(address);
  const std::string prefix = "http://" + util::detect_local_ip() + ":" + std::to_string(port) + "/api/share/";
  EXPECT_TRUE(address->starts_with(prefix)) << *address;
  std::string name = address->substr(prefix.size());
  // A hyphenated lower-case UUID, "-", then the cleaned name.
  bool uuid = name.size() > 37 && name[36] == '-';
  for (std::size_t i = 0; uuid && i < 36; ++i) {
    const char c = name[i];
    uuid = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  }
  EXPECT_TRUE(uuid) << name;
  return name;
}

TEST(PrepareFileShare, CopiesUnderANewNameEachTime) {
  StateFixture f;
  f.state->service_port = 47815;
  auto ctx = testing::context_of(f);
  const fs::path source = f.dir.path() / "我的 文件(1).txt";
  std::ofstream(source) << "shared bytes";

  const std::string first = shared_name(prepare_file_share(ctx, source.string()), 47815);
  const std::string second = shared_name(prepare_file_share(ctx, source.string()), 47815);
  EXPECT_NE(first, second);
  for (const auto& name : {first, second}) {
    // Every character outside the kept set became one "_", so the address
    // needs no encoding.
    EXPECT_TRUE(name.ends_with("-______1_.txt")) << name;
    EXPECT_EQ(slurp(f.dir.path() / "share" / name), "shared bytes");
  }
}

TEST(PrepareFileShare, Refusals) {
  StateFixture f;
  auto ctx = testing::context_of(f);
  EXPECT_EQ(prepare_file_share(ctx, (f.dir.path() / "missing.txt").string()),
            std::unexpected(i18n::translate("backend.commands.fileGone")));
  EXPECT_EQ(prepare_file_share(ctx, ""), std::unexpected(i18n::translate("backend.commands.fileGone")));

  // A folder cannot be copied as a file; nothing is left behind.
  fs::create_directory(f.dir.path() / "folder");
  auto folder = prepare_file_share(ctx, (f.dir.path() / "folder").string());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error(), i18n::translate("backend.commands.prepareShareFailed"));
  EXPECT_TRUE(fs::is_empty(f.dir.path() / "share"));

  // The share folder cannot be made where a file stands.
  fs::remove(f.dir.path() / "share");
  std::ofstream(f.dir.path() / "share") << "in the way";
  std::ofstream(f.dir.path() / "ok.txt") << "x";
  auto blocked = prepare_file_share(ctx, (f.dir.path() / "ok.txt").string());
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error(), i18n::translate("backend.commands.createShareDirFailed"));
}

}  // namespace
}  // namespace corvane

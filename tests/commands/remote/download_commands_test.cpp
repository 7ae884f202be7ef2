// The visitor's downloads from an owner serving its routes on a loopback
// socket: every file, listing and cancel crosses a real connection.
#include "commands/remote/download_commands.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "commands/remote/remote_commands.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/files.hpp"
#include "remote/device.hpp"
#include "support/wait.hpp"

namespace corvane::commands {
namespace {

using nlohmann::json;
using server::testing::Device;
using server::testing::write_file;
namespace fs = std::filesystem;

// The visitor's key for the owner: the peer entry, the trust entry and each download command use
// this same id.
constexpr const char* kOwner = "self-id-1";

// Two devices with access already granted. The visitor runs the download commands and the owner
// serves the files, so a test can compare what each side reports for the same download id.
struct RemoteDownloads : ::testing::Test {
  Device owner;
  Device visitor;
  // Built from the members above it, so the two devices have to stay declared first.
  fs::path root = owner.f.dir.path / "shared";
  fs::path receive = visitor.f.state->settings.receive_dir();

  // Goes through the whole handshake: the visitor stores the owner as a paired peer and asks for
  // access, and the owner answers with the shared folder as the only root. Tests therefore start
  // with a working grant, which some of them lose on purpose.
  RemoteDownloads() {
    write_file(root / "a.txt", "ay");
    fs::create_directories(receive);
    visitor.f.add_peer(
        {.id = kOwner, .nickname = "Olive", .ip = "127.0.0.1", .port = owner.address.port(), .last_seen = 1});
    visitor.f.state->trust->set_peer_trust(kOwner, "Olive", TrustLevel::Paired);
    EXPECT_TRUE(visitor.await(start_remote_access(visitor_ctx(), kOwner)).has_value());
    // The id exists only in the event the owner emitted for the request, so the request has to be
    // finished before the answer can be built.
    const std::string request = json::parse(owner.f.app.payloads("access-request").back())["requestId"];
    auto granted = owner.await(respond_remote_access(owner_ctx(), request, true, {root.string()}));
    EXPECT_TRUE(granted.has_value()) << granted.error();
    // Resolves links in the path, which needs the folder to exist. It has to happen before the
    // first remote() call, because those paths are built from root.
    root = fs::canonical(root);
  }

  CommandContext owner_ctx() { return {owner.f.state, &owner.f.app}; }
  CommandContext visitor_ctx() { return {visitor.f.state, &visitor.f.app}; }

  std::string remote(const std::string& rel) const { return (root / rel).string(); }

  // Sorted because a directory is read in no fixed order. Hidden and partial files are listed too,
  // so leftovers make the comparisons fail.
  std::vector<std::string> received_names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(receive)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Picks one task's events out of the visitor's full record, in the order they were emitted.
  std::vector<json> progress(const std::string& id) {
    std::vector<json> out;
    for (const auto& p : visitor.f.app.payloads("remote-download")) {
      auto e = json::parse(p);
      if (e["id"] == id) out.push_back(std::move(e));
    }
    return out;
  }
  // Judged by the newest event only: a task without events has not ended, and any status other
  // than "downloading" or "paused" counts as an end.
  bool ended(const std::string& id) {
    const auto events = progress(id);
    return !events.empty() && events.back()["status"] != "downloading" && events.back()["status"] != "paused";
  }
  // The owner reports its side under the visitor's task id, so one id finds both histories.
  std::vector<std::string> owner_statuses(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& p : owner.f.app.payloads("shared-download")) {
      const auto e = json::parse(p);
      if (e["id"] == id) out.push_back(e["status"]);
    }
    return out;
  }
  bool owner_ended(const std::string& id) {
    const auto s = owner_statuses(id);
    return !s.empty() && s.back() != "downloading" && s.back() != "paused";
  }
  // Returns once the task has been accepted, not when the file is there. The id comes back as JSON
  // text and is unwrapped here.
  std::string start(const std::string& path) {
    auto id = visitor.await(start_remote_download(visitor_ctx(), kOwner, path, std::nullopt));
    EXPECT_TRUE(id.has_value()) << id.error();
    return json::parse(*id).get<std::string>();
  }
  // A task of a sparse, huge file: the owner never runs out of data before
  // the test is done with it. Its control is null when none started or no
  // byte came.
  std::pair<std::string, std::shared_ptr<RemoteDownloadControl>> start_flowing(const std::string& name) {
    write_file(root / name, "");
    // 64 GiB that take almost no disk space on file systems with sparse files. The shift is done
    // on a 64-bit value because the result does not fit in 32 bits.
    fs::resize_file(root / name, std::uint64_t{64} << 30);
    const std::string id = start(remote(name));
    const auto control = visitor.f.state->remote.remote_downloads.find(id);
    if (!control ||
        !test_support::wait_for([&] { return (*control)->received.load() > 0; }, std::chrono::seconds(15))) {
      return {id, nullptr};
    }
    // The caller shares ownership of the control, so it can still read the received count after
    // the task has left the registry.
    return {id, *control};
  }
  // Waits for any kind of end and hands back the last event, leaving it to the test to judge the
  // status.
  json wait_end(const std::string& id) {
    EXPECT_TRUE(test_support::wait_for([&] { return ended(id); }, std::chrono::seconds(30)));
    return progress(id).back();
  }
};

// Repeats every 253 bytes (0, 76, 152, 228, 51, ...), a length that does not divide the usual
// power-of-two buffer sizes, so a lost, doubled or swapped piece shows up in the comparison.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7919) % 253);
  return s;
}

// Here the command itself waits for the file and returns its local path, or the failure text. The
// cases share one receive folder, so names taken by earlier rows count for later ones.
TEST_F(RemoteDownloads, ForegroundDownloadNamesAndFailures) {
  // Takes the plain name in advance, so the first case has to become "a (1).txt" and leave this
  // file in place.
  write_file(receive / "a.txt", "old");
  const struct {
    const char* what;
    std::string path;
    std::optional<std::string> name;
    std::string result;  // local file name, or the failure text
    bool ok;
  } cases[] = {
      {"taken name numbered", remote("a.txt"), std::nullopt, "a (1).txt", true},
      {"given name cleaned", remote("a.txt"), " b:c?.txt ", "b_c_.txt", true},
      {"missing file", remote("none.txt"), std::nullopt,
       i18n::translate_with_params("backend.commands.downloadFailedHttp", {{"code", "404 Not Found"}}), false},
      {"folder", root.string(), std::nullopt,
       i18n::translate_with_params("backend.commands.downloadFailedHttp", {{"code", "404 Not Found"}}), false},
  };
  for (const auto& c : cases) {
    auto r = visitor.await(download_remote_access_file(visitor_ctx(), kOwner, c.path, c.name, false));
    ASSERT_EQ(r.has_value(), c.ok) << c.what << ": " << (r ? *r : r.error());
    if (!c.ok) {
      EXPECT_EQ(r.error(), c.result) << c.what;
      continue;
    }
    const fs::path local = json::parse(*r).get<std::string>();
    // " b:c?.txt " loses its outer blanks, and ':' and '?' each become '_', which gives
    // "b_c_.txt".
    EXPECT_EQ(local, receive / c.result) << c.what;
    EXPECT_EQ(util::read_whole_file(local).value(), "ay") << c.what;
  }
  // Nothing half-written or hidden stays behind.
  EXPECT_EQ(received_names(), (std::vector<std::string>{"a (1).txt", "a.txt", "b_c_.txt"}));

  // Outside the roots: refused, and the grant is gone.
  EXPECT_EQ(
      visitor.await(download_remote_access_file(visitor_ctx(), kOwner, "/etc/hostname", std::nullopt, true)).error(),
      i18n::translate("common.accessRevoked"));
  // The same kind of request that worked above now fails, although its path is inside the root.
  // The revoking request has to stay at the end of the test for that reason.
  EXPECT_EQ(
      visitor.await(download_remote_access_file(visitor_ctx(), kOwner, remote("a.txt"), std::nullopt, false)).error(),
      i18n::translate("backend.commands.remoteNotAuthorized"));
}

// Runs a task to its end for a file that needs many reads and for an empty one, where total and
// received are both 0 and the task must still finish.
TEST_F(RemoteDownloads, ATaskReportsProgressAndEndsDone) {
  // The five extra bytes make the last piece a short one.
  const std::string body = pattern(3 * 1024 * 1024 + 5);
  write_file(root / "big.bin", body);
  write_file(root / "empty", "");
  for (const auto& [file, size] : {std::pair{"big.bin", body.size()}, std::pair{"empty", std::size_t{0}}}) {
    const std::string id = start(remote(file));
    const json last = wait_end(id);
    ASSERT_EQ(last["status"], "done") << last.dump();
    EXPECT_EQ(last["total"], size);
    EXPECT_EQ(last["received"], size);
    EXPECT_FALSE(last.contains("error"));
    const auto events = progress(id);
    EXPECT_EQ(events.front()["status"], "downloading");
    // The local path is not known in the first event; the final one carries it.
    EXPECT_FALSE(events.front().contains("target"));
    EXPECT_EQ(util::read_whole_file(last["target"].get<std::string>()).value(), size ? body : "");
    // A finished task leaves the registry, so controlling it afterwards gives the "missing" error
    // rather than a silent success.
    EXPECT_FALSE(visitor.f.state->remote.remote_downloads.find(id));
    EXPECT_EQ(visitor.await(control_remote_download(visitor_ctx(), id, RemoteDownloadAction::Pause)).error(),
              i18n::translate("backend.commands.downloadTaskMissing"));
  }
}

// A pause given before the answer shows once the file exists, holds the
// data back, and a resume finishes the file; a cancel while paused deletes it
// and ends the owner's tracked download too.
TEST_F(RemoteDownloads, PauseResumeAndCancel) {
  const std::string body = pattern(16 * 1024 * 1024);
  write_file(root / "big.bin", body);
  // The resumed run comes first and leaves big.bin behind. The cancelled run must then remove its
  // own partial file without touching that one.
  for (const bool cancel : {false, true}) {
    const std::string id = start(remote("big.bin"));
    ASSERT_TRUE(visitor.await(control_remote_download(visitor_ctx(), id, RemoteDownloadAction::Pause)).has_value());
    // Pausing a paused task succeeds and changes nothing; the count at the end of the loop checks
    // that it adds no second event.
    ASSERT_TRUE(visitor.await(control_remote_download(visitor_ctx(), id, RemoteDownloadAction::Pause)).has_value());
    ASSERT_TRUE(test_support::wait_for(
        [&] {
          const auto e = progress(id);
          return !e.empty() && e.back()["status"] == "paused";
        },
        std::chrono::seconds(15)));
    const auto held = progress(id).back()["received"].get<std::uint64_t>();
    // Less than the full 16 MiB has arrived, so the pause really held data back and did not just
    // come after the end.
    EXPECT_LT(held, body.size());
    if (cancel) {
      ASSERT_TRUE(visitor.await(control_remote_download(visitor_ctx(), id, RemoteDownloadAction::Cancel)).has_value());
      const json last = wait_end(id);
      EXPECT_EQ(last["status"], "canceled");
      // The owner drops its entry on its own time after the cancel, so this is waited for and not
      // checked at once.
      EXPECT_TRUE(test_support::wait_for([&] { return owner.f.state->remote.shared_downloads.size() == 0; },
                                         std::chrono::seconds(15)));
      // The owner heard the notice before the connection closed.
      ASSERT_TRUE(test_support::wait_for([&] { return owner_ended(id); }, std::chrono::seconds(15)));
      EXPECT_EQ(owner_statuses(id).back(), "canceled");
    } else {
      ASSERT_TRUE(visitor.await(control_remote_download(visitor_ctx(), id, RemoteDownloadAction::Resume)).has_value());
      const json last = wait_end(id);
      ASSERT_EQ(last["status"], "done");
      EXPECT_EQ(util::read_whole_file(last["target"].get<std::string>()).value(), body);
    }
    const auto events = progress(id);
    // Exactly one "paused" event in spite of two pause calls, in the resumed run as well as the
    // cancelled one.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const json& e) { return e["status"] == "paused"; }), 1);
  }
  // One name only: a leftover of the cancelled run would appear beside it.
  EXPECT_EQ(received_names(), (std::vector<std::string>{"big.bin"}));
}

// A pause given while the read waits on an owner that holds the data back
// is reported at once; the piece that comes once the owner lets go must not
// report the task downloading again.
TEST_F(RemoteDownloads, APauseReportedDuringAWaitStaysTheLastWord) {
  const auto [id, control] = start_flowing("held.bin");
  ASSERT_TRUE(control);
  // The owner pauses its side of the same download, which leaves the visitor's read waiting on an
  // open connection.
  ASSERT_TRUE(owner.await(control_shared_download(owner_ctx(), id, SharedDownloadAction::Pause)).has_value());
  // The owner has stopped sending once the visitor's count stands still.
  std::uint64_t seen = control->received.load();
  // Data already on its way still arrives after the owner's pause. Two equal counts 300 ms apart
  // are taken as standstill, and 50 looks limit the wait to about 15 seconds.
  for (int look = 0; look < 50; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto now = control->received.load();
    if (now == seen) break;
    seen = now;
  }
  ASSERT_TRUE(visitor.await(control_remote_download(visitor_ctx(), id, RemoteDownloadAction::Pause)).has_value());
  ASSERT_TRUE(
      test_support::wait_for([&] { return progress(id).back()["status"] == "paused"; }, std::chrono::seconds(15)));
  ASSERT_TRUE(owner.await(control_shared_download(owner_ctx(), id, SharedDownloadAction::Resume)).has_value());
  // The piece the waiting read gets reaches the paused task, which then
  // reads no more.
  ASSERT_TRUE(test_support::wait_for([&] { return control->received.load() > seen; }, std::chrono::seconds(15)));
  // Gives a wrong "downloading" event time to arrive; without the wait the check could pass before
  // it was emitted.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(progress(id).back()["status"], "paused");
  // The file is far too large to finish, so the task has to be cancelled for the test to end.
  ASSERT_TRUE(visitor.await(control_remote_download(visitor_ctx(), id, RemoteDownloadAction::Cancel)).has_value());
  EXPECT_EQ(wait_end(id)["status"], "canceled");
}

// A cancel while data flows: the owner hears the notice before the visitor
// drops the connection, so both sides end "canceled" and the part file goes.
TEST_F(RemoteDownloads, ACancelWhileDataFlowsEndsCanceledOnBothSides) {
  // Bytes have already arrived when this returns, so the cancel meets an active read and not a
  // task that is still starting.
  const auto [id, control] = start_flowing("huge.bin");
  ASSERT_TRUE(control);
  ASSERT_TRUE(visitor.await(control_remote_download(visitor_ctx(), id, RemoteDownloadAction::Cancel)).has_value());
  EXPECT_EQ(wait_end(id)["status"], "canceled");
  ASSERT_TRUE(test_support::wait_for([&] { return owner_ended(id); }, std::chrono::seconds(15)));
  EXPECT_EQ(owner_statuses(id).back(), "canceled");
  // A cancel goes straight to its end and must not show up as a pause on the way.
  const auto events = progress(id);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const json& e) { return e["status"] == "paused"; }), 0);
  EXPECT_TRUE(received_names().empty());
}

// Starting succeeds in each case and the failure comes later as the last event. The path outside
// the roots has to be the last row, because it costs the visitor the grant.
TEST_F(RemoteDownloads, TaskFailures) {
  const struct {
    const char* what;
    std::string path;
    std::string error;
  } cases[] = {
      {"missing", remote("none.bin"),
       i18n::translate_with_params("backend.commands.downloadFailedHttp", {{"code", "404 Not Found"}})},
      {"outside the roots", "/etc/hostname", i18n::translate("common.accessRevoked")},
  };
  for (const auto& c : cases) {
    const json last = wait_end(start(c.path));
    EXPECT_EQ(last["status"], "failed") << c.what;
    EXPECT_EQ(last["error"], c.error) << c.what;
    EXPECT_FALSE(last.contains("target")) << c.what;
  }
  // With the grant gone, the start call itself fails, so this time there is no task and no event
  // to wait for.
  EXPECT_EQ(visitor.await(start_remote_download(visitor_ctx(), kOwner, remote("a.txt"), std::nullopt)).error(),
            i18n::translate("backend.commands.remoteNotAuthorized"));
  EXPECT_TRUE(received_names().empty());
}

// Entries stay in archive order, which lets a test check what was added first.
struct ZipRead {
  std::vector<std::pair<std::string, std::string>> entries;  // name, content
};

// Reads a whole archive into memory. A failed open is reported and gives an empty result, so the
// calling test goes on to its own comparison.
ZipRead read_zip(const fs::path& p) {
  int err = 0;
  // ZIP_CHECKCONS adds stricter consistency checks, so a badly built archive already fails to
  // open.
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(z, nullptr) << err;
  ZipRead out;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    if (st.size > 0) {
      EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size));
    }
    // Reading to the end checks the CRC.
    char extra;
    EXPECT_EQ(zip_fread(f, &extra, 1), 0) << st.name;
    zip_fclose(f);
    // The name belongs to the open archive, so it is copied into the entry before zip_close
    // releases it.
    out.entries.emplace_back(st.name, std::move(data));
  }
  zip_close(z);
  return out;
}

// Two folders are both asked to be called "dup" and each has a same.txt, so the archive has to
// merge them and number the clash. Inside the archive numbering starts at (2), while files on disk
// start at (1).
TEST_F(RemoteDownloads, ASelectionBecomesOneArchive) {
  write_file(root / "one" / "same.txt", "first");
  write_file(root / "one" / "deep" / "ü名.txt", "unicode");
  write_file(root / "one" / "empty", "");
  write_file(root / "two" / "same.txt", "second");
  const std::vector<RemoteSelectionItem> items = {
      {remote("a.txt"), "a.txt", false},
      {remote("one"), "dup", true},
      {remote("two"), "dup", true},
  };
  auto r = visitor.await(download_remote_access_selection(visitor_ctx(), kOwner, items));
  ASSERT_TRUE(r.has_value()) << r.error();
  const fs::path archive = json::parse(*r).get<std::string>();
  EXPECT_EQ(archive.parent_path(), receive);
  // The archive is named after the owner's nickname in the visitor's peer entry; what follows the
  // dash is left open here.
  EXPECT_TRUE(archive.filename().string().starts_with("Olive-"));
  const auto zip = read_zip(archive);
  // The walk takes the folder added last first.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a.txt", "ay"},   {"dup/same.txt", "second"},      {"dup/same (2).txt", "first"},
      {"dup/empty", ""}, {"dup/deep/ü名.txt", "unicode"},
  };
  // Both sides are sorted because the order of files within a folder is not fixed. Only the
  // position of the single file is checked afterwards.
  auto sorted = [](auto v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(zip.entries), sorted(expected));
  EXPECT_EQ(zip.entries.front().first, "a.txt");
  // Only the archive stays: no work folder, no part file.
  EXPECT_EQ(received_names(), (std::vector<std::string>{archive.filename().string()}));
}

// Each refusal has to leave the receive folder empty, whether it comes before, during or after the
// walk through the folders.
TEST_F(RemoteDownloads, SelectionRefusalsLeaveNoArchive) {
  fs::path deep = root / "deep";
  // Puts 33 nested folders below "deep". f.txt lies at the very top, so there is a file to fetch
  // and only the depth can be what stops the selection.
  for (int i = 0; i < 33; ++i) deep /= "d";
  fs::create_directories(deep);
  write_file(root / "deep" / "f.txt", "x");
  // A folder that holds nothing but another folder still counts as empty, because only files go
  // into an archive.
  fs::create_directories(root / "hollow" / "inner");
  const struct {
    const char* what;
    std::vector<RemoteSelectionItem> items;
    std::string error;
  } cases[] = {
      {"nothing selected", {}, i18n::translate("backend.commands.selectDownloadFile")},
      {"33 levels", {{remote("deep"), "deep", true}}, i18n::translate("backend.commands.folderTooDeep")},
      {"only empty folders",
       {{remote("hollow"), "hollow", true}},
       i18n::translate("backend.commands.selectedFolderEmpty")},
      {"vanished file",
       {{remote("gone.txt"), "gone.txt", false}},
       i18n::translate_with_params("backend.commands.downloadFailedHttp", {{"code", "404 Not Found"}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visitor.await(download_remote_access_selection(visitor_ctx(), kOwner, c.items)).error(), c.error)
        << c.what;
  }
  // The deep folder failed before any fetch: the owner served no file.
  EXPECT_TRUE(owner.f.app.payloads("shared-download").empty());
  // Checked once after all the cases, so a leftover from any one of them is found here.
  EXPECT_TRUE(received_names().empty());
}

// Each item becomes one local path: a folder turns into an archive and a file is copied as it is.
TEST_F(RemoteDownloads, DragPreparationKeepsTheItemsOrder) {
  write_file(root / "folder" / "in.txt", "inside");
  fs::create_directories(root / "hollow");
  const fs::path exports = visitor.f.state->data_dir / "drag-export";
  // Occupies the name, so the fetched a.txt becomes "a (1).txt" here just as in the receive
  // folder.
  write_file(exports / "a.txt", "taken");
  const std::vector<RemoteSelectionItem> items = {
      {remote("folder"), "folder", true},
      {remote("hollow"), "hollow", true},
      {remote("a.txt"), "a.txt", false},
  };
  auto r = visitor.await(prepare_remote_drag(visitor_ctx(), kOwner, items));
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto paths = json::parse(*r).get<std::vector<std::string>>();
  // Three items give two paths: the empty folder is left out without an error, and the rest keep
  // the order in which they were selected.
  EXPECT_EQ(paths, (std::vector<std::string>{(exports / "folder.zip").string(), (exports / "a (1).txt").string()}));
  // Entries keep the folder's name in front, so unpacking recreates the folder.
  EXPECT_EQ(read_zip(paths[0]).entries,
            (std::vector<std::pair<std::string, std::string>>{{"folder/in.txt", "inside"}}));
  EXPECT_EQ(util::read_whole_file(paths[1]).value(), "ay");
  EXPECT_EQ(visitor.await(prepare_remote_drag(visitor_ctx(), kOwner, {})).error(),
            i18n::translate("backend.commands.noExportFiles"));
}

}  // namespace
}  // namespace corvane::commands

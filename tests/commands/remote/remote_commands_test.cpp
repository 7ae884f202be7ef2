// The remote-access commands of both sides, between two devices serving
// their routes on loopback sockets: every request and answer crosses a real
// connection.
#include "commands/remote/remote_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/i18n/translations.hpp"
#include "remote/device.hpp"
#include "support/wait.hpp"

namespace corvane::commands {
namespace {

using nlohmann::json;
using server::testing::Device;
using server::testing::write_file;
namespace fs = std::filesystem;

// The visitor knows the owner as peer "self-id-1", while the owner gets no peer record of the
// visitor here. Requests go from visitor to owner, and the answers come back as "access-state"
// events on the visitor's app.
struct RemoteCommands : ::testing::Test {
  Device owner;
  Device visitor;
  // Built from the owner's temp directory, so it has to stay declared after owner: members are
  // initialised in declaration order.
  fs::path root = owner.f.dir.path / "shared";

  RemoteCommands() {
    write_file(root / "sub" / "b.txt", "bee");
    write_file(root / "a.txt", "ay");
    // The port is the one the owner really listens on, so a command addressed to "self-id-1"
    // arrives at the owner's own routes.
    visitor.f.add_peer({.id = "self-id-1",
                        .nickname = "Olive",
                        .ip = "127.0.0.1",
                        .port = owner.address.port(),
                        .last_seen = 1,
                        .platform = "linux"});
  }

  CommandContext owner_ctx() { return {owner.f.state, &owner.f.app}; }
  CommandContext visitor_ctx() { return {visitor.f.state, &visitor.f.app}; }

  // Both fixtures carry one self id: the visitor's as the owner sees it.
  std::string visitor_id() const { return visitor.f.state->self_id; }

  // Sends a request from the visitor and returns the id the owner was shown, which
  // respond_remote_access needs. With reselect set it asks for a new choice of folders instead of
  // a first access.
  std::string ask(bool reselect = false) {
    const auto before = owner.f.state->remote.pending_access_requests.size();
    auto r = reselect ? visitor.await(request_remote_reselect(visitor_ctx(), "self-id-1"))
                      : visitor.await(start_remote_access(visitor_ctx(), "self-id-1"));
    EXPECT_TRUE(r.has_value()) << r.error();
    // With nothing pending before, at least one request must be there now. With some already
    // pending the count only must not shrink, so a request that takes the place of an older one
    // passes too.
    EXPECT_GE(owner.f.state->remote.pending_access_requests.size(), before == 0 ? 1u : before);
    // Events pile up over a whole test, so the last one belongs to the request just sent.
    const auto events = owner.f.app.payloads("access-request");
    return json::parse(events.back())["requestId"];
  }
  // States are kept in the order they were emitted: back() is the newest, and a test with one
  // answer expects exactly one entry.
  std::vector<json> states() {
    std::vector<json> out;
    for (const auto& p : visitor.f.app.payloads("access-state")) out.push_back(json::parse(p));
    return out;
  }
};

TEST_F(RemoteCommands, OnlyAFullyTrustedOwnerCanBeAsked) {
  // None stands for the untouched state, so no trust is written for it. Trusted is set explicitly
  // and must still fall short with the same error.
  for (auto level : {TrustLevel::None, TrustLevel::Trusted}) {
    if (level != TrustLevel::None) visitor.f.state->trust->set_peer_trust("self-id-1", "Olive", level);
    EXPECT_EQ(visitor.await(start_remote_access(visitor_ctx(), "self-id-1")).error(),
              i18n::translate("backend.commands.remoteTrustRequired"));
  }
  // The visitor's side refuses by itself: the owner is never shown a request.
  EXPECT_TRUE(owner.f.app.payloads("access-request").empty());
}

TEST_F(RemoteCommands, AGrantTravelsToTheVisitorAndEndsOnEitherSide) {
  // Paired is the level that passes the check the previous test fails with None and Trusted.
  visitor.f.state->trust->set_peer_trust("self-id-1", "Olive", TrustLevel::Paired);
  const std::string request = ask();
  // The root is given twice and its own subfolder once. The visitor must see a single root, since
  // duplicates and folders inside another chosen folder fold into it.
  auto answered = owner.await(
      respond_remote_access(owner_ctx(), request, true, {root.string(), (root / "sub").string(), root.string()}));
  ASSERT_TRUE(answered.has_value()) << answered.error();
  // No wait is needed: by the time the owner's command returns, the visitor has already emitted
  // its state.
  ASSERT_EQ(states().size(), 1u);
  EXPECT_EQ(states()[0]["status"], "granted");
  EXPECT_EQ(states()[0]["roots"], json::array({fs::canonical(root).string()}));
  // The first answer used the request up, so the same id cannot be answered again.
  EXPECT_EQ(owner.await(respond_remote_access(owner_ctx(), request, true, {root.string()})).error(),
            i18n::translate("backend.commands.accessRequestExpired"));

  // The visitor asks with the canonical path, the form in which the grant handed it the root.
  auto listing = visitor.await(list_remote_access(visitor_ctx(), "self-id-1", fs::canonical(root).string(), true));
  ASSERT_TRUE(listing.has_value()) << listing.error();
  std::vector<std::string> names;
  const auto parsed = json::parse(*listing);
  for (const auto& e : parsed["entries"]) names.push_back(e["name"]);
  // Folders come before files: by name alone "a.txt" would stand ahead of "sub".
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "a.txt"}));
  EXPECT_EQ(visitor.await(remote_access_alive(visitor_ctx(), "self-id-1")).value(), "true");

  // A refused reselection ends the session on both sides.
  const std::string again = ask(true);
  EXPECT_TRUE(owner.f.state->remote.pending_access_requests.find(again)->reselect);
  // A refusal needs no folders, while a grant with an empty list is turned down, as a later test
  // shows.
  ASSERT_TRUE(owner.await(respond_remote_access(owner_ctx(), again, false, {})).has_value());
  EXPECT_EQ(states().back()["status"], "denied");
  // The two sides file one session under different keys: the owner under the visitor's self id,
  // the visitor under "self-id-1".
  EXPECT_FALSE(owner.f.state->remote.granted_sessions.find(visitor_id()));
  EXPECT_FALSE(visitor.f.state->remote.remote_sessions.find("self-id-1"));

  // A new grant, then the owner disconnects: the visitor hears it at once.
  const std::string third = ask();
  ASSERT_TRUE(owner.await(respond_remote_access(owner_ctx(), third, true, {root.string()})).has_value());
  ASSERT_TRUE(owner.await(disconnect_remote_access(owner_ctx(), visitor_id())).has_value());
  EXPECT_EQ(states().back()["status"], "revoked");
  EXPECT_FALSE(visitor.f.state->remote.remote_sessions.find("self-id-1"));
  // The session is already gone, so a second disconnect is an error and not a silent success.
  EXPECT_EQ(owner.await(disconnect_remote_access(owner_ctx(), visitor_id())).error(),
            i18n::translate("backend.commands.deviceNotInSession"));

  // The visitor stops: the owner's session goes too.
  const std::string fourth = ask();
  ASSERT_TRUE(owner.await(respond_remote_access(owner_ctx(), fourth, true, {root.string()})).has_value());
  ASSERT_TRUE(visitor.await(stop_remote_access(visitor_ctx(), "self-id-1")).has_value());
  EXPECT_FALSE(owner.f.state->remote.granted_sessions.find(visitor_id()));
}

TEST_F(RemoteCommands, TheWatchdogCatchesASessionEndedWithoutNotice) {
  // No command ends the session in this test. The visitor has to find out through its own checking
  // that the owner no longer knows it.
  visitor.f.state->trust->set_peer_trust("self-id-1", "Olive", TrustLevel::Paired);
  const std::string request = ask();
  ASSERT_TRUE(owner.await(respond_remote_access(owner_ctx(), request, true, {root.string()})).has_value());
  // The owner forgets the session and the notice never goes out.
  owner.f.state->remote.granted_sessions.erase(visitor_id());
  // The grant is dropped before its event is delivered: wait on the event.
  ASSERT_TRUE(test_support::wait_for(
      [&] {
        // The list already holds "granted", so the newest entry is tested and not just the
        // presence of any. The empty check has to come first because back() needs an element.
        const auto s = states();
        return !s.empty() && s.back()["status"] == "revoked";
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(states().back()["message"], i18n::translate("backend.server.peerRevokedAccess"));
  EXPECT_FALSE(visitor.f.state->remote.remote_sessions.find("self-id-1"));
}

TEST_F(RemoteCommands, AnUnreachableVisitorLeavesNoSession) {
  // The request is put in by hand with port 1 on loopback, where no device of this test listens,
  // so telling the visitor of the grant must fail.
  owner.f.state->remote.pending_access_requests.put(
      "r1", PendingAccessRequest{.peer_id = "gone", .peer_name = "G", .ip = "127.0.0.1", .received_at = 1, .port = 1});
  EXPECT_EQ(owner.await(respond_remote_access(owner_ctx(), "r1", true, {root.string()})).error(),
            i18n::translate("backend.commands.notifyPeerFailed"));
  // A grant that could not be delivered is undone, yet the request stays pending, so the owner can
  // answer it again. The cases below rely on that and reuse "r1".
  EXPECT_FALSE(owner.f.state->remote.granted_sessions.find("gone"));
  EXPECT_TRUE(owner.f.state->remote.pending_access_requests.find("r1"));
  struct Case {
    std::vector<std::string> roots;
    std::string error;
  };
  const Case cases[] = {
      {{}, i18n::translate("backend.commands.selectFolderRequired")},
      {{" /no/such/folder"},
       i18n::translate_with_params("backend.commands.folderUnavailable", {{"path", " /no/such/folder"}})},
      {{(root / "a.txt").string()},
       i18n::translate_with_params("backend.commands.folderUnavailable", {{"path", (root / "a.txt").string()}})},
  };
  // The visitor is still unreachable here, but the errors are about the folders: the choice is
  // checked before any attempt to notify. The leading space of the missing folder comes back
  // unchanged in the message.
  for (const auto& c : cases) {
    EXPECT_EQ(owner.await(respond_remote_access(owner_ctx(), "r1", true, c.roots)).error(), c.error);
  }
  EXPECT_EQ(owner.await(control_shared_download(owner_ctx(), "none", SharedDownloadAction::Pause)).error(),
            i18n::translate("backend.commands.downloadTaskMissing"));
}

TEST(LocalFolders, ListsOnlyFoldersAndNamesItsRefusals) {
  test_support::TempDir dir;
  write_file(dir.path / "f.txt", "x");
  fs::create_directories(dir.path / "b");
  fs::create_directories(dir.path / "A");
  const auto listed = json::parse(*list_local_folders(dir.path.string()));
  // Two folders and a file were made, and only the folders are counted. "b" was created first, so
  // "A" in front shows that the list is sorted.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "A");
  EXPECT_EQ(list_local_folders((dir.path / "f.txt").string()).error(), i18n::translate("backend.commands.notAFolder"));
  EXPECT_EQ(list_local_folders("/no/such").error(), i18n::translate("backend.commands.folderInaccessible"));
  // A path of blanks counts as no path and lists the starting places, with "/" first.
  EXPECT_EQ(json::parse(*list_local_folders("  "))[0]["name"], "/");
}

}  // namespace
}  // namespace corvane::commands

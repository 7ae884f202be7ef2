/*
 * Checks the shared application state on a fresh state and temporary folder for each fixture.
 * Settings come from a fixed config, and pending revocations from a JSON file read while the state
 * is being built. Timed tables are driven either by a clock the test replaces or by a millisecond
 * value passed in, so no test waits for a real window to pass; only the send-control test runs the
 * io_context. Claims such as a flush, a restart or a revocation delivery share one cycle: the
 * first begin succeeds, a second is refused, and ending it frees the key again.
 */
#include "core/state/app_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "core/events/event_hub.hpp"
#include "support/state_fixture.hpp"
#include "support/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::TempDir;

// A file that can't be opened reads as an empty string, so comparing with non-empty expected text
// also fails when the file is missing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Members are destroyed in reverse order: the fixture lets go of the state before the io_context
// whose executor it was given, and the folder goes last.
struct StateFixture {
  TempDir dir;
  boost::asio::io_context io;
  std::shared_ptr<AppState> state;

  explicit StateFixture(const std::string& revocations = {}) {
    // The file must be in place before make(), because the state loads it while being built. An
    // empty argument writes no file, which stands for a first start.
    if (!revocations.empty()) std::ofstream(dir.path / "pending_trust_revocations.json") << revocations;
    make();
  }
  // Calling this again acts as a restart: a new state is built over the same folder, so only what
  // reached the disk carries over. A reference into the previous state must not be used
  // afterwards.
  void make() {
    Config config = test_support::state_config("self-1", "小明");
    config.screenshot_hotkey = "F4";
    state = test_support::make_state(config, dir.path, dir.path / "recv", io.get_executor());
  }
};

TEST(AppState, InitialValues) {
  StateFixture f;
  auto& s = *f.state;
  EXPECT_EQ(s.self_id, "self-1");
  EXPECT_EQ(s.settings.nickname(), "小明");
  EXPECT_EQ(s.settings.screenshot_hotkey(), "F4");
  EXPECT_FALSE(s.settings.context_menu_enabled());
  EXPECT_TRUE(s.settings.screenshot_enabled());
  EXPECT_EQ(s.service_port.load(), 47811);
  EXPECT_EQ(s.discovery_port, 47810);
  EXPECT_FALSE(s.started.load());
  EXPECT_EQ(s.transfers.upload_slots().available(), 4u);
  EXPECT_EQ(s.build_announce().port, 47811);
  EXPECT_EQ(s.build_announce().platform, "linux");
  // The port changes after construction, and both http_port and the address inside api_base must
  // follow it to 47812, so neither may be fixed when the state is built.
  s.service_port = 47812;
  auto info = s.build_self_info();
  EXPECT_EQ(info.http_port, 47812);
  EXPECT_EQ(info.api_base, "http://127.0.0.1:47812/api");
  EXPECT_EQ(info.download_dir, (f.dir.path / "recv").string());
}

TEST(AppState, PendingRevocationsFile) {
  struct Case {
    std::string file;
    std::vector<std::string> expected;
  };
  // An empty text means no file. A repeated id collapses, so a, b, a loads as a, b. An object, a
  // list of numbers and text that isn't JSON are each refused whole and load as an empty list.
  const Case cases[] = {
      {"", {}}, {R"(["a","b","a"])", {"a", "b"}}, {R"({"a":1})", {}}, {"[1,2]", {}}, {"not json", {}},
  };
  for (const auto& c : cases) {
    StateFixture f(c.file);
    EXPECT_EQ(f.state->pairing.pending_trust_revocations(), c.expected) << c.file;
    // A file that did not read is kept aside, not overwritten later.
    if (!c.file.empty() && c.expected.empty()) {
      // The name is matched by its prefix only, as the test does not fix what follows "corrupt-".
      bool kept = false;
      for (const auto& e : fs::directory_iterator(f.dir.path))
        kept |= e.path().filename().string().starts_with("pending_trust_revocations.json.corrupt-");
      EXPECT_TRUE(kept) << c.file;
    }
  }
}

TEST(AppState, RevocationsAreSavedOnlyOnChange) {
  StateFixture f;
  auto& s = *f.state;
  const auto file = f.dir.path / "pending_trust_revocations.json";
  s.pairing.add_pending_trust_revocation("b");
  s.pairing.add_pending_trust_revocation("a");
  // "b" was added first but "a" is written first, so the file is ordered by id and not by time of
  // adding.
  EXPECT_EQ(slurp(file), "[\n  \"a\",\n  \"b\"\n]");
  // With the file gone, any write by the next two calls would bring it back, which makes its
  // absence the proof that nothing was saved.
  fs::remove(file);
  s.pairing.add_pending_trust_revocation("a");  // already there: no write
  s.pairing.remove_pending_trust_revocation("zzz");
  EXPECT_FALSE(fs::exists(file));
  s.pairing.remove_pending_trust_revocation("a");
  s.pairing.remove_pending_trust_revocation("b");
  // Removing the last id writes an empty list instead of deleting the file or leaving the old ids
  // in it, so a restart does not bring them back.
  EXPECT_EQ(slurp(file), "[]");
  f.make();  // read back on the next start
  EXPECT_TRUE(f.state->pairing.pending_trust_revocations().empty());
}

TEST(AppState, SendControl) {
  StateFixture f;
  auto& s = *f.state;
  auto first = s.transfers.register_send_control("m1");
  // A second registration under the same id takes the place of the first in the table; the two
  // controls stay distinct objects.
  auto second = s.transfers.register_send_control("m1");
  EXPECT_NE(first, second);
  EXPECT_EQ(s.transfers.send_control_for("m1"), second);
  s.transfers.remove_send_control_if("m1", first.get());  // a stale task must not drop the new control
  EXPECT_EQ(s.transfers.send_control_for("m1"), second);

  // The second argument is the text handed back as the error when the change is refused, as
  // happens after cancel() below.
  ASSERT_TRUE(second->set_paused(true, "ended"));
  EXPECT_TRUE(second->is_paused());
  std::vector<bool> woken;
  // Nothing runs before io.run(), which returns only after the coroutine has finished, so the
  // locals captured by reference outlive it.
  boost::asio::co_spawn(
      f.io,
      [&]() -> boost::asio::awaitable<void> {
        woken.push_back(co_await second->wake.wait(20ms));  // pause gives no signal
        EXPECT_TRUE(second->set_paused(false, "ended").has_value());
        // The resume was signalled before this wait began, on the same thread, so wake has to
        // remember a signal until somebody waits for it. The same holds for cancel() below.
        woken.push_back(co_await second->wake.wait(20ms));  // resume gives one
        second->cancel();
        woken.push_back(co_await second->wake.wait(20ms));
      },
      boost::asio::detached);
  f.io.run();
  EXPECT_EQ(woken, (std::vector<bool>{false, true, true}));
  // After cancel() a pause is refused and leaves the paused flag false, so a sender that has ended
  // can't be shown as paused.
  auto r = second->set_paused(true, "ended");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ended");
  EXPECT_FALSE(second->is_paused());
  s.transfers.remove_send_control("m1");
  EXPECT_EQ(s.transfers.send_control_for("m1"), nullptr);
}

TEST(AppState, TimedTables) {
  StateFixture f;
  auto& s = *f.state;
  auto now = AppState::Clock::now();
  // The clock reads the local variable by reference, so each addition to it below moves the
  // state's time at once.
  s.clock = [&] { return now; };
  EXPECT_TRUE(s.transfers.claim_recent_message_id(std::string("x")));
  EXPECT_FALSE(s.transfers.claim_recent_message_id(std::string("x")));
  now += 599s;
  EXPECT_FALSE(s.transfers.claim_recent_message_id(std::string("x")));
  // This reaches exactly 600 s after the first claim, and the id is free again. The refused claim
  // at 599 s must not have renewed the window, or only 1 s would have passed here.
  now += 1s;
  EXPECT_TRUE(s.transfers.claim_recent_message_id(std::string("x")));
  // A missing or empty id can't identify a repeat, so it is accepted every time instead of
  // blocking the next message without an id.
  EXPECT_TRUE(s.transfers.claim_recent_message_id(std::nullopt));
  EXPECT_TRUE(s.transfers.claim_recent_message_id(std::string()));
  EXPECT_TRUE(s.transfers.claim_recent_message_id(std::string()));

  // No recorded activity gives nullopt and not zero, which keeps "never touched" apart from
  // "touched just now".
  EXPECT_EQ(s.transfers.receive_idle_time("u"), std::nullopt);
  s.transfers.touch_receive_activity("u");
  now += 3s;
  EXPECT_EQ(s.transfers.receive_idle_time("u"), 3s);
  s.transfers.clear_receive_activity("u");
  EXPECT_EQ(s.transfers.receive_idle_time("u"), std::nullopt);

  EXPECT_TRUE(s.transfers.try_begin_pending_flush("p"));
  EXPECT_FALSE(s.transfers.try_begin_pending_flush("p"));
  // The claim is held per key: "q" is free while "p" is busy, and ending "p" frees it again.
  EXPECT_TRUE(s.transfers.try_begin_pending_flush("q"));
  s.transfers.end_pending_flush("p");
  EXPECT_TRUE(s.transfers.try_begin_pending_flush("p"));

  s.transfers.mark_transfer_cancelled("m");
  EXPECT_TRUE(s.transfers.is_transfer_cancelled("m"));
  s.transfers.clear_transfer_cancelled("m");
  EXPECT_FALSE(s.transfers.is_transfer_cancelled("m"));
  s.transfers.set_receive_paused_flag("u", true);
  EXPECT_TRUE(s.transfers.is_receive_paused("u"));
  s.transfers.set_receive_paused_flag("u", false);
  EXPECT_FALSE(s.transfers.is_receive_paused("u"));
}

TEST(AppState, ProgressWritesAreThrottledPerId) {
  StateFixture f;
  auto& t = f.state->transfers;
  struct Step {
    std::string id;
    std::int64_t now_ms;
    bool due;
  };
  // The steps share one table, so their order matters. A refused write must not move the stamp:
  // "a" is stamped at 10,000, refused at 11,499 and at 9,000, and due at 11,500 because 11,500 -
  // 10,000 = 1,500.
  const Step steps[] = {
      {"a", 10'000, true},   // the first write of an id
      {"a", 11'499, false},  // within 1,500 ms of it
      {"b", 11'499, true},   // another id has its own stamp
      {"a", 9'000, false},   // a time in the past of the stamp: no time passed
      {"a", 11'500, true},   // 1,500 ms later
      {"a", 11'500, false},
  };
  for (const auto& s : steps) EXPECT_EQ(t.progress_write_due(s.id, s.now_ms, 1500), s.due) << s.id << " " << s.now_ms;
  t.clear_progress_throttle("a");
  // Only 1 ms has passed since the last write of "a"; it is due because clearing dropped the
  // stamp.
  EXPECT_TRUE(t.progress_write_due("a", 11'501, 1500));
}

TEST(AppState, ClaimsAndNotesAreHeldOnce) {
  StateFixture f;
  auto& t = f.state->transfers;
  EXPECT_FALSE(t.take_peer_cancel("m"));
  t.note_peer_cancel("m");
  // Taking the note also removes it, so one note is acted on once.
  EXPECT_TRUE(t.take_peer_cancel("m"));
  EXPECT_FALSE(t.take_peer_cancel("m"));

  EXPECT_TRUE(t.try_claim_restart("m"));
  EXPECT_FALSE(t.try_claim_restart("m"));
  EXPECT_TRUE(t.try_claim_restart("n"));
  t.end_restart("m");
  EXPECT_TRUE(t.try_claim_restart("m"));

  auto& p = f.state->pairing;
  EXPECT_TRUE(p.begin_revocation_delivery("peer"));
  EXPECT_FALSE(p.begin_revocation_delivery("peer"));
  p.end_revocation_delivery("peer");
  EXPECT_TRUE(p.begin_revocation_delivery("peer"));

  // Each state keeps its own notes.
  StateFixture other;
  // "n" and "peer" are still claimed in the first state, so a table shared across the process
  // would refuse both here.
  EXPECT_TRUE(other.state->transfers.try_claim_restart("n"));
  EXPECT_TRUE(other.state->pairing.begin_revocation_delivery("peer"));
}

TEST(AppState, OutgoingPairingIsTakenOnlyByItsRequest) {
  const OutgoingPairing held{
      .request_id = "r1", .peer_id = "peer-b", .peer_name = "B", .peer_ip = "10.0.0.2", .peer_port = 47811};
  struct Case {
    std::string request_id;
    std::optional<std::string> peer_id;
    bool taken;
  };
  // The request id must match in every case. A peer id is compared only when one is given, so
  // nullopt with "r1" takes the pairing while "peer-c" with "r1" does not.
  const Case cases[] = {
      {"r1", std::nullopt, true},  {"r1", "peer-b", true},  {"r1", "peer-c", false},
      {"r2", std::nullopt, false}, {"r2", "peer-b", false},
  };
  for (const auto& c : cases) {
    StateFixture f;
    auto& p = f.state->pairing;
    p.set_outgoing(held);
    const auto got = p.take_outgoing(c.request_id, c.peer_id);
    EXPECT_EQ(got.has_value(), c.taken) << c.request_id;
    // A refused take must leave the pairing held, or an answer with the wrong id would end a
    // request still in progress.
    EXPECT_EQ(p.outgoing().has_value(), !c.taken) << c.request_id;
    if (c.taken) {
      EXPECT_EQ(*got, held);
    }
  }
}

TEST(AppState, TrustRequestCancelledOnlyByItsSender) {
  StateFixture f;
  auto& p = f.state->pairing;
  p.put_trust_request({.request_id = "r1", .code = "1234", .from = "peer-a", .ts = 5});
  // Request id and sender must both match; a mismatch in either leaves the request stored for the
  // real cancel below.
  EXPECT_FALSE(p.cancel_trust_request("r1", "peer-b"));
  EXPECT_FALSE(p.cancel_trust_request("r2", "peer-a"));
  ASSERT_TRUE(p.trust_request("r1"));
  EXPECT_TRUE(p.cancel_trust_request("r1", "peer-a"));
  EXPECT_FALSE(p.trust_request("r1"));
  EXPECT_FALSE(p.has_trust_requests());
}

TEST(AppState, SharedActivityKeepsThreeHundredAndSkipsRepeats) {
  StateFixture f;
  EventHub hub;
  int emitted = 0;
  hub.listen("shared-activity", [&](std::string_view) { ++emitted; });
  auto act = [](std::string detail, std::int64_t ts) {
    return SharedActivity{
        .id = "i", .peer_id = "p", .peer_name = "n", .kind = "download", .detail = std::move(detail), .ts = ts};
  };
  emit_shared_activity(f.state->remote, hub, act("a", 1000));
  emit_shared_activity(f.state->remote, hub, act("a", 2499));  // repeat within 1,500 ms
  // 2500 - 1000 = 1500 is no longer a repeat. The skipped one at 2499 must not have restarted the
  // window, or this would come 1 ms after it.
  emit_shared_activity(f.state->remote, hub, act("a", 2500));
  EXPECT_EQ(emitted, 2);
  // These are only 1 ms apart but each has a different detail, so none counts as a repeat. With
  // the two kept before, 402 are added and the oldest 102 drop out: both "a" entries and "0" to
  // "99", leaving "100" in front.
  for (int i = 0; i < 400; ++i) emit_shared_activity(f.state->remote, hub, act(std::to_string(i), 10000 + i));
  const auto kept = f.state->remote.shared_activity();
  EXPECT_EQ(kept.size(), 300u);
  EXPECT_EQ(kept.front().detail, "100");
}

}  // namespace
}  // namespace corvane

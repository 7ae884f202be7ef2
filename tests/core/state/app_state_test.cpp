#include "core/state/app_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "core/events/event_hub.hpp"
#include "support/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct StateFixture {
  TempDir dir;
  boost::asio::io_context io;
  std::shared_ptr<AppState> state;

  explicit StateFixture(const std::string& revocations = {}) {
    if (!revocations.empty()) std::ofstream(dir.path / "pending_trust_revocations.json") << revocations;
    make();
  }
  void make() {
    Config config{.self_id = "self-1",
                  .nickname = "小明",
                  .download_dir = std::nullopt,
                  .context_menu = false,
                  .screenshot_hotkey = "F4",
                  .screenshot_enabled = true};
    HistoryStoreOptions opts;
    opts.start_saving_thread = false;
    auto history = std::make_unique<HistoryStore>(dir.path / "history.json", std::vector<ChatMessage>{}, opts);
    auto notes = load_notes_store(dir.path / "notes.json");
    auto trust = std::make_unique<TrustStore>();
    trust->path = dir.path / "trust.json";
    state = new_app_state(config, dir.path, dir.path / "recv", std::move(history), std::move(notes), std::move(trust),
                          io.get_executor());
  }
};

TEST(AppState, InitialValues) {
  StateFixture f;
  auto& s = *f.state;
  EXPECT_EQ(s.self_id, "self-1");
  EXPECT_EQ(s.current_nickname(), "小明");
  EXPECT_EQ(s.screenshot_hotkey.value, "F4");
  EXPECT_FALSE(s.context_menu_enabled.load());
  EXPECT_TRUE(s.screenshot_enabled.load());
  EXPECT_EQ(s.service_port.load(), 47811);
  EXPECT_EQ(s.discovery_port, 47810);
  EXPECT_FALSE(s.started.load());
  EXPECT_EQ(s.upload_slots.available(), 4u);
  EXPECT_EQ(s.transfer_client.read_timeout, 60000ms);
  EXPECT_FALSE(s.transfer_client.use_proxy);
  EXPECT_EQ(s.build_announce().port, 47811);
  EXPECT_EQ(s.build_announce().platform, "linux");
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
  const Case cases[] = {
      {"", {}}, {R"(["a","b","a"])", {"a", "b"}}, {R"({"a":1})", {}}, {"[1,2]", {}}, {"not json", {}},
  };
  for (const auto& c : cases) {
    StateFixture f(c.file);
    std::vector<std::string> got(f.state->pending_trust_revocations.value.begin(),
                                 f.state->pending_trust_revocations.value.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.file;
    // A file that did not read is kept aside, not overwritten later.
    if (!c.file.empty() && c.expected.empty()) {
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
  s.add_pending_trust_revocation("b");
  s.add_pending_trust_revocation("a");
  EXPECT_EQ(slurp(file), "[\n  \"a\",\n  \"b\"\n]");
  fs::remove(file);
  s.add_pending_trust_revocation("a");  // already there: no write
  s.remove_pending_trust_revocation("zzz");
  EXPECT_FALSE(fs::exists(file));
  s.remove_pending_trust_revocation("a");
  s.remove_pending_trust_revocation("b");
  EXPECT_EQ(slurp(file), "[]");
  f.make();  // read back on the next start
  EXPECT_TRUE(f.state->pending_trust_revocations.value.empty());
}

TEST(AppState, SendControl) {
  StateFixture f;
  auto& s = *f.state;
  auto first = s.register_send_control("m1");
  auto second = s.register_send_control("m1");
  EXPECT_NE(first, second);
  EXPECT_EQ(s.send_control_for("m1"), second);
  s.remove_send_control_if("m1", first.get());  // a stale task must not drop the new control
  EXPECT_EQ(s.send_control_for("m1"), second);

  ASSERT_TRUE(second->set_paused(true, "ended"));
  EXPECT_TRUE(second->is_paused());
  std::vector<bool> woken;
  boost::asio::co_spawn(
      f.io,
      [&]() -> boost::asio::awaitable<void> {
        woken.push_back(co_await second->wake.wait(20ms));  // pause gives no signal
        EXPECT_TRUE(second->set_paused(false, "ended").has_value());
        woken.push_back(co_await second->wake.wait(20ms));  // resume gives one
        second->cancel();
        woken.push_back(co_await second->wake.wait(20ms));
      },
      boost::asio::detached);
  f.io.run();
  EXPECT_EQ(woken, (std::vector<bool>{false, true, true}));
  auto r = second->set_paused(true, "ended");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ended");
  EXPECT_FALSE(second->is_paused());
  s.remove_send_control("m1");
  EXPECT_EQ(s.send_control_for("m1"), nullptr);
}

TEST(AppState, TimedTables) {
  StateFixture f;
  auto& s = *f.state;
  auto now = AppState::Clock::now();
  s.clock = [&] { return now; };
  EXPECT_TRUE(s.claim_recent_message_id(std::string("x")));
  EXPECT_FALSE(s.claim_recent_message_id(std::string("x")));
  now += 599s;
  EXPECT_FALSE(s.claim_recent_message_id(std::string("x")));
  now += 1s;
  EXPECT_TRUE(s.claim_recent_message_id(std::string("x")));
  EXPECT_TRUE(s.claim_recent_message_id(std::nullopt));
  EXPECT_TRUE(s.claim_recent_message_id(std::string()));
  EXPECT_TRUE(s.claim_recent_message_id(std::string()));

  EXPECT_EQ(s.receive_idle_time("u"), std::nullopt);
  s.touch_receive_activity("u");
  now += 3s;
  EXPECT_EQ(s.receive_idle_time("u"), 3s);
  s.clear_receive_activity("u");
  EXPECT_EQ(s.receive_idle_time("u"), std::nullopt);

  EXPECT_TRUE(s.try_begin_pending_flush("p"));
  EXPECT_FALSE(s.try_begin_pending_flush("p"));
  EXPECT_TRUE(s.try_begin_pending_flush("q"));
  s.end_pending_flush("p");
  EXPECT_TRUE(s.try_begin_pending_flush("p"));

  s.mark_transfer_cancelled("m");
  EXPECT_TRUE(s.is_transfer_cancelled("m"));
  s.clear_transfer_cancelled("m");
  EXPECT_FALSE(s.is_transfer_cancelled("m"));
  s.set_receive_paused_flag("u", true);
  EXPECT_TRUE(s.is_receive_paused("u"));
  s.set_receive_paused_flag("u", false);
  EXPECT_FALSE(s.is_receive_paused("u"));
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
  emit_shared_activity(*f.state, hub, act("a", 1000));
  emit_shared_activity(*f.state, hub, act("a", 2499));  // repeat within 1,500 ms
  emit_shared_activity(*f.state, hub, act("a", 2500));
  EXPECT_EQ(emitted, 2);
  for (int i = 0; i < 400; ++i) emit_shared_activity(*f.state, hub, act(std::to_string(i), 10000 + i));
  EXPECT_EQ(f.state->shared_activity.value.size(), 300u);
  EXPECT_EQ(f.state->shared_activity.value.front().detail, "100");
}

}  // namespace
}  // namespace corvane

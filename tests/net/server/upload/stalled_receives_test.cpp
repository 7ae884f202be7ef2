/*
 * Runs scan_stalled_receives against upload sessions whose age is set by hand, and checks which
 * ones it marks interrupted and what it tells the user. open() prepares a real session and then
 * rewrites its times in the session table; scan() passes in a fixed current time, so no test has
 * to wait. Where a writer holds a session's lock, the last write time of the partial file matters
 * as well, and written_at() sets it.
 */
#include "net/server/upload/stalled_receives.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/i18n/translations.hpp"
#include "net/server/upload/partial_files.hpp"
#include "net/server/upload/upload_sessions.hpp"
#include "upload_support.hpp"

namespace corvane::server::testing {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;

class StalledReceives : public ::testing::Test {
 protected:
  Fixture f;

  void open(const std::string& id, std::int64_t last_chunk_ts, std::uint64_t received = 0) {
    UploadMeta meta{.id = id,
                    .file_name = id + ".bin",
                    .size = 100,
                    .from = "dev-1",
                    .from_name = "Bob",
                    .from_ip = "192.168.1.30",
                    .ts = 1,
                    .batch_id = std::nullopt};
    ASSERT_TRUE(f.run(prepare_upload_session(f.ctx(), meta, false)));
    // Changes the session in memory only, after it was prepared, so the age counts from exactly
    // the given time. The events of the preparation are dropped below, leaving those of the scan.
    f.table->sessions[id].last_chunk_ts = last_chunk_ts;
    f.table->sessions[id].received = received;
    f.app.take_events();
  }
  std::size_t scan(std::int64_t now = kNow) { return f.run(scan_stalled_receives(f.ctx(), now)); }
};

TEST_F(StalledReceives, WhichSessionsStall) {
  struct Case {
    std::string what;
    std::int64_t last_chunk_ts;
    std::uint64_t received = 0;
    bool paused = false;
    bool stalls;
  };
  // The limit is strict: 15000 ms of silence is still fine and 15001 is not. With 100 of 100 bytes
  // received nothing more is due, so silence does not count. A chunk 60000 ms in the future gives
  // a negative age, and INT64_MIN an age too large for 64 bits, which must still come out as
  // stalled and not wrap around.
  const std::vector<Case> cases = {
      {"15000 ms of silence", kNow - 15000, 0, false, false},
      {"15001 ms of silence", kNow - 15001, 0, false, true},
      {"paused by the user", kNow - 60000, 0, true, false},
      {"complete, waiting for its completion", kNow - 60000, 100, false, false},
      {"last chunk in the future", kNow + 60000, 0, false, false},
      {"last chunk at the dawn of time", INT64_MIN, 0, false, true},
  };
  std::size_t stalling = 0;
  // The sessions share one table and one scan, so a stalled one must not affect its neighbours.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    open("m-" + std::to_string(i), cases[i].last_chunk_ts, cases[i].received);
    f.state->transfers.set_receive_paused_flag("m-" + std::to_string(i), cases[i].paused);
    stalling += cases[i].stalls;
  }
  EXPECT_EQ(scan(), stalling);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(f.table->sessions["m-" + std::to_string(i)].interrupted, cases[i].stalls);
    EXPECT_EQ(f.message("m-" + std::to_string(i))->status,
              cases[i].stalls ? MessageStatus::Paused : MessageStatus::Receiving);
  }
}

TEST_F(StalledReceives, OneSetOfEventsPerInterruption) {
  open("a", kNow - 20000);
  open("b", kNow - 20000);
  open("c", kNow - 20000);
  EXPECT_EQ(scan(), 3u);
  const auto events = f.app.take_events();
  ASSERT_EQ(events.size(), 9u);
  // Each session's three events stay together, so session i has the indexes 3i to 3i + 2, for
  // example 3, 4 and 5 for the second. The order of the sessions among themselves is left open.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[3 * i].name, "chat-message");
    EXPECT_EQ(events[3 * i + 1].name, "transfer");
    EXPECT_EQ(field(events[3 * i + 1].payload, "status"), R"("paused")");
    EXPECT_EQ(events[3 * i + 2].name, "notice");
    EXPECT_EQ(events[3 * i + 2].payload, json::to_json(i18n::translate("common.transferInterrupted")));
  }
  for (const std::string id : {"a", "b", "c"}) {
    EXPECT_EQ(f.message(id)->status, MessageStatus::Paused);
    EXPECT_TRUE(load_upload_session_file(f.uploads() / (id + ".json"))->interrupted);
  }
  // A session already marked interrupted is passed over, even a minute later, so the user is not
  // told twice.
  EXPECT_EQ(scan(kNow + 60000), 0u);
  EXPECT_TRUE(f.app.take_events().empty());
}

// Sets the partial file's last write to Unix milliseconds `ms`.
void written_at(const UploadSession& s, std::int64_t ms) {
  // Splits milliseconds into seconds and nanoseconds: kNow - 15001 gives 1799999984 s and
  // 999000000 ns. It holds for times from 1970 on, as tv_nsec may not be negative.
  const timespec at{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1'000'000};
  const timespec times[2] = {at, at};
  ASSERT_EQ(::utimensat(AT_FDCWD, s.temp_path.c_str(), times, 0), 0);
}

TEST_F(StalledReceives, ASessionBeingWrittenWaitsForTheNextScan) {
  open("m-1", kNow - 20000);
  // The last recorded chunk is 20 seconds old, but the file was written a second ago. While the
  // lock is held that recent write counts and the session is spared; once it is free, the old
  // chunk time decides.
  written_at(f.table->sessions["m-1"], kNow - 1000);
  {
    auto writer = f.table->try_lock_session("m-1");
    ASSERT_TRUE(writer);
    EXPECT_EQ(scan(), 0u);
  }
  EXPECT_EQ(scan(), 1u);
}

TEST_F(StalledReceives, AChunkWhoseSenderFellSilentStallsWhileItHoldsTheSession) {
  open("m-1", kNow - 20000);
  // Same lock, but now the file has also been silent for 15001 ms, so holding the session no
  // longer protects it.
  written_at(f.table->sessions["m-1"], kNow - 15001);
  auto writer = f.table->try_lock_session("m-1");
  ASSERT_TRUE(writer);
  EXPECT_EQ(scan(), 1u);
  EXPECT_TRUE(f.table->sessions["m-1"].interrupted);
  EXPECT_EQ(f.message("m-1")->status, MessageStatus::Paused);
  const auto events = f.app.take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(field(events[1].payload, "status"), R"("paused")");
  // The session file is its writer's to save.
  EXPECT_FALSE(load_upload_session_file(f.uploads() / "m-1.json")->interrupted);
  EXPECT_EQ(scan(), 0u);
}

TEST_F(StalledReceives, CancelledSessionsAreClearedAway) {
  // The last chunk is as recent as can be, so only the cancel mark can make the scan remove the
  // session with its files. The message ends failed, not paused.
  open("m-1", kNow);
  f.state->transfers.mark_transfer_cancelled("m-1");
  scan();
  EXPECT_TRUE(f.table->sessions.empty());
  EXPECT_TRUE(files_below(f.recv()).empty());
  EXPECT_TRUE(files_below(f.uploads()).empty());
  EXPECT_EQ(f.message("m-1")->status, MessageStatus::Failed);
}

}  // namespace
}  // namespace corvane::server::testing

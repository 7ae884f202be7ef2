#include "net/server/upload/upload_flusher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "net/server/upload/partial_files.hpp"
#include "support/wait.hpp"
#include "upload_support.hpp"

namespace corvane::server::testing {
namespace {

// How a flusher is left once it was handed a chunk.
enum class Ending { Wait, Destroy, Abandon };

struct FlushCase {
  const char* name;
  bool flushable;  // the chunk's descriptor is a file (else a pipe, which cannot be flushed)
  Ending ending;
  bool counted;  // the session file counts the chunk in the end
};

class FlusherFixture : public ::testing::Test {
 protected:
  Fixture f;
  fs::path session_file() const { return f.uploads() / "m-1.json"; }

  UploadSession session(std::uint64_t received, std::uint32_t index) const {
    UploadSession s;
    s.temp_path = (f.recv() / "a.bin.part").string();
    s.final_path = (f.recv() / "a.bin").string();
    s.size = 4000;
    s.received = received;
    s.expected_index = index;
    s.message.id = "m-1";
    return s;
  }
  std::uint64_t counted() const {
    auto s = load_upload_session_file(session_file());
    return s ? s->received : UINT64_MAX;
  }
  util::UniqueFd partial_file() const {
    return util::UniqueFd(::open(session(0, 0).temp_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
};

class UploadFlusherTest : public FlusherFixture, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(UploadFlusherTest, TheSessionFileCountsOnlyFlushedBytes) {
  const FlushCase& c = GetParam();
  fs::create_directories(f.recv());
  save_upload_session_file(session_file(), session(1000, 1));
  util::UniqueFd fd;
  util::UniqueFd pipe_end;
  if (c.flushable) {
    fd = partial_file();
    ASSERT_TRUE(write_at(fd.get(), std::string(2000, 'x'), 0).has_value());
  } else {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    fd.reset(ends[1]);
    pipe_end.reset(ends[0]);
  }

  auto recorded_sessions = std::make_shared<std::atomic<int>>(0);
  // Held long enough that the session file is read before the flush.
  auto flusher = std::make_unique<UploadFlusher>(
      f.io.get_executor(), session_file(), RecordedCount{1000, 1},
      [recorded_sessions](const UploadSession& s) {
        if (s.received == 2000) ++*recorded_sessions;
      },
      std::chrono::milliseconds(500));
  flusher->wrote(std::move(fd), session(2000, 2));
  EXPECT_EQ(counted(), 1000u) << "counted before it was flushed";
  EXPECT_EQ(flusher->recorded().received, 1000u);

  switch (c.ending) {
    case Ending::Wait: {
      auto durable = f.run(flusher->recorded_at_least(2000));
      EXPECT_EQ(durable.has_value(), c.flushable);
      if (!durable) {
        EXPECT_EQ(durable.error(), system_error_text(EINVAL));
        // Nothing handed over after a failed flush is recorded either.
        flusher->record(session(2000, 2));
      }
      flusher.reset();
      break;
    }
    case Ending::Destroy:
      flusher.reset();
      break;
    case Ending::Abandon:
      flusher->abandon();
      EXPECT_FALSE(f.run(flusher->recorded_at_least(2000)).has_value());
      flusher.reset();
      break;
  }
  EXPECT_EQ(counted(), c.counted ? 2000u : 1000u);
  EXPECT_EQ(*recorded_sessions, c.counted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, UploadFlusherTest,
                         ::testing::Values(FlushCase{"flushed_then_counted", true, Ending::Wait, true},
                                           FlushCase{"failed_flush_counts_nothing", false, Ending::Wait, false},
                                           FlushCase{"ending_records_what_was_handed_over", true, Ending::Destroy,
                                                     true},
                                           FlushCase{"abandoning_drops_it", true, Ending::Abandon, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A flush that fails while an earlier flushed chunk still waits for its
// session write: the failure is told only once that write is done, so the
// count the caller reads then is the one the session file keeps (the
// caller cuts the partial file to it).
TEST_F(FlusherFixture, AFailureIsToldAfterTheFlushedChunksAreRecorded) {
  fs::create_directories(f.recv());
  save_upload_session_file(session_file(), session(1000, 1));
  util::UniqueFd fd = partial_file();
  ASSERT_TRUE(write_at(fd.get(), std::string(3000, 'x'), 0).has_value());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  util::UniqueFd unflushable(ends[1]);
  util::UniqueFd pipe_end(ends[0]);

  // The first session write is held up in its report until released.
  auto first_recorded = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto flusher = std::make_unique<UploadFlusher>(
      f.io.get_executor(), session_file(), RecordedCount{1000, 1},
      [first_recorded, release](const UploadSession& s) {
        if (s.received != 2000) return;
        *first_recorded = true;
        test_support::wait_for([&] { return release->load(); }, std::chrono::seconds(10));
      },
      std::chrono::milliseconds(0));
  flusher->wrote(partial_file(), session(2000, 2));
  ASSERT_TRUE(test_support::wait_for([&] { return first_recorded->load(); }));
  flusher->wrote(partial_file(), session(3000, 3));
  // Time for that flush to pass on its own, ahead of the failing one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  flusher->wrote(std::move(unflushable), session(4000, 4));
  std::thread releaser([release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    *release = true;
  });

  auto durable = f.run(flusher->recorded_at_least(4000));
  releaser.join();
  ASSERT_FALSE(durable.has_value());
  EXPECT_EQ(durable.error(), system_error_text(EINVAL));
  const RecordedCount told = flusher->recorded();
  EXPECT_GE(told.received, 2000u);
  flusher.reset();
  EXPECT_EQ(counted(), told.received) << "a session write came after the failure was told";
}

}  // namespace
}  // namespace corvane::server::testing

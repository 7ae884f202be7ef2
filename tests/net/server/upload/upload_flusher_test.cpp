#include "net/server/upload/upload_flusher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "net/server/upload/partial_files.hpp"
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

class UploadFlusherTest : public ::testing::TestWithParam<FlushCase> {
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
};

TEST_P(UploadFlusherTest, TheSessionFileCountsOnlyFlushedBytes) {
  const FlushCase& c = GetParam();
  fs::create_directories(f.recv());
  save_upload_session_file(session_file(), session(1000, 1));
  util::UniqueFd fd;
  util::UniqueFd pipe_end;
  if (c.flushable) {
    fd.reset(::open(session(0, 0).temp_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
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

}  // namespace
}  // namespace corvane::server::testing

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <expected>
#include <random>
#include <string>

#include "history_fixture.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kChildInterval = 5ms;

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawn(const std::filesystem::path& history) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  std::string interval = std::to_string(kChildInterval.count());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    const char* argv[] = {HISTORY_CRASH_CHILD, history.c_str(), interval.c_str(), nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// The history the next start sees: history.json with the journal replayed
// on top. Unreadable stores are moved aside by the loader: none may be.
std::expected<std::vector<ChatMessage>, std::string> history_after_kill(const std::filesystem::path& path) {
  ::testing::internal::CaptureStderr();
  auto list = load_history_store(path, testing::manual_saves())->history_snapshot();
  const std::string complaints = ::testing::internal::GetCapturedStderr();
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    if (e.path().filename().string().find(".corrupt-") != std::string::npos)
      return std::unexpected(e.path().string() + ": " + complaints);
  }
  return list;
}

// Kills the child with SIGKILL at random moments, again and again on the same
// data folder; after every kill the history reads whole and holds every step
// the child reported, that is every step whose changes were on disk.
TEST(HistoryCrash, KilledWriterLeavesAWholeCurrentFile) {
  testing::TempDir dir;
  auto path = dir.path() / "history.json";
  std::random_device seed_source;
  const unsigned seed = seed_source();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> lifetime_ms(120, 320);

  long checked_steps = 0;
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Child child = spawn(path);
    ASSERT_GT(child.pid, 0);
    // Mostly killed while it changes and saves; now and then while it loads.
    const bool early = run % 5 == 4;
    auto kill_at = Clock::now() + (early ? std::chrono::milliseconds(lifetime_ms(rng) / 4) : 5s);

    // The newest step reported: its changes were on disk.
    long must_have = -1;
    std::vector<std::pair<Clock::time_point, long>> reports;
    std::string pending;
    while (Clock::now() < kill_at) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - Clock::now()).count();
      pollfd p{child.out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(child.out, buf, sizeof buf);
      if (n <= 0) break;
      auto when = Clock::now();
      if (reports.empty() && !early) kill_at = when + std::chrono::milliseconds(lifetime_ms(rng));
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
        reports.emplace_back(when, std::stol(pending.substr(0, nl)));
    }
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ::close(child.out);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended early, status " << status;
    for (const auto& report : reports) must_have = std::max(must_have, report.second);

    auto list = history_after_kill(path);
    ASSERT_TRUE(list.has_value()) << list.error();
    const long k = static_cast<long>(list->size());
    for (long j = 0; j < k; ++j) {
      ASSERT_EQ((*list)[static_cast<std::size_t>(j)].id, "m" + std::to_string(j));
      // The newest two may be caught between the two changes of a step.
      if (j < k - 2) {
        ASSERT_EQ((*list)[static_cast<std::size_t>(j)].status, MessageStatus::Done) << j;
      }
    }
    ASSERT_GT(k, must_have) << "step " << must_have << " is missing";
    if (must_have > 0) {
      ASSERT_EQ((*list)[static_cast<std::size_t>(must_have - 1)].status, MessageStatus::Done);
    }
    checked_steps += std::max(must_have, 0L);
  }
  // The runs must have been long enough to check something.
  EXPECT_GT(checked_steps, 0);
}

}  // namespace
}  // namespace corvane

// Export of a data folder with 10,000 messages and 1 GiB of received files
// (16 files of 64 MiB), every entry hashed with SHA-256, against `zip -r -0`
// of the same two folders in the same run. Both read the same files from
// the page cache; each side runs CORVANE_BENCH_REPETITIONS times (3) in
// turn and the medians are compared.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/backup/export.hpp"
#include "core/history/history_store.hpp"
#include "core/notes/notes_store.hpp"
#include "core/trust/trust_store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Three decimal digits of index and more make the history large in entry count, while the received
// files supply nearly all the bytes.
constexpr std::size_t kMessages = 10'000;
constexpr std::size_t kFiles = 16;
// 64u << 20 is 67,108,864 bytes, so the 16 files hold 1,073,741,824 bytes together.
constexpr std::size_t kFileBytes = 64u << 20;

// Takes its own copy, so sorting leaves the caller's order alone. The list must not be empty;
// repetitions() returns at least 1, which ensures that here. Three runs give index 1, the middle
// one; four give index 2, the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void write_files(const fs::path& folder) {
  fs::create_directories(folder);
  // The fixed seed writes the same bytes on every run.
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> block((1u << 20) / sizeof(std::uint64_t));
  for (std::size_t f = 0; f < kFiles; ++f) {
    std::ofstream out(folder / ("received-" + std::to_string(f) + ".bin"), std::ios::binary);
    // The block is 1 MiB, 131,072 words of 8 bytes, so 64 writes fill a file exactly. A file size
    // that is not a multiple of the block would be rounded up.
    for (std::size_t written = 0; written < kFileBytes; written += block.size() * sizeof(std::uint64_t)) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
}

void fill_history(corvane::HistoryStore& store) {
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i < kMessages; ++i) {
    corvane::ChatMessage m;
    // The index in the id keeps all messages distinct for the upsert.
    m.id = "message-" + std::to_string(i);
    m.peer_id = "peer-" + std::to_string(rng() % 20);
    m.peer_name = "设备 " + m.peer_id;
    m.direction = i % 2 ? "in" : "out";
    m.kind = "text";
    m.text = "收到，下午三点开会 " + std::to_string(rng() % 100000);
    m.status = corvane::MessageStatus::Done;
    m.ts = 1'800'000'000'000 + static_cast<std::int64_t>(i);
    store.upsert_history_message(m);
  }
  // zip reads the data folder from disk, so the history has to be written out before the first
  // timed run.
  store.flush();
}

}  // namespace

int main() {
  // The process id keeps two runs at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("corvane-backup-bench-" + std::to_string(::getpid()));
  const fs::path data = root / "data";
  const fs::path recv = root / "recv";
  fs::create_directories(data);
  write_files(recv);
  auto history = corvane::load_history_store(data / "history.json");
  auto notes = corvane::load_notes_store(data / "notes.json");
  auto trust = corvane::load_trust_store(data / "trust.json");
  fill_history(*history);
  const corvane::backup::DataSources sources{*history, *notes, *trust, data, recv, {"bench", "Bench"}};

  std::vector<double> ours;
  std::vector<double> reference;
  const fs::path target = root / "export.zip";
  const fs::path zipped = root / "reference.zip";
  // Changing into the root first gives zip the relative names data and recv; -0 stores without
  // compressing.
  const std::string zip = "cd '" + root.string() + "' && zip -r -0 -q reference.zip data recv";
  for (int i = 0; i < corvane::bench::repetitions(3); ++i) {
    // zip would update an archive that already exists, so each round starts without one, and the
    // removal stays outside the timing.
    fs::remove(zipped);
    auto start = Clock::now();
    if (std::system(zip.c_str()) != 0) {
      std::fprintf(stderr, "zip failed\n");
      return 1;
    }
    reference.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    fs::remove(target);
    start = Clock::now();
    auto written = corvane::backup::export_data(sources, target, {}, {});
    // The clock is read before the result is checked, so only the export itself is measured.
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!written) {
      std::fprintf(stderr, "export failed: %s\n", written.error().c_str());
      return 1;
    }
  }
  const double a = median(ours);
  const double b = median(reference);
  std::printf("export of %zu messages and %zu MiB of files (SHA-256 of every entry): %.2f s\n", kMessages,
              kFiles * kFileBytes >> 20, a);
  std::printf("zip -r -0 of the same folders: %.2f s\n", b);
  // 0.60 s against 0.50 s prints 1.20x. The goal is only printed; missing it does not change the
  // exit code.
  std::printf("export/zip: %.2fx time (goal: at most 1.2x)\n", a / b);
  // The store is destroyed while its folder still exists, and the folder is removed after that.
  history.reset();
  fs::remove_all(root);
  return 0;
}

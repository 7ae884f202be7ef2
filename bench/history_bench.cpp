// The history store with 100,000 messages across 200 peers: a page of one
// conversation and a whole save, against reading history.json in the same run.
// A page is also measured in a store that holds only that one conversation,
// so the ratio shows whether the other conversations cost anything.
// Then 1,000 incoming texts, each on disk before it would be acknowledged:
// through the journal, against the full rewrite of history.json per text
// (measured over fewer texts: each rewrites the whole file). Bytes written
// come from /proc/self/io: "handed" is what write() took, "stored" what
// reached the block device.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/history/history_journal.hpp"
#include "core/history/history_store.hpp"

namespace {

using corvane::ChatMessage;
using corvane::HistoryStore;

constexpr std::size_t kMessages = 100'000;
constexpr std::size_t kPeers = 200;
constexpr std::uint64_t kPageLimit = 50;
constexpr std::size_t kJournalTexts = 1'000;
constexpr std::size_t kRewriteTexts = 20;

std::string hex_id(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(36, '-');
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    id[i] = kHex[rng() & 15];
  }
  return id;
}

std::vector<ChatMessage> make_history(std::vector<std::string>& peer_ids) {
  std::mt19937_64 rng(20240611);
  for (std::size_t p = 0; p < kPeers; ++p) peer_ids.push_back(hex_id(rng));
  std::vector<ChatMessage> out;
  out.reserve(kMessages);
  std::int64_t ts = 1'700'000'000'000;
  std::map<std::size_t, std::string> open_batch;
  for (std::size_t i = 0; i < kMessages; ++i) {
    std::size_t peer = rng() % kPeers;
    ChatMessage m;
    m.id = hex_id(rng);
    m.peer_id = peer_ids[peer];
    m.peer_name = "设备 " + std::to_string(peer);
    m.direction = (rng() & 1) ? "in" : "out";
    ts += static_cast<std::int64_t>(rng() % 60'000);
    m.ts = ts;
    m.seq = static_cast<std::int64_t>(i + 1);
    m.sender_ts = ts;
    m.status = corvane::MessageStatus::Done;
    if (rng() % 3 != 0) {
      m.kind = "text";
      m.text = std::string("好的，文件我看一下 ") + std::to_string(rng() % 100000);
    } else {
      m.kind = "file";
      m.file_name = "报告-" + std::to_string(i) + ".pdf";
      m.file_size = rng() % 100'000'000;
      m.transferred = *m.file_size;
      m.file_path = "/home/用户/下载/澈舟文件传输/" + *m.file_name;
      if (rng() % 4 == 0) open_batch[peer] = hex_id(rng);
      if (open_batch.contains(peer) && rng() % 2 == 0) m.batch_id = open_batch[peer];
    }
    out.push_back(std::move(m));
  }
  return out;
}

struct Data {
  std::filesystem::path dir;
  std::vector<std::string> peers;
  std::unique_ptr<HistoryStore> store;  // the whole history
  std::unique_ptr<HistoryStore> alone;  // one conversation only
  std::string alone_peer;
  std::size_t file_size = 0;

  Data() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-history-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    corvane::HistoryStoreOptions manual;
    manual.start_saving_thread = false;
    auto history = make_history(peers);
    alone_peer = peers[0];
    std::vector<ChatMessage> one;
    for (const auto& m : history)
      if (m.peer_id == alone_peer) one.push_back(m);
    alone = std::make_unique<HistoryStore>(dir / "alone.json", std::move(one), manual);
    store = std::make_unique<HistoryStore>(dir / "history.json", std::move(history), manual);
    if (!store->flush()) {
      std::fprintf(stderr, "bench_history: cannot write %s\n", (dir / "history.json").c_str());
      std::exit(1);
    }
    file_size = std::filesystem::file_size(dir / "history.json");
  }
  ~Data() {
    journalled.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The same history as the application loads it, with its journal.
  std::unique_ptr<HistoryStore> journalled;
  HistoryStore& journalled_store() {
    if (!journalled) {
      std::filesystem::create_directories(dir / "journalled");
      std::filesystem::copy_file(dir / "history.json", dir / "journalled" / "history.json");
      journalled = corvane::load_history_store(dir / "journalled" / "history.json");
    }
    return *journalled;
  }
};

Data& data() {
  static Data d;
  return d;
}

void BM_HistoryPage(benchmark::State& state) {
  auto& d = data();
  std::size_t i = 0;
  for (auto _ : state) {
    auto page = d.store->history_page(d.peers[i++ % kPeers], std::nullopt, kPageLimit);
    benchmark::DoNotOptimize(page);
  }
}

// The same page, for the peer whose conversation is alone in its store.
void BM_HistoryPageFullStore(benchmark::State& state) {
  auto& d = data();
  for (auto _ : state) {
    auto page = d.store->history_page(d.alone_peer, std::nullopt, kPageLimit);
    benchmark::DoNotOptimize(page);
  }
}

void BM_HistoryPageAloneStore(benchmark::State& state) {
  auto& d = data();
  for (auto _ : state) {
    auto page = d.alone->history_page(d.alone_peer, std::nullopt, kPageLimit);
    benchmark::DoNotOptimize(page);
  }
}

// An older page, cut at a message in the middle of the conversation.
void BM_HistoryPageBefore(benchmark::State& state) {
  auto& d = data();
  auto all = d.alone->history_page(d.alone_peer, std::nullopt, kMessages).messages;
  const std::string before = all[all.size() / 2].id;
  for (auto _ : state) {
    auto page = d.store->history_page(d.alone_peer, before, kPageLimit);
    benchmark::DoNotOptimize(page);
  }
}

void BM_Save(benchmark::State& state) {
  auto& d = data();
  for (auto _ : state) d.store->save_history_file();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.file_size));
}

struct IoCount {
  double handed = 0;
  double stored = 0;
};

IoCount io_count() {
  IoCount out;
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return out;
  char key[64];
  unsigned long long value = 0;
  while (std::fscanf(f, "%63[^:]: %llu\n", key, &value) == 2) {
    if (std::string(key) == "wchar") out.handed = static_cast<double>(value);
    if (std::string(key) == "write_bytes") out.stored = static_cast<double>(value);
  }
  std::fclose(f);
  return out;
}

ChatMessage incoming_text(std::mt19937_64& rng, const std::string& peer) {
  ChatMessage m;
  m.id = hex_id(rng);
  m.peer_id = peer;
  m.peer_name = "设备";
  m.direction = "in";
  m.kind = "text";
  m.text = "收到，下午三点开会 " + std::to_string(rng() % 100000);
  m.status = corvane::MessageStatus::Done;
  m.ts = 1'800'000'000'000 + static_cast<std::int64_t>(rng() % 1000);
  return m;
}

// One incoming text made durable the way the peer route does before its answer.
template <class MakeDurable>
void incoming_texts(benchmark::State& state, HistoryStore& store, MakeDurable make_durable) {
  auto& d = data();
  std::mt19937_64 rng(7);
  const IoCount before = io_count();
  for (auto _ : state) {
    store.upsert_history_message(incoming_text(rng, d.peers[rng() % kPeers]));
    make_durable(store);
  }
  const IoCount after = io_count();
  const double n = static_cast<double>(state.iterations());
  state.counters["handed_per_text"] = (after.handed - before.handed) / n;
  state.counters["stored_per_text"] = (after.stored - before.stored) / n;
}

void BM_IncomingTextJournal(benchmark::State& state) {
  incoming_texts(state, data().journalled_store(), [](HistoryStore& s) { s.wait_changes_durable(); });
}

// The old path: the whole list rewritten for every change.
void BM_IncomingTextRewrite(benchmark::State& state) {
  incoming_texts(state, *data().store, [](HistoryStore& s) { s.flush(); });
}

// The reference: reading history.json whole, as the loader starts.
void BM_ReadFile(benchmark::State& state) {
  auto& d = data();
  std::string buf(d.file_size, '\0');
  for (auto _ : state) {
    int fd = ::open((d.dir / "history.json").c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t got = 0;
    for (ssize_t n; (n = ::read(fd, buf.data() + got, buf.size() - got)) > 0;) got += static_cast<std::size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.file_size));
}

// The shared reporter, with the journal's bytes per text beside its time.
class Recorder : public corvane::bench::MedianRecorder {
 public:
  Recorder() : MedianRecorder(Time::Real) {}

  void summary(const char* label, const char* ours, const char* reference) const {
    const auto t = times(ours, reference);
    if (!t) return;
    std::printf("%s: %.3fx time (%.1f us against %.1f us)\n", label, t->first / t->second, t->first / 1e3,
                t->second / 1e3);
  }

  // Bytes and time per text of one path against the other's.
  void text_summary(const char* ours, const char* reference, double fold_bytes_per_text) const {
    for (const char* key : {"handed_per_text", "stored_per_text"}) {
      const double a = counter(ours, key), b = counter(reference, key);
      std::printf(
          "incoming text, %s: journal %.0f B (%.0f B with its share of a fold) against rewrite %.0f B:"
          " %.5fx (%.5fx)\n",
          key, a, a + fold_bytes_per_text, b, b > 0 ? a / b : 0, b > 0 ? (a + fold_bytes_per_text) / b : 0);
    }
    summary("incoming text, time: journal/rewrite", ours, reference);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int reps = corvane::bench::repetitions(5);
  struct Entry {
    const char* name;
    void (*fn)(benchmark::State&);
    benchmark::TimeUnit unit;
  };
  for (const Entry& e : {Entry{"BM_HistoryPage", &BM_HistoryPage, benchmark::kMicrosecond},
                         Entry{"BM_HistoryPageFullStore", &BM_HistoryPageFullStore, benchmark::kMicrosecond},
                         Entry{"BM_HistoryPageAloneStore", &BM_HistoryPageAloneStore, benchmark::kMicrosecond},
                         Entry{"BM_HistoryPageBefore", &BM_HistoryPageBefore, benchmark::kMicrosecond},
                         Entry{"BM_Save", &BM_Save, benchmark::kMillisecond},
                         Entry{"BM_ReadFile", &BM_ReadFile, benchmark::kMillisecond}}) {
    benchmark::RegisterBenchmark(e.name, e.fn)
        ->Unit(e.unit)
        ->UseRealTime()
        ->Repetitions(reps)
        ->ReportAggregatesOnly(true);
  }
  // Each text once: a fixed number of iterations, not repeated.
  benchmark::RegisterBenchmark("BM_IncomingTextJournal", &BM_IncomingTextJournal)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->Iterations(kJournalTexts);
  benchmark::RegisterBenchmark("BM_IncomingTextRewrite", &BM_IncomingTextRewrite)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(kRewriteTexts);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto& d = data();
  std::printf("history: %zu messages, %zu peers, %zu bytes in history.json; one conversation: %zu messages\n",
              kMessages, kPeers, d.file_size, d.alone->history_snapshot().size());
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::printf("\n");
  recorder.summary("page (50 of one peer)/read history.json", "BM_HistoryPage", "BM_ReadFile");
  recorder.summary("page in the full store/page with that peer alone", "BM_HistoryPageFullStore",
                   "BM_HistoryPageAloneStore");
  recorder.summary("save/read history.json", "BM_Save", "BM_ReadFile");
  // A fold rewrites history.json once per kJournalFoldEntries small changes.
  recorder.text_summary("BM_IncomingTextJournal", "BM_IncomingTextRewrite",
                        static_cast<double>(d.file_size) / static_cast<double>(corvane::kJournalFoldEntries));
  return 0;
}

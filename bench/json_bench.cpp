// Reading and writing a chat history of 100,000 messages, against nlohmann-json
// on the same data in the same run: our strict reader against a plain parse
// into nlohmann's tree, our compact writer against building that tree and
// dumping it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "records/chat_message.hpp"

namespace {

using corvane::ChatMessage;

constexpr std::size_t kMessages = 100'000;

// Fills every place but the four dashes with the low four bits of a fresh draw, giving groups of
// 8, 4, 4, 4 and 12 hex digits. One id takes 32 draws from the shared generator.
std::string hex_id(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(36, '-');
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    id[i] = kHex[rng() & 15];
  }
  return id;
}

// A history as one user keeps it: mostly short texts, some long or multi-line
// ones with quotes and emoji, about a third files, a few failures, a handful of
// peers with Chinese names.
std::vector<ChatMessage> make_history() {
  // With a fixed seed the history is the same on every run. Adding, removing or moving a draw
  // below changes everything generated after it, so figures from before and after such a change
  // are not comparable.
  std::mt19937_64 rng(20240611);
  const std::array<const char*, 8> names = {"张伟", "王芳", "李娜",          "刘洋",
                                            "陈静", "杨磊", "赵敏 的笔记本", "办公室-打印机"};
  // Quotes, backslashes and line breaks make both writers escape and both readers unescape; the
  // Chinese text and emoji bring in multi-byte UTF-8.
  const std::array<const char*, 12> phrases = {"好的，收到了",
                                               "晚上一起吃饭吗？",
                                               "ok",
                                               "文件我发你了，看一下",
                                               "这个方案我觉得可以，但是预算需要再确认一下。",
                                               "😂😂😂",
                                               "meeting moved to 3pm",
                                               "请把\"季度报告\"的最终版发给我",
                                               "路径是 C:\\Users\\张伟\\Desktop",
                                               "第一行\n第二行\n第三行",
                                               "https://example.com/docs/设计稿?id=42&v=3",
                                               "谢谢！👍"};
  const std::array<const char*, 10> files = {
      "季度报告.pdf",     "IMG_20240611_093512.jpg", "会议纪要（终稿）.docx", "设计稿 v3.fig", "数据.xlsx",
      "安装包-1.2.3.exe", "屏幕录制 2024-06-11.mp4", "合同扫描件.zip",        "notes.txt",     "照片/旅行/西湖.heic"};
  using corvane::MessageStatus;
  // Four of the six entries are Done, so about one file in six fails and one in six is paused.
  const std::array<MessageStatus, 6> statuses = {MessageStatus::Done, MessageStatus::Done,   MessageStatus::Done,
                                                 MessageStatus::Done, MessageStatus::Failed, MessageStatus::Paused};

  // Ids are drawn once per name, so all messages of a peer carry the same one.
  std::vector<std::pair<std::string, std::string>> peers;
  for (const char* n : names) peers.emplace_back(hex_id(rng), n);

  std::vector<ChatMessage> out;
  out.reserve(kMessages);
  std::int64_t ts = 1'700'000'000'000;
  std::string batch;
  for (std::size_t i = 0; i < kMessages; ++i) {
    ChatMessage m;
    const auto& peer = peers[rng() % peers.size()];
    m.id = hex_id(rng);
    m.peer_id = peer.first;
    m.peer_name = peer.second;
    m.direction = (rng() & 1) ? "in" : "out";
    // Steps of 0 to 89,999 ms keep the times from ever going back, though two messages may share
    // one.
    ts += static_cast<std::int64_t>(rng() % 90'000);
    m.ts = ts;
    m.seq = static_cast<std::int64_t>(i + 1);
    m.sender_ts = ts - static_cast<std::int64_t>(rng() % 500);
    m.favorited = rng() % 50 == 0;
    // Two of three remainders lead here, so about two thirds of the messages are texts.
    if (rng() % 3 != 0) {
      m.kind = "text";
      std::string text = phrases[rng() % phrases.size()];
      // Up to three extra phrases, but each needs another one-in-four draw and the first miss ends
      // the loop. About 19% of texts (3/4 times 1/4) get at least one extra, and one in 256 gets
      // all three.
      for (int extra = static_cast<int>(rng() % 4); extra > 0 && rng() % 4 == 0; --extra) {
        text += ' ';
        text += phrases[rng() % phrases.size()];
      }
      m.text = std::move(text);
      m.rich = rng() % 10 == 0;
      m.status = corvane::MessageStatus::Done;
    } else {
      m.kind = "file";
      const std::string name = files[rng() % files.size()];
      m.file_name = name;
      // Sizes reach almost 4,000,000,000, past the signed 32-bit range, so long numbers are read
      // and written too.
      m.file_size = rng() % 4'000'000'000ull;
      m.file_path = "/home/用户/下载/澈舟文件传输/" + name;
      m.status = statuses[rng() % statuses.size()];
      // A file that is not Done stops at a third of its size: 900 bytes would show 300
      // transferred.
      m.transferred = m.status == corvane::MessageStatus::Done ? *m.file_size : *m.file_size / 3;
      m.duration_ms = rng() % 600'000;
      if (m.status == corvane::MessageStatus::Failed) m.error_message = "对方已取消传输 (connection reset)";
      // The batch id lives outside the loop, so later files go on using it until a one-in-four
      // draw replaces it; half of the files take the current one.
      if (rng() % 4 == 0) batch = hex_id(rng);
      if (rng() % 2 == 0) m.batch_id = batch;
    }
    out.push_back(std::move(m));
  }
  return out;
}

template <class J>
void put_optional(J& obj, const char* key, const std::optional<std::string>& v) {
  // An absent value becomes an explicit null, not a missing key. The check in Data compares whole
  // trees, and nlohmann treats those two as different.
  if (v)
    obj[key] = *v;
  else
    obj[key] = nullptr;
}

// The same message as an nlohmann tree, the way code without our writer would build it.
nlohmann::json to_nlohmann(const ChatMessage& m) {
  // nlohmann's default object sorts its keys, so the order of these assignments does not affect
  // the comparison.
  nlohmann::json j;
  j["id"] = m.id;
  j["peerId"] = m.peer_id;
  j["peerName"] = m.peer_name;
  j["direction"] = m.direction;
  j["kind"] = m.kind;
  put_optional(j, "text", m.text);
  put_optional(j, "fileName", m.file_name);
  if (m.file_size)
    j["fileSize"] = *m.file_size;
  else
    j["fileSize"] = nullptr;
  put_optional(j, "filePath", m.file_path);
  j["status"] = std::string(m.status.text());
  j["ts"] = m.ts;
  j["seq"] = m.seq;
  j["senderTs"] = m.sender_ts;
  put_optional(j, "errorMessage", m.error_message);
  j["favorited"] = m.favorited;
  j["rich"] = m.rich;
  j["transferred"] = m.transferred;
  j["durationMs"] = m.duration_ms;
  put_optional(j, "batchId", m.batch_id);
  return j;
}

// Holds the input shared by all four benchmarks. The history is generated by its member
// initializer, before the constructor body turns it into text.
struct Data {
  std::vector<ChatMessage> history = make_history();
  std::string text;  // the history written by our compact writer

  Data() {
    corvane::write_chat_message_list(history, text);
    // Both sides must see the same data, or the ratios mean nothing.
    auto ours = corvane::read_chat_message_list(text);
    if (!ours || *ours != history) {
      std::fprintf(stderr, "bench_json: our reader does not read back the history\n");
      std::exit(1);
    }
    // Compares the tree built from the messages with the one parsed from our text, which also
    // proves to_nlohmann writes the same keys and values as our writer. Signed fields such as ts
    // parse back as unsigned, but nlohmann compares the two by value.
    auto tree = nlohmann::json::array();
    for (const auto& m : history) tree.push_back(to_nlohmann(m));
    if (nlohmann::json::parse(text) != tree) {
      std::fprintf(stderr, "bench_json: nlohmann reads a different history\n");
      std::exit(1);
    }
  }
};

// Built on the first call and kept until exit. main calls it before the benchmarks run, so
// generating and checking the history is never timed.
const Data& data() {
  static const Data d;
  return d;
}

void BM_ReadOurs(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    // The list is also destroyed inside the loop, so freeing the messages counts, as freeing the
    // tree does for the other reader.
    auto list = corvane::read_chat_message_list(d.text);
    benchmark::DoNotOptimize(list);
  }
  // All four benchmarks use the size of the same text, so their bytes per second can be compared
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.text.size()));
}

void BM_ReadNlohmann(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(d.text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.text.size()));
}

void BM_WriteOurs(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    // A fresh string each time includes the cost of growing it, as dump() also returns a new one.
    std::string out;
    corvane::write_chat_message_list(d.history, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.text.size()));
}

void BM_WriteNlohmann(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    // Building the tree belongs to the measured work: code that starts from messages needs it
    // before it can dump.
    auto tree = nlohmann::json::array();
    for (const auto& m : d.history) tree.push_back(to_nlohmann(m));
    std::string out = tree.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.text.size()));
}

class Recorder : public corvane::bench::MedianRecorder {
 public:
  // CPU time fits here because the loops work in memory and leave out waiting for the processor.
  Recorder() : MedianRecorder(Time::Cpu) {}

  // Prints nothing unless both benchmarks have a time, for instance when a filter skipped one. 200
  // ms against 400 ms prints 0.50x, so below 1 ours is faster.
  void summary(const char* label, const char* ours, const char* reference) const {
    if (const auto t = times(ours, reference)) std::printf("%s: %.2fx time\n", label, t->first / t->second);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int reps = corvane::bench::repetitions(5);
  for (auto [name, fn] : {std::pair{"BM_ReadOurs", &BM_ReadOurs}, std::pair{"BM_ReadNlohmann", &BM_ReadNlohmann},
                          std::pair{"BM_WriteOurs", &BM_WriteOurs}, std::pair{"BM_WriteNlohmann", &BM_WriteNlohmann}}) {
    // With several repetitions only aggregates are reported, and the recorder keeps the median.
    // With one repetition it falls back to that single run.
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(reps)
        ->ReportAggregatesOnly(true);
  }
  // Takes out the flags the library knows; whatever is left over ends the program before the
  // history is built.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto& d = data();
  std::printf("history: %zu messages, %zu bytes compact\n", d.history.size(), d.text.size());
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::printf("\n");
  // These names must match the registered ones exactly, or the summary line is silently left out.
  recorder.summary("reader/nlohmann parse", "BM_ReadOurs", "BM_ReadNlohmann");
  recorder.summary("writer/nlohmann build+dump", "BM_WriteOurs", "BM_WriteNlohmann");
  return 0;
}

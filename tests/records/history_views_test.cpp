/*
 * Checks the JSON of history pages, file pages, cleared conversations and transfer progress. Two
 * sample messages are turned into text once and spliced into the expected strings, so the goldens
 * pin the structure around a message and not the message format itself. A second test reads a
 * history page back to confirm that a batch total and its preview list survive independently of
 * each other.
 */
#include "records/history_views.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The name and path are derived from the id, so "a" gives "a.txt" and "/d/a.txt" and messages with
// different ids never compare equal.
ChatMessage file_message(const std::string& id, const std::string& batch) {
  ChatMessage m;
  m.id = id;
  m.peer_id = "p";
  m.peer_name = "n";
  m.direction = "in";
  m.kind = "file";
  m.file_name = id + ".txt";
  m.file_size = 3;
  m.file_path = "/d/" + id + ".txt";
  m.status = MessageStatus::Done;
  m.ts = 10;
  m.batch_id = batch;
  return m;
}

TEST(HistoryViews, GoldenTexts) {
  const ChatMessage a = file_message("a", "b1");
  const ChatMessage b = file_message("b", "b1");
  // Comes from the message writer itself, so a change to the message format does not break these
  // goldens.
  const std::string ja = chat_message_to_json(a);
  const std::string jb = chat_message_to_json(b);

  struct Case {
    std::string name;
    std::string written;
    std::string golden;
  };
  // Counts are written as given, not computed from the lists: the batch claims 41 files with two
  // previews, and the page past the end reports 7 with none. Empty lists appear as `[]` instead of
  // being dropped. The paused transfer uses the largest 64-bit unsigned size, which must be
  // written as unquoted digits.
  const Case cases[] = {
      {"empty page", write_history_page(HistoryPage{}), R"({"messages":[],"batches":[],"hasMore":false})"},
      {"page with a batch", write_history_page(HistoryPage{{a, b}, {BatchSummary{"b1", 41, {a, b}}}, true}),
       R"({"messages":[)" + ja + "," + jb + R"(],"batches":[{"batchId":"b1","total":41,"previewFiles":[)" + ja + "," +
           jb + R"(]}],"hasMore":true})"},
      {"files page", write_files_page(FilesPage{{a, b}, {FileMeta{"/d/a.txt", true}, FileMeta{"", false}}, 2, false}),
       R"({"files":[)" + ja + "," + jb +
           R"(],"metas":[{"path":"/d/a.txt","exists":true},{"path":"","exists":false}],"total":2,"hasMore":false})"},
      {"files page past the end", write_files_page(FilesPage{{}, {}, 7, false}),
       R"({"files":[],"metas":[],"total":7,"hasMore":false})"},
      {"cleared, nothing kept", write_messages_cleared(MessagesCleared{"p", {}}), R"({"peerId":"p","messages":[]})"},
      {"cleared, favourites kept", write_messages_cleared(MessagesCleared{"p", {a}}),
       R"({"peerId":"p","messages":[)" + ja + "]}"},
      {"paused receive",
       write_transfer_progress(
           TransferProgress{"m", "p", "in", "报告 \"1\".pdf", 18446744073709551615ull, 4096, MessageStatus::Paused}),
       R"({"id":"m","peerId":"p","direction":"in","fileName":"报告 \"1\".pdf","size":18446744073709551615,)"
       R"("transferred":4096,"status":"paused"})"},
      {"progress without a file name",
       write_transfer_progress(TransferProgress{"m", "p", "out", "", 0, 0, MessageStatus::Sending}),
       R"({"id":"m","peerId":"p","direction":"out","fileName":"","size":0,"transferred":0,"status":"sending"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.written, c.golden) << c.name;
    // Nothing in the system reads these back, but the front end parses them:
    // the text must be one well-formed JSON value.
    EXPECT_TRUE(json::Document::parse(c.written)) << c.name;
  }
}

TEST(HistoryViews, BatchSummaryHoldsWhatItIsGiven) {
  // The store cuts the preview to 40 of a batch of 41; the record writes the
  // total and the previews independently.
  BatchSummary s{"b", 41, {}};
  // Gives ids m0 to m39, all different, so the final comparison would notice a lost or reordered
  // preview.
  for (int i = 0; i < 40; ++i) s.preview_files.push_back(file_message("m" + std::to_string(i), "b"));
  const std::string text = write_history_page(HistoryPage{{}, {s}, false});
  auto back = json::read<HistoryPage>(text);
  ASSERT_TRUE(back) << back.error().message;
  // Stops the test here if the count is wrong, because the lines below index the first batch.
  ASSERT_EQ(back->batches.size(), 1u);
  EXPECT_EQ(back->batches[0].total, 41u);
  EXPECT_EQ(back->batches[0].preview_files.size(), 40u);
  EXPECT_EQ(back->batches[0], s);
}

}  // namespace
}  // namespace corvane

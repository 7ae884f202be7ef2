/*
 * Decides how a text leaves this device and returns its history record or a translated error.
 * send_text refuses blank text, then takes one of three ways: it queues for a peer missing from
 * the table, saves an over-long text and hands the path to the file sender, or posts the text
 * through send_text_message. The first two ways wait here for the history changes to be durable;
 * the last leaves that wait to send_text_message.
 */
#include "net/sender/send_text.hpp"

#include <system_error>

#include "common/i18n/translations.hpp"
#include "common/util/atomic_file.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "common/util/uuid.hpp"
#include "core/history/history_commit.hpp"
#include "net/sender/text_delivery.hpp"

namespace corvane::sender {

namespace asio = boost::asio;

namespace {

// Writes the text into the long-text folder; the path, or the translated error.
std::expected<std::filesystem::path, std::string> save_long_text(const AppState& state, const std::string& text) {
  const auto folder = state.data_dir / "long-text";
  std::error_code ec;
  // A folder that already exists is no error, so later long texts reuse it.
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected(
        i18n::translate_with_params("backend.commands.createTextDirFailed", {{"err", ec.message()}}));
  const std::string ts = std::to_string(util::now_millis());
  const auto path = folder / i18n::translate_with_params("backend.commands.longTextFile", {{"ts", ts}});
  if (auto written = util::write_file_atomic(path, text); !written) {
    return std::unexpected(
        i18n::translate_with_params("backend.commands.saveLongTextFailed", {{"err", written.error()}}));
  }
  return path;
}

}  // namespace

std::size_t count_characters(std::string_view text) {
  std::size_t n = 0;
  util::for_each_char(text, [&](char32_t, std::string_view, bool) { ++n; });
  return n;
}

asio::awaitable<std::expected<ChatMessage, std::string>> send_text(AppHandle& app, std::shared_ptr<AppState> state,
                                                                   std::string peer_id, std::string text, bool rich,
                                                                   UploadSpawner spawn) {
  // Trimming serves only this check; the text goes out with its outer white space.
  if (util::trim_white_space(text).empty())
    co_return std::unexpected(i18n::translate("backend.commands.messageRequired"));

  auto peer = find_peer(state->peers, peer_id);
  if (!peer) {
    ChatMessage queued = queue_text_for_offline_peer(app, *state, peer_id, text, rich);
    co_await history_changes_durable(*state->history);
    co_return queued;
  }

  // Characters count here, not bytes: 2000 plain characters of two bytes each still go inline,
  // while 2001 characters become a file.
  if (count_characters(text) > (rich ? kRichTextLimit : kPlainTextLimit)) {
    auto path = save_long_text(*state, text);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto sending = send_files_to_peer(app, state, *peer, *path, std::nullopt, spawn);
    co_await history_changes_durable(*state->history);
    co_return sending;
  }

  if (peer->port == 0) co_return std::unexpected(i18n::translate("common.peerPortPending"));
  ChatMessage record;
  record.id = util::new_uuid_v4();
  record.peer_id = peer->id;
  record.peer_name = peer->nickname;
  record.direction = "out";
  record.kind = "text";
  // Provisional: send_text_message sets the real outcome before it stores the record.
  record.status = MessageStatus::Done;
  // Copied, not moved, because the text itself is still needed for the request below.
  record.text = text;
  record.ts = util::now_millis();
  record.sender_ts = record.ts;
  record.rich = rich;
  auto delivered = co_await send_text_message(app, state, std::move(record), std::move(text), *peer, false);
  co_return delivered;
}

}  // namespace corvane::sender

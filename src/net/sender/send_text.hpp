#pragma once

// The body of the send_text command: a text to a peer in the peer table is
// delivered at once (a long one as a file), one for a peer that is away is
// kept "pending" until it is heard again.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/state/app_state.hpp"
#include "net/sender/outgoing.hpp"
#include "records/chat_message.hpp"

namespace corvane {
class AppHandle;
}

namespace corvane::sender {

// Longer texts, counted in Unicode scalar values, travel as a file in the
// data folder's long-text folder.
inline constexpr std::size_t kPlainTextLimit = 2000;
inline constexpr std::size_t kRichTextLimit = 10 * 1024 * 1024;

// Unicode scalar values of a UTF-8 text (a malformed sequence counts once).
std::size_t count_characters(std::string_view text);

// The stored record ("pending", "done", or the "sending" file record of a
// long text), or the translated error text. A text whose delivery failed is
// stored as "failed" and the delivery's error returned.
boost::asio::awaitable<std::expected<ChatMessage, std::string>> send_text(AppHandle& app,
                                                                          std::shared_ptr<AppState> state,
                                                                          std::string peer_id, std::string text,
                                                                          bool rich, UploadSpawner spawn);

}  // namespace corvane::sender

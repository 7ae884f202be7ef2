#pragma once

// The state of a chat message's delivery, and its stored text.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/codec.hpp"

namespace corvane {

enum class MessageStatus : std::uint8_t {
  Pending,    // outgoing, waiting for the peer to be heard again
  Sending,    // outgoing, delivery or upload under way
  Receiving,  // incoming file, bytes arriving
  Paused,     // a file transfer held by either side
  Done,
  Failed,
  Other,  // a text this build does not produce (a newer build's), kept as written
};

// The stored name of a known status; empty for Other.
std::string_view message_status_name(MessageStatus s);
// The status a stored name stands for; nullopt for a name this build does not know.
std::optional<MessageStatus> message_status_from_name(std::string_view name);

// A status as records carry it: a known value, or the text another build
// stored, so that it is written back byte for byte.
class StoredStatus {
 public:
  // Other with an empty text, the value of a record that was never given one.
  StoredStatus() = default;
  StoredStatus(MessageStatus s) : value_(s) {}  // NOLINT: a known status stands for itself
  static StoredStatus from_text(std::string_view text);

  MessageStatus value() const { return value_; }
  std::string_view text() const {
    return value_ == MessageStatus::Other ? std::string_view(other_) : message_status_name(value_);
  }

  bool operator==(MessageStatus s) const { return value_ == s; }
  bool operator==(const StoredStatus&) const = default;

 private:
  MessageStatus value_ = MessageStatus::Other;
  std::string other_;  // only for Other
};

// The stored text, for logs and test failures.
std::ostream& operator<<(std::ostream& out, MessageStatus s);
std::ostream& operator<<(std::ostream& out, const StoredStatus& s);

}  // namespace corvane

template <>
struct corvane::json::Codec<corvane::StoredStatus> {
  static constexpr std::string_view expected = Codec<std::string>::expected;
  static void write(std::string& out, const corvane::StoredStatus& v) { append_string(out, v.text()); }
  static void pretty(PrettyWriter& w, const corvane::StoredStatus& v) { append_string(w.out, v.text()); }
  static bool read(Node n, corvane::StoredStatus& out, ReadCtx& ctx) {
    if (n.kind() != Kind::String) return invalid_type(ctx, n, expected);
    out = corvane::StoredStatus::from_text(n.text());
    return true;
  }
  static nlohmann::json value(const corvane::StoredStatus& v) { return std::string(v.text()); }
};

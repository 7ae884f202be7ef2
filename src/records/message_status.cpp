/*
 * Translates between statuses and stored names by searching one table in both directions, so a new
 * status needs a row there to be written and recognised.
 */
#include "records/message_status.hpp"

#include <array>
#include <ostream>
#include <utility>

namespace corvane {

namespace {

// The one table of stored names.
constexpr std::array<std::pair<MessageStatus, std::string_view>, 6> kStatusNames{{
    {MessageStatus::Pending, "pending"},
    {MessageStatus::Sending, "sending"},
    {MessageStatus::Receiving, "receiving"},
    {MessageStatus::Paused, "paused"},
    {MessageStatus::Done, "done"},
    {MessageStatus::Failed, "failed"},
}};

}  // namespace

// Other has no row and ends at the empty view; the other results view string literals and never
// dangle.
std::string_view message_status_name(MessageStatus s) {
  for (const auto& [value, name] : kStatusNames) {
    if (value == s) return name;
  }
  return {};
}

// The match is exact, so "Done" with a capital is unknown.
std::optional<MessageStatus> message_status_from_name(std::string_view name) {
  for (const auto& [value, n] : kStatusNames) {
    if (n == name) return value;
  }
  return std::nullopt;
}

// A known name leaves other_ empty, so the result equals a StoredStatus built from the enum value;
// an unknown one such as "archived" stays Other and keeps its text.
StoredStatus StoredStatus::from_text(std::string_view text) {
  if (const auto known = message_status_from_name(text)) return StoredStatus(*known);
  StoredStatus s;
  s.other_.assign(text);
  return s;
}

std::ostream& operator<<(std::ostream& out, MessageStatus s) { return out << message_status_name(s); }

std::ostream& operator<<(std::ostream& out, const StoredStatus& s) { return out << s.text(); }

}  // namespace corvane

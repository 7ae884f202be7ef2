/*
 * Turns each finished view into a JSON string by the header's field tables; the messages inside
 * follow ChatMessage's own table.
 */
#include "records/history_views.hpp"

namespace corvane {

std::string write_history_page(const HistoryPage& page) { return json::to_json(page, 128); }
std::string write_files_page(const FilesPage& page) { return json::to_json(page, 128); }
std::string write_messages_cleared(const MessagesCleared& payload) { return json::to_json(payload, 128); }
std::string write_transfer_progress(const TransferProgress& payload) { return json::to_json(payload, 128); }

}  // namespace corvane

#pragma once

// Waiting for the history's journal from a coroutine: a peer gets its answer,
// and a command its result, only once the change they report is on disk.

#include <boost/asio/awaitable.hpp>

namespace corvane {

class HistoryStore;

// Resumes once every change the store has handed to its journal so far is
// durable; true when it is. The thread is never blocked on the sync.
boost::asio::awaitable<bool> history_changes_durable(HistoryStore& store);

}  // namespace corvane

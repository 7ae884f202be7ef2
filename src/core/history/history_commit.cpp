#include "core/history/history_commit.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "core/history/history_store.hpp"

namespace corvane {

namespace asio = boost::asio;

asio::awaitable<bool> history_changes_durable(HistoryStore& store) {
  const std::uint64_t ticket = store.change_ticket();
  if (ticket == 0) co_return true;
  const auto executor = co_await asio::this_coro::executor;
  auto initiate = [&store, ticket, executor](auto handler) {
    // The journal's callback is copyable; the handler is not. The executor
    // counts as busy until the wait ends, as for any pending operation.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    auto busy = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    store.when_durable(ticket,
                       [shared, busy](bool ok) { asio::post(busy, [shared, ok]() mutable { (*shared)(ok); }); });
  };
  auto durable = asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(initiate, asio::use_awaitable);
  const bool ok = co_await std::move(durable);
  co_return ok;
}

}  // namespace corvane

#include "commands/previews/register.hpp"

#include <boost/asio/awaitable.hpp>
#include <semaphore>

#include "common/runtime/worker_thread.hpp"
#include "core/link_preview/link_preview.hpp"

namespace corvane {
namespace {

// A chat full of links starts many fetches; only this many talk to the
// network at once, the rest wait on their own threads.
constexpr std::ptrdiff_t kConcurrentFetches = 4;

std::counting_semaphore<kConcurrentFetches>& fetch_slots() {
  static std::counting_semaphore<kConcurrentFetches> slots(kConcurrentFetches);
  return slots;
}

}  // namespace

void register_preview_commands(CommandTable& table) {
  table.add_async<std::string>("fetch_link_preview", {"url"},
                               [](CommandContext, std::string url) -> boost::asio::awaitable<CommandResult> {
                                 // Named first: a lambda temporary in the awaited call is destroyed
                                 // twice by g++ 12.
                                 auto work = [url = std::move(url)] {
                                   fetch_slots().acquire();
                                   struct Release {
                                     ~Release() { fetch_slots().release(); }
                                   } release;
                                   return link_preview::link_preview_json(link_preview::fetch_link_preview(url));
                                 };
                                 std::string json = co_await runtime::on_worker_thread(std::move(work));
                                 co_return CommandResult(std::move(json));
                               });
}

}  // namespace corvane

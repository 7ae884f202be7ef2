/*
 * Hands an event to the window sink and to the listeners of its name, on the emitting thread.
 * dispatch copies the shared pointers under a shared lock and calls them after releasing it, so
 * the calls have finished when emit returns.
 */
#include "core/events/event_hub.hpp"

namespace corvane {

void EventHub::listen(std::string event, Handler handler) {
  std::unique_lock lock(mutex_);
  listeners_[std::move(event)].push_back(std::make_shared<Handler>(std::move(handler)));
}

// A dispatch under way keeps the old sink alive through its own pointer.
void EventHub::set_window_sink(WindowSink sink) {
  std::unique_lock lock(mutex_);
  sink_ = std::make_shared<WindowSink>(std::move(sink));
}

void EventHub::emit(std::string_view event, std::string_view payload_json) { dispatch({}, event, payload_json); }

void EventHub::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  dispatch(label, event, payload_json);
}

void EventHub::dispatch(std::string_view label, std::string_view event, std::string_view payload_json) {
  // Handlers run outside the lock: a handler may emit in turn.
  std::vector<std::shared_ptr<Handler>> handlers;
  std::shared_ptr<WindowSink> sink;
  {
    std::shared_lock lock(mutex_);
    if (auto it = listeners_.find(std::string(event)); it != listeners_.end()) handlers = it->second;
    sink = sink_;
  }
  // The window sink hears the event before the core listeners, which run in order of registration.
  if (sink) (*sink)(label, event, payload_json);
  for (const auto& h : handlers) (*h)(payload_json);
}

}  // namespace corvane

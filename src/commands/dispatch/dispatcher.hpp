#pragma once

// The command layer between the front end and the core: a table of named
// commands, each with typed keyed arguments read strictly from the call's JSON
// object, run on the calling thread (sync) or as a task on the runtime (async).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "common/json/record.hpp"
#include "records/command_errors.hpp"

namespace corvane {

struct AppState;
class AppHandle;

// A result as compact JSON text, or an error text for the front end.
using CommandResult = std::expected<std::string, std::string>;

inline CommandResult json_null() { return std::string("null"); }
template <class T>
CommandResult json_result(const T& value) {
  return json::to_json(value);
}

struct CommandContext {
  std::shared_ptr<AppState> state;
  AppHandle* app = nullptr;
};

struct CommandCall {
  std::string name;
  // The arguments object as JSON text; nullopt when the call carried raw bytes.
  std::optional<std::string> args_json;
  // Called exactly once: ok with the result JSON, or not ok with an error text.
  std::function<void(bool ok, std::string payload)> respond;
};

// The arguments of one call, read key by key.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const std::optional<std::string>& args_json);

  template <class T>
  std::expected<T, std::string> get(std::string_view key) const;

 private:
  std::optional<json::Node> find(std::string_view key) const;

  std::string command_;
  bool bytes_payload_ = false;
  std::optional<json::Document> doc_;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
std::expected<T, std::string> CommandArgs::get(std::string_view key) const {
  if (bytes_payload_) {
    return std::unexpected(invalid_argument_error(key, command_,
                                                  "command " + command_ + " expected a value for key " +
                                                      std::string(key) + " but the IPC call used a bytes payload"));
  }
  auto node = find(key);
  if (!node) {
    if constexpr (IsOptional<T>::value) {
      return T{};
    } else {
      return std::unexpected(invalid_argument_error(key, command_, missing_argument_error(command_, key)));
    }
  }
  json::ReadCtx ctx{{.from_value = true}, {}, {}};
  T out{};
  if (!json::Codec<T>::read(*node, out, ctx)) {
    return std::unexpected(invalid_argument_error(key, command_, ctx.take_error().message));
  }
  return out;
}

class CommandTable {
 public:
  using SyncBody = std::function<CommandResult(CommandContext&, const CommandArgs&)>;
  using AsyncBody = std::function<boost::asio::awaitable<CommandResult>(CommandContext, CommandArgs)>;

  // Registers a command whose body takes the context and then one value per
  // key, of the listed types, in declaration order.
  template <class... A, class Fn>
  void add_sync(std::string name, std::array<std::string_view, sizeof...(A)> keys, Fn fn) {
    sync_[name] = [keys, fn = std::move(fn)](CommandContext& ctx, const CommandArgs& args) -> CommandResult {
      std::string error;
      auto values = read_all<A...>(args, keys, error, std::index_sequence_for<A...>{});
      if (!values) return std::unexpected(std::move(error));
      return std::apply([&](auto&&... v) { return fn(ctx, std::move(v)...); }, std::move(*values));
    };
  }

  template <class... A, class Fn>
  void add_async(std::string name, std::array<std::string_view, sizeof...(A)> keys, Fn fn) {
    async_[name] = [keys, fn = std::move(fn)](CommandContext ctx,
                                              CommandArgs args) -> boost::asio::awaitable<CommandResult> {
      std::string error;
      auto values = read_all<A...>(args, keys, error, std::index_sequence_for<A...>{});
      if (!values) co_return std::unexpected(std::move(error));
      co_return co_await std::apply([&](auto&&... v) { return fn(ctx, std::move(v)...); }, std::move(*values));
    };
  }

  bool contains(std::string_view name) const;
  std::size_t size() const { return sync_.size() + async_.size(); }

  // Returns false, without answering, when the name is no command; the shell
  // then answers "Command {name} not found".
  bool dispatch(CommandCall call, CommandContext ctx, const boost::asio::any_io_executor& runtime) const;

 private:
  template <class... A, std::size_t... I>
  static std::optional<std::tuple<A...>> read_all(const CommandArgs& args,
                                                  const std::array<std::string_view, sizeof...(A)>& keys,
                                                  std::string& error, std::index_sequence<I...>) {
    std::tuple<std::optional<A>...> parts;
    bool ok = true;
    // Stops at the first argument that cannot be read.
    ((ok = ok &&
           [&] {
             auto v = args.get<A>(keys[I]);
             if (!v) {
               error = std::move(v.error());
               return false;
             }
             std::get<I>(parts).emplace(std::move(*v));
             return true;
           }()),
     ...);
    if (!ok) return std::nullopt;
    return std::tuple<A...>(std::move(*std::get<I>(parts))...);
  }

  std::unordered_map<std::string, SyncBody> sync_;
  std::unordered_map<std::string, AsyncBody> async_;
};

std::string command_not_found(std::string_view name);

}  // namespace corvane

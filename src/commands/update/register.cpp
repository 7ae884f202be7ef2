#include "commands/update/register.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>

#include "commands/update/fetch.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/exec_self.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"
#include "core/update/replace_exe.hpp"
#include "core/update/rules.hpp"
#include "corvane/version.hpp"
#include "records/update.hpp"

namespace corvane {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using update::FetchOutcome;
using update::UpdateSource;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kProgressEvent = "update-progress";
// Kept as the text of the rule it enforces, unchanged.
constexpr std::string_view kStoreInstallRefusal = "Microsoft Store 版本由商店更新，应用内不再安装更新。";
constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::uint64_t kProgressStep = 1024 * 1024;
// Long enough for the answer and the last progress event to reach the page.
constexpr std::chrono::milliseconds kRestartGrace{300};

update::UpdateRules rules_of(const UpdateCommandDeps& deps) {
  return {deps.running_version, std::string(kAnnouncePlatform), deps.release_key};
}

std::optional<UpdateSource> self_source(const AppState& state) {
  const std::uint16_t port = state.service_port.load();
  if (!state.started.load() || port == 0) return std::nullopt;
  return UpdateSource{std::string(kLoopback), port, std::string(kAnnouncePlatform), TrustLevel::Paired, true};
}

// Every device once by address, this one's own share folder last; the peer
// table's order decides between equal offers, so it is made stable here.
std::vector<UpdateSource> sources_of(const AppState& state) {
  auto peers = state.peers.values();
  std::sort(peers.begin(), peers.end(), [](const PeerInfo& a, const PeerInfo& b) { return a.id < b.id; });
  std::vector<UpdateSource> sources;
  std::set<std::string> asked;
  for (const auto& peer : peers) {
    if (peer.port == 0 || peer.id == state.self_id) continue;
    if (!asked.insert(peer.ip).second) continue;
    sources.push_back({peer.ip, peer.port, peer.platform, state.trust->trust_level(peer.id), false});
  }
  if (auto self = self_source(state)) sources.push_back(std::move(*self));
  return sources;
}

// All manifests at once: a device that never answers costs the check one
// time-out, not one per device after it.
asio::awaitable<std::vector<FetchOutcome>> fetch_all(std::vector<UpdateSource> sources, update::UpdateRules rules) {
  auto executor = co_await asio::this_coro::executor;
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto done = std::make_shared<Done>(executor, sources.size());
  auto outcomes = std::make_shared<std::vector<FetchOutcome>>(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto one = [source = sources[i], rules, outcomes, done, i]() -> asio::awaitable<void> {
      auto asking = update::fetch_manifest(source, rules);
      FetchOutcome outcome = co_await std::move(asking);
      (*outcomes)[i] = std::move(outcome);
      done->try_send(boost::system::error_code{});
    };
    asio::co_spawn(executor, std::move(one), asio::detached);
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto [ec] = co_await done->async_receive(kAwait);
    (void)ec;
  }
  co_return std::move(*outcomes);
}

asio::awaitable<CommandResult> check_update(CommandContext ctx, std::shared_ptr<const UpdateCommandDeps> shared) {
  const UpdateCommandDeps& deps = *shared;
  if (deps.store_install) co_return json_null();
  // Awaited alone: g++ 12 breaks a co_await inside a larger expression.
  auto fetching = fetch_all(sources_of(*ctx.state), rules_of(deps));
  auto outcomes = co_await std::move(fetching);
  update::OfferChoice choice;
  for (const auto& outcome : outcomes) choice.add(outcome);
  auto answer = choice.answer();
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return update_check_result_to_json(*answer);
}

// The device the installer's address names, as this device knows it now.
std::expected<UpdateSource, std::string> source_for(const AppState& state, const update::InstallerTarget& target) {
  if (target.host == kLoopback) {
    if (auto self = self_source(state); self && self->port == target.port) return *self;
  }
  for (const auto& peer : state.peers.values()) {
    if (peer.ip != target.host || peer.port == 0 || peer.id == state.self_id) continue;
    return UpdateSource{peer.ip, peer.port, peer.platform, state.trust->trust_level(peer.id), false};
  }
  return std::unexpected(i18n::translate("backend.updater.sourceNotPaired"));
}

void emit_progress(AppHandle* app, std::uint64_t transferred, std::uint64_t total, std::string_view stage) {
  if (!app) return;
  app->events().emit(kProgressEvent, R"({"stage":")" + std::string(stage) + R"(","total":)" + std::to_string(total) +
                                         R"(,"transferred":)" + std::to_string(transferred) + "}");
}

asio::awaitable<CommandResult> install_update(CommandContext ctx, std::shared_ptr<const UpdateCommandDeps> shared,
                                              PcUpdateInfo info) {
  const UpdateCommandDeps& deps = *shared;
  if (deps.store_install) co_return std::unexpected(std::string(kStoreInstallRefusal));
  auto target = update::installer_target(info);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (!deps.executable)
    co_return std::unexpected(
        i18n::translate_with_params("backend.updater.locateExeFailed", {{"err", "/proc/self/exe"}}));
  // Whatever the page hands back is asked again of the device it names, with
  // every rule of the check, before a byte of the build is fetched.
  auto source = source_for(*ctx.state, *target);
  if (!source) co_return std::unexpected(std::move(source.error()));
  auto asking = update::fetch_manifest(*source, rules_of(deps));
  FetchOutcome fresh = co_await std::move(asking);
  if (auto confirmed = update::confirm_offer(info, fresh); !confirmed)
    co_return std::unexpected(std::move(confirmed.error()));

  auto replacement = update::ExeReplacement::begin(*deps.executable, update::kMaxInstallerBytes);
  if (!replacement) co_return std::unexpected(std::move(replacement.error()));
  emit_progress(ctx.app, 0, 0, "downloading");
  std::uint64_t total = 0;
  std::uint64_t shown = 0;
  // One event per whole percent (per MiB without a length): an event for
  // every piece of a large build floods the page's connection.
  auto progress = [&](std::uint64_t transferred, std::uint64_t announced) {
    total = announced;
    const bool due = announced ? transferred * 100 / announced != shown * 100 / announced || transferred == announced
                               : transferred - shown >= kProgressStep;
    if (!due) return;
    shown = transferred;
    emit_progress(ctx.app, transferred, announced, "downloading");
  };
  update::DownloadSink sink{.progress = progress,
                            .sink = [&](std::string_view piece) { return replacement->write(piece); }};
  auto downloading = update::download_installer(*target, std::move(sink));
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));
  if (auto committed = replacement->commit(info.sha256); !committed)
    co_return std::unexpected(std::move(committed.error()));
  emit_progress(ctx.app, replacement->written(), total, "restarting");
  // The answer and the last event go out before the process is replaced;
  // the history is written last, so nothing that arrives meanwhile is lost.
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, kRestartGrace);
  timer->async_wait(
      [timer, state = ctx.state, restart = deps.restart, exe = *deps.executable](const boost::system::error_code&) {
        state->history->flush();
        if (restart) restart(exe);
        std::cerr << "[corvane] "
                  << i18n::translate_with_params("backend.updater.startUpdaterFailed", {{"err", std::strerror(errno)}})
                  << '\n';
      });
  co_return json_null();
}

}  // namespace

UpdateCommandDeps default_update_deps(bool store_install) {
  UpdateCommandDeps deps;
  deps.store_install = store_install;
  deps.running_version = kVersion;
  if (std::string_view(kReleasePublicKey).size() > 0) {
    deps.release_key = crypto::public_key_from_hex(kReleasePublicKey);
    // A build made with a key it cannot read must not take unsigned code.
    if (!deps.release_key) std::abort();
  }
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) deps.executable = exe;
  deps.restart = [](const fs::path& exe) { util::exec_in_place(exe, util::own_arguments()); };
  return deps;
}

void register_update_commands(CommandTable& table, UpdateCommandDeps deps) {
  auto shared = std::make_shared<const UpdateCommandDeps>(std::move(deps));
  table.add_sync<>("is_store_build", {}, [shared](CommandContext&) { return json_result(shared->store_install); });
  table.add_async<>("check_update", {}, [shared](CommandContext ctx) { return check_update(std::move(ctx), shared); });
  table.add_async<PcUpdateInfo>("install_update", {"info"}, [shared](CommandContext ctx, PcUpdateInfo info) {
    return install_update(std::move(ctx), shared, std::move(info));
  });
}

}  // namespace corvane

#pragma once

// The owner's sweep: a visitor that the peer table has forgotten (no
// announcement for 12 s) loses its session and its downloads.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

namespace corvane {
class AppHandle;
struct AppState;
}  // namespace corvane

namespace corvane::remote_access {

inline constexpr std::chrono::seconds kSweepInterval{3};

// One pass: ends every session whose visitor is not in the peer table.
void sweep_offline_sessions(AppHandle& app, AppState& state);

// A pass every kSweepInterval, for the life of the process.
boost::asio::awaitable<void> run_offline_sweep(AppHandle& app, std::shared_ptr<AppState> state);
void start_offline_sweep(AppHandle& app, std::shared_ptr<AppState> state);

}  // namespace corvane::remote_access

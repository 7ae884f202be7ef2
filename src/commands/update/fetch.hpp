#pragma once

// The two GETs of an update, each bounded in size and in overall time: the
// manifest of one device, and the installer streamed into the replacement.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "core/update/rules.hpp"

namespace corvane::update {

// Whole manifest request, connect to last byte.
inline constexpr std::chrono::seconds kManifestTimeout{10};
// Whole installer download: a few hundred MiB on a slow LAN.
inline constexpr std::chrono::minutes kDownloadTimeout{10};

boost::asio::awaitable<FetchOutcome> fetch_manifest(UpdateSource source, UpdateRules rules,
                                                    std::chrono::milliseconds timeout = kManifestTimeout);

// Called with the length announced (0: none) and the bytes so far; a piece
// of the body goes to `sink`, whose error ends the download.
struct DownloadSink {
  std::function<void(std::uint64_t transferred, std::uint64_t total)> progress;
  std::function<std::expected<void, std::string>(std::string_view piece)> sink;
};

boost::asio::awaitable<std::expected<void, std::string>> download_installer(
    InstallerTarget target, DownloadSink sink, std::chrono::milliseconds timeout = kDownloadTimeout);

}  // namespace corvane::update

#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

#include "records/trust.hpp"

namespace corvane {

// The trusted devices, as the application state holds them: the path of
// trust.json and the list behind its lock. The trust subsystem loads, saves
// and changes it.
struct TrustStore {
  std::filesystem::path path;
  mutable std::mutex mutex;
  std::vector<TrustedPeer> peers;
};

}  // namespace corvane

#pragma once

#include <vector>

#include "core/state/id_table.hpp"
#include "records/discovery.hpp"

namespace corvane {

using PeerMap = IdTable<PeerInfo>::Map;

// The devices heard by discovery or met over HTTP, by id. Discovery keeps its
// steady-clock stamps beside the table and changes them only inside `update`,
// so entries made or removed elsewhere stay consistent with them.
class Peers : public IdTable<PeerInfo> {
 public:
  // Copies of every entry, sorted stably by nickname in byte order.
  std::vector<PeerInfo> sorted_by_nickname() const;
};

}  // namespace corvane

#include "core/state/peers.hpp"

#include <algorithm>

namespace corvane {

std::vector<PeerInfo> Peers::sorted_by_nickname() const {
  std::vector<PeerInfo> list = values();
  // std::string compares as unsigned bytes, which is the byte order of UTF-8.
  std::stable_sort(list.begin(), list.end(),
                   [](const PeerInfo& a, const PeerInfo& b) { return a.nickname < b.nickname; });
  return list;
}

}  // namespace corvane

/*
 * Finds the IPv4 address to announce and the addresses to broadcast to. detect_local_ip first asks
 * the routing table through a connected UDP socket, and only when that gives nothing does it list
 * the interfaces and let choose_local_ip pick one. Addresses stay in host byte order throughout;
 * from_sockaddr and to_sockaddr convert at the border to the socket calls. choose_local_ip and
 * broadcast_targets work only on their arguments, without asking the system.
 */
#include "common/util/local_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/util/unique_fd.hpp"

namespace corvane::util {

namespace {

constexpr std::uint16_t kProbePort = 80;
constexpr std::uint8_t kLoopbackOctet = 127;

bool is_link_local(Ipv4Address a) { return (a.value >> 16) == 0xA9FEu; }  // 169.254.0.0/16

Ipv4Address from_sockaddr(const sockaddr* sa) {
  return Ipv4Address{ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr)};
}

sockaddr_in to_sockaddr(Ipv4Address a, std::uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(a.value);
  return sin;
}

}  // namespace

std::optional<Ipv4Address> Ipv4Address::parse(std::string_view dotted) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(dotted);
  in_addr a{};
  if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return Ipv4Address{ntohl(a.s_addr)};
}

std::string Ipv4Address::text() const {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
         std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

std::vector<Ipv4Interface> list_ipv4_interfaces() {
  std::vector<Ipv4Interface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface can be listed without an address, so the pointer is checked before the family
    // is read.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    Ipv4Address mask{0};
    if (it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET) mask = from_sockaddr(it->ifa_netmask);
    out.push_back({it->ifa_name ? it->ifa_name : "", from_sockaddr(it->ifa_addr), mask});
  }
  ::freeifaddrs(list);
  return out;
}

std::optional<Ipv4Address> probe_local_address(Ipv4Address probe) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  sockaddr_in any = to_sockaddr(Ipv4Address{0}, 0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in target = to_sockaddr(probe, kProbePort);
  // Connecting makes the kernel choose a route and with it the source address, which getsockname
  // then reads. Without a route this fails, and the caller falls back on the interfaces.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  if (local.ss_family != AF_INET) return std::nullopt;
  Ipv4Address a = from_sockaddr(reinterpret_cast<const sockaddr*>(&local));
  if (a.first_octet() == kLoopbackOctet) return std::nullopt;
  return a;
}

std::string choose_local_ip(std::optional<Ipv4Address> probed, std::span<const Ipv4Interface> interfaces) {
  if (probed && probed->first_octet() != kLoopbackOctet) return probed->text();
  for (const Ipv4Interface& i : interfaces)
    if (i.address.first_octet() != kLoopbackOctet && !is_link_local(i.address)) return i.address.text();
  // Reached when only loopback and link-local addresses exist, or none at all, so the result is
  // never empty.
  return kLoopback.text();
}

std::vector<Ipv4Address> broadcast_targets(std::span<const Ipv4Interface> interfaces) {
  std::vector<Ipv4Address> out{kLimitedBroadcast};
  for (const Ipv4Interface& i : interfaces) {
    if (i.address.first_octet() == kLoopbackOctet) continue;
    Ipv4Address b{i.address.value | ~i.netmask.value};
    // With a /32 mask the result is the address itself; with /0 it is the limited broadcast,
    // already first in the list.
    if (b != i.address && b != kLimitedBroadcast) out.push_back(b);
  }
  return out;
}

std::string detect_local_ip(std::string_view probe_address) {
  std::optional<Ipv4Address> probed;
  if (auto probe = Ipv4Address::parse(probe_address)) probed = probe_local_address(*probe);
  if (probed) return probed->text();
  return choose_local_ip(std::nullopt, list_ipv4_interfaces());
}

std::vector<Ipv4Address> broadcast_addresses() { return broadcast_targets(list_ipv4_interfaces()); }

}  // namespace corvane::util

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::util {

// An IPv4 address as a 32-bit value in host byte order (a.b.c.d is
// a << 24 | b << 16 | c << 8 | d).
struct Ipv4Address {
  std::uint32_t value = 0;

  static std::optional<Ipv4Address> parse(std::string_view dotted);
  std::string text() const;  // dotted decimal
  std::uint8_t first_octet() const { return static_cast<std::uint8_t>(value >> 24); }
  bool operator==(const Ipv4Address&) const = default;
};

struct Ipv4Interface {
  std::string name;
  Ipv4Address address;
  Ipv4Address netmask;
};

inline constexpr Ipv4Address kLimitedBroadcast{0xFFFFFFFFu};
inline constexpr Ipv4Address kLoopback{0x7F000001u};
// Where the probe socket is pointed to learn the outgoing route. Connecting
// a UDP socket sends nothing.
inline constexpr std::string_view kDefaultProbeAddress = "8.8.8.8";

// The IPv4 addresses of the network interfaces, in the order the system
// lists them; empty when they cannot be listed.
std::vector<Ipv4Interface> list_ipv4_interfaces();

// The local address of a UDP socket connected to `probe` port 80 when that
// is IPv4 and not loopback.
std::optional<Ipv4Address> probe_local_address(Ipv4Address probe);

// The rule of detect_local_ip over the probe's answer and the interfaces:
// the probe when it answered, else the first interface address outside
// 127.0.0.0/8 and 169.254.0.0/16, else 127.0.0.1.
std::string choose_local_ip(std::optional<Ipv4Address> probed, std::span<const Ipv4Interface> interfaces);

// 255.255.255.255, then the directed broadcast of every non-loopback
// interface address in order (not for /32 or /0; duplicates kept).
std::vector<Ipv4Address> broadcast_targets(std::span<const Ipv4Interface> interfaces);

// The IPv4 address this device announces, probed anew on every call.
std::string detect_local_ip(std::string_view probe_address = kDefaultProbeAddress);

// Where the announcements go.
std::vector<Ipv4Address> broadcast_addresses();

}  // namespace corvane::util

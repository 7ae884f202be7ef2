/*
 * Builds the answers that handlers share and reads addresses and request targets. The JSON helpers
 * all end in json_response, which sets the content type. The address helpers treat an IPv4-mapped
 * IPv6 address as the IPv4 address inside it.
 */
#include "net/server/http_types.hpp"

#include <nlohmann/json.hpp>

namespace corvane::server {

PeerResponse empty_response(http::status status) {
  PeerResponse res;
  res.status = status;
  return res;
}

PeerResponse text_response(http::status status, std::string text) {
  PeerResponse res;
  res.status = status;
  res.headers.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body = std::move(text);
  return res;
}

PeerResponse json_response(http::status status, std::string json_text) {
  PeerResponse res;
  res.status = status;
  res.headers.set(http::field::content_type, "application/json");
  res.body = std::move(json_text);
  return res;
}

PeerResponse json_value_response(const nlohmann::json& value) {
  // The replace handler matters: by default dump throws on invalid UTF-8.
  return json_response(http::status::ok, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

PeerResponse ok_response() { return json_response(http::status::ok, R"({"ok":true})"); }

std::string address_text(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

bool is_loopback_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  const auto v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_v4_mapped()) {
    return (boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint() >> 24) == 127;
  }
  return false;
}

// The result points into the target and must not outlive it.
std::string_view target_path(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

}  // namespace corvane::server

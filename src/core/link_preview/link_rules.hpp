#pragma once

// What a link preview may fetch: only pages of the two video sites (their
// page, short-link and share hosts) over HTTPS, and never an address of this
// machine or its networks, so a message cannot make the app probe the LAN.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::link_preview {

enum class VideoSite { bilibili, douyin };

// The site a host name belongs to; nullopt for every other host.
std::optional<VideoSite> video_site_of_host(std::string_view host);

// "bilibili" or "douyin": the `site` of a preview.
std::string_view site_name(VideoSite site);

// The site of an https address on one of the sites' hosts (default port
// only); nullopt for anything else.
std::optional<VideoSite> video_site_of_url(std::string_view url);

// True for an https address (default port) of the sites' own hosts or of
// the image hosts their pages take covers from.
bool is_cover_url(std::string_view url);

// True for an address on the open internet; false for loopback, private,
// link-local, shared, multicast, reserved and unspecified addresses, and for
// text that is no IP address at all.
bool is_public_address(std::string_view ip);

}  // namespace corvane::link_preview

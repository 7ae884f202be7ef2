#pragma once

// What an update offer must be before this device downloads and runs it:
// version order, the checks of one fetched manifest, and the choice among
// the answers of several devices. Pure: the fetching is done by the caller.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/crypto/signing_key.hpp"
#include "records/trust.hpp"
#include "records/update.hpp"

namespace corvane::update {

// A manifest is a few hundred bytes; anything near this is no manifest.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
// Far above a build with sanitizers (~200 MiB), far below filling a disk.
inline constexpr std::uint64_t kMaxInstallerBytes = 1024ull * 1024 * 1024;
inline constexpr std::string_view kManifestName = "pc-update.json";
// Extra manifest keys that older peers skip.
inline constexpr std::string_view kPlatformKey = "platform";
inline constexpr std::string_view kSignatureKey = "signature";

// Whether version text a is newer than b: pieces split at ".", "-" and "+",
// each an unsigned number (anything else 0), compared in order.
bool version_newer_than(std::string_view a, std::string_view b);

// Exactly 64 hex digits of either case.
bool is_sha256_hex(std::string_view text);

// What the release key signs: the version, the platform and the digest.
std::string signed_update_text(std::string_view version, std::string_view platform, std::string_view sha256);

// The device a manifest came from.
struct UpdateSource {
  std::string host;  // the address it was asked at
  std::uint16_t port = 0;
  std::string platform;  // as it announced itself
  TrustLevel trust = TrustLevel::None;
  bool self = false;  // this device's own share folder
};

std::string manifest_url(const UpdateSource& source);

struct UpdateRules {
  std::string running_version;
  std::string platform;  // the one this build announces
  std::optional<crypto::PublicKey> release_key;
};

// The answer to one manifest request as the fetcher saw it.
struct ManifestAnswer {
  unsigned status = 0;
  std::string status_text;  // "500 Internal Server Error"
  std::string body;
};

enum class OutcomeKind { Absent, Current, Offer, Error };

struct FetchOutcome {
  OutcomeKind kind = OutcomeKind::Absent;
  PcUpdateInfo offer;  // when kind is Offer
  std::string error;   // when kind is Error
};

FetchOutcome error_outcome(std::string text);

FetchOutcome judge_manifest(const ManifestAnswer& answer, const UpdateSource& source, const UpdateRules& rules);

// Folds the outcomes in the order given: the newest offer wins (the first of
// equal ones); without one, null when some device is current, else the last
// error, else "no manifest found".
class OfferChoice {
 public:
  void add(const FetchOutcome& outcome);
  std::expected<std::optional<PcUpdateInfo>, std::string> answer() const;

 private:
  std::optional<PcUpdateInfo> best_;
  std::optional<std::string> last_error_;
  bool seen_ = false;
};

// The installer's address of an offer the front end hands back.
struct InstallerTarget {
  std::string host;
  std::uint16_t port = 80;
  std::string target;  // path and query
};
std::expected<InstallerTarget, std::string> installer_target(const PcUpdateInfo& info);

// The offer to install, against what its device offers now: the same build
// from the same address, still newer than the running one.
std::expected<void, std::string> confirm_offer(const PcUpdateInfo& asked, const FetchOutcome& fresh);

}  // namespace corvane::update

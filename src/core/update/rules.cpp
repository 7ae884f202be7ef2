/*
 * Decides whether a manifest fetched from a device is an acceptable update, and which of several
 * to offer. Each answer goes through judge_manifest, and OfferChoice folds the outcomes into one
 * result. For an offer that is to be installed, confirm_offer compares it with a fresh outcome and
 * installer_target splits its address into the parts of a request. Nothing here does network or
 * file access; the functions work on the values passed in.
 */
#include "core/update/rules.hpp"

#include <boost/url/parse.hpp>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/i18n/translations.hpp"
#include "common/util/file_names.hpp"
#include "common/util/percent.hpp"
#include "common/util/text.hpp"

namespace corvane::update {

namespace {

// Splits at dots, dashes and plus signs after dropping leading v letters. A piece that is empty,
// not wholly digits or too large for 64 bits counts as 0, so v1.2.0-beta gives 1, 2, 0, 0. The
// result has at least one piece, even for empty text.
std::vector<std::uint64_t> version_pieces(std::string_view text) {
  text = util::trim_white_space(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<std::uint64_t> pieces;
  for (;;) {
    const std::size_t end = text.find_first_of(".-+");
    const std::string_view piece = text.substr(0, end);
    std::uint64_t n = 0;
    const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    pieces.push_back(ec == std::errc{} && ptr == piece.data() + piece.size() && !piece.empty() ? n : 0);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pieces;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string t(std::string_view key) { return i18n::translate(key); }

// The extra keys of a manifest, read apart from the record so the record
// stays as every peer reads it.
struct Extras {
  std::optional<std::string> platform;
  std::optional<std::string> signature;
  bool malformed = false;
};

Extras read_extras(std::string_view body) {
  Extras extras;
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  // A failed parse gives a discarded value, which is no object either, so it ends here with no
  // extras.
  if (!doc.is_object()) return extras;
  for (const auto key : {kPlatformKey, kSignatureKey}) {
    const auto it = doc.find(key);
    if (it == doc.end()) continue;
    // A key that is present with the wrong type, null included, is remembered as malformed.
    // Treating it as absent would let the manifest skip the check that belongs to the key.
    if (!it->is_string()) {
      extras.malformed = true;
      continue;
    }
    (key == kPlatformKey ? extras.platform : extras.signature) = it->get<std::string>();
  }
  return extras;
}

}  // namespace

bool version_newer_than(std::string_view a, std::string_view b) {
  const auto pa = version_pieces(a);
  const auto pb = version_pieces(b);
  // Pieces are compared as numbers from the left, and the shorter version is filled up with zeros.
  // So 1.10 is newer than 1.9, and 1.2 and 1.2.0 are equal, with neither newer than the other.
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0;
    const std::uint64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The exact bytes a release signature covers: four lines joined by newlines, with none at the end.
// The digest is lowered so that its letter case in the manifest does not matter. Any change to
// this layout makes existing signatures fail.
std::string signed_update_text(std::string_view version, std::string_view platform, std::string_view sha256) {
  return "corvane-update\n" + std::string(version) + "\n" + std::string(platform) + "\n" + ascii_lower(sha256);
}

std::string manifest_url(const UpdateSource& source) {
  return "http://" + source.host + ":" + std::to_string(source.port) + "/api/share/" + std::string(kManifestName);
}

FetchOutcome error_outcome(std::string text) { return {OutcomeKind::Error, {}, std::move(text)}; }

// The checks run from cheap to costly and the first failure decides the outcome. A 404 is not an
// error, since a device may simply have no update to share.
FetchOutcome judge_manifest(const ManifestAnswer& answer, const UpdateSource& source, const UpdateRules& rules) {
  if (answer.status == 404) return {};
  if (answer.status < 200 || answer.status > 299)
    return error_outcome(
        i18n::translate_with_params("backend.updater.manifestHttpError", {{"status", answer.status_text}}));
  if (answer.body.size() > kMaxManifestBytes) return error_outcome(t("backend.updater.manifestTooLarge"));
  // The record and the extra keys are both read from this one text, so they cannot disagree about
  // what the bytes say.
  const std::string body = util::lossy_utf8(answer.body);
  auto manifest = read_pc_update_manifest(body);
  if (!manifest)
    return error_outcome(
        i18n::translate_with_params("backend.updater.manifestFormatInvalid", {{"err", manifest.error().message}}));
  if (util::is_blank(manifest->version) || util::is_blank(manifest->exe_url))
    return error_outcome(t("backend.updater.manifestMissingFields"));
  if (!is_sha256_hex(manifest->sha256)) return error_outcome(t("backend.updater.manifestHashInvalid"));
  // Comes before the platform, pairing and signature checks, so a device that merely has the same
  // or an older version counts as current and raises no error about them.
  if (!version_newer_than(manifest->version, rules.running_version)) return {OutcomeKind::Current, {}, {}};

  const Extras extras = read_extras(body);
  if (extras.malformed) return error_outcome(t("backend.updater.manifestFormatInvalid"));
  // This device's own share skips the comparison of source platforms, but a platform named in the
  // manifest has to match for every source.
  if ((!source.self && source.platform != rules.platform) || (extras.platform && *extras.platform != rules.platform))
    return error_outcome(t("backend.updater.platformMismatch"));
  if (!source.self && source.trust != TrustLevel::Paired) return error_outcome(t("backend.updater.sourceNotPaired"));

  // The installer is a file of the same device's share route, by one plain
  // name: no other address, no path out of the share folder.
  const std::string_view exe_name = util::trim_white_space(manifest->exe_url);
  if (!util::is_plain_file_name(exe_name)) return error_outcome(t("backend.updater.exeUrlNotPlain"));
  const std::string download_url =
      "http://" + source.host + ":" + std::to_string(source.port) + "/api/share/" + util::percent_encode(exe_name);
  auto resolved = boost::urls::parse_uri(download_url);
  if (!resolved) return error_outcome(t("backend.updater.installerUrlInvalid"));
  // Parsing shows which host the finished address really names. A host text such as a@b would
  // parse as user a on host b and is refused here.
  if (resolved->host() != source.host) return error_outcome(t("backend.updater.installerHostMismatch"));

  if (rules.release_key) {
    if (!extras.signature) return error_outcome(t("backend.updater.signatureMissing"));
    const auto signature = crypto::signature_from_hex(*extras.signature);
    // The text is built with this device's platform, not the one in the manifest. A signature made
    // for another platform therefore fails even when the manifest names none.
    if (!signature ||
        !crypto::verify(*rules.release_key, signed_update_text(manifest->version, rules.platform, manifest->sha256),
                        *signature))
      return error_outcome(t("backend.updater.signatureInvalid"));
  }
  return {
      OutcomeKind::Offer, PcUpdateInfo{manifest->version, download_url, manifest->sha256, manifest->release_notes}, {}};
}

void OfferChoice::add(const FetchOutcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::Absent:
      return;
    case OutcomeKind::Current:
      seen_ = true;
      return;
    case OutcomeKind::Error:
      last_error_ = outcome.error;
      return;
    case OutcomeKind::Offer:
      seen_ = true;
      // Only a strictly newer version replaces the best one, so on a tie the source added first
      // wins: 1.3.0, 1.10.0, 1.10.0 keeps the second.
      if (!best_ || version_newer_than(outcome.offer.version, best_->version)) best_ = outcome.offer;
      return;
  }
}

// An offer wins over everything. Without one, a single current source is enough to answer with no
// update, and errors from other sources are not reported. Only when no source gave a usable
// manifest does the last error surface, or a general message if there was none.
std::expected<std::optional<PcUpdateInfo>, std::string> OfferChoice::answer() const {
  if (best_) return best_;
  if (seen_) return std::nullopt;
  if (last_error_) return std::unexpected(*last_error_);
  return std::unexpected(t("backend.updater.updateManifestMissing"));
}

std::expected<InstallerTarget, std::string> installer_target(const PcUpdateInfo& info) {
  auto url = boost::urls::parse_uri(info.download_url);
  if (!url) return std::unexpected(t("backend.updater.installerUrlInvalid"));
  if (url->scheme() != "http" || url->host().empty())
    return std::unexpected(
        t(url->scheme() == "https" ? "backend.updater.httpsNotServed" : "backend.updater.installerUrlHttpOnly"));
  if (!is_sha256_hex(info.sha256)) return std::unexpected(t("backend.updater.installerHashInvalid"));
  InstallerTarget target;
  target.host = url->host();
  // Without a port in the address, the default of InstallerTarget stays.
  if (url->has_port()) target.port = url->port_number();
  target.target = std::string(url->encoded_target());
  if (target.target.empty()) target.target = "/";
  return target;
}

// The fresh outcome must still be an offer with the same version, address and digest. Digests are
// compared without regard to case, and changed release notes do not matter. Anything else counts
// as withdrawn, so what gets installed is what was asked for.
std::expected<void, std::string> confirm_offer(const PcUpdateInfo& asked, const FetchOutcome& fresh) {
  switch (fresh.kind) {
    case OutcomeKind::Error:
      return std::unexpected(fresh.error);
    case OutcomeKind::Absent:
    case OutcomeKind::Current:
      return std::unexpected(t("backend.updater.offerWithdrawn"));
    case OutcomeKind::Offer:
      break;
  }
  if (fresh.offer.version != asked.version || fresh.offer.download_url != asked.download_url ||
      ascii_lower(fresh.offer.sha256) != ascii_lower(asked.sha256))
    return std::unexpected(t("backend.updater.offerWithdrawn"));
  return {};
}

}  // namespace corvane::update

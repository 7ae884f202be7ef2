/*
 * Checks the rules that decide whether an update is offered and installed, without any network. A
 * peer's answer, its source and the local rules go into judge_manifest, which yields an offer,
 * current, absent or an error. OfferChoice gathers these outcomes from several sources into one
 * answer. Before installing, installer_target checks the chosen offer's address and digest again,
 * and confirm_offer compares it with a freshly fetched outcome.
 */
#include "core/update/rules.hpp"

#include <gtest/gtest.h>

#include "common/crypto/signing_key.hpp"
#include "common/i18n/translations.hpp"
#include "support/temp_dir.hpp"

namespace corvane::update {
namespace {

// Well formed as a digest, which is all these rules look at, since no build is downloaded here.
const std::string kSha = std::string(64, 'a');

TEST(UpdateVersion, ComparesPieceByPiece) {
  struct Case {
    std::string_view a, b;
    bool newer;
  } cases[] = {
      {"0.1.170", "0.1.169", true},    {"0.1.169", "0.1.169", false},  {"v0.1.169", "0.1.169", false},
      {"0.1.169.0", "0.1.169", false}, {"0.1.169.1", "0.1.169", true}, {"1.10", "1.9", true},
      {"1.0.0-beta", "1.0.0", false},  {"1.0.0-2", "1.0.0", true},     {" 0.2 ", "0.1.999", true},
      {"V1.0", "0.9", false},          {"0.1.168", "0.1.169", false},  {"18446744073709551616", "1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(version_newer_than(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// The folder is declared before the key because the key file is created inside it; swapping the
// two would use the folder before it exists.
struct Signer {
  test_support::TempDir dir{"update-key"};
  crypto::SigningKey key = std::move(*crypto::SigningKey::load_or_create(dir.path() / "k"));
  // One signature covers version, platform and digest together, so it can't be moved to a manifest
  // that differs in any of them.
  std::string sign(std::string_view version, std::string_view platform, std::string_view sha) const {
    return crypto::to_hex(key.sign(signed_update_text(version, platform, sha)));
  }
};

// The extra text goes in just before the closing brace, so it must begin with a comma and be valid
// JSON after it.
std::string manifest(std::string_view version, std::string_view exe_url, std::string_view extra = "") {
  return R"({"version":")" + std::string(version) + R"(","exeUrl":")" + std::string(exe_url) + R"(","sha256":")" +
         kSha + R"(","releaseNotes":["n1"])" + std::string(extra) + "}";
}

TEST(UpdateManifest, JudgedAgainstTheSourceAndTheRules) {
  const Signer signer;
  const UpdateSource paired{"10.0.0.2", 47811, "linux", TrustLevel::Paired, false};
  UpdateSource trusted = paired;
  trusted.trust = TrustLevel::Trusted;
  UpdateSource windows = paired;
  windows.platform = "windows";
  // This source has no trust level, yet its offers are accepted: the final true marks it as the
  // own device, which needs no pairing.
  const UpdateSource self{"127.0.0.1", 47812, "linux", TrustLevel::None, true};
  // Without a public key an unsigned manifest is accepted; with one, as in the next rules, a
  // missing or wrong signature is an error.
  const UpdateRules open{"0.1.169", "linux", std::nullopt};
  const UpdateRules keyed{"0.1.169", "linux", signer.key.public_key()};
  // Made for 0.1.171 on linux, so the row that reuses it for 0.1.172 has to fail.
  const std::string good_sig = R"(,"signature":")" + signer.sign("0.1.171", "linux", kSha) + "\"";
  const auto t = [](std::string_view key) { return i18n::translate(key); };

  // Most rows start from a paired linux source with a valid manifest and change one thing, so the
  // error names the rule that was broken. The oversized answer is valid JSON followed by blanks,
  // so only its length can be the reason. An older version is current and not an error. A blank in
  // the file name becomes %20 in the address.
  struct Case {
    std::string name;
    ManifestAnswer answer;
    UpdateSource source;
    UpdateRules rules;
    OutcomeKind kind;
    std::string text;  // the download address of an offer, or the error
  } cases[] = {
      {"absent", {404, "404 Not Found", ""}, paired, open, OutcomeKind::Absent, ""},
      {"server error",
       {500, "500 Internal Server Error", ""},
       paired,
       open,
       OutcomeKind::Error,
       i18n::translate_with_params("backend.updater.manifestHttpError", {{"status", "500 Internal Server Error"}})},
      {"too large",
       {200, "", manifest("0.1.171", "x") + std::string(kMaxManifestBytes, ' ')},
       paired,
       open,
       OutcomeKind::Error,
       t("backend.updater.manifestTooLarge")},
      {"blank version",
       {200, "", manifest(" ", "x")},
       paired,
       open,
       OutcomeKind::Error,
       t("backend.updater.manifestMissingFields")},
      {"short digest",
       {200, "", R"({"version":"0.1.171","exeUrl":"x","sha256":")" + std::string(63, 'a') + "\"}"},
       paired,
       open,
       OutcomeKind::Error,
       t("backend.updater.manifestHashInvalid")},
      {"same version", {200, "", manifest("0.1.169", "x")}, paired, open, OutcomeKind::Current, ""},
      {"downgrade", {200, "", manifest("0.1.100", "x")}, paired, open, OutcomeKind::Current, ""},
      {"plain name",
       {200, "", manifest("0.1.171", "corvane")},
       paired,
       open,
       OutcomeKind::Offer,
       "http://10.0.0.2:47811/api/share/corvane"},
      {"own share folder",
       {200, "", manifest("0.1.171", "corvane")},
       self,
       open,
       OutcomeKind::Offer,
       "http://127.0.0.1:47812/api/share/corvane"},
      {"name with a blank",
       {200, "", manifest("0.1.171", "corvane 2")},
       paired,
       open,
       OutcomeKind::Offer,
       "http://10.0.0.2:47811/api/share/corvane%202"},
      {"path out of the share folder",
       {200, "", manifest("0.1.171", "../../x")},
       paired,
       open,
       OutcomeKind::Error,
       t("backend.updater.exeUrlNotPlain")},
      {"absolute path",
       {200, "", manifest("0.1.171", "/usr/bin/x")},
       paired,
       open,
       OutcomeKind::Error,
       t("backend.updater.exeUrlNotPlain")},
      {"level-1 device",
       {200, "", manifest("0.1.171", "corvane")},
       trusted,
       open,
       OutcomeKind::Error,
       t("backend.updater.sourceNotPaired")},
      {"windows device",
       {200, "", manifest("0.1.171", "corvane")},
       windows,
       open,
       OutcomeKind::Error,
       t("backend.updater.platformMismatch")},
      {"windows build",
       {200, "", manifest("0.1.171", "corvane", R"(,"platform":"windows")")},
       paired,
       open,
       OutcomeKind::Error,
       t("backend.updater.platformMismatch")},
      {"other host",
       {200, "", manifest("0.1.171", "http://10.0.0.9:80/corvane")},
       paired,
       open,
       OutcomeKind::Error,
       t("backend.updater.exeUrlNotPlain")},
      {"unsigned under a key",
       {200, "", manifest("0.1.171", "corvane")},
       paired,
       keyed,
       OutcomeKind::Error,
       t("backend.updater.signatureMissing")},
      {"signed",
       {200, "", manifest("0.1.171", "corvane", good_sig)},
       paired,
       keyed,
       OutcomeKind::Offer,
       "http://10.0.0.2:47811/api/share/corvane"},
      {"signature of another version",
       {200, "", manifest("0.1.172", "corvane", good_sig)},
       paired,
       keyed,
       OutcomeKind::Error,
       t("backend.updater.signatureInvalid")},
      {"signature of another platform",
       {200, "", manifest("0.1.171", "corvane", R"(,"signature":")" + signer.sign("0.1.171", "windows", kSha) + "\"")},
       paired,
       keyed,
       OutcomeKind::Error,
       t("backend.updater.signatureInvalid")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FetchOutcome got = judge_manifest(c.answer, c.source, c.rules);
    EXPECT_EQ(got.kind, c.kind) << got.error;
    if (c.kind == OutcomeKind::Offer) {
      // The address is built from the source's own host and port plus the plain file name, so a
      // manifest can't send the download to another host.
      EXPECT_EQ(got.offer.download_url, c.text);
      EXPECT_EQ(got.offer.release_notes, std::vector<std::string>{"n1"});
    } else if (c.kind == OutcomeKind::Error) {
      EXPECT_EQ(got.error, c.text);
    }
  }
  // A manifest without exeUrl is no manifest for the peers.
  const auto format =
      judge_manifest({200, "", R"({"version":"0.1.171","exe_url":"x","sha256":")" + kSha + "\"}"}, paired, open);
  // The key here is exe_url in place of exeUrl, and the two are not interchangeable.
  EXPECT_EQ(format.kind, OutcomeKind::Error);
  // Only the first six bytes of the message are compared, which leaves the rest of the text free
  // to vary.
  EXPECT_TRUE(format.error.starts_with(t("backend.updater.manifestFormatInvalid").substr(0, 6))) << format.error;
}

// The version is also put into the address, so a test can tell from the address which offer was
// chosen.
FetchOutcome offer(std::string version) { return {OutcomeKind::Offer, {version, "u" + version, kSha, {}}, {}}; }
FetchOutcome current() { return {OutcomeKind::Current, {}, {}}; }
// Relies on a default-built outcome being of the absent kind.
FetchOutcome absent() { return {}; }

TEST(UpdateChoice, NewestOfferElseNullElseLastErrorElseMissing) {
  const auto missing = i18n::translate("backend.updater.updateManifestMissing");
  struct Case {
    std::string name;
    std::vector<FetchOutcome> outcomes;
    std::optional<std::string> version;  // the answer's offer
    std::string error;                   // empty: the answer is not an error
  } cases[] = {
      {"newest wins in any order", {offer("0.1.170"), offer("0.1.171"), error_outcome("e")}, "0.1.171", ""},
      {"newest wins first", {offer("0.1.171"), error_outcome("e"), offer("0.1.170")}, "0.1.171", ""},
      {"refusals do not hide an offer", {error_outcome("untrusted"), offer("0.1.170")}, "0.1.170", ""},
      {"current is null", {current(), error_outcome("e"), absent()}, std::nullopt, ""},
      {"last error", {error_outcome("e1"), absent(), error_outcome("e2")}, std::nullopt, "e2"},
      {"only absent", {absent(), absent()}, std::nullopt, missing},
      {"nobody", {}, std::nullopt, missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OfferChoice choice;
    for (const auto& o : c.outcomes) choice.add(o);
    const auto answer = choice.answer();
    if (!c.error.empty()) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    // The answer has two layers: an error means no source gave a usable result, while success with
    // an empty optional means this version is up to date.
    EXPECT_EQ(answer->has_value(), c.version.has_value());
    if (c.version) {
      EXPECT_EQ((*answer)->version, *c.version);
    }
  }
  // Between equal versions the first found stays.
  OfferChoice equal;
  // Same version but a different address, which is the only way to see which of the two was kept.
  // Replacing needs a strictly newer version.
  FetchOutcome later = offer("0.1.171");
  later.offer.download_url = "later";
  equal.add(offer("0.1.171"));
  equal.add(later);
  EXPECT_EQ((*equal.answer())->download_url, "u0.1.171");
}

TEST(UpdateInstall, OfferHandedBackIsCheckedAgain) {
  const auto t = [](std::string_view key) { return i18n::translate(key); };
  // The base for the rows below, each of which spoils a single field: the address, its scheme, or
  // the digest with 65 characters in place of 64.
  const PcUpdateInfo asked{"0.1.171", "http://10.0.0.2:47811/api/share/corvane", kSha, {}};
  struct Case {
    std::string name;
    PcUpdateInfo info;
    std::string error;  // of installer_target; empty: accepted
  } targets[] = {
      {"http", asked, ""},
      {"not a url", {"0.1.171", "::", kSha, {}}, t("backend.updater.installerUrlInvalid")},
      {"ftp", {"0.1.171", "ftp://10.0.0.2/x", kSha, {}}, t("backend.updater.installerUrlHttpOnly")},
      {"https", {"0.1.171", "https://10.0.0.2/x", kSha, {}}, t("backend.updater.httpsNotServed")},
      {"digest", {"0.1.171", asked.download_url, kSha + "a", {}}, t("backend.updater.installerHashInvalid")},
  };
  for (const auto& c : targets) {
    SCOPED_TRACE(c.name);
    const auto got = installer_target(c.info);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      // The address is split into host, port and path, the path keeping its leading slash.
      EXPECT_EQ(got->host, "10.0.0.2");
      EXPECT_EQ(got->port, 47811);
      EXPECT_EQ(got->target, "/api/share/corvane");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }

  FetchOutcome same{OutcomeKind::Offer, asked, {}};
  // The same digest in capitals still counts as the same build, while 64 times "b" is another
  // build even though version and address agree.
  same.offer.sha256 = std::string(64, 'A');
  FetchOutcome other_build = same;
  other_build.offer.sha256 = std::string(64, 'b');
  const std::pair<FetchOutcome, std::string> fresh[] = {
      {same, ""},
      {other_build, t("backend.updater.offerWithdrawn")},
      {current(), t("backend.updater.offerWithdrawn")},
      {error_outcome("untrusted"), "untrusted"},
  };
  // A source that no longer offers this build gives the withdrawn message, but a source that now
  // fails passes on its own error, so the user sees the real reason.
  for (const auto& [outcome, error] : fresh) {
    const auto got = confirm_offer(asked, outcome);
    // The error is read only on failure, since a successful result holds none.
    EXPECT_EQ(got ? "" : got.error(), error);
  }
}

}  // namespace
}  // namespace corvane::update

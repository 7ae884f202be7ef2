/*
 * Turns a page's HTML into title, author, duration and cover. It walks the Gumbo tree once,
 * copying meta values and JSON-LD texts into a Found, and then merges them: meta tags come first,
 * and read_json_ld fills the fields still empty, script by script in document order. The cover is
 * checked and the title required after the merge, so either source can supply them.
 */
#include "core/link_preview/page_metadata.hpp"

#include <gumbo.h>

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace corvane::link_preview {
namespace {

// Open Graph and JSON-LD both nest shallowly; deeper trees are not metadata.
constexpr int kMaxJsonDepth = 32;
constexpr std::size_t kMaxTextBytes = 512;

// A missing attribute and an empty one look the same to the caller. The view points into the parse
// tree and ends with it.
std::string_view attr(const GumboElement& el, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&el.attributes, name);
  return a ? std::string_view(a->value) : std::string_view();
}

std::string clipped(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  if (s.size() <= kMaxTextBytes) return std::string(s);
  // s[n] is the first byte to be dropped. If a three-byte character starts at byte 511, s[512] is
  // a continuation byte, so n steps back to 511 and the character is left out whole.
  std::size_t n = kMaxTextBytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;  // whole characters only
  return std::string(s.substr(0, n));
}

// An object speaks through its "name" and an array through its first element, so an author of
// [{"name":"A"},{"name":"B"}] gives "A". Any other shape gives an empty text.
std::string json_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() && v.contains("name") && v["name"].is_string()) return v["name"].get<std::string>();
  if (v.is_array() && !v.empty()) return json_text(v.front());
  return {};
}

// Raw values as the tags give them; for each field the first value that is not empty wins.
struct Found {
  std::string og_title, og_image, og_duration, meta_author;
  std::vector<std::string> json_ld;
};

void walk(const GumboNode* node, Found& f) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& el = node->v.element;
  if (el.tag == GUMBO_TAG_META) {
    const std::string_view key = !attr(el, "property").empty() ? attr(el, "property") : attr(el, "name");
    const std::string_view content = attr(el, "content");
    if (key == "og:title" && f.og_title.empty())
      f.og_title = content;
    else if ((key == "og:image" || key == "og:image:url") && f.og_image.empty())
      f.og_image = content;
    else if ((key == "og:video:duration" || key == "video:duration" || key == "duration") && f.og_duration.empty())
      f.og_duration = content;
    else if ((key == "author" || key == "og:video:director" || key == "video:director") && f.meta_author.empty())
      f.meta_author = content;
  } else if (el.tag == GUMBO_TAG_SCRIPT && attr(el, "type") == "application/ld+json" && el.children.length > 0) {
    // The parser keeps a script's content as raw text, so the JSON is in the first child.
    const auto* child = static_cast<const GumboNode*>(el.children.data[0]);
    if (child->type == GUMBO_NODE_TEXT) f.json_ld.emplace_back(child->v.text.text);
  }
  for (unsigned i = 0; i < el.children.length; ++i) walk(static_cast<const GumboNode*>(el.children.data[i]), f);
}

// The first JSON-LD object that describes a video.
void read_json_ld(const std::string& text, PageMetadata& out) {
  // A callback that returns false drops the value at hand but does not stop the parser. The flag
  // therefore stays set once raised, and the text is refused below whatever is left of it.
  bool too_deep = false;
  auto limit = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxJsonDepth) too_deep = true;
    return !too_deep;
  };
  // The false turns exceptions off: malformed text gives a discarded value instead of a throw.
  auto v = nlohmann::json::parse(text, limit, false);
  if (too_deep || v.is_discarded()) return;
  std::vector<const nlohmann::json*> items;
  if (v.is_array())
    for (const auto& x : v) items.push_back(&x);
  else
    items.push_back(&v);
  for (const auto* item : items) {
    if (!item->is_object()) continue;
    // An absent type becomes null and so an empty text. A list of types is judged by its first
    // entry.
    const auto type = item->value("@type", nlohmann::json());
    if (json_text(type) != "VideoObject") continue;
    // Fields are filled just where empty, so meta tags and earlier scripts keep precedence. A
    // later script may still fill what this video object leaves open.
    if (out.title.empty() && item->contains("name")) out.title = clipped(json_text((*item)["name"]));
    if (out.author.empty() && item->contains("author")) out.author = clipped(json_text((*item)["author"]));
    if (out.duration_seconds == 0 && item->contains("duration") && (*item)["duration"].is_string())
      out.duration_seconds = parse_duration((*item)["duration"].get<std::string>());
    if (out.cover_url.empty() && item->contains("thumbnailUrl")) out.cover_url = json_text((*item)["thumbnailUrl"]);
    return;
  }
}

std::string absolute_cover(std::string url) {
  if (url.starts_with("//")) url = "https:" + url;
  return url.starts_with("https://") ? url : std::string();
}

}  // namespace

std::int64_t parse_duration(std::string_view t) {
  std::int64_t plain = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), plain);
  // Plain seconds count when the number takes up the whole text: "95" gives 95, "-5" gives 0, and
  // "95x" falls through to the next form.
  if (ec == std::errc() && end == t.data() + t.size()) return plain > 0 ? plain : 0;
  if (!t.starts_with("PT")) return 0;
  t.remove_prefix(2);
  std::int64_t total = 0;
  // Adds up number and unit pairs: "PT1H2M3S" gives 3600 + 120 + 3 = 3725. Days and fractions are
  // not read, so "P1DT2H" and "PT1.5S" give 0.
  while (!t.empty()) {
    std::int64_t n = 0;
    auto [p, e] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The end check must come before the unit is read, as in "PT5", where no unit follows. The
    // upper bound keeps each product small, at most 3.6 billion for hours.
    if (e != std::errc() || p == t.data() + t.size() || n < 0 || n > 1'000'000) return 0;
    const char unit = *p;
    t.remove_prefix(static_cast<std::size_t>(p - t.data()) + 1);
    if (unit == 'H')
      total += n * 3600;
    else if (unit == 'M')
      total += n * 60;
    else if (unit == 'S')
      total += n;
    else
      return 0;
  }
  return total;
}

std::optional<PageMetadata> read_page_metadata(std::string_view html) {
  html = html.substr(0, std::min(html.size(), kMaxPageBytes));
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> doc(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
      [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
  if (!doc) return std::nullopt;
  Found f;
  walk(doc->root, f);
  PageMetadata out;
  out.title = clipped(f.og_title);
  out.author = clipped(f.meta_author);
  out.duration_seconds = parse_duration(f.og_duration);
  out.cover_url = f.og_image;
  for (const auto& j : f.json_ld) read_json_ld(j, out);
  out.cover_url = absolute_cover(out.cover_url);
  // Tested after trimming, so a title of blanks counts as none.
  if (out.title.empty()) return std::nullopt;
  return out;
}

}  // namespace corvane::link_preview

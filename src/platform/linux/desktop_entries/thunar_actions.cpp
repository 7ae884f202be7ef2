/*
 * Rewrites the text of uca.xml by parsing it with pugixml, removing the actions that ours
 * recognises and appending the wanted ones at the end of the actions element. Replacing them all
 * means that a renamed or dropped device needs no matching of old against new. The functions take
 * and return text and touch no file themselves.
 */
#include "platform/linux/desktop_entries/thunar_actions.hpp"

#include <pugixml.hpp>
#include <sstream>

namespace corvane::platform::desktop_entries {

namespace {

// What Thunar's own editor writes for an action that applies to everything.
constexpr const char* kAppliesTo[] = {"directories", "audio-files", "image-files",
                                      "other-files", "text-files",  "video-files"};

// A missing unique-id reads as an empty text in pugixml, so such an action counts as the user's.
bool ours(const pugi::xml_node& action) {
  return std::string_view(action.child("unique-id").text().get()).starts_with(kThunarIdPrefix);
}

// The text is passed unescaped, since pugixml escapes & and < when it saves.
void add_text(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

}  // namespace

std::expected<std::optional<std::string>, std::string> edit_uca_xml(const std::optional<std::string>& current,
                                                                    const std::vector<ThunarAction>& actions) {
  pugi::xml_document doc;
  if (current) {
    if (current->size() > kMaxUcaBytes) return std::unexpected("uca.xml is too large to edit");
    // No DOCTYPE: pugixml expands no entities, and a file that declares
    // any is not Thunar's own.
    auto parsed = doc.load_buffer(current->data(), current->size(),
                                  pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype);
    if (!parsed) return std::unexpected(std::string("uca.xml does not parse: ") + parsed.description());
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
      if (n.type() == pugi::node_doctype) return std::unexpected("uca.xml declares a document type");
    }
  }
  pugi::xml_node root = doc.child("actions");
  if (current && !root) return std::unexpected("uca.xml has no <actions> element");
  bool changed = false;
  if (root) {
    for (pugi::xml_node a = root.child("action"); a;) {
      // Taken before the removal, which destroys a and with it the link to the next sibling.
      pugi::xml_node next = a.next_sibling("action");
      if (ours(a)) {
        root.remove_child(a);
        changed = true;
      }
      a = next;
    }
  }
  if (!changed && actions.empty()) return std::nullopt;
  // Only for a file that does not exist yet; an existing text without the root was refused above.
  if (!root) {
    auto decl = doc.prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    root = doc.append_child("actions");
  }
  for (const auto& act : actions) {
    pugi::xml_node a = root.append_child("action");
    add_text(a, "icon", "");
    add_text(a, "name", act.name);
    add_text(a, "unique-id", act.id);
    add_text(a, "command", act.command);
    add_text(a, "description", "");
    add_text(a, "patterns", "*");
    for (const char* kind : kAppliesTo) a.append_child(kind);
  }
  std::ostringstream out;
  doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

bool uca_xml_empty(std::string_view text) {
  pugi::xml_document doc;
  // Text that does not parse counts as not empty, so the file is not removed for it.
  if (!doc.load_buffer(text.data(), text.size())) return false;
  return !doc.child("actions").child("action");
}

}  // namespace corvane::platform::desktop_entries

/*
 * Loads one named entry of a zip archive as a pugixml tree and looks nodes up by name with the
 * namespace prefix left out. load_xml_part caps the size, parses, and rejects a doctype before the
 * caller gets the tree. child and attribute scan siblings in document order and return an empty
 * handle when nothing matches, which pugixml lets callers query further.
 */
#include "common/i18n/xml_part.hpp"

#include <cstring>

#include "common/i18n/reader_limits.hpp"

namespace corvane::i18n {

std::string_view local_name(const char* name) {
  std::string_view n(name);
  const auto colon = n.find(':');
  // "r:id" gives "id" and "row" stays whole. The view points into name, so it lasts no longer than
  // that string.
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node parent, std::string_view local) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && local_name(n.name()) == local) return n;
  }
  return {};
}

pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local, bool prefixed) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    const bool has_prefix = std::strchr(a.name(), ':') != nullptr;
    // An element can carry both id and r:id, so the prefix has to match as well as the local name.
    if (has_prefix == prefixed && local_name(a.name()) == local) return a;
  }
  return {};
}

I18nResult<std::unique_ptr<pugi::xml_document>> load_xml_part(const ZipArchive& zip, std::string_view name) {
  auto text = zip.read(name, limits::kMaxPartBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  auto doc = std::make_unique<pugi::xml_document>();
  // parse_doctype keeps a declaration as a node so that it can be refused;
  // parse_ws_pcdata_single keeps a text that is all blanks (<t> </t>).
  const unsigned flags = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single;
  const pugi::xml_parse_result parsed = doc->load_buffer(text->data(), text->size(), flags, pugi::encoding_auto);
  if (!parsed)
    return failure(std::string(name) + ": " + parsed.description() + " at offset " + std::to_string(parsed.offset));
  for (pugi::xml_node n = doc->first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype)
      return failure(std::string(name) + ": document type declarations are not allowed");
  }
  return doc;
}

}  // namespace corvane::i18n

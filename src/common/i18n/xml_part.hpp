#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "common/i18n/result.hpp"
#include "common/i18n/zip_archive.hpp"

namespace corvane::i18n {

// Reads and parses one XML part of a workbook. Only the five predefined and
// the numeric character references are expanded; a document type
// declaration (the carrier of entity definitions) is refused outright.
I18nResult<std::unique_ptr<pugi::xml_document>> load_xml_part(const ZipArchive& zip, std::string_view name);

// The name of an element or attribute without its namespace prefix; parts
// from different writers bind the same namespaces to different prefixes.
std::string_view local_name(const char* name);

// First child element with the given local name (or an empty node).
pugi::xml_node child(pugi::xml_node parent, std::string_view local);
// Attribute with the given local name; `prefixed` asks for one that carries
// a namespace prefix (r:id) rather than none.
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local, bool prefixed = false);

// Calls fn(node) for each child element with the given local name.
template <class Fn>
void each_child(pugi::xml_node parent, std::string_view local, Fn&& fn) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && local_name(n.name()) == local) fn(n);
  }
}

}  // namespace corvane::i18n

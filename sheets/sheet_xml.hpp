#pragma once
// XML of the workbook packages, read with pugixml: no document type processed (no entity beyond
// the five of XML itself, nothing fetched), names compared without their prefix.
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace pos::sheets {

// The name of an element without its namespace prefix ("x:row" and "row" alike).
inline std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first child element of that local name (an empty node when none).
inline pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && local_name(n) == name) return n;
  }
  return {};
}

// An attribute by its local name.
inline pugi::xml_attribute attribute_named(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view full = a.name();
    const auto colon = full.find(':');
    if ((colon == std::string_view::npos ? full : full.substr(colon + 1)) == name) return a;
  }
  return {};
}

// Parses `text` in place (it must stay alive with the document); the reason on failure.
inline std::expected<void, std::string> load_xml(pugi::xml_document& doc, std::string& text, std::string_view part) {
  // White space alone inside an element is kept: a cell may hold just a space.
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
  const pugi::xml_parse_result r = doc.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_auto);
  if (!r) {
    return std::unexpected("the part " + std::string(part) + " is not well-formed XML (" + r.description() +
                           " at byte " + std::to_string(r.offset) + ")");
  }
  return {};
}

// The text of every character-data node below `node`, in order.
inline void append_text(const pugi::xml_node& node, std::string& out) {
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    else if (n.type() == pugi::node_element) append_text(n, out);
  }
}

}  // namespace pos::sheets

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

// What the tree of a part may cost once parsed: each node and attribute a few tens of bytes, so a
// part of tiny elements ("<a/>" is 4 bytes, its node 64) grows sixteen-fold. A sheet of about a
// million short cells stays within it.
inline constexpr std::size_t kMaxXmlTreeBytes = std::size_t{384} << 20;

// Parses `text` in place (it must stay alive with the document); the reason on failure. The tree's
// cost is bounded from the text before it is built: every node begins at a '<' or ends at one, and
// every attribute holds an '='.
inline std::expected<void, std::string> load_xml(pugi::xml_document& doc, std::string& text, std::string_view part) {
  std::size_t opens = 0, equals = 0;
  for (const char c : text) {
    opens += c == '<';
    equals += c == '=';
  }
  if ((opens + 1) * 64 + equals * 40 > kMaxXmlTreeBytes) {
    return std::unexpected("the part " + std::string(part) + " holds more elements than a workbook may have here");
  }
  // White space alone inside an element is kept: a cell may hold just a space.
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
  const pugi::xml_parse_result r = doc.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_auto);
  if (!r) {
    return std::unexpected("the part " + std::string(part) + " is not well-formed XML (" + r.description() +
                           " at byte " + std::to_string(r.offset) + ")");
  }
  return {};
}

// The node after `n` in document order that stays below `root`: its first child when `descend`,
// else the next node past it and its children. Walks go by this, never by calling themselves once
// an element: a file may nest elements a few hundred thousand deep, past any stack.
inline pugi::xml_node next_below(const pugi::xml_node& root, pugi::xml_node n, bool descend) {
  if (descend && n.first_child()) return n.first_child();
  while (n && n != root) {
    if (pugi::xml_node next = n.next_sibling()) return next;
    n = n.parent();
  }
  return {};
}

// The text of every character-data node below `node`, in order.
inline void append_text(const pugi::xml_node& node, std::string& out) {
  for (pugi::xml_node n = node.first_child(); n; n = next_below(node, n, n.type() == pugi::node_element)) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  }
}

}  // namespace pos::sheets

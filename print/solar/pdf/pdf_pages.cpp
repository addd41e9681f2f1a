/*
 * Copies page attributes held by ancestors in the PDF page tree onto the pages themselves, so each
 * page keeps them once it is parted from its tree.
 */
#include "print/solar/pdf/pdf_pages.hpp"

#include <array>
#include <cstddef>

#include "print/solar/pdf/pdf_merge.hpp"

namespace pos::solar {

std::optional<QPDFObjectHandle> inherited_page_value(QPDFObjectHandle node, const std::string& key) {
  for (std::size_t step = 0; step < kInheritedLookupLimit; ++step) {
    // The step limit also ends a walk whose /Parent links form a loop.
    if (!node.isDictionary() || node.getKeys().empty()) return std::nullopt;
    if (node.hasKey(key)) {
      QPDFObjectHandle value = node.getKey(key);
      // A direct value is copied so that pages don't share one object; an indirect one stays a
      // reference.
      return value.isIndirect() ? value : value.shallowCopy();
    }
    QPDFObjectHandle parent = node.getKey("/Parent");
    if (!parent.isIndirect()) return std::nullopt;
    node = parent;
  }
  return std::nullopt;
}

void pin_inherited_page_attributes(const std::vector<QPDFObjectHandle>& pages) {
  static const std::array<std::string, 4> kInherited{"/MediaBox", "/CropBox", "/Resources", "/Rotate"};
  for (QPDFObjectHandle page : pages) {
    std::array<std::optional<QPDFObjectHandle>, 4> found;
    for (std::size_t i = 0; i < kInherited.size(); ++i) found[i] = inherited_page_value(page, kInherited[i]);
    if (!page.isDictionary()) continue;
    // A page's own value wins over an inherited one.
    for (std::size_t i = 0; i < kInherited.size(); ++i)
      if (!page.hasKey(kInherited[i]) && found[i]) page.replaceKey(kInherited[i], *found[i]);
  }
}

}  // namespace pos::solar

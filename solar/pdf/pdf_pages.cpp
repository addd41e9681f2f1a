#include "solar/pdf/pdf_pages.hpp"

#include <array>
#include <cstddef>
#include <stdexcept>

#include "solar/pdf/pdf_merge.hpp"

namespace pos::solar {

std::optional<QPDFObjectHandle> inherited_page_value(QPDFObjectHandle node, const std::string& key) {
  for (std::size_t step = 0; step < kInheritedLookupLimit; ++step) {
    if (!node.isDictionary() || node.getKeys().empty()) return std::nullopt;
    if (node.hasKey(key)) {
      QPDFObjectHandle value = node.getKey(key);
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
    // A page qpdf could not read (nested past its depth, say) comes back as null: added as it is,
    // it would leave a page tree no reader accepts.
    if (!page.isDictionary()) throw std::runtime_error("a page is not a dictionary");
    std::array<std::optional<QPDFObjectHandle>, 4> found;
    for (std::size_t i = 0; i < kInherited.size(); ++i) found[i] = inherited_page_value(page, kInherited[i]);
    for (std::size_t i = 0; i < kInherited.size(); ++i)
      if (!page.hasKey(kInherited[i]) && found[i]) page.replaceKey(kInherited[i], *found[i]);
  }
}

}  // namespace pos::solar

#pragma once
// Page attributes a PDF page may inherit from its page tree (MediaBox, CropBox, Resources,
// Rotate), read and pinned on the page itself before the page is moved or stamped, so that it
// keeps its size, look and turn under another tree.
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace pos::solar {

// The value of `key` ("/MediaBox") on the page or its nearest ancestor holding it, looking at no
// more than kInheritedLookupLimit dictionaries: a loop of Parent entries ends there. A direct
// value comes back as a copy.
std::optional<QPDFObjectHandle> inherited_page_value(QPDFObjectHandle page, const std::string& key);

// Every page given its inherited MediaBox, CropBox, Resources and Rotate as its own. Throws
// std::runtime_error when a page is not a dictionary (a damaged file).
void pin_inherited_page_attributes(const std::vector<QPDFObjectHandle>& pages);

}  // namespace pos::solar

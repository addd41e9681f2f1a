#pragma once
// The PDF work around a utility's blank application form: the size of its first page, the boxes
// of its text fields, and the stamp that lays a one-page overlay of drawn values over that page
// (as the form XObject "SolarOv", after the page's own content), removing the form's fields when
// it is flattened. The form bytes given are never changed; each call makes a new file.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace pos::solar {

// PDF points, each side at least 1.
struct PageSize {
  float width = 0;
  float height = 0;
  bool operator==(const PageSize&) const = default;
};

// A field's box in PDF points: the lower-left corner and a size never negative.
struct FieldRect {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FieldRect&) const = default;
};

using FieldRects = std::map<std::string, FieldRect>;

// Defaults of MediaBox entries that are not numbers: x1, y1, x2, y2.
inline constexpr float kMediaBoxDefaults[4] = {0, 0, 595.28f, 841.89f};

// The object `object` stands for: itself when it is no reference, else the object it names;
// nothing when that object is missing. The reader never yields a reference to a reference (a
// PDF object cannot be a bare reference), so one lookup ends every chain.
std::optional<QPDFObjectHandle> resolve_object(QPDF& pdf, QPDFObjectHandle object);

// The size of the first page from its own or inherited MediaBox. Errors: "PDF load: ...", "PDF
// template page missing", "PDF page missing MediaBox", "Invalid MediaBox", "MediaBox has fewer
// than 4 entries".
std::expected<PageSize, std::string> template_page_size(std::string_view bytes);

// Field name to box of every widget on the first page that has a name (its own "T" or its
// parent field's) and a four-entry "Rect"; a later widget of a name replaces an earlier one.
// Whatever cannot be read is left out; an unreadable file gives an empty map.
FieldRects collect_field_rects(std::string_view bytes);

std::string template_page_missing();
std::string pdf_save_error(std::string_view description);

// The template with the overlay's first page painted over its first page. With `flatten` the
// first page loses its annotations and the catalog its form. Errors: "template load: ...", the
// page-size errors, "overlay load: ...", "overlay PDF has no pages", "overlay content: ...",
// "template page missing", "PDF save: ...".
std::expected<std::string, std::string> stamp_overlay(std::string_view template_bytes, std::string_view overlay_bytes,
                                                      bool flatten);

}  // namespace pos::solar

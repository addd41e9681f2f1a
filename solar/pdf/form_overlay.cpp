/*
 * Measures a PDF template, finds its form fields and stamps another PDF's first page over its own,
 * all with qpdf. Stamping wraps the overlay page as a form XObject inside the template: its
 * content and resources are carried over, registered in the page's resources and painted after the
 * existing content. Only the first page of either file is used. qpdf reports damage by exceptions,
 * which the public functions turn into error texts, or into a partial result when collecting
 * fields.
 */
#include "solar/pdf/form_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDFWriter.hh>

#include "print/print_text.hpp"
#include "solar/pdf/pdf_pages.hpp"

namespace pos::solar {

namespace {

// qpdf reads from the caller's buffer without copying it, so the bytes have to outlive the
// returned object. Damaged input throws, which callers must catch.
std::unique_ptr<QPDF> overlay_load(const char* name, std::string_view bytes) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  pdf->processMemoryFile(name, bytes.data(), bytes.size());
  return pdf;
}

// An integer or real entry as a float; none for any other kind.
std::optional<float> overlay_number(QPDFObjectHandle entry) {
  if (entry.isInteger()) return static_cast<float>(entry.getIntValue());
  if (entry.isReal()) return static_cast<float>(entry.getNumericValue());
  return std::nullopt;
}

// The string `value` resolves to, its bytes read as UTF-8 with invalid bytes replaced.
std::optional<std::string> overlay_name(QPDF& pdf, QPDFObjectHandle value) {
  auto resolved = resolve_object(pdf, value);
  if (!resolved || !resolved->isString()) return std::nullopt;
  return print::to_utf8(print::to_u32(resolved->getStringValue()));
}

// A copy of the dictionary `value` is or names; empty for anything else.
QPDFObjectHandle overlay_dictionary_copy(QPDF& pdf, QPDFObjectHandle value) {
  auto resolved = resolve_object(pdf, value);
  // The copy is shallow: keys can be added without touching a dictionary that other pages may
  // share, while the values still refer to the same objects.
  if (resolved && resolved->isDictionary()) return resolved->shallowCopy();
  return QPDFObjectHandle::newDictionary();
}

std::string overlay_saved(QPDF& pdf) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  // The buffer is available only after write(), and its bytes are copied out before the writer
  // goes away.
  auto buffer = writer.getBufferSharedPointer();
  return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

}  // namespace

std::optional<QPDFObjectHandle> resolve_object(QPDF&, QPDFObjectHandle object) {
  if (!object.isIndirect()) return object;
  // The handle reads through to its object; a number the file does not hold reads as null.
  if (object.isNull()) return std::nullopt;
  return object;
}

std::expected<PageSize, std::string> template_page_size(std::string_view bytes) {
  std::unique_ptr<QPDF> pdf;
  try {
    pdf = overlay_load("template", bytes);
  } catch (const std::exception& fault) {
    return std::unexpected(fmt::format("PDF load: {}", fault.what()));
  }
  try {
    auto pages = pdf->getAllPages();
    if (pages.empty()) return std::unexpected(std::string("PDF template page missing"));
    // A page may take its MediaBox from a parent node of the page tree, so looking at the page's
    // own keys would not be enough.
    auto media_box = inherited_page_value(pages.front(), "/MediaBox");
    if (!media_box) return std::unexpected(std::string("PDF page missing MediaBox"));
    auto box = resolve_object(*pdf, *media_box);
    if (!box || !box->isArray()) return std::unexpected(std::string("Invalid MediaBox"));
    if (box->getArrayNItems() < 4) return std::unexpected(std::string("MediaBox has fewer than 4 entries"));
    float corner[4];
    // An entry that is not a number takes the default for its position instead of failing the
    // whole box.
    for (int i = 0; i < 4; ++i) corner[i] = overlay_number(box->getArrayItem(i)).value_or(kMediaBoxDefaults[i]);
    // The corners may come in either order, so [595 842 0 0] measures 595 x 842 just like [0 0 595
    // 842]. The floor of 1 keeps a degenerate box from giving a zero size.
    return PageSize{std::max(std::fabs(corner[2] - corner[0]), 1.0f), std::max(std::fabs(corner[3] - corner[1]), 1.0f)};
  } catch (const std::exception& fault) {
    // The page tree itself cannot be read: no first page to measure.
    return std::unexpected(fmt::format("PDF load: {}", fault.what()));
  }
}

FieldRects collect_field_rects(std::string_view bytes) {
  FieldRects rects;
  try {
    auto pdf = overlay_load("form", bytes);
    auto pages = pdf->getAllPages();
    if (pages.empty() || !pages.front().isDictionary()) return rects;
    auto annots = resolve_object(*pdf, pages.front().getKey("/Annots"));
    if (!annots || !annots->isArray()) return rects;
    for (QPDFObjectHandle entry : annots->getArrayAsVector()) {
      auto widget = resolve_object(*pdf, entry);
      if (!widget || !widget->isDictionary()) continue;
      auto name = overlay_name(*pdf, widget->getKey("/T"));
      // When a field has several widgets, its name sits on the parent and not on the widget. Only
      // one level up is searched, and a widget without a name there is skipped.
      if (!name) {
        auto parent = resolve_object(*pdf, widget->getKey("/Parent"));
        if (parent && parent->isDictionary()) name = overlay_name(*pdf, parent->getKey("/T"));
      }
      if (!name) continue;
      auto rect = resolve_object(*pdf, widget->getKey("/Rect"));
      if (!rect || !rect->isArray() || rect->getArrayNItems() < 4) continue;
      float c[4];
      for (int i = 0; i < 4; ++i) c[i] = overlay_number(rect->getArrayItem(i)).value_or(0.0f);
      // Stored as lower-left corner and size whatever the order of the corners: [200 700 100 680]
      // becomes x 100, y 680, width 100, height 20. When several widgets have the same name, the
      // last one wins.
      rects[*name] = FieldRect{std::min(c[0], c[2]), std::min(c[1], c[3]), std::fabs(c[2] - c[0]),
                               std::fabs(c[3] - c[1])};
    }
  } catch (const std::exception&) {
    // What was read before the damage stands.
  }
  return rects;
}

std::string template_page_missing() { return "template page missing"; }

std::string pdf_save_error(std::string_view description) { return fmt::format("PDF save: {}", description); }

std::expected<std::string, std::string> stamp_overlay(std::string_view template_bytes, std::string_view overlay_bytes,
                                                      bool flatten) {
  std::unique_ptr<QPDF> form;
  try {
    form = overlay_load("template", template_bytes);
    // Further down, resources are read from the page's own keys only, so whatever it inherits has
    // to be on the page before that.
    pin_inherited_page_attributes(form->getAllPages());
  } catch (const std::exception& fault) {
    return std::unexpected(fmt::format("template load: {}", fault.what()));
  }
  auto size = template_page_size(template_bytes);
  if (!size) return std::unexpected(size.error());

  std::unique_ptr<QPDF> overlay;
  std::vector<QPDFObjectHandle> overlay_pages;
  try {
    // This object has to live until the form is written at the end, because streams copied from it
    // may still fetch their data from it then.
    overlay = overlay_load("overlay", overlay_bytes);
    overlay_pages = overlay->getAllPages();
    pin_inherited_page_attributes(overlay_pages);
  } catch (const std::exception& fault) {
    return std::unexpected(fmt::format("overlay load: {}", fault.what()));
  }
  if (overlay_pages.empty()) return std::unexpected(std::string("overlay PDF has no pages"));
  QPDFObjectHandle overlay_page = overlay_pages.front();

  std::string content;
  try {
    Pl_Buffer collected("overlay content");
    // Joins the page's content streams, decoded, into one run of operators, since a form XObject
    // holds a single stream.
    overlay_page.pipePageContents(&collected);
    auto buffer = collected.getBufferSharedPointer();
    content.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& fault) {
    return std::unexpected(fmt::format("overlay content: {}", fault.what()));
  }

  try {
    // The overlay's resources come over with every object they reach, numbered above all of the
    // template's, so nothing the template holds is overwritten.
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    if (overlay_page.isDictionary() && overlay_page.hasKey("/Resources")) {
      QPDFObjectHandle own = overlay_page.getKey("/Resources");
      // copyForeignObject accepts only indirect objects, so resources written inline are first
      // given an object number in the overlay.
      if (!own.isIndirect()) own = overlay->makeIndirectObject(own);
      resources = form->copyForeignObject(own);
    }

    QPDFObjectHandle xobject = form->newStream(content);
    QPDFObjectHandle dict = xobject.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/FormType", QPDFObjectHandle::newInteger(1));
    // Readers clip a form XObject to its BBox, so overlay marks outside the template page's size
    // do not show.
    dict.replaceKey("/BBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                 QPDFObjectHandle::newReal(0.0, 0), QPDFObjectHandle::newReal(0.0, 0),
                                 QPDFObjectHandle::newReal(size->width, 3), QPDFObjectHandle::newReal(size->height, 3)}));
    dict.replaceKey("/Resources", resources);

    auto pages = form->getAllPages();
    if (pages.empty()) return std::unexpected(template_page_missing());
    QPDFObjectHandle page = pages.front();

    QPDFObjectHandle page_resources = QPDFObjectHandle::newDictionary();
    // Working on copies keeps the new entry out of resources that other pages may share, while the
    // page's existing fonts and images stay reachable.
    if (page.isDictionary()) page_resources = overlay_dictionary_copy(*form, page.getKey("/Resources"));
    QPDFObjectHandle xobjects = overlay_dictionary_copy(*form, page_resources.getKey("/XObject"));
    xobjects.replaceKey("/SolarOv", xobject);
    page_resources.replaceKey("/XObject", xobjects);

    QPDFObjectHandle prefix = form->newStream(std::string("q\n"));
    // The first Q undoes whatever scaling or shifting the template's content left behind, so the
    // overlay starts from the page's plain coordinates. The second q and Q pair encloses the
    // overlay's own painting.
    QPDFObjectHandle suffix = form->newStream(std::string("\nQ\nq\n1 0 0 1 0 0 cm\n/SolarOv Do\nQ\n"));

    if (page.isDictionary()) {
      QPDFObjectHandle old = page.getKey("/Contents");
      // The "q" goes first even on a page without content: the suffix's "Q" restoring nothing
      // is an error for which readers drop the whole overlay.
      std::vector<QPDFObjectHandle> contents{prefix};
      if (old.isArray()) {
        // A reference to an array of streams is spliced in like the array itself: an array
        // cannot stand among the streams of a contents array.
        for (auto& stream : old.getArrayAsVector()) contents.push_back(stream);
      } else if (old.isIndirect()) {
        contents.push_back(old);
      }
      // Last in the array, so the overlay is painted on top of the template's content.
      contents.push_back(suffix);
      page.replaceKey("/Resources", page_resources);
      page.replaceKey("/Contents", QPDFObjectHandle::newArray(contents));
      // Removes all of the first page's annotations, links included, and not just the form fields;
      // annotations on later pages stay.
      if (flatten) page.removeKey("/Annots");
    }
    if (flatten) {
      // The form description in the catalog goes too, so that it does not refer to fields whose
      // widgets were just removed.
      QPDFObjectHandle catalog = form->getTrailer().getKey("/Root");
      if (catalog.isIndirect() && catalog.isDictionary()) catalog.removeKey("/AcroForm");
    }
  } catch (const std::exception& fault) {
    return std::unexpected(fmt::format("template page: {}", fault.what()));
  }

  // Saving has its own try block so that a failure here is reported as a save error and not as a
  // page error.
  try {
    return overlay_saved(*form);
  } catch (const std::exception& fault) {
    return std::unexpected(pdf_save_error(fault.what()));
  }
}

}  // namespace pos::solar

#include "solar/pdf/pdf_merge.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/util/text.hpp"
#include "solar/pdf/pdf_pages.hpp"

namespace pos::solar {

namespace {

// Past a literal string that starts at `at` (its opening parenthesis); the end of the input when
// it is never closed.
std::size_t past_literal_string(std::string_view bytes, std::size_t at) {
  std::size_t open = 0;
  while (at < bytes.size()) {
    const char c = bytes[at];
    if (c == '\\') {
      at += 2;
      continue;
    }
    ++at;
    if (c == '(') {
      ++open;
    } else if (c == ')' && --open == 0) {
      return at;
    }
  }
  return bytes.size();
}

std::unique_ptr<QPDF> merge_load(const std::string& name, const std::string& bytes) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  pdf->processMemoryFile(name.c_str(), bytes.data(), bytes.size());
  return pdf;
}

std::string merge_fault(const std::exception& fault) { return fault.what(); }

}  // namespace

std::size_t pdf_nesting_depth(std::string_view bytes) {
  std::size_t depth = 0, deepest = 0, at = 0;
  const std::size_t size = bytes.size();
  const auto deeper = [&] { deepest = std::max(deepest, ++depth); };
  const auto shallower = [&] { depth -= depth > 0 ? 1 : 0; };
  // The bytes that can change the count or start something to pass over; the rest go by fast.
  static constexpr auto kMarks = [] {
    std::array<bool, 256> marks{};
    for (const unsigned char mark : std::string_view("%(<>[]s")) marks[mark] = true;
    return marks;
  }();
  while (at < size) {
    while (at < size && !kMarks[static_cast<unsigned char>(bytes[at])]) ++at;
    if (at == size) break;
    const char c = bytes[at];
    if (c == '%') {
      const auto end = bytes.find_first_of("\r\n", at);
      if (end == std::string_view::npos) return deepest;
      at = end + 1;
    } else if (c == '(') {
      at = past_literal_string(bytes, at);
    } else if (c == '<') {
      if (at + 1 < size && bytes[at + 1] == '<') {
        deeper();
        at += 2;
      } else {
        const auto end = bytes.find('>', at + 1);
        at = end == std::string_view::npos ? size : end + 1;
      }
    } else if (c == '>') {
      if (at + 1 < size && bytes[at + 1] == '>') {
        shallower();
        at += 2;
      } else {
        ++at;
      }
    } else if (c == '[') {
      deeper();
      ++at;
    } else if (c == ']') {
      shallower();
      ++at;
    } else if (c == 's' && bytes.substr(at, 6) == "stream" && (at == 0 || !ascii_alnum(bytes[at - 1]))) {
      if (size - (at + 6) < 9) return deepest;
      const auto end = bytes.find("endstream", at + 6);
      if (end == std::string_view::npos) return deepest;
      at = end + 9;
    } else {
      ++at;
    }
  }
  return deepest;
}

std::optional<std::string> check_pdf_attachment(std::string_view bytes) {
  if (bytes.size() > kMergeFileLimit) return fmt::format("larger than {} MB", kMergeFileLimit / (1024 * 1024));
  if (bytes.size() < 4 || !bytes.starts_with("%PDF")) return "not a PDF";
  if (pdf_nesting_depth(bytes) > kMergeNestingLimit) return "malformed (nested too deeply)";
  return std::nullopt;
}

std::expected<MergedPdf, std::string> merge_pdfs(const std::vector<NamedPdf>& files,
                                                 const std::optional<std::string>& title) {
  if (files.empty()) return std::unexpected(std::string("No PDFs to merge"));

  std::unique_ptr<QPDF> result;
  try {
    result = merge_load(files.front().name, files.front().bytes);
  } catch (const std::exception& fault) {
    return std::unexpected("merge base load: " + merge_fault(fault));
  }

  MergedPdf merged;
  try {
    QPDFObjectHandle catalog = result->getTrailer().getKey("/Root");
    if (!catalog.isIndirect()) return std::unexpected(std::string("merge base catalog: the trailer has no Root reference"));
    if (!catalog.isDictionary() || !catalog.getKey("/Pages").isIndirect())
      return std::unexpected(std::string("merge base pages: the catalog has no Pages reference"));
    pin_inherited_page_attributes(result->getAllPages());
  } catch (const std::exception& fault) {
    return std::unexpected("merge base pages: " + merge_fault(fault));
  }

  QPDFPageDocumentHelper pages(*result);
  // The list of left-out files is read in place by its QPDF until the result is written: its bytes
  // are kept here, declared before the QPDFs so that they go after them.
  std::optional<NamedPdf> contents_page;
  // Later files are read on their own and kept until the result is written: their pages' copies
  // are made from them as it is saved.
  std::vector<std::unique_ptr<QPDF>> added;
  const auto add_file = [&](const NamedPdf& file) {
    if (auto reason = check_pdf_attachment(file.bytes)) {
      merged.left_out.push_back({file.name, std::move(*reason)});
      return;
    }
    std::unique_ptr<QPDF> pdf;
    std::vector<QPDFObjectHandle> file_pages;
    try {
      pdf = merge_load(file.name, file.bytes);
      file_pages = pdf->getAllPages();
    } catch (const std::exception&) {
      merged.left_out.push_back({file.name, "damaged or incomplete"});
      return;
    }
    if (file_pages.empty()) {
      merged.left_out.push_back({file.name, "has no pages"});
      return;
    }
    try {
      pin_inherited_page_attributes(file_pages);
      // A page the file's own tree lists twice is added once.
      std::set<QPDFObjGen> seen;
      for (QPDFObjectHandle& page : file_pages)
        if (seen.insert(page.getObjGen()).second) pages.addPage(page, false);
      added.push_back(std::move(pdf));
    } catch (const std::exception&) {
      merged.left_out.push_back({file.name, "damaged or incomplete"});
    }
  };

  for (std::size_t i = 1; i < files.size(); ++i) add_file(files[i]);
  if (title && !merged.left_out.empty()) {
    auto page = pack_contents_page(*title, merged.left_out);
    if (!page) return std::unexpected(page.error());
    contents_page = NamedPdf{"List of left-out files", std::move(*page)};
    add_file(*contents_page);
  }

  try {
    // The writer fills in the count of objects only where the trailer has the key; a base repaired
    // on loading may have come without it.
    if (!result->getTrailer().hasKey("/Size")) result->getTrailer().replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    QPDFWriter writer(*result);
    writer.setOutputMemory();
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    merged.bytes.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& fault) {
    return std::unexpected("merge save: " + merge_fault(fault));
  }
  return merged;
}

}  // namespace pos::solar

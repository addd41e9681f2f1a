#pragma once
// Joining finished PDF files into one: the first is the base (its catalog, information, outline
// and form stay), the pages of every later file are appended in order. A later file that cannot
// be added is left out with its reason rather than failing the paper; attached files are checked
// on their raw bytes before the PDF reader sees them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solar/pdf/pack_contents.hpp"

namespace pos::solar {

struct NamedPdf {
  std::string name;   // shown on the left-out page
  std::string bytes;
};

struct MergedPdf {
  std::string bytes;
  std::vector<LeftOutFile> left_out;  // in the order they were met
};

// The largest file taken, and the deepest nesting of arrays and dictionaries.
inline constexpr std::size_t kMergeFileLimit = 52'428'800;  // 50 MiB
inline constexpr std::size_t kMergeNestingLimit = 64;
// The page and this many ancestors less one are searched for an inherited attribute.
inline constexpr std::size_t kInheritedLookupLimit = 16;

// The deepest nesting of arrays and dictionaries in `bytes`, in one pass that passes over
// comments, literal and hexadecimal strings and stream data. An unclosed string or stream ends
// the count.
std::size_t pdf_nesting_depth(std::string_view bytes);

// Why an attached file is not taken, from its bytes alone: "larger than 50 MB", "not a PDF" or
// "malformed (nested too deeply)"; none when it may be read.
std::optional<std::string> check_pdf_attachment(std::string_view bytes);

// `files` joined, the base first. With a title, files left out are listed on a last page made by
// pack_contents_page. Errors: "No PDFs to merge", "merge base load: ...", "merge base catalog:
// ...", "merge base pages: ...", the left-out page's error, "merge save: ...".
std::expected<MergedPdf, std::string> merge_pdfs(const std::vector<NamedPdf>& files,
                                                 const std::optional<std::string>& title);

}  // namespace pos::solar

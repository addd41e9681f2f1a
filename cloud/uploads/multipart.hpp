#pragma once
// multipart/form-data bodies for the upload server functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

struct FormPart {
  std::string name;
  std::string value;                        // the bytes of a file part, or the text of a field
  std::optional<std::string> file_name;     // a file part when set
  std::optional<std::string> content_type;  // of a file part
};

struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string body;
};

// Why `text` is not a MIME type ("type/subtype" with optional "; name=value" parameters), or none.
std::optional<std::string> mime_type_problem(std::string_view text);

// The form with a fresh random boundary that appears in no part. Names and file names are
// quoted with '"', CR and LF written as %22, %0D and %0A so no part can add a header.
MultipartBody multipart_form(const std::vector<FormPart>& parts);

}  // namespace pos

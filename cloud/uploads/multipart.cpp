/*
 * Checks the text of MIME types and builds multipart/form-data bodies in memory. mime_type_problem
 * takes a type apart with the token and quoted-string helpers and returns a message or none.
 * multipart_form settles the boundary first, since the content type and every delimiter must carry
 * the same one.
 */
#include "cloud/uploads/multipart.hpp"

#include <algorithm>

#include "core/util/ids.hpp"

namespace pos {
namespace {

bool token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // '/', ';', '=', quotes and spaces are absent here, so "a/b/c" fails: its subtype would be
  // "b/c".
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), token_char); }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool quoted_string(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      // The escaped character must lie before the closing quote. In the four bytes "a\" the index
      // goes from 2 to 3 and 3 + 1 >= 4, so the last quote is itself escaped and the string is
      // unclosed.
      if (++i + 1 >= s.size()) return false;
      continue;
    }
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string form_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::optional<std::string> mime_type_problem(std::string_view text) {
  const std::string shown(text);
  auto semicolon = text.find(';');
  const auto essence = trim_ows(text.substr(0, semicolon));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1))) {
    return "invalid MIME type \"" + shown + "\"";
  }
  while (semicolon != std::string_view::npos) {
    const auto start = semicolon + 1;
    semicolon = text.find(';', start);
    const auto param = trim_ows(text.substr(start, semicolon == std::string_view::npos ? text.size() - start : semicolon - start));
    const auto eq = param.find('=');
    // This also refuses an empty parameter, as in "text/plain;", and a space before '='.
    if (eq == std::string_view::npos || !is_token(param.substr(0, eq))) return "invalid MIME type parameter in \"" + shown + "\"";
    const auto value = param.substr(eq + 1);
    if (!is_token(value) && !quoted_string(value)) return "invalid MIME type parameter in \"" + shown + "\"";
  }
  return std::nullopt;
}

MultipartBody multipart_form(const std::vector<FormPart>& parts) {
  std::string boundary;
  bool clash = true;
  while (clash) {
    boundary = "----radidev" + new_id();
    // Takes out the dashes of the prefix and the id alike; the next line puts four back in front.
    boundary.erase(std::remove(boundary.begin(), boundary.end(), '-'), boundary.end());
    boundary = "----" + boundary;
    // A boundary inside a value would end that part early, so a new id is drawn until no value
    // contains it.
    clash = std::any_of(parts.begin(), parts.end(), [&](const FormPart& p) { return p.value.find(boundary) != std::string::npos; });
  }
  MultipartBody out;
  out.content_type = "multipart/form-data; boundary=" + boundary;
  for (const auto& p : parts) {
    out.body += "--" + boundary + "\r\n";
    out.body += "Content-Disposition: form-data; name=" + form_quoted(p.name);
    if (p.file_name) out.body += "; filename=" + form_quoted(*p.file_name);
    out.body += "\r\n";
    if (p.content_type) out.body += "Content-Type: " + *p.content_type + "\r\n";
    out.body += "\r\n";
    out.body += p.value;
    // This line break belongs to the delimiter that follows, so the value keeps its exact bytes,
    // even a newline at its end.
    out.body += "\r\n";
  }
  // The trailing "--" closes the form; with no parts it is the whole body.
  out.body += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace pos

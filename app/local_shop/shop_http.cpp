/*
 * Turns the bytes of a visitor's request into a ShopRequestHead and writes the answer into a
 * ShopStream. While a connection is read, read_head_so_far looks for the blank line and, once it
 * is there, hands the bytes before it to parse_request_head. The answer writers share
 * write_http_head, which sets the stream's written flag, so the first answer stands and later ones
 * add neither head nor body. JSON answers pass down from write_shop_json through
 * write_http_response to write_http_bytes, while write_http_shared hangs a shared body on the
 * stream instead of copying it.
 */
#include "app/local_shop/shop_http.hpp"

#include <charconv>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/img/picture_paths.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// An unsigned decimal number that fits 64 bits; 0 for anything else.
std::uint64_t content_length_of(std::string_view v) {
  std::uint64_t n = 0;
  if (v.empty()) return 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // A number too large for 64 bits gives an error and "12abc" stops before the end; both count as
  // 0, like an absent header.
  if (ec != std::errc() || end != v.data() + v.size()) return 0;
  return n;
}

// The last address of a forwarded-for list: the one the tunnel's edge added to the list the visitor
// sent, which the visitor cannot choose (the ones before it are whatever the visitor sent).
std::string last_forwarded_address(std::string_view v) {
  const auto comma = v.rfind(',');
  return std::string(trim_ws(comma == std::string_view::npos ? v : v.substr(comma + 1)));
}

}  // namespace

std::optional<std::size_t> find_head_end(std::string_view buffer) {
  const auto at = buffer.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// Kind stays More until the blank line arrives or more than kShopHeadLimit bytes came without one;
// exactly 16384 bytes still read on.
HeadReading read_head_so_far(std::string_view buffer) {
  HeadReading out;
  if (buffer.size() >= 4) {
    if (const auto end = find_head_end(buffer)) {
      out.head = parse_request_head(buffer.substr(0, *end));
      // The head stops before the four bytes of the blank line: one found at 100 puts the body's
      // first byte at 104.
      out.body_from = *end + 4;
      // The announced length decides here, before the body is awaited; 262144 still passes and
      // 262145 is refused.
      out.kind = out.head.content_length > kShopBodyLimit ? HeadReading::Kind::BodyTooLarge : HeadReading::Kind::Head;
      return out;
    }
  }
  if (buffer.size() > kShopHeadLimit) out.kind = HeadReading::Kind::HeadTooLarge;
  return out;
}

// Every view below points into `text`, the local cleaned copy, so whatever is kept goes into `out`
// as a string of its own.
ShopRequestHead parse_request_head(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  ShopRequestHead out;
  // The edge names the visitor in a line of its own, which it sets whatever the visitor sent, and
  // adds them to the first forwarded-for line; any later forwarded-for line is the visitor's own.
  std::optional<std::string> connecting;
  std::optional<std::string> forwarded;
  std::string_view rest = text;
  bool first = true;
  while (true) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (first) {
      first = false;
      // "GET /a?b=1 HTTP/1.1" gives method "GET", path "/a" and query "b=1". Without a space the
      // whole line becomes the method and the path stays empty.
      const auto space = line.find(' ');
      out.request.method = std::string(line.substr(0, space));
      std::string_view target;
      if (space != std::string_view::npos) {
        target = line.substr(space + 1);
        target = target.substr(0, target.find(' '));
      }
      const auto question = target.find('?');
      out.request.path = std::string(target.substr(0, question));
      if (question != std::string_view::npos) out.request.query = std::string(target.substr(question + 1));
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      const std::string name = ascii_lower(trim_ws(line.substr(0, colon)));
      const std::string_view value = trim_ws(line.substr(colon + 1));
      if (name == "content-type") {
        out.request.content_type = ascii_lower(value);
      } else if (name == "content-length") {
        out.content_length = content_length_of(value);
      } else if (name == "cf-connecting-ip") {
        // The first line holds even when its value is empty; the choice after the loop then falls
        // back to the forwarded-for address.
        if (!connecting) connecting = std::string(value);
      } else if (name == "x-forwarded-for") {
        if (!forwarded) forwarded = last_forwarded_address(value);
      }
    }
    // The last line has no CR LF after it, since the head was cut before the blank line, so the
    // loop ends only after that line was read.
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 2);
  }
  if (connecting && !connecting->empty()) out.forwarded_for = std::move(*connecting);
  else if (forwarded) out.forwarded_for = std::move(*forwarded);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string plain(text);
  for (char& c : plain) {
    if (c == '+') c = ' ';
  }
  // A "%2B" decodes to "+" after the spaces are in place, so only a sent "+" becomes a space.
  return percent_decode_path(plain);
}

std::string query_param(std::string_view query, std::string_view name) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The size test keeps the index within the piece, and the "=" must follow at once: asked for
    // "q", "qq=1&q=a+b" skips the first piece and gives "a b". Names are compared undecoded, and
    // "q=" reads the same as no "q" at all.
    if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=') {
      return percent_decode(piece.substr(name.size() + 1));
    }
    if (amp == std::string_view::npos) return {};
    query = query.substr(amp + 1);
  }
}

std::string_view local_shop_mime(std::string_view path) {
  const auto dot = path.rfind('.');
  // A path without a dot is compared whole, so "js" alone counts as that extension; an unlisted
  // one, such as "JS", falls through to the plain byte type.
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"html", "text/html; charset=utf-8"},
      {"json", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"webp", "image/webp"},
      {"ico", "image/x-icon"},      {"ttf", "font/ttf"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

bool has_control_byte(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, the bytes of UTF-8 letters are negative and would pass for control
    // bytes without this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

// The head, once: false when the stream was already written.
bool write_http_head(ShopStream& stream, std::string_view status, std::string_view content_type,
                     std::string_view extra_headers, std::size_t body_size) {
  if (stream.written_) return false;
  // Set before any byte is added, and never cleared here, so one stream carries one head.
  stream.written_ = true;
  std::string& out = stream.bytes_;
  out.reserve(256 + extra_headers.size());
  out += fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nX-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: strict-origin-when-cross-origin\r\n",
      status, content_type, body_size);
  out += extra_headers;
  out += "Connection: close\r\n\r\n";
  return true;
}

void write_http_bytes(ShopStream& stream, std::string_view status, std::string_view content_type,
                      std::string_view extra_headers, std::string_view body) {
  if (!write_http_head(stream, status, content_type, extra_headers, body.size())) return;
  // For HEAD only the body is dropped; Content-Length still tells the size the body would have.
  if (!stream.head_only_) stream.bytes_ += body;
}

void write_http_shared(ShopStream& stream, std::string_view status, std::string_view content_type,
                       std::string_view extra_headers, std::shared_ptr<const AnswerVersion> body) {
  // The size is taken before `body` is moved into the stream; a null body is announced as 0 bytes.
  const std::size_t size = body ? body->size() : 0;
  if (!write_http_head(stream, status, content_type, extra_headers, size)) return;
  if (!stream.head_only_) stream.version_ = std::move(body);
}

void write_http_response(ShopStream& stream, std::string_view status, const Json& value) {
  write_http_bytes(stream, status, "application/json", "Cache-Control: no-store\r\n", dump_json(value));
}

void write_shop_json(ShopStream& stream, const StoreResult<Json>& outcome) {
  // The error's text goes to the visitor as it stands, and any failed outcome gets the same 400
  // status.
  if (outcome) {
    write_http_response(stream, "200 OK", Json{{"data", *outcome}, {"success", true}});
  } else {
    write_http_response(stream, "400 Bad Request", Json{{"error", outcome.error().text}});
  }
}

}  // namespace pos

#pragma once
// The HTTP/1.1 of the local web shop as its router and interfaces see it: the request read from
// the head a visitor sent, the answer written in the shop's one fixed form, and the small readers
// of paths and queries.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/local_shop/answer_version.hpp"
#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

inline constexpr std::size_t kShopReadSize = 4096;
inline constexpr std::size_t kShopHeadLimit = 16384;
inline constexpr std::size_t kShopBodyLimit = 262144;

// One request of the local shop. No other header is kept.
struct ShopHttpRequest {
  std::string method;        // as sent, case kept
  std::string path;          // the target before its first "?", not decoded
  std::string query;         // the target after its first "?", not decoded
  std::string content_type;  // trimmed, ASCII letters lower-cased; empty when absent
  std::string body;          // at most the announced length, never more than kShopBodyLimit
  std::string client;        // who asked: the tunnel's forwarded address of the visitor, else the peer
};

// What the head of a request gives.
struct ShopRequestHead {
  ShopHttpRequest request;           // without body and client
  std::uint64_t content_length = 0;  // 0 when absent or not an unsigned decimal number
  std::string forwarded_for;         // the visitor's address the tunnel's edge gave; empty when none
};

// Reads the bytes before the blank line: the request line split at single spaces, then the header
// lines ("Content-Type" and "Content-Length" in any case, a later line winning). The visitor's
// address is the edge's "CF-Connecting-IP" (its first line), else the last address of the first
// "X-Forwarded-For" line, where the edge adds it: a visitor can send more lines of either, never
// one before the edge's.
ShopRequestHead parse_request_head(std::string_view head);

// The index of the blank line (CR LF CR LF) that ends a head, or none.
std::optional<std::size_t> find_head_end(std::string_view buffer);

// What the bytes a connection holds so far say of its request's head, asked after each read of
// at most kShopReadSize bytes: read on, the head (its body from `body_from` on), or a refusal. A
// head is looked for in all that arrived before it is refused for its size, so one that ends
// within the read that took the bytes past kShopHeadLimit is taken.
struct HeadReading {
  enum class Kind { More, Head, HeadTooLarge, BodyTooLarge };
  Kind kind = Kind::More;
  ShopRequestHead head;       // Head only
  std::size_t body_from = 0;  // Head only: past the blank line
};
HeadReading read_head_so_far(std::string_view buffer);

// "+" is a space, "%" and two hexadecimal digits that byte, anything else stays; the bytes are
// read as UTF-8 with invalid sequences replaced by U+FFFD. Never fails.
std::string percent_decode(std::string_view text);
// The first "name=" piece of the query, decoded; empty when none.
std::string query_param(std::string_view query, std::string_view name);
// The content type of a shop file by the extension of its path, case-sensitive.
std::string_view local_shop_mime(std::string_view path);
// Whether the text holds a byte below 0x20 or DEL.
bool has_control_byte(std::string_view text);

// An answer's bytes as the connection sends them: `own` (the head, with a small body), then a
// body many connections may be sending at once, never copied whole per connection: `version`, a
// file of the shop's (a page of its folder, a picture) read from its open file, or a version of the
// catalogue, in memory or in its file; a connection sends it a piece at a time.
struct ShopAnswerBytes {
  std::string own;
  std::shared_ptr<const AnswerVersion> version;
  std::size_t body_size() const { return version ? version->size() : 0; }
  bool empty() const { return own.empty() && body_size() == 0; }
  std::size_t size() const { return own.size() + body_size(); }
};

// The answer to one request, written once: head and body, the body left out for HEAD.
class ShopStream {
 public:
  explicit ShopStream(bool head_only) : head_only_(head_only) {}
  bool written() const { return written_; }
  // The bytes to send, as sent; empty when nothing was written.
  ShopAnswerBytes take_answer() { return {std::move(bytes_), std::move(version_)}; }
  // The same in one piece.
  std::string take_bytes() {
    ShopAnswerBytes answer = take_answer();
    if (answer.version) answer.own += answer.version->text();
    return std::move(answer.own);
  }

  // The rest of the answer waits on the cloud's tunnel service, which may take its 30 s: `rest`
  // writes it later, on a thread kept for such calls, so the answer's slot is free meanwhile.
  // Whoever runs the answer takes it after the handler returns and runs it on this stream.
  void wait_on_service(std::function<void(ShopStream&)> rest) { service_rest_ = std::move(rest); }
  std::function<void(ShopStream&)> take_service_wait() { return std::exchange(service_rest_, nullptr); }

 private:
  friend void write_http_bytes(ShopStream&, std::string_view, std::string_view, std::string_view, std::string_view);
  friend bool write_http_head(ShopStream&, std::string_view, std::string_view, std::string_view, std::size_t);
  friend void write_http_shared(ShopStream&, std::string_view, std::string_view, std::string_view,
                                std::shared_ptr<const AnswerVersion>);
  bool head_only_;
  bool written_ = false;
  std::string bytes_;
  std::shared_ptr<const AnswerVersion> version_;
  std::function<void(ShopStream&)> service_rest_;
};

// Status line, Content-Type, Content-Length, the two fixed safety lines, `extra_headers` (whole
// lines, each ending in CR LF) unchanged, "Connection: close" and the blank line; then the body.
// A second answer to the same request is ignored.
void write_http_bytes(ShopStream& stream, std::string_view status, std::string_view content_type,
                      std::string_view extra_headers, std::string_view body);
// The same with a body sent a piece at a time from the one version given, however many connections
// send it: a file of the shop's, or a version of a made answer, from memory or from its file.
void write_http_shared(ShopStream& stream, std::string_view status, std::string_view content_type,
                       std::string_view extra_headers, std::shared_ptr<const AnswerVersion> body);
// `value` as compact JSON (object keys in byte order), "application/json", "Cache-Control: no-store".
void write_http_response(ShopStream& stream, std::string_view status, const Json& value);
// A value as "200 OK" {"data": v, "success": true}; a store refusal as "400 Bad Request" {"error": text}.
void write_shop_json(ShopStream& stream, const StoreResult<Json>& outcome);

}  // namespace pos

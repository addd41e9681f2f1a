// The local shop's small readers and its one answer form: percent-decoding, query parameters,
// content types by extension, the request head, and the bytes of an answer.
#include <gtest/gtest.h>

#include "app/local_shop/shop_http.hpp"

namespace pos::test {
namespace {

// Decoding never fails: a percent sign without two hex digits after it stays as text and reading
// goes on from the next character. So "%%41" keeps its first sign and turns "%41" into "A", and in
// "%+5" the sign stays while the plus still becomes a space, which a number parser that accepts a
// leading sign would get wrong.
TEST(ShopHttpReading, PercentDecoding) {
  struct Case {
    const char* text;
    // The result is UTF-8. The two escaped bytes C3 A9 join into one character, while a lone FF,
    // which is not valid UTF-8, comes out as the replacement character EF BF BD.
    const char* decoded;
  };
  const Case cases[] = {
      {"a+b", "a b"},        {"a%20b", "a b"},      {"%2B", "+"},         {"%zz", "%zz"},
      {"ab%", "ab%"},        {"ab%4", "ab%4"},      {"%%41", "%A"},       {"%C3%A9", "\xC3\xA9"},
      {"%c3%a9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"}, {"%+5", "% 5"},    {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
}

// The query is split at its ampersands before values are decoded, so the escaped one in "q=b%26c"
// ends up inside the value. Names match whole and by case.
TEST(ShopHttpReading, QueryParameters) {
  struct Case {
    const char* query;
    const char* name;
    // An empty value stands for a missing name, a name without "=" and a name with nothing after
    // it alike, so a caller cannot tell them apart. With "q=1&q=2" the first wins.
    const char* value;
  };
  const Case cases[] = {
      {"slug=a&q=b%26c", "q", "b&c"}, {"qq=1", "q", ""},       {"q", "q", ""},         {"q=", "q", ""},
      {"q=1&q=2", "q", "1"},          {"x=1&q=a+b", "q", "a b"}, {"", "q", ""},         {"Q=1", "q", ""},
      {"&&q=3", "q", "3"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query;
}

// Only the text after the last dot counts, and by exact case: "/a.js.map" is not a script, and
// "/js" has no extension. Whatever is not in the list, GIF included, gets the general binary type.
TEST(ShopHttpReading, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/assets/a.js", "text/javascript"}, {"/a.mjs", "text/javascript"}, {"/a.css", "text/css"},
      {"/a.html", "text/html; charset=utf-8"}, {"/m.json", "application/json"}, {"/i.svg", "image/svg+xml"},
      {"/i.png", "image/png"}, {"/i.jpg", "image/jpeg"}, {"/i.jpeg", "image/jpeg"}, {"/i.webp", "image/webp"},
      {"/favicon.ico", "image/x-icon"}, {"/f.ttf", "font/ttf"}, {"/f.woff", "font/woff"}, {"/f.woff2", "font/woff2"},
      {"/i.gif", "application/octet-stream"}, {"/i.GIF", "application/octet-stream"}, {"/a.JS", "application/octet-stream"},
      {"/a.js.map", "application/octet-stream"}, {"/js", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_shop_mime(c.path), c.type) << c.path;
}

TEST(ShopHttpReading, RequestHeads) {
  // The head is passed without the blank line that ends it. Header names match in any case, and
  // the line without a colon is skipped without spoiling those after it.
  const auto head = parse_request_head(
      "POST /functions/v1/x?slug=a&b HTTP/1.1\r\nCONTENT-TYPE:  Application/JSON; Charset=UTF-8 \r\n"
      "no colon here\r\ncontent-length: 12\r\nContent-Length: 7\r\nX-Forwarded-For: 1.2.3.4, 203.0.113.9\r\n"
      "Transfer-Encoding: chunked");
  EXPECT_EQ(head.request.method, "POST");
  EXPECT_EQ(head.request.path, "/functions/v1/x");
  EXPECT_EQ(head.request.query, "slug=a&b");
  // The whole value is trimmed and lowercased, parameters included, so code comparing content
  // types must use lowercase.
  EXPECT_EQ(head.request.content_type, "application/json; charset=utf-8");
  // Of two Content-Length lines the later one counts: 12 is replaced by 7.
  EXPECT_EQ(head.content_length, 7u);
  // The address the tunnel's edge added last, not one the visitor wrote in front of it.
  EXPECT_EQ(head.forwarded_for, "203.0.113.9");

  struct Case {
    const char* head;
    const char* method;
    const char* path;
    // Zero stands for no length given as well as for one that is not a number, is negative or does
    // not fit 64 bits.
    std::uint64_t length;
  };
  const Case cases[] = {
      {"GET  /x HTTP/1.1", "GET", "", 0},  // two spaces: the target is the empty piece
      {"get /x", "get", "/x", 0},
      {"GET", "GET", "", 0},
      {"GET /x\r\nContent-Length: abc", "GET", "/x", 0},
      {"GET /x\r\nContent-Length: -1", "GET", "/x", 0},
      {"GET /x\r\nContent-Length: 99999999999999999999999", "GET", "/x", 0},
      {"GET /x\r\nContent-Length:  42 ", "GET", "/x", 42},
      {"GET /a%2e%2e?", "GET", "/a%2e%2e", 0},
  };
  for (const auto& c : cases) {
    const auto h = parse_request_head(c.head);
    EXPECT_EQ(h.request.method, c.method) << c.head;
    // The path is left percent-encoded, as "/a%2e%2e" shows, and the question mark is cut off even
    // when no query follows.
    EXPECT_EQ(h.request.path, c.path) << c.head;
    EXPECT_EQ(h.content_length, c.length) << c.head;
  }
  // The offset is where the CRLF CRLF begins, here just after the 14 characters of the request
  // line, so cutting there gives a head in the form parse_request_head is given above. Bare line
  // feeds do not end a head.
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\nbody"), 14u);
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\n"), std::nullopt);
}

// The limits count visitors by the address the tunnel's edge gives: its own line, else what it
// added to the first forwarded-for line. Lines a visitor adds after those change nothing.
TEST(ShopHttpReading, TheVisitorIsWhomTheTunnelsEdgeNames) {
  struct Case {
    const char* why;
    const char* lines;
    // Within one forwarded-for line the last address counts, but among several such lines the
    // first does. A connecting line that isn't empty beats both wherever it stands, so the choice
    // can't be settled at the first forwarded-for line.
    const char* client;
  };
  const Case cases[] = {
      {"none", "", ""},
      {"the edge's address after the visitor's list", "X-Forwarded-For: 1.2.3.4, 203.0.113.9\r\n", "203.0.113.9"},
      {"a second forwarded-for line of the visitor's",
       "X-Forwarded-For: 1.2.3.4, 203.0.113.9\r\nX-Forwarded-For: 198.51.100.1\r\n", "203.0.113.9"},
      {"the edge's own line, whatever the forwarded-for lines say",
       "X-Forwarded-For: 198.51.100.1\r\ncf-connecting-ip: 203.0.113.9\r\nX-Forwarded-For: 198.51.100.2\r\n",
       "203.0.113.9"},
      {"a second connecting line of the visitor's",
       "CF-Connecting-IP: 2001:db8::9\r\nCF-Connecting-IP: 198.51.100.1\r\n", "2001:db8::9"},
      {"an empty connecting line", "CF-Connecting-IP: \r\nX-Forwarded-For: 203.0.113.9\r\n", "203.0.113.9"},
  };
  for (const Case& c : cases) {
    // Each row's lines carry their own CRLF, so the Host line can follow directly, also when the
    // row has none.
    const auto head = parse_request_head(std::string("GET / HTTP/1.1\r\n") + c.lines + "Host: shop.test");
    EXPECT_EQ(head.forwarded_for, c.client) << c.why;
  }
}

TEST(ShopHttpWriting, TheOneAnswerForm) {
  ShopStream get(false);
  // Extra headers come as whole lines with their CRLF and are placed just before the Connection
  // line.
  write_http_bytes(get, "302 Found", "text/plain", "Location: https://a.example/x.png\r\n", "");
  write_http_bytes(get, "200 OK", "text/plain", "", "second");  // one answer per request
  EXPECT_EQ(get.take_bytes(),
            "HTTP/1.1 302 Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nX-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: strict-origin-when-cross-origin\r\nLocation: https://a.example/x.png\r\n"
            "Connection: close\r\n\r\n");
  // A stream made with true answers a HEAD request: the headers still give the body's length, 39,
  // but no body follows.
  ShopStream head(true);
  write_shop_json(head, Json{{"z", 1}, {"a", "b"}});
  EXPECT_EQ(head.take_bytes(),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 39\r\nX-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: strict-origin-when-cross-origin\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  ShopStream refused(false);
  // An error in place of a value becomes a JSON object holding its message. Matching from the
  // blank line to the end shows that nothing else is in the body.
  write_shop_json(refused, std::unexpected(store_error("The basket is empty.")));
  EXPECT_TRUE(refused.take_bytes().ends_with("\r\n\r\n{\"error\":\"The basket is empty.\"}"));
}

}  // namespace
}  // namespace pos::test

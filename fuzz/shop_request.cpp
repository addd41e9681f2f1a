// The local shop as a visitor reaches it: the bytes are what arrived on one connection. They are
// read by the listener's own head reading (read_head_so_far, after each read of up to 4096 bytes;
// the body by its announced length) and the request goes to the router on a small shop. What must hold:
// a head over its limit or a body announced over its limit is refused before the router; every
// answer is in the shop's one fixed form (status line, the fixed header lines in order, no
// control byte in any of them, a body of the stated length, none for HEAD); a JSON answer is
// JSON; a file beside the shop's folder, or reached through a link out of it, never comes back;
// an answer of 400 or more leaves the store as it was.
#include <sqlite3.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "app/local_shop/local_shop_state.hpp"
#include "app/local_shop/shop_http.hpp"
#include "app/local_shop/shop_router.hpp"
#include "core/json/json.hpp"
#include "core/util/text.hpp"
#include "fuzz/fuzz_shop.hpp"

namespace {

constexpr std::string_view kShopSecret = "NOT-A-SHOP-FILE-51c9";

// The shop's pages, with a file beside their folder and a link inside that points at it.
struct ShopPages {
  pos::fuzz::OwnFolder folder{"radidev-fuzz-shop-pages"};
  std::filesystem::path pages = folder.path() / "shop";
  ShopPages() {
    std::filesystem::create_directories(pages / "assets");
    std::ofstream(folder.path() / "secret.txt") << kShopSecret;
    std::ofstream(pages / "index.html") << "<html><head><title>Shop</title></head><body></body></html>";
    std::ofstream(pages / "assets" / "app.js") << "console.log(1);";
    std::ofstream(pages / "logo.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    std::filesystem::create_symlink(folder.path() / "secret.txt", pages / "out.txt");
  }
};

ShopPages& shop_pages() {
  static ShopPages p;
  return p;
}

// A second connection to the store file: its data_version moves only when another connection
// (the shop's) commits a write.
struct StoreWatch {
  sqlite3* db = nullptr;
  explicit StoreWatch(const std::filesystem::path& file) {
    fuzz_require(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK);
  }
  ~StoreWatch() { sqlite3_close(db); }
  long long version() const {
    sqlite3_stmt* st = nullptr;
    fuzz_require(sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &st, nullptr) == SQLITE_OK);
    fuzz_require(sqlite3_step(st) == SQLITE_ROW);
    const long long v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
  }
};

// The answer's head and body in the form write_http_bytes gives; the status, or 0 when the form
// is broken.
int checked_answer(std::string_view bytes, bool head_only) {
  const auto head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return 0;
  const std::string_view head = bytes.substr(0, head_end + 2);
  const std::string_view body = bytes.substr(head_end + 4);
  std::vector<std::string_view> lines;
  for (std::size_t from = 0; from < head.size();) {
    const auto end = head.find("\r\n", from);
    lines.push_back(head.substr(from, end - from));
    from = end + 2;
  }
  for (const auto line : lines) {
    if (pos::has_control_byte(line)) return 0;
  }
  if (lines.size() < 6 || !lines[0].starts_with("HTTP/1.1 ") || lines[0].size() < 13 || lines[0][12] != ' ') return 0;
  int status = 0;
  if (std::from_chars(lines[0].data() + 9, lines[0].data() + 12, status).ptr != lines[0].data() + 12) return 0;
  if (status < 200 || status > 599) return 0;
  if (!lines[1].starts_with("Content-Type: ") || !lines[2].starts_with("Content-Length: ")) return 0;
  if (lines[3] != "X-Content-Type-Options: nosniff" || lines[4] != "Referrer-Policy: strict-origin-when-cross-origin" ||
      lines.back() != "Connection: close") {
    return 0;
  }
  const std::string_view length_text = lines[2].substr(16);
  std::size_t length = 0;
  if (std::from_chars(length_text.data(), length_text.data() + length_text.size(), length).ptr !=
      length_text.data() + length_text.size()) {
    return 0;
  }
  if (head_only ? !body.empty() : body.size() != length) return 0;
  if (!head_only && lines[1] == "Content-Type: application/json" && !pos::parse_json(body)) return 0;
  return status;
}

}  // namespace

void fuzz_prepare() {
  pos::fuzz::prepare_fuzz_shop();
  (void)shop_pages();
}

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The listener's own reading: the bytes arrive in reads of up to kShopReadSize, and after each
  // one the head is looked for in all that arrived, or refused for its size.
  std::size_t held = 0;
  pos::HeadReading reading;
  while (held < bytes.size()) {
    held = std::min(bytes.size(), held + pos::kShopReadSize);
    reading = pos::read_head_so_far(bytes.substr(0, held));
    if (reading.kind != pos::HeadReading::Kind::More) break;
  }
  if (reading.kind == pos::HeadReading::Kind::HeadTooLarge) fuzz_require(held > pos::kShopHeadLimit);
  if (reading.kind != pos::HeadReading::Kind::Head) return 0;
  pos::ShopRequestHead head = std::move(reading.head);
  for (const std::string* part : {&head.request.method, &head.request.path, &head.request.query,
                                  &head.request.content_type, &head.forwarded_for}) {
    fuzz_require(part->find("\r\n") == std::string::npos && pos::valid_utf8(*part));
  }
  fuzz_require(head.request.body.empty() && head.request.path.find('?') == std::string::npos);
  fuzz_require(head.content_length <= pos::kShopBodyLimit);

  pos::fuzz::Shop& shop = pos::fuzz::shop();
  static const auto local_shop = std::make_shared<pos::LocalShop>();
  static StoreWatch watch(shop.folder.path() / std::string(pos::kStoreFileName));
  const pos::ShopContext ctx{shop.handle, local_shop, shop_pages().pages};

  pos::ShopHttpRequest request = std::move(head.request);
  // The body by its announced length; a visitor that stops sending is answered with what came.
  request.body = std::string(bytes.substr(reading.body_from, static_cast<std::size_t>(head.content_length)));
  request.client = head.forwarded_for.empty() ? "127.0.0.1" : head.forwarded_for;
  const bool head_only = request.method == "HEAD";
  pos::ShopStream stream(head_only);
  const long long before = watch.version();
  route_shop_request(ctx, std::move(request), stream);
  // An answer that waits on the cloud's tunnel service is written later, by that wait; none here.
  if (stream.take_service_wait()) {
    fuzz_require(!stream.written());
    return 0;
  }
  fuzz_require(stream.written());
  const std::string answer = stream.take_bytes();
  const int status = checked_answer(answer, head_only);
  fuzz_require(status != 0);
  fuzz_require(answer.find(kShopSecret) == std::string::npos);
  if (status >= 400) fuzz_require(watch.version() == before);
  return 0;
}

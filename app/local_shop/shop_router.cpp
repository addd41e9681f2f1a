/*
 * Turns one parsed request into one answer on the stream: `route_shop_request` trims the path,
 * hands the cloud's function paths to the two API handlers, and sends GET and HEAD on to the
 * picture or page code. Page paths end either in the tagged start page or in a file streamed from
 * the shop folder. Nothing is kept here between requests; the shop folder, the opened files and
 * the running app are all reached through `ShopContext`. The order of the route tests matters,
 * since some prefixes cover others.
 */
#include "app/local_shop/shop_router.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/img/picture_paths.hpp"
#include "app/local_shop/local_shop_state.hpp"
#include "app/support/command_context.hpp"
#include "app/support/resource_dir.hpp"
#include "core/images/picture_paths.hpp"
#include "core/util/files.hpp"
#include "core/webshop/shop_pictures.hpp"

namespace pos {
namespace {

// Begins with `kFunctionsPrefix`, so it has to be tested first or these calls would be taken for
// cloud functions.
constexpr std::string_view kApiPrefix = "/functions/v1/retail-storefront-api";
constexpr std::string_view kFunctionsPrefix = "/functions/v1/";
constexpr std::string_view kPagePrefix = "/_vrim/";
// Ends in a line break, as each extra header text here does, so header lines can be joined by
// plain appending.
constexpr std::string_view kSvgPolicy =
    "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; sandbox\r\n";

void refuse_not_here(ShopStream& stream) { write_http_response(stream, "404 Not Found", Json{{"error", "Not here."}}); }

void file_not_found(ShopStream& stream) { write_http_bytes(stream, "404 Not Found", "text/plain", "", "Not found"); }

// A picture or file of SVG may hold script: sandboxed, it never runs on the shop's address.
std::string with_svg_policy(std::string extra, std::string_view content_type) {
  if (content_type == "image/svg+xml") extra += kSvgPolicy;
  return extra;
}

// The business open on this computer, when whoever uses it may open it.
std::optional<std::string> shop_business(const std::shared_ptr<App>& app) {
  if (!app) return std::nullopt;
  auto business = open_business_id(*app);
  if (!business) return std::nullopt;
  return std::move(*business);
}

void serve_start_page(const ShopContext& ctx, ShopStream& stream) {
  std::optional<std::string> page;
  if (auto file = regular_file_inside(ctx.shop_dir / "index.html", ctx.shop_dir)) {
    // Bytes that are not valid UTF-8 would be changed by the lossy conversion; such a page counts
    // as missing and gets the 503.
    if (auto bytes = read_file_bytes(*file); bytes && utf8_lossy(*bytes) == *bytes) page = std::move(*bytes);
  }
  if (!page) {
    write_http_bytes(stream, "503 Service Unavailable", "text/plain; charset=utf-8", "", kShopPagesMissing);
    return;
  }
  const auto app = ctx.handle.app();
  const auto business = shop_business(app);
  // `business` is set only when `app` is not null, which is what allows `*app`. With nothing open
  // the page still goes out, under the name "shop".
  const std::string tenant = business ? local_shop_slug(*app, *business) : "shop";
  const std::string tags = "<meta name=\"x-vrim-local\" content=\"1\" /><meta name=\"x-vrim-proxy\" content=\"ok\" />"
                           "<meta name=\"x-vrim-tenant\" content=\"" +
                           tenant + "\" /><meta name=\"x-vrim-source-app\" content=\"zivavavede\" />";
  constexpr std::string_view kHeadEnd = "</head>";
  std::string tagged;
  tagged.reserve(page->size() + 2 * tags.size());
  std::size_t from = 0;
  // Puts the tags before each "</head>". For "<head></head>x", `at` is 6: six characters are
  // copied, then the tags and "</head>", `from` becomes 13 and the tail "x" follows. A page
  // without "</head>" goes out unchanged.
  for (auto at = page->find(kHeadEnd); at != std::string::npos; at = page->find(kHeadEnd, from)) {
    tagged.append(*page, from, at - from);
    tagged += tags;
    tagged += kHeadEnd;
    from = at + kHeadEnd.size();
  }
  tagged.append(*page, from);
  // The page names the business open now, so a browser must ask again before reusing its copy.
  write_http_bytes(stream, "200 OK", "text/html; charset=utf-8", "Cache-Control: no-cache\r\n", tagged);
}

// "C:..." or "\\server...": a rest that names another drive or a share is no file of the shop.
bool names_other_root(std::string_view rest) {
  const bool drive = rest.size() >= 2 && rest[1] == ':' &&
                     ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  // Joining an absolute path to the shop folder would replace the folder altogether, so such a
  // rest is refused before the join.
  return drive || rest.starts_with('\\') || std::filesystem::path(std::string(rest)).is_absolute();
}

void serve_shop_file(const ShopContext& ctx, std::string_view path, ShopStream& stream) {
  // `path` keeps its leading slash for the "/assets/" test below; `rest` loses all of them, as it
  // must be relative to be joined.
  std::string_view rest = path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty() || names_other_root(rest)) return file_not_found(stream);
  // Links are followed only while they stay inside the shop folder.
  const auto file = regular_file_inside(ctx.shop_dir / std::string(rest), ctx.shop_dir);
  if (!file) return file_not_found(stream);
  auto bytes = ctx.shop->files.open(*file);
  if (!bytes) return file_not_found(stream);
  const std::string_view type = local_shop_mime(path);
  // Browsers may keep anything under "/assets/" for a year (31536000 s) without asking, so changed
  // content there needs a new file name.
  std::string extra = path.starts_with("/assets/") ? "Cache-Control: public, max-age=31536000, immutable\r\n"
                                                   : "Cache-Control: public, max-age=3600\r\n";
  write_http_shared(stream, "200 OK", type, with_svg_policy(std::move(extra), type), std::move(bytes));
}

void serve_shop_page(const ShopContext& ctx, const std::string& path, ShopStream& stream) {
  // Nothing with a control byte reaches the file system.
  if (has_control_byte(path)) return file_not_found(stream);
  // Checked before the file branch, so a path with ".." anywhere gets the start page and is never
  // joined to the folder.
  if (path.find("..") != std::string::npos) return serve_start_page(ctx, stream);
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  // A dot in the last segment means a file: "/assets/a.js" is one, "/v1.2/list" is not and gets
  // the start page. "/index.html" is excepted because it must be tagged.
  if (last.find('.') != std::string_view::npos && path != "/index.html") return serve_shop_file(ctx, path, stream);
  serve_start_page(ctx, stream);
}

void serve_picture(const ShopContext& ctx, std::string_view query, ShopStream& stream) {
  std::string u;
  // The query is split before decoding, so an encoded "&" stays within its value. The first "u="
  // wins.
  for (std::string_view rest = query;;) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    if (piece.starts_with("u=")) {
      u = percent_decode(piece.substr(2));
      break;
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  const auto app = ctx.handle.app();
  if (!app) return write_http_bytes(stream, "404 Not Found", "text/plain", "", "");
  // Sent from its file as the shop's pages are, so a picture being sent to many visitors at once,
  // or many pictures, hold nothing in memory but each connection's piece.
  if (const auto file = resolve_upload_path(app->data_dir, u)) {
    // A file that cannot be opened falls through to the redirect check below.
    if (auto picture = ctx.shop->files.open(*file)) {
      std::array<char, 16> first{};
      const std::size_t got = picture->copy(0, first);
      // The type comes from the content's first bytes, not the name; a file shorter than 16 bytes
      // is judged by the `got` bytes it has.
      const std::string_view type = picture_mime(std::string_view(first.data(), got));
      write_http_shared(stream, "200 OK", type, with_svg_policy("Cache-Control: public, max-age=3600\r\n", type),
                        std::move(picture));
      return;
    }
  }
  // A picture not kept here is sent on to its own address, but only to one the shop's own rows
  // hold: the shop's public address must not forward visitors to any page at all.
  if (is_public_web_address(u) && !has_control_byte(u)) {
    if (const auto business = shop_business(app)) {
      auto r = read_db(*app->store);
      if (auto held = shop_rows_hold_picture(*r, *business, u); held && *held) {
        // `u` goes into the header as it is; a line break in it would start another header, hence
        // the control-byte test above.
        write_http_bytes(stream, "302 Found", "text/plain", "Location: " + u + "\r\n", "");
        return;
      }
    }
  }
  write_http_bytes(stream, "404 Not Found", "text/plain", "", "");
}

}  // namespace

std::filesystem::path shop_dist_dir() {
  const auto resources = resource_dir();
  // Joining to an empty path would give a relative "shop-dist", looked up in the working
  // directory.
  return resources.empty() ? std::filesystem::path() : resources / "shop-dist";
}

std::optional<std::string> order_customer_phone(const Json& order) {
  if (!order.is_object()) return std::nullopt;
  const auto it = order.find("customer_phone");
  // A number here gives none; `get<std::string>` would throw on it.
  if (it == order.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void route_shop_request(const ShopContext& ctx, ShopHttpRequest request, ShopStream& stream) {
  std::string& path = request.path;
  // Changes the request itself, so the handlers see the short path too: "/_vrim/media" becomes
  // "/media".
  if (path.starts_with(kPagePrefix)) path = "/" + path.substr(kPagePrefix.size());
  const std::string& method = request.method;
  if (method == "OPTIONS") return write_http_bytes(stream, "204 No Content", "text/plain", "", "");
  if (path.starts_with(kApiPrefix)) {
    return handle_shop_api(std::string_view(path).substr(kApiPrefix.size()), request, stream, ctx);
  }
  if (path.starts_with(kFunctionsPrefix)) {
    // A view into `request.path`, which ends with this call: work put off until later needs its
    // own copy.
    const std::string_view name = std::string_view(path).substr(kFunctionsPrefix.size());
    if (name.starts_with("retail-send-") || name.starts_with("retail-verify-")) {
      return handle_shop_customer_api(name, request, stream, ctx);
    }
    // Every other function of the cloud has nothing to do here.
    return write_http_response(stream, "200 OK", Json::object());
  }
  if (method == "GET" && path == "/media") return serve_picture(ctx, request.query, stream);
  // Without this line the path would get the start page with a 200.
  if (method == "GET" && path == "/__where") return write_http_response(stream, "404 Not Found", Json::object());
  if (method == "GET" || method == "HEAD") {
    // These would otherwise be answered with the start page's HTML, as any path without a dot is.
    if (path.starts_with("/rest/") || path.starts_with("/auth/")) return refuse_not_here(stream);
    return serve_shop_page(ctx, path, stream);
  }
  refuse_not_here(stream);
}

}  // namespace pos

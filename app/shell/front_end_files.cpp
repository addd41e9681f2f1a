#include "app/shell/front_end_files.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "app/img/picture_cache.hpp"
#include "app/img/picture_paths.hpp"
#include "app/support/resource_dir.hpp"
#include "core/util/files.hpp"

namespace fs = std::filesystem;

namespace pos {

fs::path front_end_dir() {
  if (const char* set = std::getenv("RADIDEV_FRONTEND_DIR"); set && *set) return fs::path(set);
  const fs::path resources = resource_dir();
  return resources.empty() ? fs::path() : resources / "frontend";
}

namespace {

std::string_view front_end_mime(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (name.size() > ext.size() && name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

SchemeResponse front_end_response(int status, std::string body, std::string_view type) {
  return SchemeResponse{status,
                        {{"Content-Type", std::string(type)},
                         {"Cache-Control", "no-cache"},
                         {"X-Content-Type-Options", "nosniff"}},
                        std::move(body)};
}

std::string html_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string not_installed_page(const fs::path& dir) {
  const std::string where = dir.empty() ? std::string("(no folder is set)") : html_text(dir.string());
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>RADIDEV POS</title>"
         "<style>body{font-family:sans-serif;margin:3em;max-width:40em;line-height:1.5;color:#222}"
         "code{background:#eee;padding:0 .2em}</style></head><body>"
         "<h1>The front end is not installed</h1>"
         "<p>RADIDEV POS is running, but it found no front end to show in this window. It looks for "
         "the front end's build (the folder that holds <code>index.html</code>) in <code>" +
         where +
         "</code>.</p><p>Put the build there, or start the program with <code>RADIDEV_FRONTEND_DIR</code> set "
         "to the build's folder, for example <code>RADIDEV_FRONTEND_DIR=/opt/radidev/frontend radidev-pos</code>."
         "</p><p>To drive the program from its standard input and output on this desktop instead, start it "
         "with <code>RADIDEV_HEADLESS=1</code>; without a display it does so by itself.</p></body></html>";
}

}  // namespace

SchemeResponse front_end_answer(const fs::path& dir, std::string_view url) {
  std::string path = percent_decode_path(scheme_path(url));
  const auto first = path.find_first_not_of('/');
  path.erase(0, first == std::string::npos ? path.size() : first);
  if (path.empty()) path = "index.html";
  bool refused = path.find('\\') != std::string::npos || path.find('\0') != std::string::npos;
  for (std::size_t start = 0; !refused;) {
    const auto end = path.find('/', start);
    const std::string_view segment =
        std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    refused = segment.empty() || segment == "." || segment == "..";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (refused) return front_end_response(400, {}, "text/plain; charset=utf-8");

  std::error_code ec;
  const bool installed = !dir.empty() && fs::is_regular_file(dir / "index.html", ec);
  if (!installed) {
    if (path == "index.html") return front_end_response(200, not_installed_page(dir), front_end_mime(path));
    return front_end_response(404, {}, "text/plain; charset=utf-8");
  }
  const auto file = regular_file_inside(dir / path, dir);
  if (!file) return front_end_response(404, {}, "text/plain; charset=utf-8");
  auto bytes = read_file_bytes(*file);
  if (!bytes) return front_end_response(404, {}, "text/plain; charset=utf-8");
  return front_end_response(200, std::move(*bytes), front_end_mime(path));
}

bool window_shell_wanted(const char* headless, const char* display, const char* wayland_display) {
  if (headless && std::string_view(headless) == "1") return false;
  return (display && *display) || (wayland_display && *wayland_display);
}

bool window_shell_wanted() {
  return window_shell_wanted(std::getenv("RADIDEV_HEADLESS"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace pos

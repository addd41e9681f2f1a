/*
 * Answers `img` addresses with bytes from disk, either an uploaded file or the cache file of a web
 * picture. The handler registered with the shell posts a task, which cuts the path out of the
 * address, decodes it and picks the branch by the `local/` prefix. On the web branch a missing
 * cache file makes the task call the fetcher once and then read the file again, so the file on
 * disk is what links fetch and answer.
 */
#include "app/img/picture_cache.hpp"

#include <algorithm>
#include <system_error>

#include "app/app_state.hpp"
#include "app/img/picture_paths.hpp"
#include "app/update/streamed_get.hpp"
#include "core/util/files.hpp"
#include "core/util/text.hpp"

namespace fs = std::filesystem;

namespace pos {

StreamedGet policy_get(const PictureFetchPolicy& policy, const std::string& address) {
  StreamedGet get;
  get.url = address;
  get.timeout = policy.timeout;
  get.max_bytes = policy.max_bytes;
  get.allow_address = policy.allow_address ? policy.allow_address
                                           : std::function<bool(const sockaddr&)>(
                                                 [](const sockaddr& a) { return is_public_ip(a); });
  get.ca_file = policy.ca_file;
  get.resolve = policy.resolve;
  return get;
}

bool cache_remote_image(const PictureFetchPolicy& policy, const fs::path& data_dir, const std::string& address) {
  const fs::path path = image_cache_path(data_dir, address);
  std::error_code ec;
  // The file's presence alone counts, so a picture already cached costs no request and is not
  // refreshed here.
  if (fs::exists(path, ec)) return true;
  if (!is_public_web_address(address)) return false;
  StreamedGet get = policy_get(policy, address);
  get.https_only = true;
  auto answer = streamed_get(get);
  if (!answer || answer->status < 200 || answer->status > 299) return false;
  // An empty body would leave a file that counts as cached from then on, so it is refused like an
  // oversized one.
  if (answer->body.empty() || answer->body.size() > policy.max_bytes) return false;
  fs::create_directories(path.parent_path(), ec);
  fs::path tmp = path;
  tmp += ".tmp";
  if (write_file_atomic(tmp, answer->body)) return false;
  // The rename puts the finished file under its final name in one step, so a reader finds no
  // picture or a whole one. It also sets `ec` afresh, so an error left by `create_directories`
  // does not decide the result.
  fs::rename(tmp, path, ec);
  return !ec;
}

std::string scheme_path(std::string_view url) {
  std::string_view rest = url;
  // The scheme: a letter, then letters, digits, "+", "-" or ".", up to the first ":". Without one
  // the whole address is the path.
  const auto colon = rest.find(':');
  // The tests on `colon` come before `rest.front()`: a colon past the first place proves that the
  // text is not empty.
  const bool has_scheme =
      colon != std::string_view::npos && colon > 0 && ascii_alnum(rest.front()) &&
      !(rest.front() >= '0' && rest.front() <= '9') &&
      std::all_of(rest.begin() + 1, rest.begin() + static_cast<std::ptrdiff_t>(colon),
                  [](char ch) { return ascii_alnum(ch) || ch == '+' || ch == '-' || ch == '.'; });
  if (has_scheme) rest.remove_prefix(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto after_host = rest.find_first_of("/?#");
    rest = after_host == std::string_view::npos ? std::string_view() : rest.substr(after_host);
  }
  // A web address carried in the path keeps its own query only when its "?" is written `%3F`,
  // which is decoded after this cut.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path(rest);
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  return path;
}

SchemeResponse uploads_protocol_answer(const fs::path& data_dir, const SchemeRequest& request,
                                       const PictureFetcher& fetch) {
  const std::string path = scheme_path(request.url);
  // A path of slashes alone gives `npos`, which `std::min` turns into the size, so the result is
  // empty and `substr` does not throw.
  std::string trimmed(path.substr(std::min(path.find_first_not_of('/'), path.size())));
  const std::string decoded = percent_decode_path(trimmed);

  if (decoded.starts_with("local/")) {
    const std::string_view name = std::string_view(decoded).substr(6);
    if (name.empty()) return serve_upload_headers(404, {}, PictureSource::Upload);
    // The name is judged after decoding, so the check sees the same text that
    // `resolve_upload_path` gets.
    if (!is_plain_upload_name(name)) return serve_upload_headers(400, {}, PictureSource::Upload);
    const auto file = resolve_upload_path(data_dir, decoded);
    auto bytes = file ? read_file(*file) : std::nullopt;
    if (!bytes) return serve_upload_headers(404, {}, PictureSource::Upload);
    return serve_upload_headers(200, std::move(*bytes), PictureSource::Upload);
  }

  if (!is_public_web_address(decoded)) return serve_upload_headers(400, {}, PictureSource::Web);
  const fs::path cached = image_cache_path(data_dir, decoded);
  if (auto bytes = read_file(cached)) return serve_upload_headers(200, std::move(*bytes), PictureSource::Web);
  if (fetch && fetch(data_dir, decoded)) {
    if (auto bytes = read_file(cached)) return serve_upload_headers(200, std::move(*bytes), PictureSource::Web);
  }
  return serve_upload_headers(404, {}, PictureSource::Web);
}

void register_img_protocol(AppHandle& handle, PictureFetcher fetch) {
  // The handler keeps only this pointer, so the handle must outlive the registration.
  AppHandle* h = &handle;
  handle.shell().register_scheme(
      "img", [h, fetch = std::move(fetch)](const SchemeRequest& request, SchemeResponder respond) {
        auto app = h->app();
        if (!app) {
          respond(serve_upload_headers(404, {}, PictureSource::Upload));
          return;
        }
        // The task holds its own `app`, request and fetcher, as it may run after this handler has
        // returned.
        h->runtime().post([app, request, respond = std::move(respond), fetch] {
          respond(uploads_protocol_answer(app->data_dir, request, fetch));
        });
      });
}

PictureFetcher default_picture_fetcher() {
  return [](const fs::path& data_dir, const std::string& address) {
    return cache_remote_image(PictureFetchPolicy{}, data_dir, address);
  };
}

}  // namespace pos

#pragma once
// Keeping pictures from the web in the picture cache of the data directory, and the "img" scheme
// that serves the uploads folder and that cache to the front end.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/shell.hpp"
#include "app/update/streamed_get.hpp"

namespace pos {

class AppHandle;

inline constexpr std::size_t kMaxPictureBytes = 15'728'640;

// How pictures are fetched: https only and no redirects always; every address connected to must
// pass `allow_address` (public addresses only, unless a test says otherwise).
struct PictureFetchPolicy {
  std::function<bool(const sockaddr&)> allow_address;  // empty: `is_public_ip`
  std::chrono::milliseconds timeout{20000};
  std::size_t max_bytes = kMaxPictureBytes;
  std::string ca_file;               // extra trust anchor (tests)
  std::vector<std::string> resolve;  // "host:port:address" overrides of name lookup (tests)
};

// The GET of `address` under `policy`: no redirects, its size cap counted while read, its time,
// and every address connected to checked (`is_public_ip` unless the policy has its own rule). The
// caller picks the schemes.
StreamedGet policy_get(const PictureFetchPolicy& policy, const std::string& address);

// Makes sure the picture at `address` is in its cache file: true when the file is there at the
// end (it was, or it was fetched and written whole), false on every failure. Nothing is logged.
bool cache_remote_image(const PictureFetchPolicy& policy, const std::filesystem::path& data_dir,
                        const std::string& address);

// Fetches one missing picture into the cache (`cache_remote_image` with a policy, in the program).
using PictureFetcher = std::function<bool(const std::filesystem::path& data_dir, const std::string& address)>;

// The path of a scheme address, "/" when it has none: "img://localhost/local/a.png" -> "/local/a.png".
std::string scheme_path(std::string_view url);

// The answer to one "img" request: a file of the uploads folder ("local/{name}"), or a cached
// picture of a public web address, fetched once when missing.
SchemeResponse uploads_protocol_answer(const std::filesystem::path& data_dir, const SchemeRequest& request,
                                       const PictureFetcher& fetch);

// Registers the "img" scheme with the shell; each request is answered from a task of the runtime
// with the data directory of the registered App (404 before one is registered).
void register_img_protocol(AppHandle& handle, PictureFetcher fetch);
// The program's fetcher: `cache_remote_image` with the default policy.
PictureFetcher default_picture_fetcher();

}  // namespace pos

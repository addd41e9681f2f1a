/*
 * Finds, downloads, verifies and keeps new releases. `release_check` drives one round:
 * `check_and_download` reads the feed, compares versions, streams the package, verifies its
 * signature and stores it as the waiting update, while `publish` reports each stage to the shell.
 * `take_waiting` and `install_update` later move the package to disk. Three mutexes split the
 * work: `gate_` admits one round at a time, `status_mutex_` guards the status and `waiting_mutex_`
 * the waiting package.
 */
#include "app/update/updater.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/bridge/shell_states.hpp"
#include "app/events.hpp"
#include "app/update/minisign.hpp"
#include "app/update/streamed_get.hpp"
#include "cloud/client/cloud_error.hpp"
#include "config/app_context.hpp"
#include "core/util/clock.hpp"
#include "core/util/files.hpp"
#include "core/util/ids.hpp"
#include "core/util/log.hpp"

#ifndef RADIDEV_DEFAULT_RELEASES_URL
// With no default and no environment value the base is empty, and `check_and_download` then
// refuses to run.
#define RADIDEV_DEFAULT_RELEASES_URL ""
#endif

namespace pos {
namespace {

constexpr std::string_view kUpdateLog = "radidev_pos::update";

// A download that broke off in the words of every other failed request; a package over the size
// allowed in the updater's own.
std::string download_failure_sentence(const StreamedError& e) {
  using enum StreamedError::Kind;
  if (e.kind == TooLarge) return e.message;
  const auto kind = e.kind == Refused   ? HttpError::Kind::Refused
                    : e.kind == Timeout ? HttpError::Kind::Timeout
                                        : HttpError::Kind::Transport;
  return cloud_error_message(cloud_error_from_http(HttpError{kind, e.message}, false));
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A missing key, a value of another type and a document that is not an object all give `nullopt`,
// so callers cannot tell them apart.
std::optional<std::string> text_member(const Json& doc, const char* key) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A file name for the kept package from the last segment of its address, or a fixed one.
std::string package_file_name(const std::string& url, const std::string& version) {
  std::string_view path(url);
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  std::string name(path.substr(path.rfind('/') + 1));
  // The name comes from the feed and is joined to `keep_dir`, so it may hold no separators and no
  // leading dot; this rules out ".." and hidden files.
  const bool safe = !name.empty() && name[0] != '.' && name.size() <= 128 &&
                    name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
                        std::string::npos;
  if (safe) return name;
  std::string v;
  // Characters that could upset a path become underscores: version "3.1.0+b2" gives
  // "radidev-pos-3.1.0_b2.package".
  for (char ch : version) v += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-') ? ch : '_';
  return "radidev-pos-" + v + ".package";
}

struct FeedRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

std::expected<FeedRelease, std::string> read_feed(const Json& doc, const std::string& platform) {
  if (!doc.is_object()) return std::unexpected(std::string("invalid type: expected a release object"));
  FeedRelease r;
  auto version = text_member(doc, "version");
  if (!version) return std::unexpected(std::string(doc.contains("version") ? "invalid type for `version`, expected a string" : "missing field `version`"));
  std::string v = *version;
  // One leading "v" is dropped, so "v3.1.0" is stored as "3.1.0".
  if (v.starts_with('v')) v.erase(0, 1);
  // `check_and_download` dereferences `parse_semver` of this version without a test, so a version
  // that does not parse must never leave here.
  if (!parse_semver(v)) return std::unexpected("invalid version `" + *version + "`");
  r.version = v;
  r.notes = text_member(doc, "notes");
  r.pub_date = text_member(doc, "pub_date");
  // A `platforms` value that is not null decides alone: if it lacks this platform the feed is
  // refused, with no fallback to a top-level `url`.
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
    auto entry = platforms->is_object() ? platforms->find(platform) : platforms->end();
    if (!platforms->is_object() || entry == platforms->end()) {
      return std::unexpected("the platform `" + platform + "` was not found in the response `platforms` object");
    }
    auto url = text_member(*entry, "url");
    auto sig = text_member(*entry, "signature");
    if (!url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
    if (!sig) return std::unexpected(std::string("the `signature` field was not set on the updater response"));
    r.url = *url;
    r.signature = *sig;
  } else {
    auto url = text_member(doc, "url");
    auto sig = text_member(doc, "signature");
    if (!url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
    if (!sig) return std::unexpected(std::string("the `signature` field was not set on the updater response"));
    r.url = *url;
    r.signature = *sig;
  }
  return r;
}

// Used both after the download and again before the package is written to disk, so both steps
// apply the same rule.
std::expected<void, std::string> verify_package(const UpdaterSettings& settings, const std::string& signature,
                                                const std::string& package) {
  auto key = parse_minisign_public_key(settings.public_key);
  if (!key) return std::unexpected(key.error());
  auto ok = verify_minisign(*key, signature, package);
  if (!ok) return std::unexpected("The update was refused: " + ok.error() + ".");
  return {};
}

}  // namespace

std::string releases_base_from_env() {
  const char* env = std::getenv("RADIDEV_RELEASES_URL");
  // A variable that is set but empty counts as not set.
  std::string base = env && *env ? std::string(env) : std::string(RADIDEV_DEFAULT_RELEASES_URL);
  return without_trailing_slashes(std::move(base));
}

UpdaterSettings default_updater_settings(const std::filesystem::path& data_dir, const Json& plugin_settings) {
  UpdaterSettings s;
  s.releases_base = releases_base_from_env();
  // The `contains` test has to come first, since reading a missing key from a const JSON object is
  // undefined.
  if (plugin_settings.is_object() && plugin_settings.contains("updater")) {
    if (auto key = text_member(plugin_settings["updater"], "pubkey")) s.public_key = *key;
  }
  s.keep_dir = data_dir / "updates";
  return s;
}

std::string releases_endpoint(const UpdaterSettings& settings) {
  return without_trailing_slashes(settings.releases_base) + "/v2/" + settings.platform_key + "/latest.json";
}

// A missing or unreadable version on either side gives false, so a bad minimum never makes an
// update required. "3.0.2" is below "3.1.0" but not below "3.0.2".
bool version_is_below(std::string_view a, const std::optional<std::string>& b) {
  if (!b) return false;
  auto va = parse_semver(a);
  auto vb = parse_semver(*b);
  return va && vb && compare_semver(*va, *vb) < 0;
}

Updater::Updater(UpdaterSettings settings, std::shared_ptr<HttpClient> http)
    : settings_(std::move(settings)), http_(std::move(http)) {
  status_.current = settings_.current_version;
}

UpdateStatus Updater::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

std::optional<std::string> Updater::waiting_version() const {
  std::lock_guard lock(waiting_mutex_);
  if (!waiting_) return std::nullopt;
  return waiting_->version;
}

std::optional<WaitingUpdate> Updater::take_waiting() {
  std::lock_guard lock(waiting_mutex_);
  auto out = std::move(waiting_);
  // Moving out of an optional leaves it holding an emptied value, so without the reset
  // `waiting_version` would still report an update.
  waiting_.reset();
  return out;
}

// Applies `change` under the lock, then sends a copy after the lock is released. A receiver that
// calls `status()` from the event therefore does not block on the same mutex.
template <class Change>
void Updater::publish(Shell& shell, Change&& change) {
  UpdateStatus copy;
  {
    std::lock_guard lock(status_mutex_);
    change(status_);
    copy = status_;
  }
  (void)emit_update_status(shell, copy);
  if (copy.state == "ready" && copy.version) (void)emit_update_ready(shell, *copy.version);
}

// Success means either up to date or a package waiting. Failures are only returned;
// `release_check` turns them into the error status.
std::expected<void, std::string> Updater::check_and_download(Shell& shell) {
  const std::string endpoint = releases_endpoint(settings_);
  if (settings_.releases_base.empty() || !url_allowed(endpoint)) {
    return std::unexpected("the release feed address is not valid: " + endpoint);
  }
  if (!http_) return std::unexpected(std::string("the HTTP client could not be made"));
  HttpRequest req;
  req.url = endpoint;
  req.headers = {{"Accept", "application/json"}};
  req.timeout = std::chrono::seconds(30);
  auto answer = http_->send(req);
  // The HTTP client's own text goes to the log only: the status carries the system's sentence.
  if (!answer) return std::unexpected(cloud_error_message(cloud_error_from_http(answer.error(), false)));
  // The feed answers 204 when it has no release to offer, so there is no body to parse.
  if (answer->status == 204) {
    publish(shell, [](UpdateStatus& s) {
      s.state = "up_to_date";
      s.version.reset();
      s.progress.reset();
      s.checked_at = now_text();
    });
    return {};
  }
  if (answer->status < 200 || answer->status > 299) {
    log_warn(kUpdateLog, "update endpoint did not respond with a successful status code");
    return std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));
  }
  auto doc = parse_json(answer->body);
  if (!doc) return std::unexpected("failed to deserialize update response: " + doc.error().message);
  auto release = read_feed(*doc, settings_.platform_key);
  if (!release) return std::unexpected("failed to deserialize update response: " + release.error());
  const auto current = parse_semver(settings_.current_version);
  // Only a strictly newer release goes on; an equal or older one counts as up to date, and so does
  // a current version that cannot be parsed.
  if (!current || compare_semver(*parse_semver(release->version), *current) <= 0) {
    publish(shell, [](UpdateStatus& s) {
      s.state = "up_to_date";
      s.version.reset();
      s.progress.reset();
      s.checked_at = now_text();
    });
    return {};
  }

  const auto minimum = text_member(*doc, "minimum_version");
  const bool required = version_is_below(settings_.current_version, minimum);
  log_info(kUpdateLog, "downloading an update version={} required={}", release->version, required);
  publish(shell, [&](UpdateStatus& s) {
    s.state = "downloading";
    s.version = release->version;
    s.notes = release->notes;
    s.progress = 0.0;
    s.required = required;
    s.minimum_version = minimum;
    s.checked_at = now_text();
  });

  // The progress last published, held outside the callback so that it lasts from chunk to chunk.
  double reported = 0.0;
  StreamedGet get;
  get.url = release->url;
  get.headers = {{"Accept", "application/octet-stream"}};
  get.timeout = std::chrono::minutes(30);
  get.max_bytes = settings_.max_package_bytes;
  get.on_chunk = [&](std::uint64_t received, std::uint64_t length) {
    // Without an announced length no share can be worked out, so progress stays at 0 until the
    // package is ready.
    if (length == 0) return;
    const double p = std::min(static_cast<double>(received) / static_cast<double>(length), 1.0);
    // Limits events to steps of at least a tenth: after 0.12 is published, 0.20 is passed over and
    // 0.23 goes out. The end is reported whatever the step.
    if (p >= 1.0 || p >= reported + 0.1) {
      reported = p;
      publish(shell, [p](UpdateStatus& s) { s.progress = p; });
    }
  };
  auto package = streamed_get(get);
  if (!package) return std::unexpected(download_failure_sentence(package.error()));
  // Redirects are not followed, so a package address that answers with a 3xx fails here.
  if (package->status < 200 || package->status > 299) {
    return std::unexpected(fmt::format("Download request failed with status: {} {}", package->status,
                                       package->reason));
  }
  // Must stay ahead of the store below: `waiting_` holds only packages whose signature matched.
  if (auto ok = verify_package(settings_, release->signature, package->body); !ok) return ok;

  {
    std::lock_guard lock(waiting_mutex_);
    // Stored before "ready" is published, so a listener that asks for the waiting version on that
    // event finds it.
    waiting_ = WaitingUpdate{release->version, release->notes, release->pub_date, release->url,
                             release->signature, *doc, std::move(package->body)};
  }
  log_info(kUpdateLog, "update ready version={}", release->version);
  publish(shell, [](UpdateStatus& s) {
    s.state = "ready";
    s.progress = 1.0;
  });
  return {};
}

void Updater::release_check(Shell& shell) {
  // A second caller does not queue behind a running check, it returns at once. The lock is held
  // for the whole round, download included.
  std::unique_lock gate(gate_, std::try_to_lock);
  if (!gate.owns_lock()) return;
  // Tested with the gate held, so no other round can store a package in between. While an update
  // waits, no further check is made.
  if (waiting_version()) return;
  publish(shell, [](UpdateStatus& s) {
    s.state = "checking";
    s.error.reset();
  });
  auto outcome = check_and_download(shell);
  if (!outcome) {
    log_warn(kUpdateLog, "update check: {}", outcome.error());
    // Version and notes are left as they were, so a failed download still shows which release it
    // was for.
    publish(shell, [&](UpdateStatus& s) {
      s.state = "error";
      s.progress.reset();
      s.error = outcome.error();
      s.checked_at = now_text();
    });
  }
}

// Waits 20 seconds before the first check, then 3600 seconds after the end of each one. A false
// from `wait_for` ends the loop; a stop asked for during a check takes effect once that check
// returns.
void run_update_check(Shell& shell, Updater& updater, std::stop_token stop) {
  if (!clock().wait_for(stop, std::chrono::seconds(20))) return;
  for (;;) {
    updater.release_check(shell);
    if (!clock().wait_for(stop, std::chrono::seconds(3600))) return;
  }
}

std::expected<std::filesystem::path, std::string> install_update(const UpdaterSettings& settings,
                                                                 const WaitingUpdate& update) {
  if (auto ok = verify_package(settings, update.signature, update.package); !ok) {
    return std::unexpected(ok.error());
  }
  std::error_code ec;
  // The error code is not read here; if the folder could not be made, the write below fails and
  // reports it.
  std::filesystem::create_directories(settings.keep_dir, ec);
  const auto path = settings.keep_dir / package_file_name(update.url, update.version);
  if (auto err = write_file_atomic(path, update.package)) {
    return std::unexpected("The update could not be kept: " + os_error_text(err));
  }
  log_info(kUpdateLog, "update kept for installing file={}", path.string());
  return path;
}

void manage_updater(const Shell& shell, std::shared_ptr<Updater> updater) {
  ShellStates<Updater>::manage(shell, std::move(updater));
}

std::shared_ptr<Updater> managed_updater(const Shell& shell) { return ShellStates<Updater>::get(shell); }

}  // namespace pos

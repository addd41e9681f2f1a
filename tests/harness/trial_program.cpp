// The program as the crash trials run it: the shipped program, with its session kept in a file of
// the data directory (a killed run must find it again; the trials' machines have no Secret
// Service). Built a second time with RADIDEV_TRIAL_UNGUARDED, its push loses its guard against
// doubles: new rows go out as plain inserts without the till's own id, so the cloud numbers each
// one and a row sent again after a lost answer lands twice. The trials must see those doubles.
// Built with RADIDEV_TRIAL_ENDS_ON_BACKUP, it ends by itself with LeakSanitizer's exit code when
// asked for a backup, as a run a sanitizer stops would: the trials must not take that for a kill.
#include <cstdlib>
#include <memory>
#include <string>

#include "app/start.hpp"
#include "cloud/http/http_client.hpp"
#include "tests/harness/file_credential_store.hpp"

namespace {

std::shared_ptr<pos::CredentialStore> file_credentials(const std::filesystem::path& data_dir) {
  return std::make_shared<pos::test::FileCredentialStore>(pos::test::trial_credentials_file(data_dir));
}

#ifdef RADIDEV_TRIAL_UNGUARDED
// Rewrites each upsert of a new row ("on_conflict=id", "resolution=merge-duplicates") into a plain
// insert of the row without its id.
class UnguardedPush final : public pos::HttpClient {
 public:
  explicit UnguardedPush(std::shared_ptr<pos::HttpClient> real) : real_(std::move(real)) {}
  std::expected<pos::HttpResponse, pos::HttpError> send(const pos::HttpRequest& request) override {
    const auto at = request.url.find("on_conflict=id");
    if (request.method != "POST" || at == std::string::npos) return real_->send(request);
    pos::HttpRequest plain = request;
    plain.url.erase(at > 0 && (plain.url[at - 1] == '?' || plain.url[at - 1] == '&') ? at - 1 : at,
                    std::string("on_conflict=id").size() + (at > 0 ? 1 : 0));
    for (auto& [name, value] : plain.headers) {
      if (name == "Prefer") value = "return=minimal";
    }
    auto body = nlohmann::json::parse(plain.body, nullptr, false);
    if (body.is_object()) {
      body.erase("id");
      plain.body = body.dump();
    }
    return real_->send(plain);
  }

 private:
  std::shared_ptr<pos::HttpClient> real_;
};

std::shared_ptr<pos::HttpClient> unguarded_http() {
  return std::make_shared<UnguardedPush>(pos::make_http_client("RADIDEV-POS/trial"));
}
#endif

#ifdef RADIDEV_TRIAL_ENDS_ON_BACKUP
pos::CommandResult end_as_a_sanitizer_would(pos::AppHandle&, const std::shared_ptr<pos::App>&, const pos::CommandArgs&) {
  std::_Exit(23);
}

pos::CommandFn ends_on_backup(std::string_view name) {
  return name == "backup_now" ? &end_as_a_sanitizer_would : nullptr;
}
#endif

}  // namespace

int main() {
  pos::ProgramHooks hooks;
  hooks.credentials = &file_credentials;
#ifdef RADIDEV_TRIAL_UNGUARDED
  hooks.make_http = &unguarded_http;
#endif
#ifdef RADIDEV_TRIAL_ENDS_ON_BACKUP
  hooks.commands = &ends_on_backup;
#endif
  return pos::app_run(hooks);
}

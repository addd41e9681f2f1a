#pragma once
// The cloud's side of remote signing on a FakeCloud: the private-files function ("put-url",
// "upload-url" with a new key of the business's folder each time,
// "download-url" with a signed loopback address, "complete", "delete", "copy" within a folder
// (its source's "." and ".." steps folded, as storage does; 404 when the source is missing), "delete-folder" of every file under a prefix), the agreement e-mail
// function, and the public signing page that writes signature rows and stores their pictures.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_cloud.hpp"

namespace pos::test {

struct SigningCalls {
  std::mutex mutex;
  std::vector<Json> emails;           // bodies the e-mail function received
  std::vector<std::string> deleted;   // "delete" paths, in arrival order
  std::vector<std::string> downloads; // "download-url" paths
  // The e-mail function's next answers: status and raw body (none: {"success":true}).
  std::optional<std::pair<int, std::string>> email_answer;
  bool refuse_deletes = false;        // "delete" answers 500 and keeps the file
  std::vector<Json> copies;           // "copy" bodies, in arrival order
  std::vector<std::string> folder_deletes;  // "delete-folder" prefixes
  bool refuse_folder_deletes = false; // "delete-folder" answers 500 and keeps the files

  std::vector<Json> copies_copy() {
    std::lock_guard lock(mutex);
    return copies;
  }
  std::vector<std::string> folder_deletes_copy() {
    std::lock_guard lock(mutex);
    return folder_deletes;
  }

  std::vector<Json> emails_copy() {
    std::lock_guard lock(mutex);
    return emails;
  }
  std::vector<std::string> deleted_copy() {
    std::lock_guard lock(mutex);
    return deleted;
  }
};

// Makes the two signing tables and scripts the two functions. Files live as objects under
// "agreement-signings/<path>".
std::shared_ptr<SigningCalls> serve_agreement_signing(FakeCloud& cloud);

// The object key of a path in the signing folder.
std::string signing_object_key(const std::string& path);

// The link row with that id as the cloud keeps it; null when there is none.
Json agreement_link_row(const FakeCloud& cloud, const std::string& id);

// What the public signing page writes for one signer.
struct PageSignature {
  std::string link_id;
  long long party_index = 0;
  std::string party_name;
  std::string signed_at;  // RFC 3339
  std::optional<std::string> signature;  // picture bytes, stored under the business folder
  std::optional<std::string> id_front;
  std::optional<std::string> id_back;
  std::string ip = "203.0.113.7";
};

// Signs as the page would: stores the pictures under "<business>/<link>/<party>-<kind>.png" and
// adds the row with `ip`, `user_agent`, `device` and `geo`. The row's id.
std::string sign_on_page(FakeCloud& cloud, const std::string& business_id, const PageSignature& s);

}  // namespace pos::test

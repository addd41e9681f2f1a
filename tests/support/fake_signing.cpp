/*
 * Stands in for the private-files and agreement-email functions, and for the page where a party
 * signs. File actions turn a folder and path into one object key, then hand out addresses or
 * change the cloud's stored objects. What was asked is noted in a shared SigningCalls, whose
 * switches also let a test make deletes or emails fail. Signing on the page skips the functions
 * and writes the pictures and the signature row straight to the cloud.
 */
#include "tests/support/fake_signing.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "cloud/rest/rest_query.hpp"

namespace pos::test {
namespace {

std::string signing_text(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A storage key with its "." and ".." steps folded away, as storage reads it.
std::string signing_folded_path(const std::string& path) {
  // "a/./b/../c.png" becomes "a/c.png". This works on the text alone and looks at no real file.
  return std::filesystem::path(path).lexically_normal().generic_string();
}

// A counter for the whole process, not a random value: ids do not repeat across clouds within one
// run, and a test should not expect a particular number.
std::string signing_random_id() {
  static std::mutex m;
  static unsigned long long n = 0;
  std::lock_guard lock(m);
  return "sig-" + std::to_string(++n);
}

}  // namespace

std::string signing_object_key(const std::string& path) {
  std::string p = path;
  while (!p.empty() && p.front() == '/') p.erase(0, 1);
  return "agreement-signings/" + p;
}

// Answers a null Json when no link has the id, so check for that before reading fields.
Json agreement_link_row(const FakeCloud& cloud, const std::string& id) {
  for (const auto& r : cloud.rows("cloud_agreement_links")) {
    if (r.value("id", std::string()) == id) return r;
  }
  return Json();
}

std::shared_ptr<SigningCalls> serve_agreement_signing(FakeCloud& cloud) {
  // Shared with both handlers, so the record lives on even if the test lets go of its pointer.
  auto calls = std::make_shared<SigningCalls>();
  cloud.put_rows("cloud_agreement_links", {});
  cloud.put_rows("cloud_agreement_signatures", {});
  // Settings rows that a test put in beforehand are left alone.
  if (cloud.rows("cloud_settings").empty()) cloud.put_rows("cloud_settings", {});
  FakeCloud* c = &cloud;
  cloud.on_function("retail-private-files", [c, calls](const FakeRequest& r) {
    const Json b = r.json();
    const std::string action = signing_text(b, "action");
    // Storage keys have no leading "/", however the path was written.
    std::string path = signing_text(b, "path");
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    const std::string key = signing_text(b, "folder") + "/" + path;
    if (action == "put-url") {
      // The address carries the encoded key, while "key" answers it plain, as the object is named
      // in storage.
      return FakeReply{200, Json{{"uploadUrl", c->upload_url(percent_encode_path(key))},
                                 {"headers", {{"Content-Type", signing_text(b, "contentType")}}},
                                 {"key", key}}};
    }
    // A product's file: a new key of the business's folder for every address asked for.
    if (action == "upload-url") {
      // The fresh id keeps two uploads of the same file name from landing on one key.
      const std::string given = signing_text(b, "folder") + "/" + signing_text(b, "businessId") + "/" +
                                signing_random_id() + "-" + signing_text(b, "fileName");
      return FakeReply{200, Json{{"uploadUrl", c->upload_url(percent_encode_path(given))}, {"key", given}}};
    }
    if (action == "complete") return FakeReply{200, Json{{"success", true}}};
    if (action == "download-url") {
      std::lock_guard lock(calls->mutex);
      calls->downloads.push_back(signing_text(b, "path"));
      return FakeReply{200, Json{{"url", c->download_url(percent_encode_path(key))}}};
    }
    if (action == "delete") {
      std::lock_guard lock(calls->mutex);
      // Noted before the refusal, so a test can see attempts that failed. The path is kept as it
      // was sent, leading slashes included.
      calls->deleted.push_back(signing_text(b, "path"));
      if (calls->refuse_deletes) return FakeReply{403, Json{{"error", "storage is down"}}};
      c->remove_object(key);
      return FakeReply{200, Json{{"success", true}}};
    }
    if (action == "copy") {
      {
        std::lock_guard lock(calls->mutex);
        calls->copies.push_back(b);
      }
      const std::string folder = signing_text(b, "folder");
      // Storage folds "." and ".." steps as it finds the source, as the hosted service does.
      auto from = c->object(folder + "/" + signing_folded_path(signing_text(b, "from")));
      if (!from) return FakeReply{404, Json{{"error", "Object not found"}}};
      c->put_object(folder + "/" + signing_text(b, "to"), *from);
      return FakeReply{200, Json{{"success", true}}};
    }
    if (action == "delete-folder") {
      std::lock_guard lock(calls->mutex);
      const std::string prefix = signing_text(b, "prefix");
      calls->folder_deletes.push_back(prefix);
      if (calls->refuse_folder_deletes) return FakeReply{500, Json{{"error", "storage is down"}}};
      // The closing slash keeps the match to whole steps: "b1/l1" takes "b1/l1/0.png" but not
      // "b1/l10/0.png".
      const std::string under = signing_text(b, "folder") + "/" + prefix + "/";
      for (const auto& key : c->object_keys()) {
        if (key.starts_with(under)) c->remove_object(key);
      }
      return FakeReply{200, Json{{"success", true}}};
    }
    return FakeReply{400, Json{{"error", "unknown action"}}};
  });
  cloud.on_function("retail-send-agreement", [calls](const FakeRequest& r) {
    std::lock_guard lock(calls->mutex);
    calls->emails.push_back(r.json());
    // A scripted answer sets the status and the raw body text; the email is recorded either way.
    if (calls->email_answer) {
      FakeReply reply{calls->email_answer->first, Json(nullptr)};
      reply.raw = calls->email_answer->second;
      return reply;
    }
    return FakeReply{200, Json{{"success", true}}};
  });
  return calls;
}

std::string sign_on_page(FakeCloud& cloud, const std::string& business_id, const PageSignature& s) {
  // For business "b1", link "l1" and party 0, the signature is kept at "b1/l1/0-signature.png".
  const std::string stem = business_id + "/" + s.link_id + "/" + std::to_string(s.party_index);
  Json row{{"id", signing_random_id()},
           {"link_id", s.link_id},
           {"party_index", s.party_index},
           {"party_name", s.party_name},
           {"signed_at", s.signed_at},
           {"ip", s.ip},
           {"user_agent", "Mozilla/5.0 (Linux; Android 14)"},
           {"device", {{"platform", "Android"}, {"browser", "Chrome"}}},
           {"geo", {{"city", "Male"}, {"country", "Maldives"}}},
           {"signature_path", nullptr},
           {"id_front_path", nullptr},
           {"id_back_path", nullptr}};
  auto keep = [&](const std::optional<std::string>& bytes, const char* kind, const char* column) {
    // A picture that was not given stores nothing and leaves its column null.
    if (!bytes) return;
    const std::string path = stem + "-" + kind + ".png";
    cloud.put_object(signing_object_key(path), StoredObject{*bytes, "image/png", {}});
    row[column] = path;
  };
  keep(s.signature, "signature", "signature_path");
  keep(s.id_front, "id-front", "id_front_path");
  keep(s.id_back, "id-back", "id_back_path");
  // The row goes in last, when the objects its paths name are already stored.
  cloud.edit_rows("cloud_agreement_signatures", [&](std::vector<Json>& rows) { rows.push_back(row); });
  return row["id"].get<std::string>();
}

}  // namespace pos::test

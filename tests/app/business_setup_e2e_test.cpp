// Business setup from end to end: the program's own setup hook and headless shell on a prepared
// business. A first run without the cloud keeps the details, taxes, settings, cash on delivery
// and a change of owner in the store and the outbox; a second run with the cloud sets the logo
// (the one change that goes to the cloud first) and pushes the rest.
#include <Magick++.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "app/img/picked_files.hpp"
#include "core/store/outbox.hpp"
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

// A business with its owner, set up in the fake cloud and then copied to the local store. The runs
// of a test share its data directory and credentials, so the second run finds what the first one
// queued.
class SetupShop : public CloudShop {
 public:
  explicit SetupShop(FakeCloud& cloud) : CloudShop(cloud, "owner@coral.test") {
    add("businesses", {{"id", "b1"}, {"name", "Coral"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"},
                       {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    // These tables start out present but empty, so the rows found in them later come from the
    // commands under test.
    cloud_.put_rows("cloud_settings", {});
    cloud_.put_rows("cloud_taxes", {});
    cloud_.put_rows("cloud_mobile_wallets", {});
    // This has to come last: it copies to the local store what the lines above have put in the
    // cloud.
    copy_to_store("b1");
  }
};

struct OutboxSeen {
  std::string table, label, group;
};

// Every stored row of the tables the setup commands write, and the whole outbox.
std::string setup_fingerprint(HeadlessRun& run) {
  // The result is plain text, so two calls compare equal only if the rows and the outbox read the
  // same. The function takes the store lock itself; a caller must not be holding it.
  auto g = lock_db(*run.app().store);
  std::string out;
  for (const char* table : {"businesses", "cloud_taxes", "cloud_settings", "cloud_bank_accounts", "cloud_mobile_wallets",
                            "business_members"}) {
    const auto docs = select_rows(*g, table, "", {}, "id", 1000000, 0);
    for (const Json& doc : docs.value()) out += doc.dump() + "\n";
  }
  // In SQL, joining text to NULL gives NULL, so an entry without data would vanish whole.
  // `coalesce` puts a dash there and keeps its table and row id in the text.
  const auto entries =
      g->query_texts("SELECT table_name || ' ' || row_id || ' ' || coalesce(data, '-') FROM outbox ORDER BY id");
  for (const auto& e : entries.value_or(std::vector<std::string>{"unreadable"})) out += e + "\n";
  return out;
}

std::string picture_bytes(const std::string& format, std::size_t width, std::size_t height) {
  Magick::InitializeMagick(nullptr);
  Magick::Image image(Magick::Geometry(width, height), Magick::Color("#cc3366"));
  image.magick(format);
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

std::vector<OutboxSeen> pending_entries(HeadlessRun& run) {
  auto g = lock_db(*run.app().store);
  // The column list comes from the same place as the reader `read_outbox_row`, so the order of the
  // columns matches what it expects.
  auto st = g->prepare(std::string("SELECT ") + std::string(kOutboxColumns) +
                       " FROM outbox WHERE status = 'pending' ORDER BY id");
  std::vector<OutboxSeen> out;
  // Stops after the last row, and equally if preparing or stepping fails. A failed read therefore
  // shows up as a list that is too short. Entries come in id order, which the label checks rely
  // on.
  while (st && st->step().value_or(false)) {
    const OutboxRow row = read_outbox_row(*st).value();
    out.push_back({row.table_name, row.label.value_or("-"), row.group_id});
  }
  return out;
}

TEST(BusinessSetupEndToEnd, LocalChangesQueueThenPushAndTheLogoGoesUpFirst) {
  RunEnvironment env;
  FakeCloud cloud;
  SetupShop shop(cloud);
  {
    // Nothing answers at the closed port, so this run works without the cloud throughout. The
    // enclosing block ends the run before a second one opens the same data directory.
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    EXPECT_EQ(run.value("save_business_details", {{"input", {{"name", " Coral Cafe "}, {"currency", "usd"}}}})["currency_symbol"],
              "$");
    // This refusal must queue nothing, which is why "Business details" appears only once among the
    // labels below.
    EXPECT_EQ(run.error("save_business_details", {{"input", {{"name", "  "}}}}), "The business needs a name.");
    EXPECT_EQ(run.value("save_business_tax", {{"enabled", true}, {"rate", 8}})["tax_rate"], 8);
    run.value("set_cash_on_delivery", {{"currency", "usd"}, {"on", true}});
    run.value("save_business_setting", {{"key", "register_settings"}, {"value", {{"require_open_register", false}}}});
    const Json changed = run.value("change_owner", {{"input",
                                                     {{"businessType", "Company"},
                                                      {"registrationNumber", "C-123"},
                                                      {"gstEnabled", true},
                                                      {"tinNumber", "1000123"},
                                                      {"taxRate", 8},
                                                      {"effectiveFrom", "2024-06-01"}}}});
    EXPECT_EQ(changed["business"]["registration_number"], "C-123");
    // The path was never picked, and that is reported even though the cloud is out of reach as
    // well: the file is judged first.
    EXPECT_EQ(run.error("set_brand_image", {{"kind", "logo"}, {"path", "/nowhere/logo.png"}}),
              "Choose the file again: only a file picked or dropped here can be used.");

    // Five changes, each its own group; a change of several rows shares one.
    const auto entries = pending_entries(run);
    std::set<std::string> groups;
    std::vector<std::string> labels;
    for (const auto& e : entries) {
      groups.insert(e.group);
      labels.push_back(e.label);
    }
    // Nine entries fall into five groups: one for the details, two for the tax, one each for cash
    // on delivery and the setting, and four for the change of owner. The last label says the rate
    // was changed and not added, because the earlier tax save had already made that row.
    EXPECT_EQ(groups.size(), 5u);
    EXPECT_EQ(labels, (std::vector<std::string>{"Business details", "Tax settings", "Tax rate added",
                                                "Cash on delivery in USD", "Settings changed", "Past owner filed",
                                                "Owner changed", "Tax settings", "Tax rate changed"}));
  }

  const auto logo = shop.data() / "logo.png";
  {
    Magick::InitializeMagick(nullptr);
    Magick::Image image(Magick::Geometry(1200, 400), Magick::Color("#cc3366"));
    image.magick("PNG");
    image.write(logo.string());
  }
  // The picture lies outside any command, so it has to be remembered as picked before
  // `set_brand_image` will accept its path.
  remember_picked_file(logo);
  // This upload function keeps no bytes; it only makes an address from the object path, which is
  // enough to follow the address through the settings and the business row.
  cloud.on_function("zivavavede-upload-to-r2", [](const FakeRequest& r) {
    const auto* path = r.part("path");
    if (!path) return FakeReply{400, Json{{"error", "path is required"}}};
    return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + path->value}}};
  });
  HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials());
  // Setting a picture needs the connection, so without this wait the command could be refused for
  // being offline.
  ASSERT_TRUE(run.wait_online());
  const Json set = run.value("set_brand_image", {{"kind", "logo"}, {"path", logo.string()}});
  const std::string address = set.value("url", "");
  EXPECT_TRUE(address.starts_with("https://cdn.test/business-assets/b1/logo-")) << address;
  EXPECT_EQ(run.value("brand_images")["logo"], address);

  // The queued changes reach the cloud.
  run.value("sync_now");
  // The changes may still be on their way when `sync_now` returns, so the outbox is polled every
  // 50 ms for up to 30 seconds. The check after the loop tells an emptied outbox from a timeout.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (run.pending_outbox() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(run.pending_outbox(), 0);
  const auto businesses = cloud.rows("businesses");
  ASSERT_EQ(businesses.size(), 1u);
  EXPECT_EQ(businesses[0]["name"], "Coral Cafe");
  EXPECT_EQ(businesses[0]["registration_number"], "C-123");
  // The logo's address reached the cloud before the queued changes to the same row, which were
  // recorded when it had no banner. Pushing them must not wipe it.
  EXPECT_EQ(businesses[0]["store_banner_url"], address);
  // The currency was given as "usd" and is kept under its capital code.
  EXPECT_EQ(businesses[0]["delivery_options"]["cod_enabled_currencies"], (Json{{"USD", true}}));
  // The tax was added by one command and changed by another, and both must end in a single row.
  EXPECT_EQ(cloud.rows("cloud_taxes").size(), 1u);
}

// The refusals of every area leave the store and the outbox as they were, through the shell and
// without the cloud; then, with the cloud, each kind of brand picture goes up as its kind asks.
TEST(BusinessSetupEndToEnd, RefusalsWriteNothingAndEachPictureGoesUpAsItsKindAsks) {
  RunEnvironment env;
  FakeCloud cloud;
  SetupShop shop(cloud);
  {
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    {
      auto g = lock_db(*run.app().store);
      // An account of another business, b9, placed in the store directly. Deleting it must be
      // refused, and it must still be there afterwards, so it goes in before the fingerprint is
      // taken.
      ASSERT_TRUE(upsert_row(*g, "cloud_bank_accounts", {{"id", "theirs"}, {"business_id", "b9"}, {"bank_name", "X"}}));
    }
    const std::string before = setup_fingerprint(run);
    struct Refusal {
      const char* cmd;
      Json args;
      std::string sentence;
    };
    // One or more refusals for each kind of command. The rate of 100.01 is just past the upper
    // bound, and the first input has a bad time zone too but is refused for its name. The account
    // "theirs" exists, yet because it belongs to another business the answer is that it is not
    // here.
    const Refusal refusals[] = {
        {"save_business_details", {{"input", {{"name", " "}, {"timezone", "nowhere/at all"}}}}, "The business needs a name."},
        {"save_business_details", {{"input", {{"name", "Coral"}, {"country", "MVX"}}}},
         "A country is two letters, like MV or MY."},
        {"save_business_tax", {{"enabled", true}, {"rate", 100.01}}, "A rate is between 0 and 100 percent."},
        {"save_business_setting", {{"key", "Books_Lock"}, {"value", Json::object()}},
         "Books_Lock is not a setting this till changes."},
        {"save_business_language", {{"language", "english"}}, "english is not a language RADIDEV speaks yet."},
        {"delete_bank_account", {{"id", "theirs"}}, "That bank account is not here."},
        {"delete_mobile_wallet", {{"id", ""}}, "That wallet is not here."},
        {"change_owner", {{"input", {{"businessType", "Sole proprietor"}, {"registrationNumber", " C "}, {"gstEnabled", true},
                                     {"tinNumber", "1000123"}, {"taxRate", 8}, {"effectiveFrom", "2024-06-01"}}}},
         "The owner needs its registration number."},
    };
    for (const auto& r : refusals) {
      EXPECT_EQ(run.error(r.cmd, r.args), r.sentence) << r.cmd;
      // Compared after each command and not once at the end, so a failure names the command that
      // wrote something.
      EXPECT_EQ(setup_fingerprint(run), before) << r.cmd;
    }
    // A deletion of an account never stored answers null and writes nothing either.
    EXPECT_EQ(run.value("delete_bank_account", {{"id", "never-stored"}}), Json(nullptr));
    EXPECT_EQ(setup_fingerprint(run), before);

    // What passes is queued, each with its label.
    EXPECT_EQ(run.value("save_business_language", {{"language", " FR "}})["language"], "fr");
    EXPECT_EQ(run.value("save_mobile_wallet", {{"input", {{"provider", " mFaisaa "}, {"mobileNumber", " 7771234 "}}}})["provider"],
              "mFaisaa");
    std::vector<std::string> labels;
    for (const auto& e : pending_entries(run)) labels.push_back(e.label);
    // Just the two accepted commands have left entries, which confirms once more that none of the
    // refused ones queued anything.
    EXPECT_EQ(labels, (std::vector<std::string>{"Language", "Mobile wallet mFaisaa"}));
  }

  std::mutex mutex;
  std::map<std::string, FakeFormPart> uploads;
  cloud.on_function("zivavavede-upload-to-r2", [&](const FakeRequest& r) {
    const auto* file = r.part("file");
    const auto* path = r.part("path");
    if (!file || !path) return FakeReply{400, Json{{"error", "file and path are required"}}};
    std::lock_guard lock(mutex);
    uploads[path->value] = *file;
    return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + path->value}}};
  });
  // Gives the first upload, in path order, whose path begins with `prefix`. With no match it
  // returns an empty part, so the comparison that follows fails without stopping the test.
  const auto uploaded = [&](const std::string& prefix) {
    std::lock_guard lock(mutex);
    for (const auto& [path, part] : uploads) {
      if (path.starts_with(prefix)) return part;
    }
    return FakeFormPart{};
  };
  const auto upload_count = [&] {
    std::lock_guard lock(mutex);
    return uploads.size();
  };
  HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  const auto picked = [&](const std::string& name, const std::string& bytes) {
    const auto path = shop.data() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    // The path is reported to the running program as a dropped file, which is what lets the
    // commands accept it. Since `picked` is called while a command's arguments are being built,
    // the drop is always sent before the command itself.
    run.send_line(Json{{"drop", Json::array({path.string()})}});
    return path.string();
  };
  // Returning width, height and format together lets one comparison check all three.
  const auto measured = [](const std::string& bytes) {
    Magick::Image image;
    image.read(Magick::Blob(bytes.data(), bytes.size()));
    return std::make_tuple(image.columns(), image.rows(), image.magick());
  };

  // The logo: 3000 x 1000 goes up as an 800-pixel-wide PNG under both keys and the banner.
  const std::string url =
      run.value("set_brand_image", {{"kind", "logo"}, {"path", picked("wide.png", picture_bytes("PNG", 3000, 1000))}})["url"];
  const FakeFormPart logo = uploaded("business-assets/b1/logo-");
  EXPECT_EQ(logo.content_type, "image/png");
  EXPECT_EQ(measured(logo.value), std::make_tuple(std::size_t{800}, std::size_t{267}, std::string("PNG")));
  std::map<std::string, Json> settings;
  for (const auto& row : cloud.rows("cloud_settings")) settings[row["key"].get<std::string>()] = row["value"];
  EXPECT_EQ(settings["businessLogo"], url);
  EXPECT_EQ(settings["site_logo_url"], url);
  EXPECT_EQ(cloud.rows("businesses").at(0)["store_banner_url"], url);
  EXPECT_EQ(run.value("brand_images")["logo"], url);

  // A JPEG signature is taken; a PDF certificate goes up byte for byte.
  const Json signature =
      run.value("set_brand_image", {{"kind", "signature"}, {"path", picked("sig.jpg", picture_bytes("JPEG", 400, 200))}});
  EXPECT_EQ(run.value("brand_images")["signature"], signature["url"]);
  // Larger than the 5 MB allowed for other pictures but below the certificate's 10 MB, so
  // accepting it shows that the limit depends on the kind.
  const std::string pdf = "%PDF-1.4\n" + std::string(9 * 1024 * 1024, 'x');
  run.value("set_brand_image", {{"kind", "registration"}, {"path", picked("cert.pdf", pdf)}});
  EXPECT_EQ(uploaded("business-assets/b1/registration-").value, pdf);

  // Refused pictures go nowhere.
  const auto sent = upload_count();
  for (const auto& [kind, file, sentence] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"logo", picked("anim.gif", picture_bytes("GIF", 10, 10)), "A PNG, JPEG or WebP picture."},
           {"logo", picked("logo.pdf", pdf), "A PNG, JPEG or WebP picture."},
           {"Logo", picked("ok.png", picture_bytes("PNG", 10, 10)), "Not a picture this can set."}}) {
    EXPECT_EQ(run.error("set_brand_image", {{"kind", kind}, {"path", file}}), sentence) << kind << " " << file;
  }
  EXPECT_EQ(run.error("upload_signature", {{"path", picked("sig.webp", picture_bytes("WEBP", 10, 10))}}),
            "A signature is a PNG, ideally with a transparent background. Save it as PNG and try again.");
  EXPECT_EQ(upload_count(), sent);
  // A signatory's PNG goes up and writes no setting.
  const auto settings_before = cloud.rows("cloud_settings").size();
  EXPECT_TRUE(run.value("upload_signature", {{"path", picked("signatory.png", picture_bytes("PNG", 100, 40))}})
                  .get_ref<const std::string&>()
                  .starts_with("https://cdn.test/business-assets/b1/signatory-"));
  EXPECT_EQ(cloud.rows("cloud_settings").size(), settings_before);

  // Clearing the stamp stores "" and forgets it.
  run.value("set_brand_image", {{"kind", "stamp"}, {"path", picked("stamp.png", picture_bytes("PNG", 900, 900))}});
  // Shows that the stamp was really set, so the null after the clearing is the work of the
  // clearing.
  EXPECT_FALSE(run.value("brand_images")["stamp"].is_null());
  EXPECT_EQ(run.value("clear_brand_image", {{"kind", "stamp"}}), Json(nullptr));
  EXPECT_TRUE(run.value("brand_images")["stamp"].is_null());
  // Reads the local copy of the settings: the row is still there, once, with its value emptied.
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_settings WHERE json_extract(data, '$.key') = 'business_stamp_url' "
                      "AND json_extract(data, '$.value') = ''"),
            1);
}

}  // namespace
}  // namespace pos::test

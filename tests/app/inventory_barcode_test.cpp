// The barcode look-up against product databases played by a server on 127.0.0.1: which codes are
// looked up, the sources asked in order, what passes on to the next one, and the fields taken from
// each kind of answer.
#include <httplib.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/inventory/barcode_lookup.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/local_http_server.hpp"

namespace pos::test {
namespace {

// A stored answer with this text makes the handler wait 700 ms, well past the 250 ms time-out in
// plan(), so the client sees a time-out instead of a body.
constexpr std::string_view kSlow = "(slow)";

// One request as the handler saw it. A parameter the request did not carry is recorded as an empty
// string.
struct LookupRequest {
  std::string path, fields, upc, agent;
};

// The five sources, played by one server: "/food", "/beauty", "/pet", "/goods" and "/upc".
class BarcodeSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pattern matches any path, so an unexpected address is recorded too instead of being
    // dropped. The handler runs on the server's threads, which is why the two containers are used
    // under the mutex.
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      {
        std::lock_guard lock(mutex_);
        asked_.push_back({req.path, req.get_param_value("fields"), req.get_param_value("upc"),
                          req.get_header_value("User-Agent")});
        // The search starts at 1 to step over the leading slash: "/food/api/v2/product/1.json"
        // gives "/food". A path with no second slash is kept whole.
        const std::string source = req.path.substr(0, req.path.find('/', 1));
        // A source without a stored answer says status 0, so a test sets up just the sources it
        // cares about and the rest pass the code on.
        body = answers_.contains(source) ? answers_[source] : R"({"status":0})";
      }
      // The wait comes after the lock is released. Held through it, the mutex could stall the next
      // source's request past its own time-out and spoil the order under test.
      if (body == kSlow) std::this_thread::sleep_for(std::chrono::milliseconds(700));
      res.status = 404;  // the status is not looked at
      res.set_content(body, "application/json");
    });
    server_.start();
  }
  // The order here is the order of asking. The last field tells the two address styles apart:
  // false gets the product path with the code appended, true is asked at the address as it stands
  // with the code in the "upc" parameter.
  BarcodeLookupPlan plan() {
    BarcodeLookupPlan p;
    p.sources = {{"Open Food Facts", server_.url("/food"), false},
                 {"Open Beauty Facts", server_.url("/beauty"), false},
                 {"Open Pet Food Facts", server_.url("/pet"), false},
                 {"Open Products Facts", server_.url("/goods"), false},
                 {"UPCitemdb", server_.url("/upc/prod/trial/lookup"), true}};
    p.timeout = std::chrono::milliseconds(250);
    return p;
  }
  // Sources in order of arrival, cut from the path as the handler cuts them; a source asked twice
  // would show up twice.
  std::vector<std::string> asked_sources() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& a : asked_) out.push_back(a.path.substr(0, a.path.find('/', 1)));
    return out;
  }

  LocalHttpServer server_;
  std::mutex mutex_;
  // Keyed by the first path segment with its slash, such as "/pet".
  std::map<std::string, std::string> answers_;
  std::vector<LookupRequest> asked_;
  std::shared_ptr<HttpClient> http_ = make_http_client(std::string(kBarcodeLookupUserAgent));
};

TEST_F(BarcodeSources, OnlyEightToFourteenDigitsAreLookedUp) {
  // Seven digits, fifteen digits, letters, nothing, and a code that looks long enough but has six
  // digits once its dashes are gone.
  const std::vector<std::string> none = {"1234567", "123456789012345", "abcdefghij", "", "12-34-56"};
  for (const auto& code : none) {
    EXPECT_EQ(lookup_barcode(*http_, plan(), code), std::nullopt) << code;
  }
  // Without this the loop would prove little: five sources answering status 0 also end in nullopt.
  EXPECT_TRUE(asked_sources().empty());
  // Spaces and dashes are dropped wherever they stand. The next two lines pin both ends of the
  // range, 8 and 14, as accepted.
  EXPECT_EQ(barcode_digits(" 0 1234-5678 901 "), "012345678901");
  EXPECT_EQ(barcode_digits("12345678"), "12345678");
  EXPECT_EQ(barcode_digits("12345678901234"), "12345678901234");
}

TEST_F(BarcodeSources, TheFirstSourceThatKnowsTheCodeAnswers) {
  // Each field has a rival to lose or a part to drop: the English name beats the plain one, the
  // first brand and the last category are taken, and the front image beats the general one.
  // Surrounding blanks go.
  answers_["/food"] = R"({"status":1,"product":{"product_name_en":" Tea ","product_name":"The",
    "generic_name":"Black tea leaves","brands":" Dilmah , Other","quantity":"100 g",
    "categories":"Drinks, Hot drinks,  Teas ","image_url":"https://img.test/b.jpg",
    "image_front_url":" https://img.test/f.jpg "}})";
  const auto found = lookup_barcode(*http_, plan(), " 0123-4567 8901 ");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, Json::parse(R"({"code":"012345678901","name":"Tea","brand":"Dilmah","size":"100 g",
    "description":"Black tea leaves","category":"Teas","imageUrl":"https://img.test/f.jpg",
    "source":"Open Food Facts"})"));
  // A single request shows that the sources after the one that answered are left alone.
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].path, "/food/api/v2/product/012345678901.json");
  EXPECT_EQ(asked_[0].fields,
            "product_name,product_name_en,generic_name,generic_name_en,brands,quantity,image_front_url,image_url,"
            "categories");
  EXPECT_EQ(asked_[0].agent, "RADIDEV/2 (product lookup)");
}

TEST_F(BarcodeSources, UnknownAndUnusableAnswersPassOn) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> answers;
    std::vector<std::string> asked;
    std::string expected;  // JSON, or "null"
  };
  // Food has a name in the first case, but its status 0 rules it out. In the second, "1" as text
  // is not the number 1, and the first image is a number, so imageUrl is null although a usable
  // address follows it.
  const std::vector<Case> cases = {
      {"status 0, then empty names, then a name after a blank one",
       {{"/food", R"({"status":0,"product":{"product_name":"Nope"}})"},
        {"/beauty", R"({"status":1,"product":{"product_name":"  ","generic_name":""}})"},
        {"/pet", R"({"status":1,"product":{"product_name_en":"   ","product_name":"Dog Chow","brands":"Purina",
                      "categories":"Snacks"}})"}},
       {"/food", "/beauty", "/pet"},
       R"({"code":"12345678","name":"Dog Chow","brand":"Purina","size":null,"description":null,
           "category":"Snacks","imageUrl":null,"source":"Open Pet Food Facts"})"},
      {"an error page, a time-out, a text status, no product; then the first UPC item",
       {{"/food", "<html>Bad gateway</html>"},
        {"/beauty", std::string(kSlow)},
        {"/pet", R"({"status":"1","product":{"product_name":"Text status"}})"},
        {"/goods", R"({"status":1,"product":"Lamp"})"},
        {"/upc", R"({"code":"OK","items":[{"title":" Desk lamp ","category":"Home > Lighting > Lamps ",
                     "images":[5,"https://img.test/l.jpg"],"brand":"Lumo","size":"","description":"LED"},
                    {"title":"Second"}]})"}},
       {"/food", "/beauty", "/pet", "/goods", "/upc"},
       R"({"code":"12345678","name":"Desk lamp","brand":"Lumo","size":null,"description":"LED",
           "category":"Lamps","imageUrl":null,"source":"UPCitemdb"})"},
      {"UPC answers with no items", {{"/upc", R"({"items":[]})"}}, {"/food", "/beauty", "/pet", "/goods", "/upc"}, "null"},
      {"UPC answers with an error page", {{"/upc", "Too many requests"}}, {"/food", "/beauty", "/pet", "/goods", "/upc"},
       "null"},
      {"the UPC item has no title", {{"/upc", R"({"items":[{"title":"  ","brand":"X"}]})"}},
       {"/food", "/beauty", "/pet", "/goods", "/upc"}, "null"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      // Both containers are reset together, so the next list of asked sources starts empty and is
      // matched to the new answers.
      answers_ = c.answers;
      asked_.clear();
    }
    const auto found = lookup_barcode(*http_, plan(), "12345678");
    // No result becomes JSON null, so it can be compared with a case whose expected text is
    // "null".
    EXPECT_EQ(found.value_or(Json(nullptr)), Json::parse(c.expected)) << c.what;
    EXPECT_EQ(asked_sources(), c.asked) << c.what;
  }
  std::lock_guard lock(mutex_);
  // The last case went through to the UPC source, so the last request shows how that one is asked.
  EXPECT_EQ(asked_.back().upc, "12345678");
  EXPECT_EQ(asked_.back().path, "/upc/prod/trial/lookup");
}

TEST_F(BarcodeSources, TheCommandUsesTheAddressesItIsSetTo) {
  // With a generic name alone, the answer uses it for both the name and the description.
  answers_["/goods"] = R"({"status":1,"product":{"generic_name_en":"Hammer","brands":"Acme, Co"}})";
  const std::vector<std::pair<const char*, std::string>> settings = {
      {"RADIDEV_OPEN_FOOD_FACTS_URL", server_.url("/food")},
      {"RADIDEV_OPEN_BEAUTY_FACTS_URL", server_.url("/beauty/")},
      {"RADIDEV_OPEN_PET_FOOD_FACTS_URL", server_.url("/pet")},
      {"RADIDEV_OPEN_PRODUCTS_FACTS_URL", server_.url("/goods")},
      {"RADIDEV_UPCITEMDB_LOOKUP_URL", server_.url("/upc/prod/trial/lookup")},
  };
  for (const auto& [name, value] : settings) ::setenv(name, value.c_str(), 1);
  const BarcodeLookupPlan set = barcode_lookup_plan();
  ASSERT_EQ(set.sources.size(), 5u);
  // The setting was given as "/beauty/"; the trailing slash must go, or the product path would be
  // joined with two.
  EXPECT_EQ(set.sources[1].address, server_.url("/beauty"));
  EXPECT_EQ(set.timeout, std::chrono::seconds(8));

  Runtime runtime{1};
  OpeningShell shell;
  AppHandle handle{shell, runtime};
  // From here the command runs as a page's call would: its arguments are read by its own
  // definition, then its handler answers with JSON text.
  CommandCall call{"barcode_lookup", Json{{"code", "4006381333931"}}, {}};
  auto args = read_arguments(*find_command("barcode_lookup"), handle, call);
  ASSERT_TRUE(args.has_value());
  const auto answer = command_handler("barcode_lookup")(handle, nullptr, *args);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(Json::parse(*answer), Json::parse(R"({"code":"4006381333931","name":"Hammer","brand":"Acme","size":null,
    "description":"Hammer","category":null,"imageUrl":null,"source":"Open Products Facts"})"));
  // The goods source knew the code, so the UPC address was set but not asked.
  EXPECT_EQ(asked_sources(), (std::vector<std::string>{"/food", "/beauty", "/pet", "/goods"}));
  for (const auto& a : asked_) EXPECT_EQ(a.agent, "RADIDEV/2 (product lookup)");

  // An address that is neither https nor this computer is not taken.
  ::setenv("RADIDEV_OPEN_FOOD_FACTS_URL", "http://db.example.org", 1);
  // The address used in its place is not pinned down; it may be empty or any https one.
  const std::string kept = barcode_lookup_plan().sources[0].address;
  EXPECT_NE(kept, "http://db.example.org");
  EXPECT_TRUE(kept.empty() || kept.starts_with("https://")) << kept;
  // The environment belongs to the whole process, so the settings are taken out again for the
  // tests that follow.
  for (const auto& [name, value] : settings) ::unsetenv(name);
}

}  // namespace
}  // namespace pos::test

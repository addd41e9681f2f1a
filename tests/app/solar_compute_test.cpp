// The suite's calculations through the dispatch, with the bridge itself or a scripted suite in its
// place, and the open business's facts the suite's previews show.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/solar/solar_suite.hpp"
#include "core/time/zones.hpp"
#include "core/util/base64.hpp"
#include "core/util/clock.hpp"
#include "app/support/command_context.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

using solar::SolarOutcome;

// Leaves AppTest's set-up as it is, so these tests run with no role taken. The slow-calculation
// test calls as_role itself because it also asks for the settings.
class SolarCompute : public AppTest {};

TEST_F(SolarCompute, AnswersWhatTheBridgeAnswersWithNoBusinessAndNobodySignedIn) {
  // The bridge itself, no scripted suite: the command's answer is the bridge's, parsed, or its
  // sentence unchanged.
  const std::pair<const char*, Json> calls[] = {
      {"solar_calculate_yield", Json{{"kwp", 11}}},
      {"solar_compute_project", Json::array()},
      {"solar_design_array", nullptr},
  };
  // An object, an array and a null go through. The expected answer is asked from the bridge with
  // the same payload, so the test holds whether a calculation answers or refuses.
  for (const auto& [kind, payload] : calls) {
    const auto bridge = solar::solar_suite_call(kind, payload);
    auto r = call("solar_compute", {{"kind", kind}, {"payload", payload}});
    if (bridge.kind == solar::SolarOutcomeKind::answer) {
      ASSERT_TRUE(r.has_value()) << kind << ": " << r.error();
      // Both texts are parsed before they are compared, so spacing and key order do not count; an
      // error below is compared letter for letter.
      EXPECT_EQ(Json::parse(*r), Json::parse(bridge.text)) << kind;
    } else {
      // The bridge can also say that a name is no operation of its own. Stopping here keeps that
      // third outcome from passing as an ordinary error.
      ASSERT_EQ(bridge.kind, solar::SolarOutcomeKind::error) << kind;
      ASSERT_FALSE(r.has_value()) << kind;
      EXPECT_EQ(r.error(), bridge.text) << kind;
    }
  }
}

TEST_F(SolarCompute, NamesOutsideTheSuiteAndUnknownSuiteNames) {
  struct Case {
    const char* kind;
    const char* error;
  };
  // Two sentences are told apart here. A name without the exact prefix "solar_" is refused as an
  // unknown kind, which takes in "solar" with no underscore and "Solar_yield" with its capital.
  // "solar_nonsense" has the prefix, so it gets the suite's own sentence.
  const Case cases[] = {
      {"x", "Unknown solar compute kind: x"},
      {"sola", "Unknown solar compute kind: sola"},
      {"solar", "Unknown solar compute kind: solar"},
      {"Solar_yield", "Unknown solar compute kind: Solar_yield"},
      {"yield", "Unknown solar compute kind: yield"},
      {"solar_nonsense", "Unknown Razed Uziro paper or calculation: solar_nonsense"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("solar_compute", {{"kind", c.kind}, {"payload", Json::object()}}), c.error) << c.kind;
  }
}

TEST_F(SolarCompute, AnswersParsedJsonAndRefusesBytesThatAreNotJson) {
  std::vector<std::pair<std::string, Json>> seen;
  std::string answer;
  // The callback holds seen and answer by reference and reads answer when it is called, so
  // assigning answer below scripts the next reply. Both are declared before the suite and so
  // outlive it.
  ScriptedSolarSuite suite([&](std::string_view kind, Json payload) {
    seen.emplace_back(std::string(kind), std::move(payload));
    return solar::solar_answer(answer);
  });
  // Spaces, tabs and line ends around the value are plain JSON whitespace and do not spoil it.
  answer = " \t\n{\"kw\": 5.5, \"panels\": [1, 2]}\r\n";
  EXPECT_EQ(ok_json("solar_compute", {{"kind", "solar_size"}, {"payload", nullptr}}),
            (Json{{"kw", 5.5}, {"panels", {1, 2}}}));
  answer = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  // The wording for bytes that are no JSON is left open. What is held is that there is a sentence,
  // and that it is not the one for an unknown name.
  const std::string pdf_error = error_of("solar_compute", {{"kind", "solar_bom_pdf"}, {"payload", 42}});
  EXPECT_FALSE(pdf_error.empty());
  EXPECT_EQ(pdf_error.find("Unknown"), std::string::npos) << pdf_error;
  // The first object is complete by itself, but a second value follows it, so the whole answer is
  // refused instead of being cut after the first.
  answer = "{\"a\": 1} {\"b\": 2}";
  EXPECT_FALSE(error_of("solar_compute", {{"kind", "solar_size"}, {"payload", "text"}}).empty());
  // The payloads reached the suite untouched, a null, a number and a text among them.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair<std::string, Json>{"solar_size", nullptr}));
  EXPECT_EQ(seen[1], (std::pair<std::string, Json>{"solar_bom_pdf", 42}));
  EXPECT_EQ(seen[2], (std::pair<std::string, Json>{"solar_size", "text"}));
}

TEST_F(SolarCompute, AnOperationsSentenceIsTheAnswer) {
  // The payload is an empty object and the callback ignores it, so the sentence can come only from
  // the scripted error and must pass through unchanged.
  ScriptedSolarSuite suite([](std::string_view, Json) { return solar::solar_error("Invalid solar_size request: kw"); });
  EXPECT_EQ(error_of("solar_compute", {{"kind", "solar_size"}, {"payload", Json::object()}}),
            "Invalid solar_size request: kw");
}

TEST_F(SolarCompute, ASlowCalculationHoldsUpNoOtherCommand) {
  as_role("owner");
  // The scripted calculation waits on this promise, so the test decides when it ends and needs no
  // sleep.
  std::promise<void> release;
  auto released = release.get_future().share();
  // Written on the calculation's thread and read by the waiting loop on this one, hence atomic.
  std::atomic<bool> started{false};
  ScriptedSolarSuite suite([&](std::string_view, Json) {
    started = true;
    released.wait();
    return solar::solar_answer("[]");
  });
  // The async policy forces a thread of its own. Left to choose, the library could defer the call
  // until get(), and the loop waiting for started would never end.
  auto slow = std::async(std::launch::async, [&] { return call("solar_compute", {{"kind", "solar_x"}, {"payload", 1}}); });
  while (!started) std::this_thread::yield();
  // The settings answer while the calculation is still running.
  EXPECT_TRUE(call("settings").has_value());
  // A wait of zero seconds just asks for the state. Not being ready proves that the settings
  // answered during the calculation and not after it.
  EXPECT_NE(slow.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // Nothing between the start of slow and this line may leave the test early: slow's destructor
  // waits for its thread, and that thread waits for this value. So the checks above are EXPECT and
  // not ASSERT.
  release.set_value();
  auto r = slow.get();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(Json::parse(*r), Json::array());
}

// Works as the owner of business b1, with helpers that put down the row and the picture files the
// preview facts are read from.
class SolarBusinessMeta : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
  }
  // extra is merged over the two base fields, so a key in it wins. Tests call this again with
  // another timezone to change the same row b1.
  void business(Json extra = Json::object()) {
    Json row = {{"id", "b1"}, {"name", "Sun Shop"}};
    row.update(extra);
    put_row("businesses", row);
  }
  // The name is the business id for the logo, with ".stamp" or ".signature" added for the other
  // two, and no picture extension. The stream is a temporary, so the file is closed before the
  // next command reads it.
  void picture(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(dir_.path() / "logos");
    std::ofstream(dir_.path() / "logos" / name, std::ios::binary) << bytes;
  }
};

TEST_F(SolarBusinessMeta, AccentFromTheDocumentSettingsFirst) {
  struct Case {
    const char* name;
    Json settings;  // null: no setting stored
    Json row_accent;  // null: no "accent_color" in the row
    Json accent;
  };
  // The presence of "document_accent" decides, not its worth: 7 gives null and an empty text stays
  // empty, though the row has #AABBCC. The row is asked when the key or the whole setting is
  // absent, and a number there gives null too.
  const Case cases[] = {
      {"settings text wins", Json{{"document_accent", "#112233"}}, "#AABBCC", "#112233"},
      {"a numeric one gives none", Json{{"document_accent", 7}}, "#AABBCC", nullptr},
      {"an empty text is kept", Json{{"document_accent", ""}}, "#AABBCC", ""},
      {"without one the row's", Json{{"shared", Json::object()}}, "#AABBCC", "#AABBCC"},
      {"no setting, the row's", nullptr, "#AABBCC", "#AABBCC"},
      {"a row's number is none", nullptr, 5, nullptr},
      {"neither", nullptr, nullptr, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A business of its own per case, so no earlier row or setting is left over.
    const std::string id = "b-accent-" + std::to_string(++n);
    open_business(id);
    // The new business needs the user as a member as well as being open, since the commands refuse
    // a user who is no member.
    member(id, user_, "owner");
    Json row = {{"id", id}, {"name", "Sun Shop"}};
    // A null case leaves the key out of the row instead of storing a null under it.
    if (!c.row_accent.is_null()) row["accent_color"] = c.row_accent;
    put_row("businesses", row);
    if (!c.settings.is_null()) {
      put_row("cloud_settings",
              Json{{"id", id + "-ds"}, {"business_id", id}, {"key", "document_settings"}, {"value", c.settings}});
    }
    EXPECT_EQ(ok_json("solar_business_meta")["accent"], c.accent) << c.name;
  }
}

TEST_F(SolarBusinessMeta, PicturesAndTheRowWithItsTaxes) {
  // No picture is written yet, so the first answer shows the empty forms: null for the logo, false
  // for the stamp and the signature.
  business({{"timezone", "Indian/Maldives"}});
  put_row("cloud_taxes", Json{{"id", "t1"}, {"business_id", "b1"}, {"name", "GST"}, {"rate", 8}});
  Json meta = ok_json("solar_business_meta");
  EXPECT_EQ(meta["logoBase64"], nullptr);
  EXPECT_EQ(meta["hasStamp"], false);
  EXPECT_EQ(meta["hasSignature"], false);
  EXPECT_EQ(meta["business"]["name"], "Sun Shop");
  // The taxes live in a table of their own and are joined into the row under "_taxes". The assert
  // keeps the size below from being read off something that is no list.
  ASSERT_TRUE(meta["business"]["_taxes"].is_array());
  EXPECT_EQ(meta["business"]["_taxes"].size(), 1u);
  EXPECT_EQ(meta["today"], today_in_zone("Indian/Maldives"));

  const std::string png = "\x89PNG\r\n\x1a\n\x00\x01";
  picture("b1", png);
  picture("b1.stamp", "stamp");
  // Asked again in the same run: the files written since the first answer are found, so the
  // pictures are looked up at the time of the call. The signature, which got no file, stays false.
  meta = ok_json("solar_business_meta");
  EXPECT_EQ(meta["logoBase64"], base64_encode(png));
  EXPECT_EQ(meta["hasStamp"], true);
  EXPECT_EQ(meta["hasSignature"], false);
}

TEST_F(SolarBusinessMeta, TodayIsTheBusinesssOwnDay) {
  // 19:00 UTC is already the next day in the Maldives (UTC+5), still the same day in UTC.
  const ManualClock evening(std::chrono::sys_days{std::chrono::year{2026} / 12 / 27} + std::chrono::hours{19});
  // Puts the fixed clock in place until the end of the test, so the expected days can be written
  // out as plain dates.
  const ScopedClock at(evening);
  business({{"timezone", "Indian/Maldives"}});
  // 19:00 plus five hours is exactly 00:00 on 28 December, the first moment of the new day there.
  EXPECT_EQ(ok_json("solar_business_meta")["today"], "2026-12-28");
  business({{"timezone", "Not/AZone"}});
  // A zone name that is not known falls back to UTC, where the same moment is still 27 December.
  EXPECT_EQ(ok_json("solar_business_meta")["today"], "2026-12-27");
}

TEST_F(SolarBusinessMeta, NoOrBadZoneIsUtcAndNoRowIsAnError) {
  // Comes before the first call of business(), while b1 is open but has no row here.
  EXPECT_EQ(error_of("solar_business_meta"), "The business is not on this computer.");
  business({{"timezone", "Not/AZone"}});
  EXPECT_EQ(ok_json("solar_business_meta")["today"], today_in_zone(std::nullopt));
  // A number in place of a zone name is taken like an unknown zone and does not fail the command.
  business({{"timezone", 5}});
  EXPECT_EQ(ok_json("solar_business_meta")["today"], today_in_zone(std::nullopt));
  // The row of b1 is still stored, but with no business open the command stops before looking for
  // one.
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("solar_business_meta"), "No business is open.");
}

}  // namespace
}  // namespace pos::test

namespace pos::test {
namespace {

// Works as a signed-in owner and moves the suite's clock towards the end of the kept session, to
// see when the token is renewed.
class SolarSession : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
  }
  // In seconds since the epoch, as the clocks below take it. It reads through the kept session, so
  // it may be called only while one is held.
  std::int64_t kept_expiry() { return app_->cloud->session.get()->expires_at; }
  // Counts the token requests since the fake cloud started, so a test compares the count before
  // and after a call.
  std::size_t refreshes() const { return cloud_.requests_to("/auth/v1/token").size(); }
};

TEST_F(SolarSession, RefreshesWithinFifteenMinutesOfTheEnd) {
  cloud_.on_function("retail-get-google-maps-key", [](const FakeRequest&) { return FakeReply{200, Json{{"key", "mk"}}}; });
  struct Case {
    std::int64_t seconds_left;
    bool refreshed;
  };
  // 900 seconds are the fifteen minutes and belong to the window: 900 left renews, 901 left does
  // not. The refreshed flag is checked against both the request count and the token.
  for (const Case c : {Case{1200, false}, Case{600, true}, Case{900, true}, Case{901, false}}) {
    // Read afresh on each turn, because a renewal in the turn before has replaced the session and
    // its end.
    const std::int64_t expiry = kept_expiry();
    const std::string before = app_->cloud->session.get()->access_token;
    // Places now at the wanted distance from the end: with 600 seconds left it is ten minutes
    // before the session's expiry.
    ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(expiry - c.seconds_left)));
    ScriptedSolarClock scripted(clock);
    const std::size_t refreshed_before = refreshes();
    auto r = call("solar_session");
    ASSERT_TRUE(r.has_value()) << r.error();
    // OrderedJson keeps the keys as they were written, so the list below checks their order too;
    // the plain Json type would sort them.
    const auto answer = OrderedJson::parse(*r);
    std::vector<std::string> keys;
    for (const auto& [k, v] : answer.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "key", "accessToken", "businessId", "mapsKey"}));
    EXPECT_EQ(answer["url"], app_->cloud->base_url);
    EXPECT_EQ(answer["key"], app_->cloud->anon_key);
    EXPECT_EQ(answer["businessId"], "b1");
    EXPECT_EQ(answer["mapsKey"], "mk");
    EXPECT_EQ(refreshes() - refreshed_before, c.refreshed ? 1u : 0u) << c.seconds_left;
    // Holds in both directions: the token is the old one exactly when no refresh was due.
    EXPECT_EQ(answer["accessToken"] == before, !c.refreshed) << c.seconds_left;
    EXPECT_EQ(answer["accessToken"], app_->cloud->session.get()->access_token);
  }
}

TEST_F(SolarSession, NoMapsKeyIsNullAndOfflineOrSignedOutFails) {
  // An empty key, a failing function and an answer without the key all end as null, and the
  // session is still answered.
  for (const FakeReply& maps : {FakeReply{200, Json{{"key", ""}}}, FakeReply{500, Json{{"error", "boom"}}},
                                FakeReply{200, Json{{"other", 1}}}}) {
    // maps is captured by value because the handler stays registered after this turn of the loop.
    cloud_.on_function("retail-get-google-maps-key", [maps](const FakeRequest&) { return maps; });
    EXPECT_EQ(ok_json("solar_session")["mapsKey"], nullptr);
  }
  // Both the known state and the result of a new probe say offline, so the command finds no cloud
  // either way.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(error_of("solar_session"), "This needs an internet connection.");
  sync_->online = true;
  app_->cloud->session.take();
  // Signed out with the business still open: the session has ended, refused before any request.
  const std::size_t sent = cloud_.requests_to("/").size();
  EXPECT_EQ(error_of("solar_session"), "The session has ended; sign in again");
  EXPECT_EQ(cloud_.requests_to("/").size(), sent);
  // The session is gone as well by now, yet the sentence is about the business: that check comes
  // first.
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("solar_session"), "No business is open.");
}

// The cloud renews the suite's due session and the answer is lost: asked again at once with the
// same refresh token, the command answers the renewed token and the session is kept. Unanswered
// twice it answers the sentence for an unreachable cloud, and the session stays.
TEST_F(SolarSession, ARefreshWhoseAnswerIsLostKeepsTheSession) {
  cloud_.on_function("retail-get-google-maps-key", [](const FakeRequest&) { return FakeReply{200, Json{{"key", "mk"}}}; });
  // A copy taken before the renewal, so its refresh token can be compared with the one kept
  // afterwards.
  const auto before = app_->cloud->session.get().value();
  {
    // 600 seconds left lies inside the fifteen-minute window, so the command has to renew before
    // it can answer.
    ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(kept_expiry() - 600)));
    ScriptedSolarClock scripted(clock);
    // The cloud carries out the renewal and drops one reply. The repeated request with the same
    // refresh token gets through.
    cloud_.drop_after_apply("/auth/v1/token");
    const Json answer = ok_json("solar_session");
    const auto held = app_->cloud->session.get().value();
    EXPECT_NE(held.refresh_token, before.refresh_token);
    EXPECT_EQ(answer["accessToken"], held.access_token);
    EXPECT_TRUE(cloud_.access_token_valid(held.access_token));
  }
  // Read again, since the block above left a renewed session. The clock below is set from that
  // session's own expiry, which makes a second renewal due.
  const auto held = app_->cloud->session.get().value();
  ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(kept_expiry() - 600)));
  ScriptedSolarClock scripted(clock);
  // Two dropped replies use up the first request and its repeat.
  cloud_.drop_after_apply("/auth/v1/token", 2);
  EXPECT_EQ(error_of("solar_session"), "The cloud could not be reached");
  // Compares the whole session, so a failed renewal must leave the tokens and the expiry as they
  // were.
  EXPECT_EQ(app_->cloud->session.get(), held);
}

// The session ended while the business stays open: every suite command answers that a sign-in is
// needed, before any request; a signed-in user who is no member of the business is told so.
TEST_F(SolarSession, AnEndedSessionIsToldAsSuchByEverySuiteCommand) {
  // Where a command takes arguments it gets plausible ones, so that a refusal over a missing
  // argument cannot stand in the way of the session sentence.
  const std::pair<const char*, Json> calls[] = {
      {"solar_session", Json::object()},
      {"solar_materials", Json::object()},
      {"save_solar_material", Json{{"material", {{"name", "Mono"}}}}},
      {"remove_solar_material", Json{{"id", "m1"}}},
      {"solar_engineers", Json::object()},
      {"delete_solar_engineer", Json{{"id", "e1"}}},
      {"solar_packages", Json::object()},
      {"solar_importable_products", Json::object()},
      {"solar_suite_settings", Json::object()},
      {"solar_bom_defaults", Json::object()},
      {"solar_project", Json{{"id", "p1"}}},
  };
  app_->cloud->session.take();
  const std::size_t sent = cloud_.requests().size();
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(error_of(name, args), "The session has ended; sign in again") << name;
  }
  EXPECT_EQ(cloud_.requests().size(), sent);
  // The business is still open from the set-up, so the new user passes the session check and is
  // stopped at the membership.
  sign_in("stranger");
  for (const auto& [name, args] : calls) EXPECT_EQ(error_of(name, args), std::string(kNotAMember)) << name;
}

}  // namespace
}  // namespace pos::test

#include <httplib.h>

#include <gtest/gtest.h>

#include "cloud/client/cloud_error.hpp"
#include "cloud/http/http_client.hpp"
#include "tests/support/local_http_server.hpp"
#include "tests/support/silent_server.hpp"

namespace pos::test {
namespace {

TEST(HttpUrls, OnlyHttpsOrLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/backend.json", true},
      {"HTTPS://example.com", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://localhost/x", true},
      {"http://[::1]:9000/", true},
      {"http://example.com/", false},
      {"http://127.evil.example/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://10.0.0.5/", false},
      {"https://user@example.com/", false},
      {"https://", false},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"https://exa mple.com/", false},
      {"", false},
  };
  for (auto [url, ok] : cases) EXPECT_EQ(url_allowed(url), ok) << url;
}

// A refused address is named by its host alone: the signature of a signed upload address, or a
// user name and password, would otherwise reach texts shown to the user and kept in job rows.
TEST(HttpClient, RefusedAddressNamesTheHostOnly) {
  auto http = make_http_client();
  const std::pair<const char*, const char*> cases[] = {
      {"http://storage.example.com/upload/sign/a.pdf?token=SECRET-SIG", "refused address: storage.example.com"},
      {"http://storage.example.com:9000/o?X-Amz-Signature=SECRET-SIG", "refused address: storage.example.com"},
      {"https://user:SECRET-SIG@files.example.com/a", "refused address: files.example.com"},
      {"http://[2001:db8::1]:80/SECRET-SIG", "refused address: [2001:db8::1]"},
      {"ftp://files.example.com/SECRET-SIG", "refused address: files.example.com"},
      {"https://exa mple.com/SECRET-SIG", "refused address: exa"},
      {"SECRET-SIG not an address", "refused address: no host"},
      {"http:///SECRET-SIG", "refused address: no host"},
  };
  for (auto [url, text] : cases) {
    auto refused = http->send(HttpRequest{.url = url});
    ASSERT_FALSE(refused.has_value()) << url;
    EXPECT_EQ(refused.error().kind, HttpError::Kind::InvalidUrl) << url;
    EXPECT_EQ(refused.error().message, text) << url;
  }
}

TEST(HttpClient, SendsAndReadsOverLoopback) {
  LocalHttpServer srv;
  srv.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Seen-Client", req.get_header_value("x-client-info"));
    res.set_content(req.body, "application/json");
    res.status = 201;
  });
  srv.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    res.set_content("late", "text/plain");
  });
  srv.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://10.0.0.1/inside");
  });
  srv.start();
  auto http = make_http_client("test-agent", {{"x-client-info", "radidev-desktop/3.0.2"}});

  HttpRequest post{.method = "POST", .url = srv.url("/echo"), .headers = {{"Content-Type", "application/json"}},
                   .body = R"({"a":1})"};
  auto r = http->send(post);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"a":1})");
  EXPECT_EQ(r->header("x-seen-client"), "radidev-desktop/3.0.2");

  auto slow = http->send(HttpRequest{.url = srv.url("/slow"), .timeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind, HttpError::Kind::Timeout);

  // Redirects are not followed: a hop into a private range is never made for us.
  auto moved = http->send(HttpRequest{.url = srv.url("/moved")});
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->status, 302);

  auto refused = http->send(HttpRequest{.url = "http://example.com/"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpError::Kind::InvalidUrl);

  srv.server().stop();
  auto down = http->send(HttpRequest{.url = srv.url("/echo"), .connect_timeout = std::chrono::milliseconds(500)});
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().kind, HttpError::Kind::Refused);
}

// Only a time-out or a connection that could not be made means the cloud is out of reach; a
// peer that was reached and failed otherwise is an error to be tried again later. Neither carries
// the HTTP client's own text: a read says the cloud could not be reached, a write that went out
// may have been applied.
TEST(HttpClient, APeerThatClosesWithoutAnsweringIsNoUnreachableCloud) {
  SilentServer silent;
  auto http = make_http_client();
  for (const std::string method : {"GET", "POST"}) {
    auto r = http->send(HttpRequest{.method = method, .url = silent.url("/rest/v1/x"), .body = R"({"a":1})"});
    ASSERT_FALSE(r.has_value()) << method;
    EXPECT_EQ(r.error().kind, HttpError::Kind::Transport) << method;
    EXPECT_FALSE(r.error().message.empty());
    const auto mapped = cloud_error_from_http(r.error(), method != "GET");
    EXPECT_EQ(mapped.kind, CloudError::Kind::Other) << method;
    EXPECT_EQ(cloud_error_message(mapped), method == "GET" ? kCloudUnreachable : kCloudNotConfirmed) << method;
  }
  EXPECT_EQ(silent.requests(), 2);

  CloudError unconfirmed_timeout = CloudError::timeout();
  unconfirmed_timeout.unconfirmed = true;
  CloudError cut_write = CloudError::other(std::string(kCloudNotConfirmed));
  cut_write.unconfirmed = true;
  const CloudError unreachable_other = CloudError::other(std::string(kCloudUnreachable));
  struct Case {
    HttpError error;
    const char* method;
    CloudError expected;
  };
  for (const auto& c : std::vector<Case>{
           // Nothing was sent: the same for a read and a write.
           {{HttpError::Kind::Refused, "Couldn't connect to server"}, "GET", CloudError::unreachable()},
           {{HttpError::Kind::Refused, "Couldn't connect to server"}, "POST", CloudError::unreachable()},
           {{HttpError::Kind::InvalidUrl, "refused address: x"}, "PATCH", unreachable_other},
           // Unreachable both; only the time-out leaves open that a request sent was applied.
           {{HttpError::Kind::Timeout, "Timeout was reached"}, "GET", CloudError::timeout()},
           {{HttpError::Kind::Timeout, "Timeout was reached"}, "PATCH", unconfirmed_timeout},
           {{HttpError::Kind::Transport, "SSL connect error"}, "GET", unreachable_other},
           {{HttpError::Kind::Transport, "Transferred a partial file"}, "DELETE", cut_write},
       }) {
    const auto mapped = cloud_error_from_http(c.error, std::string_view(c.method) != "GET");
    EXPECT_EQ(mapped, c.expected) << c.error.message << " " << c.method;
    EXPECT_EQ(cloud_error_message(mapped).find(c.error.message), std::string::npos) << c.method;
  }
  EXPECT_EQ(CloudError::timeout().kind, CloudError::Kind::Unreachable);
  EXPECT_NE(CloudError::timeout(), CloudError::unreachable());
}

}  // namespace
}  // namespace pos::test

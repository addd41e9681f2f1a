/*
 * Runs the upload of a product file against a fake cloud, and the reading of a product's codes. An
 * upload takes three steps: ask the cloud function for a signed address, PUT the bytes there, then
 * ask the function to confirm. The fixture records the function calls in `calls` and answers from
 * two replies that a test may swap before it sends. By counting calls and storage requests the
 * tests show at which step a failure stopped the upload. A small socket server stands in for
 * storage that refuses early, which the fake cloud does not act out here.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/uploads/digital_goods.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

// Members are initialised in the order they are declared: `cloud` has to stay ahead of the token,
// the client and `address_answer`, whose initialisers call it.
class UploadsDigital : public ::testing::Test {
 protected:
  void SetUp() override {
    // The replies are read when a request comes in, not when the handler is set, so a test can
    // assign `address_answer` or `complete_answer` later. An action other than "upload-url" gets
    // the confirmation.
    cloud.on_function("retail-private-files", [this](const FakeRequest& r) {
      const Json body = r.json();
      calls.push_back(body);
      if (body.value("action", "") == "upload-url") return address_answer;
      return complete_answer;
    });
    file = dir.path() / "manual.pdf";
    std::ofstream(file, std::ios::binary) << content;
  }

  FakeCloud cloud;

  std::string tok = cloud.user_token();
  std::shared_ptr<CloudClient> client = test_client(cloud.url());
  TempDir dir;
  std::filesystem::path file;
  const std::string content = std::string(10000, 'x') + "end";  // more than two 4096-byte chunks
  std::vector<Json> calls;
  FakeReply address_answer{200, Json{{"uploadUrl", cloud.upload_url("digital-files/b1/manual.pdf")},
                                     {"key", "digital-files/b1/manual.pdf"},
                                     {"headers", {{"Content-Type", "application/pdf"}}}}};
  // The name differs from the local manual.pdf by its capital, so a test can tell whether the
  // cloud's name or the local one was returned.
  FakeReply complete_answer{200, Json{{"fileName", "Manual.pdf"}, {"bytes", 10003}}};
};

TEST_F(UploadsDigital, FileGoesToTheSignedAddressThenIsConfirmed) {
  auto sent = send_digital_file(*client, tok, "b1", file.string());
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  EXPECT_EQ(sent->key, "digital-files/b1/manual.pdf");
  EXPECT_EQ(sent->file_name, "Manual.pdf");
  EXPECT_EQ(sent->bytes, 10003u);

  ASSERT_EQ(calls.size(), 2u);
  // The size is told before a byte is sent: 10000 + 3 = 10003. The name is the last part of the
  // path, without its folders.
  EXPECT_EQ(calls[0], (Json{{"action", "upload-url"},
                            {"businessId", "b1"},
                            {"fileName", "manual.pdf"},
                            {"bytes", 10003},
                            {"folder", "digital-files"}}));
  EXPECT_EQ(calls[1], (Json{{"action", "complete"}, {"businessId", "b1"}, {"key", "digital-files/b1/manual.pdf"}}));

  auto stored = cloud.object("digital-files/b1/manual.pdf");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->bytes, content);
  EXPECT_EQ(stored->content_type, "application/pdf");
  auto put = cloud.requests_to("/storage/v1/upload/sign/");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].method, "PUT");
  // The signed address is its own permission, so neither the user's token nor the API key goes
  // along with the file.
  EXPECT_EQ(put[0].header("Authorization"), "");
  EXPECT_EQ(put[0].header("apikey"), "");
  // A stated length, not a chunked body, although the file is larger than one read.
  EXPECT_EQ(put[0].header("Content-Length"), "10003");
}

TEST_F(UploadsDigital, ConfirmationValuesFallBackToTheLocalOnes) {
  // None of these is a usable byte count: negative, fractional, text and null. Each gives way to
  // the local size, and the null name to the local name, without failing an upload whose bytes
  // have already arrived.
  for (const Json& bytes : {Json(-1), Json(2.5), Json("10"), Json(nullptr)}) {
    complete_answer = FakeReply{200, Json{{"fileName", nullptr}, {"bytes", bytes}}};
    auto sent = send_digital_file(*client, tok, "b1", file.string());
    ASSERT_TRUE(sent.has_value()) << bytes.dump();
    EXPECT_EQ(sent->bytes, 10003u) << bytes.dump();
    EXPECT_EQ(sent->file_name, "manual.pdf");
  }
  // An "error" text fails the call even when the status is 200.
  complete_answer = FakeReply{200, Json{{"error", "quota reached"}}};
  EXPECT_EQ(send_digital_file(*client, tok, "b1", file.string()).error(), CloudError::api("quota reached"));
}

TEST_F(UploadsDigital, RefusalsBeforeAndAfterTheAddress) {
  const auto empty = dir.path() / "empty.bin";
  std::ofstream(empty).close();
  EXPECT_EQ(send_digital_file(*client, tok, "b1", empty.string()).error(), CloudError::api("That file is empty."));
  // The path that ends in ".." does have a last part, but that part names a folder above, so it
  // counts as no name just like the empty path and the root.
  for (std::string path : {std::string(""), (dir.path() / "..").string(), std::string("/")}) {
    EXPECT_EQ(send_digital_file(*client, tok, "b1", path).error(), CloudError::api("That file has no name.")) << path;
  }
  auto missing = send_digital_file(*client, tok, "b1", (dir.path() / "gone.pdf").string());
  EXPECT_EQ(missing.error(), CloudError::api("That file cannot be read: No such file or directory"));
  // The refusals above all come before the first request, so the cloud never issues an address for
  // a file that cannot be sent.
  EXPECT_TRUE(calls.empty());

  // The cloud's own error text wins over the general sentence for a missing key. A key must begin
  // with the folder and its slash: "digital-files" alone lacks the slash, and
  // "avatars/digital-files/x" has the folder in the wrong place.
  const struct {
    Json answer;
    const char* error;
  } cases[] = {
      {Json{{"uploadUrl", "https://x.test/u"}}, "The upload could not be started."},
      {Json{{"uploadUrl", "https://x.test/u"}, {"error", "No storage plan"}}, "No storage plan"},
      {Json::array(), "The upload could not be started."},
      {Json{{"uploadUrl", "https://x.test/u"}, {"key", "digital-files"}}, "The cloud cannot take product files yet."},
      {Json{{"uploadUrl", "https://x.test/u"}, {"key", "avatars/digital-files/x"}}, "The cloud cannot take product files yet."},
  };
  for (const auto& c : cases) {
    address_answer = FakeReply{200, c.answer};
    EXPECT_EQ(send_digital_file(*client, tok, "b1", file.string()).error(), CloudError::api(c.error)) << c.answer.dump();
  }
  EXPECT_TRUE(cloud.requests_to("/storage/").empty());
  // One request per case is the address request alone: no case went on to storage or to the
  // confirmation.
  EXPECT_EQ(cloud.requests_to("/functions/v1/retail-private-files").size(), std::size(cases));
}

TEST_F(UploadsDigital, FileRemovedAfterTheAddressWasIssued) {
  // Replaces the fixture's handler to delete the file between the first look at it and the
  // sending. The later read has to report the loss itself, before it contacts storage.
  cloud.on_function("retail-private-files", [this](const FakeRequest& r) {
    calls.push_back(r.json());
    std::filesystem::remove(file);
    return address_answer;
  });
  EXPECT_EQ(send_digital_file(*client, tok, "b1", file.string()).error(),
            CloudError::api("That file cannot be read: No such file or directory"));
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_TRUE(cloud.requests_to("/storage/").empty());
}

TEST_F(UploadsDigital, StorageRefusalShowsStatusAndReason) {
  // The reason in the body is not shown; the sentence is built from the status alone.
  cloud.fail_next("/storage/v1/upload/sign/", 403, R"({"message":"signature expired"})");
  EXPECT_EQ(send_digital_file(*client, tok, "b1", file.string()).error(),
            CloudError::api("Storage refused the file (403 Forbidden)."));
  EXPECT_EQ(calls.size(), 1u);  // not confirmed
  EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
  EXPECT_EQ(status_with_reason(413), "413 Payload Too Large");
}

// A listener on 127.0.0.1 that answers the request's headers with 403 at once and never reads
// the body: storage refusing a file before it has all of it.
class EarlyRefusal {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. Listening
  // starts before the thread does, so a client that connects before accept runs waits in the queue
  // instead of being turned away.
  EarlyRefusal() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("listener");
    }
    port_ = ntohs(a.sin_port);
    // The headers are read one byte at a time up to the blank line, so no byte of the body is
    // taken by a larger read.
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char ch;
      while (!head.ends_with("\r\n\r\n") && ::read(c, &ch, 1) == 1) head += ch;
      const std::string answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      [[maybe_unused]] auto n = ::write(c, answer.data(), answer.size());
      // Closing with unread bytes would reset the connection before the client read the answer.
      while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::close(c);
    });
  }
  ~EarlyRefusal() {
    // The order matters: the flag ends the wait loop, shutdown wakes an accept that no client
    // reached (as on Linux), and the listening socket is closed after the join, when the thread
    // can no longer use it.
    done_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload/sign/digital-files/b1/big.bin"; }
  // Lets the thread close the connection; to be called once the client has its answer.
  void finish() { done_ = true; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Set by the test's thread while the listener's thread polls it, hence atomic.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Only the file's own short reading is "changed": storage that cannot be reached, or that refuses
// before taking the whole body, is reported as such.
TEST_F(UploadsDigital, TransferOutcomeIsToldBeforeTheBytesSent) {
  {
    const auto big = dir.path() / "big.bin";
    // 32 MiB is far more than socket buffers usually hold, so the sender is still in the middle of
    // the body when the 403 arrives. A small file could fit in the buffers whole and would not
    // show the case.
    std::ofstream(big, std::ios::binary) << std::string(32u << 20, 'b');
    EarlyRefusal storage;
    address_answer = FakeReply{200, Json{{"uploadUrl", storage.url()}, {"key", "digital-files/b1/big.bin"}}};
    auto refused = send_digital_file(*client, tok, "b1", big.string());
    storage.finish();
    EXPECT_EQ(refused.error(), CloudError::api("Storage refused the file (403 Forbidden)."));
  }
  address_answer = FakeReply{200, Json{{"uploadUrl", FakeCloud::closed_port_url() + "/u"},
                                       {"key", "digital-files/b1/manual.pdf"}}};
  EXPECT_EQ(send_digital_file(*client, tok, "b1", file.string()).error(), CloudError::unreachable());
  EXPECT_EQ(calls.size(), 2u);  // two address requests, no confirmation
}

// "headers" is whatever the cloud sent: anything but an object with a text Content-Type sends none.
TEST_F(UploadsDigital, ContentTypeOnlyFromATextInAHeadersObject) {
  // Json::array keeps the two texts a list; a plain pair in braces could be taken for an object
  // with a valid Content-Type, which is the one shape that must not appear here.
  for (const Json& headers : {Json::array({"Content-Type", "application/pdf"}), Json("application/pdf"),
                              Json{{"Content-Type", 5}}, Json(nullptr)}) {
    address_answer = FakeReply{200, Json{{"uploadUrl", cloud.upload_url("digital-files/b1/manual.pdf")},
                                         {"key", "digital-files/b1/manual.pdf"},
                                         {"headers", headers}}};
    auto sent = send_digital_file(*client, tok, "b1", file.string());
    ASSERT_TRUE(sent.has_value()) << headers.dump() << ": " << sent.error().text;
    auto stored = cloud.object("digital-files/b1/manual.pdf");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->bytes, content);
    // The odd headers cost the file its type, not the upload: the bytes are stored and the type is
    // left empty.
    EXPECT_EQ(stored->content_type, "") << headers.dump();
  }
}

TEST_F(UploadsDigital, CodesOfOneProductNewestFirst) {
  // c3 belongs to another product and c4 to another business, so c2 and c1 remain, c2 first by its
  // later date. The answer carries four fields, without the two ids it was filtered by.
  cloud.put_rows("cloud_digital_assets",
                 {Json{{"id", "c1"}, {"business_id", "b1"}, {"product_id", "p1"}, {"asset_value", "AAA"}, {"status", "available"}, {"created_at", "2024-01-01"}},
                  Json{{"id", "c2"}, {"business_id", "b1"}, {"product_id", "p1"}, {"asset_value", "BBB"}, {"status", "sold"}, {"created_at", "2024-02-01"}},
                  Json{{"id", "c3"}, {"business_id", "b1"}, {"product_id", "p2"}, {"asset_value", "CCC"}, {"status", "available"}, {"created_at", "2024-03-01"}},
                  Json{{"id", "c4"}, {"business_id", "b2"}, {"product_id", "p1"}, {"asset_value", "DDD"}, {"status", "available"}, {"created_at", "2024-04-01"}}});
  auto codes = digital_asset_codes(*client, tok, "b1", "p1");
  ASSERT_TRUE(codes.has_value());
  ASSERT_EQ(codes->size(), 2u);
  EXPECT_EQ((*codes)[0], (Json{{"id", "c2"}, {"asset_value", "BBB"}, {"status", "sold"}, {"created_at", "2024-02-01"}}));
  EXPECT_EQ((*codes)[1]["id"], "c1");
  const auto req = cloud.requests_to("/rest/v1/cloud_digital_assets").at(0);
  EXPECT_EQ(req.param("order"), "id.asc");  // read by key, answered newest first

  // An id holding filter syntax stays one value.
  EXPECT_TRUE(digital_asset_codes(*client, tok, "b1", "p1&business_id=eq.b2")->empty());
}

TEST_F(UploadsDigital, EveryCodeComesInPagesPastTheServicesRowCapNewestFirst) {
  std::vector<Json> codes;
  for (int i = 0; i < 2500; ++i) {
    // Starting at 10000 keeps the numbers at five digits, so ids sort as text in the same order as
    // by number. The creation time grows with the id, which makes newest first the exact reverse
    // of the reading order.
    const std::string n = std::to_string(10000 + i);
    codes.push_back(Json{{"id", "c" + n}, {"business_id", "b1"}, {"product_id", "p1"}, {"asset_value", "CODE-" + n},
                         {"status", "available"}, {"created_at", "2024-01-01T00:00:00." + n + "Z"}});
  }
  cloud.put_rows("cloud_digital_assets", codes);
  cloud.clear_requests();
  auto got = digital_asset_codes(*client, tok, "b1", "p1");
  ASSERT_TRUE(got.has_value()) << got.error().text;
  ASSERT_EQ(got->size(), 2500u);
  EXPECT_EQ(got->front()["id"], "c12499");
  EXPECT_EQ(got->back()["id"], "c10000");
  std::vector<std::string> pages;
  // By key every code is read, then put newest first.
  for (const auto& r : cloud.requests_to("/rest/v1/cloud_digital_assets")) pages.push_back(r.param("limit") + "@" + r.param("id"));
  // Pages continue after the last id seen, not by offset. The 2500 codes come as 1000, 1000 and
  // 500; the short third page does not end the reading, so a fourth request after c12499 is made
  // and finds nothing.
  EXPECT_EQ(pages, (std::vector<std::string>{"1000@", "1000@gt.c10999", "1000@gt.c11999", "1000@gt.c12499"}));
}

}  // namespace
}  // namespace pos::test

// `document_agreement` through the dispatch against the in-process cloud double and its signing
// page: an invoice with three active links (the customers' and two witnesses') and six signatures,
// each with a signature picture (PNG of about 2 MB) and two identity photos (12-megapixel JPEG).
//  - current: every stored copy is newer than the last signature, so nothing is rebuilt;
//  - refresh: every copy predates the signatures (set back before each repetition), so the signed
//    copy is fetched (18 pictures), drawn and stored on the three links.
// Each repetition is one call; the 99th percentile is taken over the repetitions.
#include <benchmark/benchmark.h>

#include <Magick++.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "app/support/engine_sync_link.hpp"
#include "bench/bench_store_dirs.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/auth/tokens.hpp"
#include "cloud/sync/connectivity.hpp"
#include "cloud/sync/engine.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/rows.hpp"
#include "bench/bench_cloud_till.hpp"
#include "bench/print/bench_pictures.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_signing.hpp"

namespace {

using namespace pos;

// A PNG of noise that does not compress: about 2 MB.
std::string noisy_png(const char* colour) {
  Magick::Image image(Magick::Geometry(820, 820), Magick::Color(colour));
  image.addNoise(Magick::UniformNoise);
  image.magick("PNG");
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

struct SigningTill : bench::CloudBenchTill {
  std::shared_ptr<test::SigningCalls> signing = test::serve_agreement_signing(cloud);
  std::vector<std::string> link_ids;
  std::size_t picture_bytes = 0;
  std::size_t photo_bytes = 0;

  SigningTill()
      : CloudBenchTill("agreements", Json{{"id", "b1"}, {"name", "Reef Traders"}, {"currency", "MVR"},
                                          {"timezone", "Indian/Maldives"}}) {
    Magick::InitializeMagick(nullptr);
    Json items = Json::array();
    for (int i = 0; i < 3; ++i) {
      items.push_back(Json{{"productName", "Panel " + std::to_string(i)}, {"quantity", 2}, {"unitPrice", 500}});
    }
    cloud.put_rows("cloud_invoices",
                   {Json{{"id", "inv-1"}, {"business_id", "b1"}, {"type", "invoice"}, {"invoice_number", "INV-0012"},
                         {"currency", "MVR"}, {"items", items},
                         {"supply_agreement",
                          {{"customers", Json::array({Json{{"name", "Aisha"}}, Json{{"name", "Hassan"}}})},
                           {"witnesses", Json::array({Json{{"name", "W One"}}, Json{{"name", "W Two"}}})}}}}});
    cloud.put_rows("cloud_products", {});
    cloud.put_rows("cloud_settings", {});
    const std::optional<long long> scopes[] = {std::nullopt, 100, 101};
    std::vector<Json> links;
    for (int i = 0; i < 3; ++i) {
      const std::string id = "link-" + std::to_string(i);
      link_ids.push_back(id);
      links.push_back(Json{{"id", id}, {"business_id", "b1"}, {"subject_type", "invoice"}, {"subject_id", "inv-1"},
                           {"token", "tok" + std::to_string(i)}, {"created_at", "2026-01-0" + std::to_string(i + 1)},
                           {"revoked_at", nullptr}, {"party_scope", scopes[i] ? Json(*scopes[i]) : Json(nullptr)},
                           {"parties", Json::array()}, {"document_path", "b1/" + id + "/agreement.pdf"},
                           {"document_updated_at", "2026-02-01T00:00:00+00:00"}});
    }
    cloud.put_rows("cloud_agreement_links", links);
    // Identity photos come from phone cameras: 12-megapixel JPEG files.
    const std::string identity_photo = bench::bench_photo(4000, 3000);
    const long long parties[] = {0, 1, 100, 101, 0, 1};
    for (int i = 0; i < 6; ++i) {
      test::PageSignature s{link_ids[static_cast<std::size_t>(i % 3)], parties[i], "Signer " + std::to_string(i),
                            "2026-01-15T10:0" + std::to_string(i) + ":00+00:00"};
      s.signature = noisy_png("navy");
      s.id_front = identity_photo;
      s.id_back = identity_photo;
      picture_bytes = s.signature->size();
      photo_bytes = identity_photo.size();
      test::sign_on_page(cloud, "b1", s);
    }
  }

  // Every stored copy newer (current) or older (refresh) than the last signature.
  void set_copies(bool outdated) {
    cloud.edit_rows("cloud_agreement_links", [&](std::vector<Json>& rows) {
      for (auto& r : rows) r["document_updated_at"] = outdated ? "2026-01-01T00:00:00+00:00" : "2026-02-01T00:00:00+00:00";
    });
  }

  void call(benchmark::State& state) { CloudBenchTill::call(state, "document_agreement", Json{{"documentId", "inv-1"}}); }
};

SigningTill& till() {
  static SigningTill* t = new SigningTill();
  return *t;
}

double p99(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  const auto i = static_cast<std::size_t>(0.99 * static_cast<double>(s.size() - 1) + 0.5);
  return s[std::min(i, s.size() - 1)];
}

void BM_DocumentAgreementCurrent(benchmark::State& state) {
  auto& t = till();
  t.set_copies(false);
  for (auto _ : state) t.call(state);
  state.counters["picture_bytes"] = static_cast<double>(t.picture_bytes);
  state.counters["photo_bytes"] = static_cast<double>(t.photo_bytes);
}
BENCHMARK(BM_DocumentAgreementCurrent)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

void BM_DocumentAgreementRefresh(benchmark::State& state) {
  auto& t = till();
  for (auto _ : state) {
    state.PauseTiming();
    t.set_copies(true);
    state.ResumeTiming();
    t.call(state);
  }
}
BENCHMARK(BM_DocumentAgreementRefresh)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

}  // namespace

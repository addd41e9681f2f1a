#include "app/records/result_records.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/util/money.hpp"

namespace pos {
namespace {

// A map of counts in byte order of its keys.
void append_counts(std::string& out, std::string_view key, const std::map<std::string, std::int64_t>& counts) {
  out += ",\"";
  out += key;
  out += "\":";
  out += dump_json(Json(counts));
}

}  // namespace

std::string write_list_page(const ListPage& page) {
  // Each row is written on its own first, so the answer is sized once: growing one large text
  // step by step costs several times the writing itself.
  std::vector<std::string> rows;
  rows.reserve(page.rows.size());
  std::size_t size = 128;
  for (const Json& row : page.rows) {
    rows.push_back(dump_json(row));  // a `Json` object writes its keys in byte order
    size += rows.back().size() + 1;
  }
  std::string out;
  out.reserve(size);
  out += "{\"rows\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    out += rows[i];
  }
  out += "],\"total\":";
  out += std::to_string(page.total);
  // A list without any count or facet (nothing matched) leaves the key out.
  if (page.counts && !page.counts->empty()) append_counts(out, "counts", *page.counts);
  if (page.facets && !page.facets->empty()) append_counts(out, "facets", *page.facets);
  if (page.sum) {
    out += ",\"sum\":";
    // A sum of money, rounded to cents once from its exact figure.
    out += dump_json(ordered_finite_or_null(round_money(*page.sum)));
  }
  out += '}';
  return out;
}

std::string write_local_shop_state(const LocalShopState& s) {
  return dump_json(RecordWriter()
                       .put("available", s.available)
                       .put("on", s.on)
                       .put("serving", s.serving)
                       .put("localUrl", s.local_url)
                       .put_record("tunnel", RecordWriter()
                                                 .put("state", s.tunnel.state)
                                                 .put("url", s.tunnel.url)
                                                 .put("error", s.tunnel.error)
                                                 .take())
                       .put("tunnelFound", s.tunnel_found)
                       .put("address", s.address)
                       .put("domain", s.domain)
                       .put("cnameTarget", s.cname_target)
                       .take());
}

std::string write_phone_status(const PhoneStatus& s) {
  return dump_json(RecordWriter().put("phone", s.phone).put("verified", s.verified).take());
}

std::string write_setup_result(const SetupResult& r) {
  return dump_json(RecordWriter().put_record("auth", write_auth_state(r.auth)).put("warnings", r.warnings).take());
}

std::string write_sign_ins(const SignInMethods& m) {
  return dump_json(RecordWriter().put("google", m.google).put("apple", m.apple).put("email", m.email).take());
}

std::string write_queued_email(const EmailQueued& q) {
  return dump_json(RecordWriter().put("queued", q.queued).put("jobId", q.job_id).take());
}

}  // namespace pos

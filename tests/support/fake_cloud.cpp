#include "tests/support/fake_cloud.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <unordered_map>
#include <atomic>
#include <ctime>
#include <random>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/store/registry.hpp"
#include "core/util/ids.hpp"
#include "tests/support/local_http_server.hpp"
#include "tests/support/loopback_listener.hpp"

namespace pos::test {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Without copies: the relay below asks it at every line break of every body it passes on.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

FakeReply error_reply(int status, const std::string& code, const std::string& message) {
  return FakeReply{status, Json{{"code", code}, {"message", message}}};
}

// Supabase's sign-in service writes its refusals as {code, error_code, msg}.
FakeReply auth_error(int status, const std::string& error_code, const std::string& msg) {
  return FakeReply{status, Json{{"code", status}, {"error_code", error_code}, {"msg", msg}}};
}

std::string http_date(TimePoint now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string sha256_base64url(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len))));
  for (auto& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (b64.ends_with('=')) b64.pop_back();
  return b64;
}

// The text of a column value for comparisons; no value for null or a missing member.
std::optional<std::string> cell_text(const Json& row, const std::string& column) {
  const Json* v = nullptr;
  if (auto arrow = column.find("->>"); arrow != std::string::npos) {
    auto outer = row.find(column.substr(0, arrow));
    if (outer == row.end() || !outer->is_object()) return std::nullopt;
    auto inner = outer->find(column.substr(arrow + 3));
    if (inner == outer->end()) return std::nullopt;
    v = &*inner;
  } else {
    auto it = row.find(column);
    if (it == row.end()) return std::nullopt;
    v = &*it;
  }
  if (v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  return dump_json(*v);
}

bool like(std::string_view text, std::string_view pattern, bool fold) {
  std::string t(text), p(pattern);
  if (fold) {
    t = lower(t);
    p = lower(p);
  }
  // The pattern as tokens: a wildcard ("*" and "%" any run, "_" one character) or a literal; a
  // backslash makes the next character literal, as in PostgreSQL.
  struct Token {
    char c;
    bool any = false, one = false;
  };
  std::vector<Token> tokens;
  for (std::size_t j = 0; j < p.size(); ++j) {
    if (p[j] == '\\' && j + 1 < p.size()) {
      tokens.push_back({p[++j]});
    } else if (p[j] == '*' || p[j] == '%') {
      tokens.push_back({p[j], true});
    } else if (p[j] == '_') {
      tokens.push_back({p[j], false, true});
    } else {
      tokens.push_back({p[j]});
    }
  }
  // Dynamic programming over the tokens.
  std::vector<std::vector<bool>> m(t.size() + 1, std::vector<bool>(tokens.size() + 1, false));
  m[0][0] = true;
  for (std::size_t j = 1; j <= tokens.size(); ++j) m[0][j] = m[0][j - 1] && tokens[j - 1].any;
  for (std::size_t i = 1; i <= t.size(); ++i) {
    for (std::size_t j = 1; j <= tokens.size(); ++j) {
      const auto& k = tokens[j - 1];
      if (k.any) {
        m[i][j] = m[i - 1][j] || m[i][j - 1];
      } else {
        m[i][j] = m[i - 1][j - 1] && (k.one || k.c == t[i - 1]);
      }
    }
  }
  return m[t.size()][tokens.size()];
}

int compare_values(const std::string& a, const std::string& b) {
  char* ea = nullptr;
  char* eb = nullptr;
  const double da = std::strtod(a.c_str(), &ea);
  const double db = std::strtod(b.c_str(), &eb);
  if (!a.empty() && !b.empty() && *ea == '\0' && *eb == '\0') return da < db ? -1 : da > db ? 1 : 0;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// Splits at top-level commas; quotes and parentheses group.
std::vector<std::string> split_top(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      cur += c;
      if (c == '\\' && i + 1 < s.size()) {
        cur += s[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (!cur.empty() || !out.empty()) out.push_back(cur);
  return out;
}

std::string unquote(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::string(s);
  std::string out;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '\\' && i + 2 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

struct FilterError {
  std::string message;
};

// "op.value" against a row's column; throws FilterError for an operator it does not know.
bool matches(const Json& row, const std::string& column, std::string_view expr) {
  bool negate = false;
  if (expr.starts_with("not.")) {
    negate = true;
    expr.remove_prefix(4);
  }
  const auto dot = expr.find('.');
  if (dot == std::string_view::npos) throw FilterError{"failed to parse filter (" + std::string(expr) + ")"};
  const std::string op(expr.substr(0, dot));
  const std::string value(expr.substr(dot + 1));
  const auto cell = cell_text(row, column);
  // A comparison with null is unknown, and so is its negation: the database leaves the row out.
  // Only "is" answers true or false for a null.
  if (!cell && op != "is") {
    if (op != "in" && op != "eq" && op != "neq" && op != "gt" && op != "gte" && op != "lt" && op != "lte" &&
        op != "like" && op != "ilike") {
      throw FilterError{"unknown operator " + op};
    }
    return false;
  }
  bool r = false;
  if (op == "is") {
    if (value == "null") {
      r = !cell;
    } else if (value == "true" || value == "false") {
      r = cell && *cell == value;
    } else {
      throw FilterError{"failed to parse filter (is." + value + ")"};
    }
  } else if (op == "in") {
    if (value.size() < 2 || value.front() != '(' || value.back() != ')') {
      throw FilterError{"failed to parse filter (in." + value + ")"};
    }
    // The members of the list last seen on this thread: a read's filter is asked of every row, and
    // a long list split again for each is quadratic.
    thread_local std::string list_seen;
    thread_local std::set<std::string, std::less<>> members;
    if (list_seen != value) {
      std::set<std::string, std::less<>> read;
      for (const auto& m : split_top(std::string_view(value).substr(1, value.size() - 2))) read.insert(unquote(m));
      members = std::move(read);
      list_seen = value;
    }
    r = cell && members.contains(*cell);
  } else if (op == "eq") {
    r = cell && *cell == value;
  } else if (op == "neq") {
    r = cell && *cell != value;
  } else if (op == "gt" || op == "gte" || op == "lt" || op == "lte") {
    if (cell) {
      const int c = compare_values(*cell, value);
      r = op == "gt" ? c > 0 : op == "gte" ? c >= 0 : op == "lt" ? c < 0 : c <= 0;
    }
  } else if (op == "like" || op == "ilike") {
    r = cell && like(*cell, value, op == "ilike");
  } else {
    throw FilterError{"unknown operator " + op};
  }
  return negate ? !r : r;
}

// or=(a.eq.1,and(b.is.null,c.gte.2)) and and=(...)
bool matches_group(const Json& row, std::string_view group, bool any) {
  if (group.size() < 2 || group.front() != '(' || group.back() != ')') throw FilterError{"failed to parse logic tree"};
  const auto terms = split_top(group.substr(1, group.size() - 2));
  for (const auto& raw : terms) {
    bool hit = false;
    if (raw.starts_with("and(")) {
      hit = matches_group(row, std::string_view(raw).substr(3), false);
    } else if (raw.starts_with("or(")) {
      hit = matches_group(row, std::string_view(raw).substr(2), true);
    } else {
      // column.op.value; the column may reach into JSON with ->>
      const auto dot = raw.find('.');
      if (dot == std::string::npos) throw FilterError{"failed to parse logic tree"};
      std::string rest = raw.substr(dot + 1);
      // A quoted value inside the group is unquoted before matching.
      const auto vdot = rest.find('.', rest.starts_with("not.") ? 4 : 0);
      if (vdot != std::string::npos) rest = rest.substr(0, vdot + 1) + unquote(rest.substr(vdot + 1));
      hit = matches(row, raw.substr(0, dot), rest);
    }
    if (any && hit) return true;
    if (!any && !hit) return false;
  }
  return !any;
}

bool is_reserved_param(const std::string& k) {
  return k == "select" || k == "order" || k == "limit" || k == "offset" || k == "on_conflict" || k == "columns";
}

// The backend keeps a product's stock itself, as its movement trigger does: a new movement moves
// the figure by its change and stamps the product; a till's figure on a product it already has is
// not taken.
void move_stock(std::vector<Json>& products, const Json& movement, const std::string& stamp) {
  const auto change = movement.find("quantity_change");
  const auto product = movement.find("product_id");
  if (change == movement.end() || !change->is_number() || product == movement.end() || !product->is_string()) return;
  for (auto& p : products) {
    if (p.value("id", Json()) != *product) continue;
    const auto held = p.find("stock");
    p["stock"] = (held != p.end() && held->is_number() ? held->get<double>() : 0.0) + change->get<double>();
    p["updated_at"] = stamp;
  }
}

// The same for a stock batch: a new movement moves each batch it names in "batch_changes" by that
// batch's change and stamps it.
void move_batches(std::vector<Json>& batches, const Json& movement, const std::string& stamp) {
  const auto changes = movement.find("batch_changes");
  if (changes == movement.end() || !changes->is_array()) return;
  for (const auto& change : *changes) {
    const auto by = change.find("quantity_change");
    const auto batch = change.find("inventory_item_id");
    if (by == change.end() || !by->is_number() || batch == change.end() || !batch->is_string()) continue;
    for (auto& b : batches) {
      if (b.value("id", Json()) != *batch) continue;
      const auto held = b.find("quantity");
      b["quantity"] = (held != b.end() && held->is_number() ? held->get<double>() : 0.0) + by->get<double>();
      b["updated_at"] = stamp;
    }
  }
}

// The same for a customer: a new balance change moves each figure it names by "<figure>_change".
void move_customer(std::vector<Json>& customers, const Json& change, const std::string& stamp) {
  const auto customer = change.find("customer_id");
  if (customer == change.end() || !customer->is_string()) return;
  for (auto& row : customers) {
    if (row.value("id", Json()) != *customer) continue;
    for (const char* figure : {"outstanding_balance", "wallet_balance", "loyalty_points"}) {
      const auto by = change.find(std::string(figure) + "_change");
      if (by == change.end() || !by->is_number()) continue;
      const auto held = row.find(figure);
      const bool whole = std::string_view(figure) == "loyalty_points";
      if (whole && by->is_number_integer()) {
        row[figure] = (held != row.end() && held->is_number() ? held->get<std::int64_t>() : 0) + by->get<std::int64_t>();
      } else {
        row[figure] = (held != row.end() && held->is_number() ? held->get<double>() : 0.0) + by->get<double>();
      }
    }
    row["updated_at"] = stamp;
  }
}

// The figure the cloud keeps from movements, which a till's write on a row it already holds does
// not set: a product's `stock`, a batch's `quantity`, a customer's balances.
bool cloud_kept_figure(const std::string& table, const std::string& key) {
  return (table == "cloud_products" && key == "stock") || (table == "cloud_product_inventory" && key == "quantity") ||
         (table == "cloud_customers" &&
          (key == "outstanding_balance" || key == "wallet_balance" || key == "loyalty_points"));
}

// A parent embedded with "alias:table!key!inner(columns)": the row of `table` whose id is the
// row's `key`; "alias.column=op.value" filters it, and a row whose parent is missing or filtered
// out is not answered. Without "!key" ("alias:table!inner(columns)") the key is that of the
// relation registered with relate().
struct InnerEmbed {
  std::string alias, table, key;
  std::vector<std::string> columns;
  std::string parent_key = "id";
};

std::optional<InnerEmbed> inner_embed(const std::string& field) {
  const auto paren = field.find('(');
  if (paren == std::string::npos || field.back() != ')') return std::nullopt;
  std::string head = field.substr(0, paren);
  if (!head.ends_with("!inner")) return std::nullopt;
  head.resize(head.size() - 6);
  const auto colon = head.find(':');
  const auto bang = head.find('!', colon == std::string::npos ? 0 : colon);
  auto columns = split_top(std::string_view(field).substr(paren + 1, field.size() - paren - 2));
  // "table!inner(columns)" and "alias:table!inner(columns)": the key taken from relate() when
  // answered.
  if (colon == std::string::npos && bang == std::string::npos) return InnerEmbed{head, head, "", std::move(columns)};
  if (colon == std::string::npos) return std::nullopt;
  if (bang == std::string::npos) return InnerEmbed{head.substr(0, colon), head.substr(colon + 1), {}, std::move(columns)};
  return InnerEmbed{head.substr(0, colon), head.substr(colon + 1, bang - colon - 1), head.substr(bang + 1),
                    std::move(columns)};
}

std::vector<InnerEmbed> inner_embeds(const FakeRequest& req) {
  std::vector<InnerEmbed> out;
  for (const auto& f : split_top(req.param("select"))) {
    if (auto e = inner_embed(f)) out.push_back(std::move(*e));
  }
  return out;
}

bool is_embed_filter(const std::string& k, const std::vector<InnerEmbed>& embeds) {
  for (const auto& e : embeds) {
    if (k.starts_with(e.alias + ".")) return true;
  }
  return false;
}

bool row_matches(const Json& row, const FakeRequest& req, const std::vector<InnerEmbed>& embeds = {}) {
  for (const auto& [k, v] : req.params) {
    if (is_reserved_param(k) || is_embed_filter(k, embeds)) continue;
    if (k == "or" || k == "and") {
      if (!matches_group(row, v, k == "or")) return false;
    } else if (!matches(row, k, v)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return {};
}

std::string FakeRequest::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

const FakeFormPart* FakeRequest::part(const std::string& name) const {
  for (const auto& p : form) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

Json FakeRequest::json() const {
  auto parsed = parse_json(body);
  return parsed ? *parsed : Json(nullptr);
}

struct Relation {
  std::string local, foreign;
  bool single = false;
};

// A request held until the test lets it go (or the cloud ends).
struct HeldGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool waiting = false;
  bool open = false;

  void pass() {
    std::unique_lock lock(mutex);
    waiting = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void let_go() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

struct Fault {
  std::string prefix;
  int times = 1;
  int status = 0;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool drop = false;
  bool no_date = false;
  int skip = 0;
  std::string method;  // only requests of this method; any when empty
  bool hold_answer = false;  // the delay comes after the answer is made, not before
  // Applied, then answered with this status and raw body in place of the cloud's answer.
  int after_status = 0;
  std::string after_body;
  std::string after_type;
  std::shared_ptr<HeldGate> gate;  // waits for the test's word instead of the delay
  // Answered in this class as the service at the request's path gives it (`classed_answer`).
  std::optional<AnswerClass> answer_class;
  int variant = 0;
};

// Random faults that the same seed repeats: each request's roll comes from the seed, its method
// and path, and how many requests of that method and path came before it, never from one stream
// that requests running side by side (a till's parallel pulls of its tables) draw from in
// whatever order they arrive. Ids and the query are left out, as they differ from run to run.
struct RandomFaults {
  std::string prefix;
  double fail = 0, drop = 0;
  std::uint64_t seed = 0;
  std::map<std::string, std::uint64_t> seen;  // by method and path
  int failed = 0, dropped = 0;

  double roll(const std::string& method, const std::string& path) {
    const std::string key = method + " " + path;
    const std::uint64_t nth = seen[key]++;
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the key
    for (const unsigned char ch : key) h = (h ^ ch) * 1099511628211ull;
    // splitmix64 of the three together
    std::uint64_t z = h ^ (seed * 0x9e3779b97f4a7c15ull) ^ (nth * 0xbf58476d1ce4e5b9ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }
};

struct User {
  std::string id, email, password;
  bool confirmed = true;
  TimePoint created_at;
  Json metadata = Json::object();
  std::vector<Json> identities;  // {identity_id, id, user_id, provider}
  std::string code;              // the e-mailed confirmation code while unconfirmed
};

// A code handed to the browser: whose it is, and the provider it stands for.
struct BrowserCode {
  std::string challenge;
  std::string user;
  std::string provider;
};

// A link asked for with identities/authorize, waiting for its browser visit.
struct PendingLink {
  std::string user;
  std::string provider;
};

Json identity_json(const std::string& user_id, const std::string& provider) {
  const std::string id = new_id();
  return Json{{"identity_id", id}, {"id", provider == "email" ? user_id : id}, {"user_id", user_id},
              {"provider", provider}};
}

// Six digits, as the e-mailed confirmation codes are.
std::string six_digits() {
  std::string out;
  for (char c : new_id()) {
    if (out.size() == 6) break;
    if (c >= '0' && c <= '9') out += c;
  }
  while (out.size() < 6) out += '7';
  return out;
}

// A refresh token already used: the renewal it gave, kept for the short while the service takes
// the token again (a client whose answer was lost asks once more).
struct SpentRefresh {
  std::string user, session, next;
  TimePoint at;
};
constexpr std::chrono::seconds kRefreshReuse{10};

struct FakeCloud::State {
  mutable std::mutex mutex;
  std::map<std::string, std::vector<Json>> tables;
  std::map<std::string, std::map<std::string, Relation>> relations;
  std::map<std::string, Handler> rpcs, functions;
  Handler storage_sign;
  std::map<std::string, StoredObject> objects;
  std::vector<FakeRequest> log;
  std::vector<Fault> faults;
  RandomFaults chance;
  bool keep_log = true;
  std::map<std::string, User> users;                  // by id
  std::map<std::string, std::string> access_tokens;   // token -> user id
  std::map<std::string, std::string> refresh_tokens;  // live refresh token -> user id
  std::map<std::string, std::string> session_of;      // access or refresh token -> its session
  std::map<std::string, SpentRefresh> spent_refresh;  // used refresh token -> its renewal
  std::map<std::string, BrowserCode> codes;
  std::map<std::string, PendingLink> pending_links;  // by code challenge
  std::string browser_user;
  bool signup_confirms = true;
  std::int64_t lifetime = 3600;
  int granted = 0, refused = 0;
  bool require_bearer = true;
  std::set<std::string> refusing_tables;  // row rules that let no change through
  std::size_t max_rows = 1000;             // the most rows one answer holds
  std::map<std::string, std::vector<std::string>> unique_columns;  // table -> columns no two rows share
  std::optional<std::string> date_header;
  const Clock* clock = nullptr;  // none: the system clock
  std::vector<std::shared_ptr<HeldGate>> gates;  // of `hold_next`, newest last
  std::map<std::string, std::size_t> sent;       // messages sent, by address or number

  TimePoint now() const { return clock ? clock->now() : std::chrono::system_clock::now(); }

  Json user_json(const User& u) const {
    Json ids = Json::array();
    for (const auto& i : u.identities) ids.push_back(i);
    return Json{{"id", u.id},           {"email", u.email},        {"aud", "authenticated"},
                {"created_at", utc_text(u.created_at)}, {"user_metadata", u.metadata}, {"identities", ids}};
  }

  // New tokens of a new session, or of `session` when a refresh renews it.
  Json session_for(const std::string& user_id, std::string session = {}) {
    const auto& u = users.at(user_id);
    const std::string access = "at-" + new_id();
    const std::string refresh = "rt-" + new_id();
    if (session.empty()) session = new_id();
    access_tokens[access] = user_id;
    refresh_tokens[refresh] = user_id;
    session_of[access] = session;
    session_of[refresh] = session;
    return Json{{"access_token", access},
                {"token_type", "bearer"},
                {"expires_in", lifetime},
                {"expires_at", static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(now())) + lifetime},
                {"refresh_token", refresh},
                {"user", user_json(u)}};
  }

  User* user_by_email(const std::string& email) {
    for (auto& [id, u] : users) {
      if (u.email == email) return &u;
    }
    return nullptr;
  }

  // The user of a valid bearer token, or null.
  User* bearer_user(const FakeRequest& req) {
    const auto bearer = req.header("Authorization");
    if (!bearer.starts_with("Bearer ")) return nullptr;
    auto it = access_tokens.find(bearer.substr(7));
    if (it == access_tokens.end()) return nullptr;
    auto u = users.find(it->second);
    return u == users.end() ? nullptr : &u->second;
  }

  void ensure_identity(User& u, const std::string& provider) {
    for (const auto& i : u.identities) {
      if (i.value("provider", std::string()) == provider) return;
    }
    u.identities.push_back(identity_json(u.id, provider));
  }
};

// Relays bytes between a client and the HTTP server, renaming the request header "Range:" to
// "X-Range:" on the way in. One thread per direction per connection.
class FakeCloud::RangeRelay {
 public:
  explicit RangeRelay(int target_port) : target_port_(target_port) {
    listen_fd_ = listen_on_loopback(port_, 64);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~RangeRelay() {
    stopping_ = true;
    accept_thread_.join();
    std::unique_lock lock(mutex_);
    for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
    done_.wait(lock, [&] { return pumps_ == 0; });
    ::close(listen_fd_);
  }
  int port() const { return port_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(target_port_));
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        if (server >= 0) ::close(server);
        continue;
      }
      // Both sockets close when both directions are done, so long runs do not pile up sockets.
      auto conn = std::shared_ptr<int[]>(new int[2]{client, server}, [this](int* fds) {
        {
          std::lock_guard lock(mutex_);
          live_.erase(fds[0]);
          live_.erase(fds[1]);
          ::close(fds[0]);
          ::close(fds[1]);
          --pumps_;
          done_.notify_all();  // under the lock: the relay may be gone right after
        }
        delete[] fds;
      });
      {
        std::lock_guard lock(mutex_);
        live_.insert(client);
        live_.insert(server);
        ++pumps_;
      }
      std::thread([conn] { pump(conn[0], conn[1], true); }).detach();
      std::thread([conn] { pump(conn[1], conn[0], false); }).detach();
    }
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  static void pump(int from, int to, bool rewrite) {
    static constexpr std::string_view pattern = "\r\nrange:";
    std::string carry;
    char buf[16384];
    for (;;) {
      // A held partial match that nothing follows is the end of a body ("...--\r\n" of a form):
      // the sender waits for the answer, so it goes out as it is.
      if (!carry.empty()) {
        pollfd p{from, POLLIN, 0};
        if (::poll(&p, 1, 50) == 0) {
          if (!send_all(to, carry)) break;
          carry.clear();
        }
      }
      const auto n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (!rewrite) {
        if (!send_all(to, std::string_view(buf, static_cast<std::size_t>(n)))) break;
        continue;
      }
      carry.append(buf, static_cast<std::size_t>(n));
      std::string out;
      std::size_t i = 0;
      while (i < carry.size()) {
        // Only a line break can begin the header: what comes before the next one goes out as it is
        // (a 10 MB upload is otherwise looked at byte by byte).
        if (carry[i] != '\r') {
          const auto next = std::min(carry.find('\r', i), carry.size());
          out.append(carry, i, next - i);
          i = next;
          continue;
        }
        const auto rest = carry.size() - i;
        const auto k = std::min(rest, pattern.size());
        if (iequals(std::string_view(carry).substr(i, k), pattern.substr(0, k))) {
          if (k == pattern.size()) {
            out += "\r\nX-Range:";
            i += k;
            continue;
          }
          // A partial match at the end waits for more bytes, unless it closes the header block
          // ("\r\n" right after "\r\n"), after which no header can follow.
          if (i >= 2 && carry.compare(i - 2, 2, "\r\n") == 0) {
            out.append(carry, i, rest);
            i = carry.size();
          }
          break;
        }
        out += carry[i++];
      }
      carry.erase(0, i);
      if (!send_all(to, out)) break;
    }
    if (rewrite) {
      ::shutdown(to, SHUT_WR);
    } else {
      ::shutdown(to, SHUT_RDWR);
    }
  }

  int target_port_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::set<int> live_;
  int pumps_ = 0;  // connections whose pumps still run
};

FakeCloud::FakeCloud() : state_(std::make_unique<State>()), server_(std::make_unique<LocalHttpServer>()) {
  auto handler = [this](const httplib::Request& hreq, httplib::Response& hres) {
    FakeRequest req;
    req.method = hreq.method;
    req.path = hreq.path;
    req.target = hreq.target;
    for (const auto& [k, v] : hreq.params) req.params.emplace(k, v);
    for (const auto& [k, v] : hreq.headers) req.headers.emplace_back(k, v);
    req.body = hreq.body;
    for (const auto& [name, part] : hreq.files) {
      req.form.push_back(FakeFormPart{name, part.content, part.filename, part.content_type});
    }

    std::optional<Fault> fault;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->keep_log) state_->log.push_back(req);
      for (auto it = state_->faults.begin(); it != state_->faults.end(); ++it) {
        const bool write = req.method != "GET" && req.method != "HEAD";
        // A prefix with a query ("...?id=eq.c2") is matched against the request as sent.
        const std::string& where = it->prefix.find('?') == std::string::npos ? req.path : req.target;
        if (where.starts_with(it->prefix) &&
            (it->method.empty() || it->method == req.method || (it->method == "write" && write))) {
          if (it->skip > 0) {
            --it->skip;
            break;
          }
          fault = *it;
          if (--it->times <= 0) state_->faults.erase(it);
          break;
        }
      }
      auto& chance = state_->chance;
      if (!fault && (chance.fail > 0 || chance.drop > 0) && req.path.starts_with(chance.prefix)) {
        const double roll = chance.roll(req.method, req.path);
        const bool write = req.method == "POST" || req.method == "PATCH" || req.method == "DELETE";
        if (roll < chance.fail) {
          fault = Fault{chance.prefix, 1, 503, R"({"code":"503","message":"try again later"})"};
          ++chance.failed;
        } else if (write && roll < chance.fail + chance.drop) {
          fault = Fault{chance.prefix, 1, 0, {}, std::chrono::milliseconds(0), true};
          ++chance.dropped;
        }
      }
    }
    if (fault && fault->answer_class) {
      const auto classed = classed_answer(*fault->answer_class, req.path, fault->variant);
      if (classed.applied) {
        fault->after_status = classed.status;
        fault->after_body = classed.body;
        fault->after_type = classed.type;
      } else {
        fault->status = classed.status;
        fault->body = classed.body;
      }
    }
    FakeReply reply;
    auto pause = [](const Fault& f) {
      if (f.gate) {
        f.gate->pass();
      } else if (f.delay.count() > 0) {
        std::this_thread::sleep_for(f.delay);
      }
    };
    if (fault && !fault->hold_answer) pause(*fault);
    if (fault && fault->no_date) fault->status = 0;
    if (fault && fault->status != 0) {
      reply = FakeReply{fault->status, Json(nullptr), fault->body};
    } else {
      reply = route(req);
    }
    if (fault && fault->hold_answer) pause(*fault);
    if (fault && fault->after_status != 0) {
      reply = FakeReply{fault->after_status, Json(nullptr), fault->after_body, {{"Content-Type", fault->after_type}}};
    }
    hres.status = reply.status;
    if (!(fault && fault->no_date)) {
      std::lock_guard lock(state_->mutex);
      hres.set_header("Date", state_->date_header ? *state_->date_header : http_date(state_->now()));
    }
    for (const auto& [k, v] : reply.headers) hres.set_header(k, v);
    std::string body = reply.raw ? *reply.raw : reply.body.is_null() ? std::string() : dump_json(reply.body);
    if (fault && fault->drop) {
      // Promise a body, then end the connection before it: the change above stands, the answer is lost.
      if (hres.status == 204) hres.status = 200;  // a 204 would send no body to cut short
      hres.set_content_provider(body.size() + 64, "application/json",
                                [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    // A reply naming its own type keeps it (stored files: a picture is not compressed as text).
    std::string type = reply.raw ? "text/plain" : "application/json";
    for (const auto& [k, v] : reply.headers) {
      if (k == "Content-Type") type = v;
    }
    if (!body.empty()) hres.set_content(body, type);
  };
  auto& srv = server_->server();
  srv.Get(R"(/.*)", handler);
  srv.Post(R"(/.*)", handler);
  srv.Patch(R"(/.*)", handler);
  srv.Put(R"(/.*)", handler);
  srv.Delete(R"(/.*)", handler);
  server_->start();
}

FakeCloud::~FakeCloud() {
  let_held_go();
  relay_.reset();
  server_.reset();
}

std::string FakeCloud::range_url() {
  std::lock_guard lock(state_->mutex);
  if (!relay_) relay_ = std::make_unique<RangeRelay>(server_->port());
  return "http://127.0.0.1:" + std::to_string(relay_->port());
}

void FakeCloud::use_clock(const Clock* c) {
  std::lock_guard lock(state_->mutex);
  state_->clock = c;
}

std::string FakeCloud::stamp() const {
  std::lock_guard lock(state_->mutex);
  return utc_text(state_->now());
}

void FakeCloud::set_date_header(std::optional<std::string> value) {
  std::lock_guard lock(state_->mutex);
  state_->date_header = std::move(value);
}

void FakeCloud::omit_date_next(const std::string& path_prefix, int times) {
  std::lock_guard lock(state_->mutex);
  Fault f{path_prefix, times};
  f.no_date = true;
  state_->faults.push_back(f);
}

std::string FakeCloud::url(const std::string& path) const { return server_->url(path); }
int FakeCloud::port() const { return server_->port(); }

std::string FakeCloud::closed_port_url() {
  // Bound but never listening, for as long as the test program runs: connections are refused,
  // and no other program's listener can be given the port meanwhile (one merely free when asked
  // for soon serves another test program's cloud).
  static const int port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("no loopback port");
    }
    return static_cast<int>(ntohs(addr.sin_port));
  }();
  return "http://127.0.0.1:" + std::to_string(port);
}

std::string FakeCloud::add_user(const std::string& email, const std::string& password, bool confirmed) {
  std::lock_guard lock(state_->mutex);
  const std::string id = new_id();
  User u{id, email, password, confirmed, state_->now()};
  u.identities.push_back(identity_json(id, "email"));
  state_->users[id] = std::move(u);
  return id;
}

std::string FakeCloud::add_browser_user(const std::string& email, const std::string& provider) {
  std::lock_guard lock(state_->mutex);
  const std::string id = new_id();
  User u{id, email, "", true, state_->now()};
  u.identities.push_back(identity_json(id, provider));
  state_->users[id] = std::move(u);
  return id;
}

std::string FakeCloud::add_identity(const std::string& user_id, const std::string& provider) {
  std::lock_guard lock(state_->mutex);
  auto& u = state_->users.at(user_id);
  u.identities.push_back(identity_json(user_id, provider));
  return u.identities.back()["identity_id"].get<std::string>();
}

void FakeCloud::set_identities(const std::string& user_id, std::vector<Json> identities) {
  std::lock_guard lock(state_->mutex);
  state_->users.at(user_id).identities = std::move(identities);
}

Json FakeCloud::user_metadata(const std::string& user_id) const {
  std::lock_guard lock(state_->mutex);
  return state_->users.at(user_id).metadata;
}

void FakeCloud::set_max_rows(std::size_t rows) {
  std::lock_guard lock(state_->mutex);
  state_->max_rows = rows;
}

void FakeCloud::refuse_changes(const std::string& table, bool on) {
  std::lock_guard lock(state_->mutex);
  if (on) {
    state_->refusing_tables.insert(table);
  } else {
    state_->refusing_tables.erase(table);
  }
}

std::vector<Json> FakeCloud::identities(const std::string& user_id) const {
  std::lock_guard lock(state_->mutex);
  return state_->users.at(user_id).identities;
}

void FakeCloud::set_user_created_at(const std::string& user_id, TimePoint at) {
  std::lock_guard lock(state_->mutex);
  state_->users.at(user_id).created_at = at;
}

void FakeCloud::remove_user(const std::string& user_id) {
  std::lock_guard lock(state_->mutex);
  state_->users.erase(user_id);
  std::erase_if(state_->refresh_tokens, [&](const auto& entry) { return entry.second == user_id; });
}

std::optional<std::string> FakeCloud::user_by_email(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& [id, u] : state_->users) {
    if (u.email == email) return id;
  }
  return std::nullopt;
}

bool FakeCloud::password_is(const std::string& user_id, const std::string& password) const {
  std::lock_guard lock(state_->mutex);
  return state_->users.at(user_id).password == password;
}

void FakeCloud::set_password(const std::string& user_id, const std::string& password) {
  std::lock_guard lock(state_->mutex);
  state_->users.at(user_id).password = password;
}

void FakeCloud::set_signup_confirms(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->signup_confirms = on;
}

void FakeCloud::set_confirmation_code(const std::string& email, const std::string& code) {
  std::lock_guard lock(state_->mutex);
  if (User* u = state_->user_by_email(email)) u->code = code;
}

std::string FakeCloud::confirmation_code(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& [id, u] : state_->users) {
    if (u.email == email) return u.code;
  }
  return {};
}

void FakeCloud::note_sent(const std::string& to) {
  std::lock_guard lock(state_->mutex);
  ++state_->sent[to];
}

void FakeCloud::clear_sent() {
  std::lock_guard lock(state_->mutex);
  state_->sent.clear();
}

std::size_t FakeCloud::sent_to(const std::string& to) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->sent.find(to);
  return it == state_->sent.end() ? 0 : it->second;
}

void FakeCloud::set_token_lifetime(std::int64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->lifetime = seconds;
}

Json FakeCloud::issue_session(const std::string& user_id) {
  std::lock_guard lock(state_->mutex);
  return state_->session_for(user_id);
}

std::string FakeCloud::user_token() {
  const std::string id = add_user("user-" + new_id() + "@example.com", "secret");
  std::lock_guard lock(state_->mutex);
  return state_->session_for(id)["access_token"].get<std::string>();
}

bool FakeCloud::access_token_valid(const std::string& token) const {
  std::lock_guard lock(state_->mutex);
  return state_->access_tokens.contains(token);
}

std::optional<std::string> FakeCloud::caller_of(const FakeRequest& request) const {
  const std::string auth = request.header("Authorization");
  if (!auth.starts_with("Bearer ")) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  auto it = state_->access_tokens.find(auth.substr(7));
  if (it == state_->access_tokens.end()) return std::nullopt;
  return it->second;
}

int FakeCloud::refreshes_granted() const {
  std::lock_guard lock(state_->mutex);
  return state_->granted;
}

int FakeCloud::refreshes_refused() const {
  std::lock_guard lock(state_->mutex);
  return state_->refused;
}

void FakeCloud::set_browser_user(const std::string& user_id) {
  std::lock_guard lock(state_->mutex);
  state_->browser_user = user_id;
}

void FakeCloud::require_bearer(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->require_bearer = on;
}

void FakeCloud::put_rows(const std::string& table, std::vector<Json> rows) {
  std::lock_guard lock(state_->mutex);
  auto& t = state_->tables[table];
  const bool versioned = cloud_keeps_version(table);
  for (auto& r : rows) {
    // As the service holds it: a row of a table without versions has none.
    if (!versioned && r.is_object()) r.erase("updated_at");
    t.push_back(std::move(r));
  }
}

std::vector<Json> FakeCloud::rows(const std::string& table) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->tables.find(table);
  return it == state_->tables.end() ? std::vector<Json>{} : it->second;
}

void FakeCloud::edit_rows(const std::string& table, const std::function<void(std::vector<Json>&)>& edit) {
  std::lock_guard lock(state_->mutex);
  edit(state_->tables[table]);
}

void FakeCloud::relate(const std::string& table, const std::string& name, const std::string& local,
                       const std::string& foreign, bool single) {
  std::lock_guard lock(state_->mutex);
  state_->relations[table][name] = Relation{local, foreign, single};
}

void FakeCloud::unique_column(const std::string& table, const std::string& column) {
  std::lock_guard lock(state_->mutex);
  state_->unique_columns[table].push_back(column);
}

void FakeCloud::on_rpc(const std::string& name, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->rpcs[name] = std::move(handler);
}

void FakeCloud::on_function(const std::string& name, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->functions[name] = std::move(handler);
}

void FakeCloud::on_storage_sign(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->storage_sign = std::move(handler);
}

std::string FakeCloud::upload_url(const std::string& key) const { return url("/storage/v1/upload/sign/" + key); }
std::string FakeCloud::download_url(const std::string& key) const { return url("/storage/v1/download/sign/" + key); }

bool FakeCloud::remove_object(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  return state_->objects.erase(key) > 0;
}

std::vector<std::string> FakeCloud::object_keys() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> keys;
  for (const auto& [k, v] : state_->objects) keys.push_back(k);
  return keys;
}

std::optional<StoredObject> FakeCloud::object(const std::string& key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->objects.find(key);
  if (it == state_->objects.end()) return std::nullopt;
  return it->second;
}

void FakeCloud::put_object(const std::string& key, StoredObject object) {
  std::lock_guard lock(state_->mutex);
  state_->objects[key] = std::move(object);
}

std::vector<FakeRequest> FakeCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<FakeRequest> FakeCloud::requests_to(const std::string& path_prefix) const {
  std::vector<FakeRequest> out;
  for (auto& r : requests()) {
    if (r.path.starts_with(path_prefix)) out.push_back(r);
  }
  return out;
}

std::vector<FakeRequest> FakeCloud::requests_to(const std::string& path_prefix, const std::string& method) const {
  std::vector<FakeRequest> out;
  for (auto& r : requests_to(path_prefix)) {
    if (r.method == method) out.push_back(std::move(r));
  }
  return out;
}

void FakeCloud::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

void FakeCloud::fail_next(const std::string& path_prefix, int status, std::string body, int times, int skip) {
  std::lock_guard lock(state_->mutex);
  Fault f{path_prefix, times, status, std::move(body)};
  f.skip = skip;
  state_->faults.push_back(f);
}

void FakeCloud::fail_next_of(const std::string& method, const std::string& path_prefix, int status, std::string body,
                             int skip) {
  std::lock_guard lock(state_->mutex);
  Fault f{path_prefix, 1, status, std::move(body)};
  f.method = method;
  f.skip = skip;
  state_->faults.push_back(f);
}

void FakeCloud::delay_next(const std::string& path_prefix, std::chrono::milliseconds delay, int times, int skip) {
  std::lock_guard lock(state_->mutex);
  Fault f{path_prefix, times, 0, {}, delay};
  f.skip = skip;
  state_->faults.push_back(f);
}

void FakeCloud::hold_answer_next(const std::string& path_prefix, std::chrono::milliseconds delay, int times, int skip,
                                 const std::string& method) {
  std::lock_guard lock(state_->mutex);
  Fault f{path_prefix, times, 0, {}, delay};
  f.skip = skip;
  f.method = method;
  f.hold_answer = true;
  state_->faults.push_back(f);
}

void FakeCloud::hold_next(const std::string& path_prefix, bool after_apply) {
  hold_next(path_prefix, after_apply, {}, 0);
}

void FakeCloud::hold_next(const std::string& path_prefix, bool after_apply, const std::string& method, int skip) {
  std::lock_guard lock(state_->mutex);
  Fault f{path_prefix};
  f.method = method;
  f.skip = skip;
  f.hold_answer = after_apply;
  f.gate = std::make_shared<HeldGate>();
  state_->gates.push_back(f.gate);
  state_->faults.push_back(f);
}

bool FakeCloud::wait_for_held(std::chrono::milliseconds limit) {
  std::shared_ptr<HeldGate> gate;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->gates.empty()) return false;
    gate = state_->gates.back();
  }
  std::unique_lock lock(gate->mutex);
  return gate->cv.wait_for(lock, limit, [&] { return gate->waiting; });
}

void FakeCloud::let_held_go() {
  std::vector<std::shared_ptr<HeldGate>> gates;
  {
    std::lock_guard lock(state_->mutex);
    gates = state_->gates;
  }
  for (const auto& g : gates) g->let_go();
}

void FakeCloud::drop_after_apply(const std::string& path_prefix, int times, const std::string& method) {
  std::lock_guard lock(state_->mutex);
  Fault f{path_prefix, times, 0, {}, std::chrono::milliseconds(0), true};
  f.method = method;
  state_->faults.push_back(f);
}

std::size_t FakeCloud::faults_waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->faults.size();
}

void FakeCloud::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

void FakeCloud::cut_answer(const std::string& path_prefix, AnswerCut way, int times, const std::string& method,
                           int skip) {
  std::lock_guard lock(state_->mutex);
  Fault f{path_prefix, times};
  f.method = method;
  f.skip = skip;
  switch (way) {
    case AnswerCut::Dropped:
      f.drop = true;
      break;
    case AnswerCut::GatewayPage:
      f.after_status = 504;
      f.after_body =
          "<html><head><title>504 Gateway Time-out</title></head><body><center><h1>504 Gateway Time-out</h1>"
          "</center></body></html>";
      f.after_type = "text/html";
      break;
    case AnswerCut::ServerError:
      f.after_status = 500;
      if (path_prefix.starts_with("/functions/v1/")) {
        f.after_body = R"({"error":"Internal error while sending"})";
        f.after_type = "application/json";
      } else {
        f.after_body = "Internal Server Error";
        f.after_type = "text/plain";
      }
      break;
    case AnswerCut::Withheld:
      f.hold_answer = true;
      f.drop = true;
      f.gate = std::make_shared<HeldGate>();
      state_->gates.push_back(f.gate);
      break;
    case AnswerCut::UnavailableBefore:
      f.status = 503;
      f.body = "<html><head><title>503 Service Temporarily Unavailable</title></head></html>";
      break;
  }
  state_->faults.push_back(f);
}

void FakeCloud::cut_answer_as(const std::string& path_prefix, AnswerClass c, int times, const std::string& method,
                             int skip, int variant) {
  std::lock_guard lock(state_->mutex);
  Fault f{path_prefix, times};
  f.method = method;
  f.skip = skip;
  f.answer_class = c;
  f.variant = variant;
  state_->faults.push_back(f);
}

FakeCloud::ClassedAnswer FakeCloud::classed_answer(AnswerClass c, const std::string& path, int variant) {
  const AnsweredBy by = answered_by(path);
  const bool refused = c.status == AnswerStatus::Refused;
  ClassedAnswer a;
  a.type = "application/json";
  switch (c.body) {
    case AnswerBody::None:
      a.status = refused ? 400 : 502;
      a.type = "text/plain";
      break;
    case AnswerBody::ServiceError:
      a.status = refused ? 400 : 500;
      if (by == AnsweredBy::Rest) {
        a.body = refused ? R"({"code":"P0001","details":null,"hint":null,"message":"The cloud refused this."})"
                         : R"({"code":"XX000","details":null,"hint":null,"message":"The database failed."})";
      } else if (by == AnsweredBy::Function) {
        a.body = refused ? R"({"error":"The cloud refused this."})" : R"({"error":"Internal error while sending"})";
      } else {
        a.body = refused ? R"({"code":400,"error_code":"validation_failed","msg":"The cloud refused this."})"
                         : R"({"code":500,"error_code":"unexpected_failure","msg":"Unexpected failure"})";
      }
      break;
    case AnswerBody::GatewayHtml:
      a.status = refused ? 413 : 504;
      a.type = "text/html";
      a.body = refused ? "<html><head><title>413 Request Entity Too Large</title></head><body><center><h1>413 Request "
                         "Entity Too Large</h1></center></body></html>"
                       : "<html><head><title>504 Gateway Time-out</title></head><body><center><h1>504 Gateway "
                         "Time-out</h1></center></body></html>";
      break;
    case AnswerBody::GatewayJson: {
      // What a widely used API gateway answers when its upstream fails, or when it limits a caller.
      static constexpr std::pair<int, const char*> kUpstream[] = {
          {504, R"({"message":"The upstream server is timing out"})"},
          {502, R"({"message":"An invalid response was received from the upstream server"})"},
          {503, R"({"message":"failure to get a peer from the ring-balancer"})"},
      };
      const auto& pick = kUpstream[static_cast<std::size_t>(variant) % std::size(kUpstream)];
      a.status = refused ? 429 : pick.first;
      a.body = refused ? R"({"message":"API rate limit exceeded"})" : pick.second;
      break;
    }
    case AnswerBody::BareText:
      a.status = refused ? 400 : 500;
      a.type = "text/plain";
      a.body = refused ? "Bad Request" : "Internal Server Error";
      break;
    case AnswerBody::kCount:
      // A body form this double cannot give: the walk's check of the classes fails on it.
      a.status = refused ? 400 : 500;
      break;
  }
  a.applied = !refused && (c.body != AnswerBody::ServiceError || by == AnsweredBy::Function);
  return a;
}

void FakeCloud::random_faults(const std::string& path_prefix, double fail, double drop, std::uint64_t seed) {
  std::lock_guard lock(state_->mutex);
  auto& chance = state_->chance;
  chance.prefix = path_prefix;
  chance.fail = fail;
  chance.drop = drop;
  chance.seed = seed;
  chance.seen.clear();
}

int FakeCloud::random_failed() const {
  std::lock_guard lock(state_->mutex);
  return state_->chance.failed;
}

int FakeCloud::random_dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->chance.dropped;
}

void FakeCloud::keep_request_log(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->keep_log = on;
}

FakeReply FakeCloud::route(const FakeRequest& req) {
  // The browser opens the authorization page itself, without the key.
  const bool browser_page = req.method == "GET" && req.path == "/auth/v1/authorize";
  // Signed upload addresses carry their own permission, not the key.
  const bool signed_upload = req.path.starts_with("/storage/v1/upload/sign/");
  const bool signed_download = req.path.starts_with("/storage/v1/download/sign/");
  // The local-shop tunnel service takes neither key nor session: the shop's own key is in the body.
  const bool tunnel_service = req.path == "/functions/v1/local-shop-tunnel";
  if (!browser_page && !signed_upload && !signed_download && !tunnel_service && req.header("apikey") != anon_key()) {
    return error_reply(401, "401", "Invalid API key");
  }
  if (signed_download) {
    if (req.method != "GET") return error_reply(405, "405", "method not allowed");
    const std::string key = req.path.substr(std::string("/storage/v1/download/sign/").size());
    std::lock_guard lock(state_->mutex);
    auto it = state_->objects.find(key);
    if (it == state_->objects.end()) return error_reply(404, "404", "Object not found");
    FakeReply reply{200, Json(nullptr), it->second.bytes, {}};
    if (!it->second.content_type.empty()) reply.headers.emplace_back("Content-Type", it->second.content_type);
    return reply;
  }
  if (req.path.starts_with("/auth/v1/")) return auth(req);
  // Signing a read address takes a signed-in caller, as the storage service does.
  if (req.method == "POST" && req.path.starts_with("/storage/v1/object/sign/")) {
    const std::string key = req.path.substr(std::string("/storage/v1/object/sign/").size());
    Handler scripted;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->require_bearer) {
        const auto auth = req.header("Authorization");
        if (!auth.starts_with("Bearer ") || !state_->access_tokens.contains(auth.substr(7))) {
          return error_reply(401, "401", "jwt expired");
        }
      }
      scripted = state_->storage_sign;
      if (!scripted) {
        if (!state_->objects.contains(key)) return FakeReply{400, Json{{"error", "not_found"}, {"message", "Object not found"}}};
        return FakeReply{200, Json{{"signedURL", "/object/sign/" + key + "?token=signed-" + new_id()}}};
      }
    }
    return scripted(req);
  }
  if (req.path.starts_with("/storage/v1/")) {
    if (req.method != "PUT" && req.method != "POST") return error_reply(405, "405", "method not allowed");
    std::string key = req.path.substr(std::string("/storage/v1/").size());
    if (key.starts_with("upload/sign/")) {
      key = key.substr(12);
    } else if (key.starts_with("object/")) {
      key = key.substr(7);
    }
    std::lock_guard lock(state_->mutex);
    state_->objects[key] = StoredObject{req.body, req.header("Content-Type"), req.headers};
    return FakeReply{200, Json{{"Key", key}}};
  }
  // The password-reset function serves people who cannot sign in: the key alone reaches it.
  if (req.path == "/functions/v1/retail-send-password-reset") {
    Handler scripted;
    {
      std::lock_guard lock(state_->mutex);
      if (auto it = state_->functions.find("retail-send-password-reset"); it != state_->functions.end()) scripted = it->second;
    }
    if (scripted) return scripted(req);
    const std::string email = req.json().value("email", std::string());
    if (email.find('@') == std::string::npos) return FakeReply{400, Json{{"error", "A valid email is required"}}};
    note_sent(email);
    return FakeReply{200, Json{{"ok", true}}};
  }
  if (tunnel_service) {
    Handler scripted;
    {
      std::lock_guard lock(state_->mutex);
      if (auto it = state_->functions.find("local-shop-tunnel"); it != state_->functions.end()) scripted = it->second;
    }
    if (scripted) return scripted(req);
    return FakeReply{404, Json{{"error", "Requested function was not found"}}};
  }
  {
    std::lock_guard lock(state_->mutex);
    if (state_->require_bearer) {
      const auto auth = req.header("Authorization");
      if (!auth.starts_with("Bearer ") || !state_->access_tokens.contains(auth.substr(7))) {
        return error_reply(401, "PGRST301", "JWT expired");
      }
    }
  }
  if (req.path.starts_with("/rest/v1/rpc/") || req.path.starts_with("/functions/v1/")) {
    const bool rpc = req.path.starts_with("/rest/v1/rpc/");
    const std::string name = req.path.substr(rpc ? 13 : 14);
    Handler h;
    {
      std::lock_guard lock(state_->mutex);
      auto& map = rpc ? state_->rpcs : state_->functions;
      if (auto it = map.find(name); it != map.end()) {
        h = it->second;
      } else if (const auto slash = name.find('/'); !rpc && slash != std::string::npos) {
        // A function serves the paths below its name too ("directory/search").
        if (auto below = map.find(name.substr(0, slash)); below != map.end()) h = below->second;
      }
    }
    if (!h) {
      return rpc ? error_reply(404, "PGRST202", "Could not find the function public." + name)
                 : FakeReply{404, Json{{"error", "Requested function was not found"}}};
    }
    return h(req);
  }
  if (req.path.starts_with("/rest/v1/")) return rest(req, req.path.substr(9));
  return error_reply(404, "404", "not found");
}

FakeReply FakeCloud::auth(const FakeRequest& req) {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  const std::string path = req.path;
  if (path == "/auth/v1/health") return FakeReply{200, Json{{"name", "GoTrue"}, {"description", "fake"}}};
  if (path == "/auth/v1/logout" && req.method == "POST") {
    // The sign-in service ends every session of the account unless told otherwise: "global" (the
    // default), "local" (this session) or "others" (every session but this one). An ended session
    // can no longer be refreshed; an access token already handed out lasts until it expires,
    // except the caller's own when its session ends.
    User* u = s.bearer_user(req);
    if (!u) return auth_error(401, "no_authorization", "This endpoint requires a Bearer token");
    const std::string scope = req.param("scope").empty() ? "global" : req.param("scope");
    if (scope != "global" && scope != "local" && scope != "others") {
      return auth_error(400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
    }
    const std::string access = req.header("Authorization").substr(7);
    const std::string mine = s.session_of[access];
    for (auto it = s.refresh_tokens.begin(); it != s.refresh_tokens.end();) {
      const bool same = s.session_of[it->first] == mine;
      const bool ends = it->second == u->id && (scope == "global" || (scope == "local") == same);
      it = ends ? s.refresh_tokens.erase(it) : std::next(it);
    }
    if (scope != "others") s.access_tokens.erase(access);
    return FakeReply{204, Json(nullptr)};
  }
  if (path == "/auth/v1/token" && req.method == "POST") {
    const auto grant = req.param("grant_type");
    const Json body = req.json();
    if (grant == "password") {
      const auto email = body.value("email", std::string());
      const auto password = body.value("password", std::string());
      for (auto& [id, u] : s.users) {
        if (u.email == email && !u.password.empty() && u.password == password) {
          if (!u.confirmed) return auth_error(400, "email_not_confirmed", "Email not confirmed");
          return FakeReply{200, s.session_for(id)};
        }
      }
      return auth_error(400, "invalid_credentials", "Invalid login credentials");
    }
    if (grant == "refresh_token") {
      const auto token = body.value("refresh_token", std::string());
      auto it = s.refresh_tokens.find(token);
      if (it == s.refresh_tokens.end()) {
        // Used a moment ago, and its renewal still stands: a new access token beside that renewal's
        // refresh token, as the hosted service answers within its reuse interval.
        auto spent = s.spent_refresh.find(token);
        if (spent != s.spent_refresh.end() && s.now() - spent->second.at <= kRefreshReuse &&
            s.refresh_tokens.contains(spent->second.next)) {
          Json again = s.session_for(spent->second.user, spent->second.session);
          s.refresh_tokens.erase(again["refresh_token"].get<std::string>());
          again["refresh_token"] = spent->second.next;
          ++s.granted;
          return FakeReply{200, again};
        }
        ++s.refused;
        return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      }
      const std::string user = it->second;
      const std::string session = s.session_of[token];
      s.refresh_tokens.erase(it);  // rotation: a refresh token serves once, bar the reuse interval
      ++s.granted;
      Json renewed = s.session_for(user, session);
      s.spent_refresh[token] = SpentRefresh{user, session, renewed["refresh_token"].get<std::string>(), s.now()};
      return FakeReply{200, renewed};
    }
    if (grant == "pkce") {
      const auto code = body.value("auth_code", std::string());
      const auto verifier = body.value("code_verifier", std::string());
      auto it = s.codes.find(code);
      if (it == s.codes.end()) return auth_error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
      const BrowserCode given = it->second;
      s.codes.erase(it);
      if (sha256_base64url(verifier) != given.challenge) {
        return auth_error(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
      }
      s.ensure_identity(s.users.at(given.user), given.provider);
      return FakeReply{200, s.session_for(given.user)};
    }
    return auth_error(400, "unsupported_grant_type", "unsupported grant type");
  }
  if (path == "/auth/v1/authorize" && req.method == "GET") {
    // The provider and the user's consent in one step: back to redirect_to with a code.
    const auto provider = req.param("provider");
    if (provider != "google" && provider != "apple") return auth_error(400, "validation_failed", "Unsupported provider");
    if (lower(req.param("code_challenge_method")) != "s256" || req.param("code_challenge").empty()) {
      return auth_error(400, "validation_failed", "PKCE challenge required");
    }
    const auto challenge = req.param("code_challenge");
    std::string user = s.browser_user;
    if (auto link = s.pending_links.find(challenge); link != s.pending_links.end()) {
      user = link->second.user;
      s.pending_links.erase(link);
    }
    if (user.empty()) return auth_error(400, "validation_failed", "nobody signs in in this browser");
    const std::string code = new_id();
    s.codes[code] = BrowserCode{challenge, user, provider};
    return FakeReply{302, Json(nullptr), std::nullopt, {{"Location", req.param("redirect_to") + "?code=" + code}}};
  }
  if (path == "/auth/v1/user/identities/authorize" && req.method == "GET") {
    User* u = s.bearer_user(req);
    if (!u) return auth_error(401, "no_authorization", "This endpoint requires a Bearer token");
    s.pending_links[req.param("code_challenge")] = PendingLink{u->id, req.param("provider")};
    const auto q = req.target.find('?');
    return FakeReply{200, Json{{"url", url("/auth/v1/authorize") + (q == std::string::npos ? "" : req.target.substr(q))}}};
  }
  if (path == "/auth/v1/signup" && req.method == "POST") {
    const Json body = req.json();
    const auto email = body.value("email", std::string());
    if (User* known = s.user_by_email(email)) {
      // Without e-mail confirmation the service says so; with it, so that nobody can learn which
      // addresses have accounts, it answers a made-up user with no identities (and a second
      // sign-up of an account still waiting for its code sends the code again).
      if (!s.signup_confirms) return auth_error(422, "user_already_exists", "User already registered");
      if (!known->confirmed) {
        known->code = six_digits();
        Json answer = s.user_json(*known);
        answer["confirmation_sent_at"] = utc_text(s.now());
        return FakeReply{200, answer};
      }
      User shown{new_id(), email, "", false, s.now()};
      Json answer = s.user_json(shown);
      answer["confirmation_sent_at"] = utc_text(s.now());
      return FakeReply{200, answer};
    }
    if (email.find('@') == std::string::npos) return auth_error(400, "validation_failed", "Unable to validate email address: invalid format");
    User u{new_id(), email, body.value("password", std::string()), !s.signup_confirms, s.now()};
    if (auto data = body.find("data"); data != body.end() && data->is_object()) u.metadata = *data;
    u.identities.push_back(identity_json(u.id, "email"));
    if (s.signup_confirms) u.code = six_digits();
    const std::string id = u.id;
    s.users[id] = std::move(u);
    if (!s.signup_confirms) return FakeReply{200, s.session_for(id)};
    Json answer = s.user_json(s.users.at(id));
    answer["confirmation_sent_at"] = utc_text(s.now());
    return FakeReply{200, answer};
  }
  if (path == "/auth/v1/verify" && req.method == "POST") {
    const Json body = req.json();
    User* u = s.user_by_email(body.value("email", std::string()));
    if (!u || body.value("type", std::string()) != "signup" || u->code.empty() ||
        body.value("token", std::string()) != u->code) {
      return auth_error(403, "otp_expired", "Token has expired or is invalid");
    }
    u->confirmed = true;
    u->code.clear();
    return FakeReply{200, s.session_for(u->id)};
  }
  if (path == "/auth/v1/resend" && req.method == "POST") {
    const Json body = req.json();
    if (body.value("email", std::string()).find('@') == std::string::npos) {
      return auth_error(400, "validation_failed", "Unable to validate email address: invalid format");
    }
    // The code goes out again only to an account that waits for it.
    if (User* u = s.user_by_email(body.value("email", std::string())); u && !u->confirmed) {
      u->code = six_digits();
      ++s.sent[u->email];
    }
    return FakeReply{200, Json::object()};
  }
  if (path == "/auth/v1/user" && (req.method == "GET" || req.method == "PUT")) {
    User* u = s.bearer_user(req);
    // A token handed out before its account was deleted still verifies, and names no user.
    if (!u && req.header("Authorization").starts_with("Bearer ") &&
        s.access_tokens.contains(req.header("Authorization").substr(7))) {
      return auth_error(403, "user_not_found", "User from sub claim in JWT does not exist");
    }
    if (!u) return auth_error(401, "no_authorization", "This endpoint requires a Bearer token");
    if (req.method == "PUT") {
      const Json body = req.json();
      if (auto p = body.find("password"); p != body.end() && p->is_string()) {
        if (p->get<std::string>() == u->password) {
          return auth_error(422, "same_password", "New password should be different from the old password.");
        }
        u->password = p->get<std::string>();
      }
      // The user's own metadata ("data") is merged key by key, as the sign-in service does.
      if (auto d = body.find("data"); d != body.end() && d->is_object()) {
        if (!u->metadata.is_object()) u->metadata = Json::object();
        u->metadata.update(*d);
      }
    }
    return FakeReply{200, s.user_json(*u)};
  }
  if (path.starts_with("/auth/v1/user/identities/") && req.method == "DELETE") {
    User* u = s.bearer_user(req);
    if (!u) return auth_error(401, "no_authorization", "This endpoint requires a Bearer token");
    const std::string id = path.substr(std::string("/auth/v1/user/identities/").size());
    for (auto it = u->identities.begin(); it != u->identities.end(); ++it) {
      if (it->value("identity_id", std::string()) == id) {
        if (u->identities.size() == 1) {
          return auth_error(422, "single_identity_not_deletable", "User must have at least 1 identity after unlinking");
        }
        u->identities.erase(it);
        return FakeReply{200, Json::object()};
      }
    }
    return auth_error(404, "identity_not_found", "Identity doesn't exist");
  }
  return auth_error(404, "not_found", "not found");
}

namespace {

// One embed of the select list, "name(columns)" or "alias:name!hint(columns)", filled from the
// rows related to `row` through relate(); the columns may embed further. False (with the name
// that has no relation) when a relation is missing.
template <class CloudState>
bool embed_related(CloudState& s, const std::string& table, const Json& row, const std::string& field, Json& shaped,
                   std::string& missing) {
  const auto paren = field.find('(');
  std::string head = field.substr(0, paren);
  std::string alias;
  if (const auto colon = head.find(':'); colon != std::string::npos) {
    alias = head.substr(0, colon);
    head = head.substr(colon + 1);
  }
  if (const auto bang = head.find('!'); bang != std::string::npos) head.resize(bang);
  if (alias.empty()) alias = head;
  auto rel = s.relations[table].find(head);
  if (rel == s.relations[table].end()) {
    missing = head;
    return false;
  }
  const auto cols = split_top(std::string_view(field).substr(paren + 1, field.size() - paren - 2));
  Json linked = Json::array();
  for (const auto& other : s.tables[head]) {
    const auto mine = cell_text(row, rel->second.local);
    if (!mine || cell_text(other, rel->second.foreign) != mine) continue;
    Json part = Json::object();
    for (const auto& c : cols) {
      if (c == "*") {
        part.update(other);
      } else if (c.find('(') != std::string::npos) {
        if (!embed_related(s, head, other, c, part, missing)) return false;
      } else if (other.contains(c)) {
        part[c] = other[c];
      }
    }
    linked.push_back(part);
  }
  shaped[alias] = rel->second.single ? (linked.empty() ? Json(nullptr) : linked[0]) : linked;
  return true;
}

}  // namespace

FakeReply FakeCloud::rest(const FakeRequest& req, const std::string& table) {
  std::unique_lock lock(state_->mutex);
  auto& s = *state_;
  auto tit = s.tables.find(table);
  if (tit == s.tables.end()) {
    return error_reply(404, "42P01", "relation \"public." + table + "\" does not exist");
  }
  auto& rows = tit->second;
  const std::string prefer = req.header("Prefer");
  const bool representation = prefer.find("return=representation") != std::string::npos;
  // The service keeps no `updated_at` on some tables: naming it there is an error, as a column the
  // table does not have, and nothing stamps one on their rows.
  const bool versioned = cloud_keeps_version(table);
  if (!versioned) {
    bool named = false;
    for (const auto& [k, v] : req.params) {
      if (k == "updated_at" || ((k == "or" || k == "and") && v.find("updated_at.") != std::string::npos)) named = true;
      if ((k == "order" || k == "select") && v.find("updated_at") != std::string::npos) named = true;
    }
    if (named) return error_reply(400, "42703", "column " + table + ".updated_at does not exist");
    if (req.method == "POST" || req.method == "PATCH") {
      Json body = req.json();
      bool sent = body.is_object() && body.contains("updated_at");
      if (body.is_array()) {
        for (const auto& r : body) sent = sent || (r.is_object() && r.contains("updated_at"));
      }
      if (sent) {
        return error_reply(400, "PGRST204", "Could not find the 'updated_at' column of '" + table + "' in the schema cache");
      }
    }
  }
  // Row rules that refuse answer as the backend does: a change reaches no row (no error), and an
  // insert (an upsert too) is refused with the database's code.
  if (req.method != "GET" && s.refusing_tables.contains(table)) {
    if (req.method == "POST") {
      return FakeReply{403, Json{{"code", "42501"}, {"details", nullptr}, {"hint", nullptr},
                                 {"message", "new row violates row-level security policy for table \"" + table + "\""}}};
    }
    return representation ? FakeReply{200, Json::array()} : FakeReply{204, Json(nullptr)};
  }
  try {
    if (req.method == "GET") {
      std::vector<Json> hits;
      auto embeds = inner_embeds(req);
      for (auto& e : embeds) {
        if (!e.key.empty()) continue;
        auto rel = s.relations[table].find(e.table);
        if (rel == s.relations[table].end()) {
          return error_reply(400, "PGRST200", "Could not find a relationship between '" + table + "' and '" + e.table + "'");
        }
        e.key = rel->second.local;
        e.parent_key = rel->second.foreign;
      }
      // The parent of `row` through `e`, null when it has none or a filter on it fails.
      // The first parent of each key, found once per embed: a child table of thousands of rows
      // would otherwise walk every parent for each row, and again for each comparison of a sort.
      std::map<std::string, std::unordered_map<std::string, const Json*>> parents_by_key;
      auto parent_of = [&](const Json& row, const InnerEmbed& e) -> const Json* {
        const auto key = cell_text(row, e.key);
        if (!key) return nullptr;
        auto [index, fresh] = parents_by_key.try_emplace(e.alias);
        if (fresh) {
          for (const auto& other : s.tables[e.table]) {
            if (auto k = cell_text(other, e.parent_key)) index->second.try_emplace(*k, &other);
          }
        }
        const auto found = index->second.find(*key);
        if (found == index->second.end()) return nullptr;
        for (const auto& [k, v] : req.params) {
          if (k.starts_with(e.alias + ".") && !matches(*found->second, k.substr(e.alias.size() + 1), v)) return nullptr;
        }
        return found->second;
      };
      for (const auto& e : embeds) {
        if (!s.tables.contains(e.table)) {
          return error_reply(400, "PGRST200", "Could not find a relationship between '" + table + "' and '" + e.table + "'");
        }
      }
      for (const auto& r : rows) {
        if (!row_matches(r, req, embeds)) continue;
        bool kept = true;
        for (const auto& e : embeds) kept = kept && parent_of(r, e) != nullptr;
        if (kept) hits.push_back(r);
      }
      if (auto order = req.param("order"); !order.empty()) {
        struct Term {
          std::string column;
          bool desc = false, nulls_last = false;
        };
        std::vector<Term> terms;
        for (const auto& part : split_top(order)) {
          Term t;
          auto bits = part;
          std::optional<bool> nulls_last;
          if (bits.ends_with(".nullslast")) {
            nulls_last = true;
            bits.resize(bits.size() - 10);
          } else if (bits.ends_with(".nullsfirst")) {
            nulls_last = false;
            bits.resize(bits.size() - 11);
          }
          if (bits.ends_with(".desc")) {
            t.desc = true;
            bits.resize(bits.size() - 5);
          } else if (bits.ends_with(".asc")) {
            bits.resize(bits.size() - 4);
          }
          // As the database sorts: nulls after every value going up, before them going down.
          t.nulls_last = nulls_last.value_or(!t.desc);
          t.column = bits;
          terms.push_back(t);
        }
        // Rows put in already ordered (large benchmark tables) skip the sort.
        // "alias(column)" orders by a column of the row's embedded parent, as the service does for
        // a parent embedded one to one.
        auto term_cell = [&](const Json& row, const std::string& column) -> std::optional<std::string> {
          const auto open = column.find('(');
          if (open == std::string::npos || !column.ends_with(")")) return cell_text(row, column);
          const std::string alias = column.substr(0, open);
          for (const auto& e : embeds) {
            if (e.alias != alias) continue;
            const Json* parent = parent_of(row, e);
            if (!parent) return std::nullopt;
            return cell_text(*parent, column.substr(open + 1, column.size() - open - 2));
          }
          return std::nullopt;
        };
        auto before = [&](const Json& a, const Json& b) {
          for (const auto& t : terms) {
            auto x = term_cell(a, t.column), y = term_cell(b, t.column);
            if (!x && !y) continue;
            if (!x || !y) return t.nulls_last ? bool(x) : !x;
            const int c = compare_values(*x, *y);
            if (c != 0) return t.desc ? c > 0 : c < 0;
          }
          return false;
        };
        if (!std::is_sorted(hits.begin(), hits.end(), before)) std::stable_sort(hits.begin(), hits.end(), before);
      }
      const std::size_t total = hits.size();
      std::size_t offset = 0, limit = total;
      if (auto o = req.param("offset"); !o.empty()) offset = std::stoul(o);
      if (auto l = req.param("limit"); !l.empty()) limit = std::stoul(l);
      // "Range: a-b" as PostgREST reads it (renamed on its way in by the relay).
      if (auto r = req.header("X-Range"); !r.empty()) {
        std::size_t first = 0, last = 0;
        if (std::sscanf(r.c_str(), "%zu-%zu", &first, &last) != 2 || last < first) {
          return error_reply(416, "PGRST103", "Requested range not satisfiable");
        }
        offset = first;
        limit = last - first + 1;
      }
      // The service answers at most its row cap, whatever was asked for.
      limit = std::min(limit, s.max_rows);
      std::vector<Json> page;
      for (std::size_t i = offset; i < total && page.size() < limit; ++i) page.push_back(hits[i]);
      // select: plain columns, "*", and embeds registered with relate().
      if (auto sel = req.param("select"); !sel.empty() && sel != "*") {
        const auto fields = split_top(sel);
        for (auto& row : page) {
          Json shaped = Json::object();
          for (const auto& f : fields) {
            if (f == "*") {
              shaped.update(row);
            } else if (auto parsed = inner_embed(f)) {
              // The embed as resolved above (a keyless one has its relation's key by now).
              const auto e = std::find_if(embeds.begin(), embeds.end(),
                                          [&](const InnerEmbed& x) { return x.alias == parsed->alias; });
              const Json* parent = parent_of(row, *e);
              Json part = Json::object();
              for (const auto& c : e->columns) {
                if (c == "*") {
                  part.update(*parent);
                } else if (parent->contains(c)) {
                  part[c] = (*parent)[c];
                }
              }
              shaped[e->alias] = std::move(part);
            } else if (f.find('(') != std::string::npos) {
              std::string missing;
              if (!embed_related(s, table, row, f, shaped, missing)) {
                return error_reply(400, "PGRST200", "Could not find a relationship between '" + table + "' and '" + missing + "'");
              }
            } else {
              shaped[f] = row.contains(f) ? row[f] : Json(nullptr);
            }
          }
          row = shaped;
        }
      }
      const bool exact = prefer.find("count=exact") != std::string::npos;
      const std::string total_text = exact ? std::to_string(total) : "*";
      const std::string range_text =
          page.empty() ? "*/" + total_text
                       : std::to_string(offset) + "-" + std::to_string(offset + page.size() - 1) + "/" + total_text;
      Json out = Json::array();
      for (auto& r : page) out.push_back(std::move(r));
      return FakeReply{200, out, std::nullopt, {{"Content-Range", range_text}}};
    }
    if (req.method == "POST") {
      Json body = req.json();
      if (body.is_object()) body = Json::array({body});
      if (!body.is_array()) return error_reply(400, "PGRST102", "Empty or invalid json");
      std::vector<std::string> keys;
      const auto conflict = req.param("on_conflict");
      for (const auto& k : split_top(conflict.empty() ? "id" : conflict)) keys.push_back(k);
      const bool merge = prefer.find("resolution=merge-duplicates") != std::string::npos;
      // A unique column refuses the whole insert, as the backend's constraint does.
      for (const auto& column : s.unique_columns[table]) {
        std::set<std::string> seen;
        for (const auto& r : rows) {
          if (auto v = cell_text(r, column)) seen.insert(*v);
        }
        for (const auto& incoming : body) {
          auto v = cell_text(incoming, column);
          if (v && !seen.insert(*v).second) {
            return error_reply(409, "23505", "duplicate key value violates unique constraint \"" + table + "_" + column + "_key\"");
          }
        }
      }
      const std::string stamp = utc_text(s.now());
      // The conflict key of each stored row, found by one look-up per incoming row: a walk of every
      // stored row for each incoming one grows with both, and a large insert outlasts a client's
      // time limit on a loaded machine.
      const auto conflict_key = [&keys](const Json& row) -> std::optional<std::string> {
        std::string key;
        for (const auto& k : keys) {
          auto v = cell_text(row, k);
          if (!v) return std::nullopt;
          key += *v;
          key += '\x1f';
        }
        return key;
      };
      std::unordered_map<std::string, std::size_t> stored_at;
      stored_at.reserve(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (auto key = conflict_key(rows[i])) stored_at[*key] = i;  // the last of equal keys, as before
      }
      Json stored = Json::array();
      for (auto incoming : body) {
        if (!incoming.contains("id")) incoming["id"] = new_id();
        if (incoming.is_object() && versioned) incoming["updated_at"] = stamp;  // the cloud's stamp, not the till's
        // Order papers and digital codes get their time from the cloud's column default.
        if ((table == "po_documents" || table == "cloud_digital_assets") && !incoming.contains("created_at")) {
          incoming["created_at"] = stamp;
        }
        // Deals, their links and events too; an event logged without a time happened now.
        if ((table == "cloud_pipeline_cards" || table == "cloud_pipeline_card_links" || table == "cloud_crm_events") &&
            incoming.is_object()) {
          if (!incoming.contains("created_at")) incoming["created_at"] = stamp;
          if (table == "cloud_crm_events" && !incoming.contains("occurred_at")) incoming["occurred_at"] = stamp;
          if (table == "cloud_pipeline_cards" && !incoming.contains("status")) incoming["status"] = "open";
        }
        // A new fulfilment flow is not archived; a run's history row happened now.
        if (table == "cloud_fulfillment_flows" && incoming.is_object() && !incoming.contains("is_archived")) {
          incoming["is_archived"] = false;
        }
        if (table == "cloud_fulfillment_events" && incoming.is_object() && !incoming.contains("occurred_at")) {
          incoming["occurred_at"] = stamp;
        }
        // Solar projects and their document links too.
        if ((table == "cloud_solar_projects" || table == "cloud_solar_project_documents") && incoming.is_object() &&
            !incoming.contains("created_at")) {
          incoming["created_at"] = stamp;
        }
        // Signing links get their token and creation time from the cloud.
        if (table == "cloud_agreement_links" && incoming.is_object()) {
          if (!incoming.contains("token")) incoming["token"] = "tok_" + new_id();
          if (!incoming.contains("created_at")) incoming["created_at"] = stamp;
          if (!incoming.contains("revoked_at")) incoming["revoked_at"] = nullptr;
          for (const char* k : {"document_path", "document_updated_at"}) {
            if (!incoming.contains(k)) incoming[k] = nullptr;
          }
        }
        Json* existing = nullptr;
        const auto incoming_key = conflict_key(incoming);
        if (incoming_key) {
          if (auto at = stored_at.find(*incoming_key); at != stored_at.end()) existing = &rows[at->second];
        }
        if (existing && !merge) return error_reply(409, "23505", "duplicate key value violates unique constraint");
        if (existing) {
          for (const auto& [k, v] : incoming.items()) {
            if (k != "id" && !cloud_kept_figure(table, k)) (*existing)[k] = v;
          }
          stored.push_back(*existing);
        } else {
          if (auto products = s.tables.find("cloud_products");
              table == "cloud_stock_adjustments" && products != s.tables.end()) {
            move_stock(products->second, incoming, stamp);
          }
          if (auto batches = s.tables.find("cloud_product_inventory");
              table == "cloud_stock_adjustments" && batches != s.tables.end()) {
            move_batches(batches->second, incoming, stamp);
          }
          if (auto customers = s.tables.find("cloud_customers");
              table == "cloud_customer_balance_changes" && customers != s.tables.end()) {
            move_customer(customers->second, incoming, stamp);
          }
          if (incoming_key) stored_at[*incoming_key] = rows.size();
          rows.push_back(incoming);
          stored.push_back(incoming);
        }
      }
      // Plain columns asked for come back, null where the row has none, as PostgREST gives them.
      if (auto sel = req.param("select"); representation && !sel.empty() && sel.find_first_of("*(") == std::string::npos) {
        const auto fields = split_top(sel);
        for (auto& row : stored) {
          Json shaped = Json::object();
          for (const auto& f : fields) shaped[f] = row.contains(f) ? row[f] : Json(nullptr);
          row = std::move(shaped);
        }
      }
      return representation ? FakeReply{201, stored} : FakeReply{201, Json(nullptr)};
    }
    if (req.method == "PATCH" || req.method == "DELETE") {
      Json changes = req.json();
      if (req.method == "PATCH" && !changes.is_object()) return error_reply(400, "PGRST102", "Empty or invalid json");
      if (req.method == "PATCH" && versioned) changes["updated_at"] = utc_text(s.now());
      if (table == "cloud_products" && changes.is_object()) changes.erase("stock");
      if (table == "cloud_product_inventory" && changes.is_object()) changes.erase("quantity");
      if (table == "cloud_customers" && changes.is_object()) {
        for (const char* figure : {"outstanding_balance", "wallet_balance", "loyalty_points"}) changes.erase(figure);
      }
      Json touched = Json::array();
      for (auto it = rows.begin(); it != rows.end();) {
        if (!row_matches(*it, req)) {
          ++it;
          continue;
        }
        if (req.method == "PATCH") {
          it->update(changes);
          touched.push_back(*it);
          ++it;
        } else {
          touched.push_back(*it);
          it = rows.erase(it);
        }
      }
      // A PATCH asked for plain columns answers only those, as it does for an insert.
      if (auto sel = req.param("select");
          req.method == "PATCH" && representation && !sel.empty() && sel.find_first_of("*(") == std::string::npos) {
        const auto fields = split_top(sel);
        for (auto& row : touched) {
          Json shaped = Json::object();
          for (const auto& f : fields) shaped[f] = row.contains(f) ? row[f] : Json(nullptr);
          row = std::move(shaped);
        }
      }
      return representation ? FakeReply{200, touched} : FakeReply{204, Json(nullptr)};
    }
  } catch (const FilterError& e) {
    return error_reply(400, "PGRST100", e.message);
  } catch (const std::exception& e) {
    return error_reply(400, "PGRST100", e.what());
  }
  return error_reply(405, "405", "method not allowed");
}

}  // namespace pos::test

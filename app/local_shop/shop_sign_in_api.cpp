// Shop customers' sign-in as the storefront calls it: a code made here, e-mailed through the tunnel
// service and kept once it went; checked here, opening a customer session in the local store.
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/events.hpp"
#include "app/local_shop/local_shop_state.hpp"
#include "app/local_shop/shop_router.hpp"
#include "app/local_shop/shop_site.hpp"
#include "app/shell/shell.hpp"
#include "app/support/command_context.hpp"
#include "core/store/rows.hpp"
#include "core/webshop/shop_sign_in.hpp"

namespace pos {
namespace {

constexpr std::string_view kSendCodeName = "retail-send-email-otp";
constexpr std::string_view kVerifyCodeName = "retail-verify-email-otp";
constexpr std::string_view kShopCodeMaybeSent =
    "The code may already have been sent: look in your mailbox before asking for another.";

void sign_in_refusal(ShopStream& stream, std::string_view status, std::string_view sentence) {
  write_http_response(stream, status, Json{{"error", std::string(sentence)}});
}

std::optional<std::string> text_of(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The business's theme colour: "store_theme"."accentColor" of its row; null when any is missing.
Json accent_colour(const App& app, const std::string& business) {
  auto g = read_db(*app.store);
  auto row = get_row(*g, "businesses", business);
  if (!row || !*row) return nullptr;
  const auto theme = (*row)->find("store_theme");
  if (theme == (*row)->end() || !theme->is_object()) return nullptr;
  const auto accent = theme->find("accentColor");
  if (accent == theme->end() || !accent->is_string()) return nullptr;
  return *accent;
}

// The address's mark while its code e-mail is on its way: ended before the answer is written, as
// the shopper's next ask may follow it at once, and by the last copy of the e-mail's work going
// when that never ran (dropped by a shop too busy to send it).
class CodeMailUnderway {
 public:
  CodeMailUnderway(std::shared_ptr<LocalShop> shop, std::string email) : shop_(std::move(shop)), email_(std::move(email)) {}
  CodeMailUnderway(const CodeMailUnderway&) = delete;
  CodeMailUnderway& operator=(const CodeMailUnderway&) = delete;
  ~CodeMailUnderway() { end(); }
  void end() {
    if (shop_) shop_->code_mails.end_mail(email_);
    shop_.reset();
  }

 private:
  std::shared_ptr<LocalShop> shop_;
  std::string email_;
};

// Has the tunnel service mail the code and keeps it once the service took the e-mail; the answer's
// status and body.
std::pair<std::string_view, Json> mail_and_keep_code(App& app, const std::string& business,
                                                     std::chrono::milliseconds limit, const ShopCode& made) {
  const auto refusal = [](std::string_view status, std::string sentence) {
    return std::pair<std::string_view, Json>(status, Json{{"error", std::move(sentence)}});
  };
  auto site = local_shop_site(app, business, limit);
  if (!site) return refusal("503 Service Unavailable", "The code could not be sent: " + site.error());
  const Json mail = {{"action", "send-code"},
                     {"key", site->key},
                     {"email", made.email},
                     {"code", made.code},
                     {"accent", accent_colour(app, business)}};
  // Kept before the e-mail goes, as one that may have gone is kept as sent: the code it carries
  // must work, and the wait before another keeps the shopper's next ask from mailing a second one
  // blindly, even after the program stopped while the service held the e-mail. One refused (so
  // never sent) gives back the code kept before.
  std::optional<std::string> earlier;
  {
    auto g = lock_db(*app.store);
    auto before = kept_shop_code(*g, business, made);
    if (!before) return refusal("400 Bad Request", before.error().text);
    earlier = std::move(*before);
    if (auto kept = keep_shop_code(*g, business, made); !kept) return refusal("400 Bad Request", kept.error().text);
  }
  auto sent = ask_shop_service(mail, limit);
  if (!sent && !sent.error().unknown) {
    auto g = lock_db(*app.store);
    if (auto back = restore_shop_code(*g, business, made, earlier); !back) {
      return refusal("400 Bad Request", back.error().text);
    }
    return refusal("502 Bad Gateway", sent.error().sentence);
  }
  if (!sent) return refusal("502 Bad Gateway", std::string(kShopCodeMaybeSent));
  return {"200 OK", Json{{"success", true}, {"message", "OTP sent successfully"}}};
}

void send_code(const ShopContext& ctx, const std::shared_ptr<App>& app, const std::string& business,
               const ShopHttpRequest& request, const Json& body, ShopStream& stream) {
  const std::string email = body_email(body).value_or("");
  // Any visitor may name any address: the e-mails are limited per address and per visitor before
  // a code is made, so the shop cannot be used to flood someone's mailbox.
  if (auto kept_form = normalise_shop_email(email); kept_form && ctx.shop) {
    if (!ctx.shop->code_mails.admit(request.client, *kept_form, clock().now())) {
      return sign_in_refusal(stream, "429 Too Many Requests", kShopBusy);
    }
  }
  StoreResult<ShopCode> made = std::unexpected(StoreError{});
  {
    auto g = lock_db(*app->store);
    made = make_shop_code(*g, business, email);
  }
  if (!made) return sign_in_refusal(stream, "400 Bad Request", made.error().text);
  // A second ask while the first code's e-mail is on its way waits as it would once that is kept.
  std::shared_ptr<CodeMailUnderway> underway;
  if (ctx.shop) {
    if (!ctx.shop->code_mails.begin_mail(made->email)) {
      return sign_in_refusal(stream, "400 Bad Request", shop_code_wait_text(kShopCodeResendSeconds));
    }
    underway = std::make_shared<CodeMailUnderway>(ctx.shop, made->email);
  }
  // The registration and the e-mail are the tunnel service's, which may be slow: they wait outside
  // the answer slots, so the shop goes on answering others meanwhile. The code is kept only as its
  // e-mail goes: one the shop was too busy to send, or the service refused, would otherwise
  // replace the code the shopper already has and make them wait for one never sent.
  const auto limit = local_shop_limits(ctx.shop.get()).service_timeout;
  stream.wait_on_service([app, business, limit, made = std::move(*made), underway](ShopStream& out) {
    const auto [status, answer] = mail_and_keep_code(*app, business, limit, made);
    if (underway) underway->end();
    write_http_response(out, status, answer);
  });
}

void verify_code(const ShopContext& ctx, App& app, const std::string& business, const Json& body, ShopStream& stream) {
  const ChangeContext change = make_change_context(current_user_id(app), business);
  const ShopSignIn input{text_of(body, "email").value_or(""), text_of(body, "otp").value_or(""),
                         text_of(body, "guestName"), text_of(body, "claimOrderNumber"),
                         text_of(body, "claimPhone"), text_of(body, "currentSessionToken")};
  StoreResult<Json> signed_in = Json(nullptr);
  {
    auto g = lock_db(*app.store);
    signed_in = verify_shop_code(*g, change, business, input);
  }
  if (!signed_in) return sign_in_refusal(stream, "400 Bad Request", signed_in.error().text);
  (void)emit_data_changed(ctx.handle.shell(), DataChange{"cloud_customers", "cloud_webshop_orders"});
  app_wake_sync(app);
  write_http_response(stream, "200 OK", *signed_in);
}

}  // namespace

std::optional<std::string> body_email(const Json& body) { return text_of(body, "email"); }

void handle_shop_customer_api(std::string_view name, const ShopHttpRequest& request, ShopStream& stream,
                              const ShopContext& ctx) {
  const auto app = ctx.handle.app();
  std::optional<std::string> business;
  if (app && app->store) {
    if (auto open = open_business_id(*app)) business = std::move(*open);
  }
  if (!business) return sign_in_refusal(stream, "503 Service Unavailable", "This shop is closed right now.");
  auto parsed = parse_json(request.body);
  const Json body = parsed ? std::move(*parsed) : Json(nullptr);
  if (name == kSendCodeName) return send_code(ctx, app, *business, request, body, stream);
  if (name == kVerifyCodeName) return verify_code(ctx, *app, *business, body, stream);
  sign_in_refusal(stream, "400 Bad Request", "Sign in with your email.");
}

}  // namespace pos

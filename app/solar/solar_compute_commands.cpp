/*
 * Runs one of the suite's calculations on the page's request alone, and gathers the open
 * business's facts for previews. The calculation reads nothing of the business and parses the
 * suite's answer as JSON before passing it on. The facts come from the business row and from the
 * document settings bundle built on that row, so the row is loaded first and a failure there ends
 * the command.
 */
#include "app/solar/solar_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/docprint/document_bundle.hpp"
#include "app/docprint/document_business.hpp"
#include "app/solar/solar_suite.hpp"
#include "core/time/zones.hpp"
#include "core/util/base64.hpp"

namespace pos {
namespace {

// The document settings' own accent wins, even when it is not a text (then there is none); only
// without one does the business row's colour count.
Json solar_meta_accent(const Json& settings, const Json& business) {
  // The outer optional tells whether the key is there, the inner value whether it holds a text:
  // settings with document_accent 5 and a row with accent_color "#204060" give null, not the row's
  // colour.
  const auto pick = [](const Json& holder, const char* key) -> std::optional<Json> {
    if (!holder.is_object()) return std::nullopt;
    auto it = holder.find(key);
    if (it == holder.end()) return std::nullopt;
    return it->is_string() ? *it : Json(nullptr);
  };
  if (auto own = pick(settings, "document_accent")) return *own;
  if (auto row = pick(business, "accent_color")) return *row;
  return nullptr;
}

}  // namespace

CommandResult cmd_solar_compute(AppHandle&, const std::shared_ptr<App>&, const CommandArgs& args) {
  const std::string kind = text_arg_at(args, 0);
  Json payload = args.at(1);
  auto out = run_solar_suite(kind, std::move(payload));
  switch (out.kind) {
    case solar::SolarOutcomeKind::not_an_operation:
      return command_error("Unknown solar compute kind: " + kind);
    case solar::SolarOutcomeKind::error:
      return command_error(std::move(out.text));
    case solar::SolarOutcomeKind::answer:
      break;
  }
  // A paper's bytes are no JSON text: the reader's own message says so.
  auto value = parse_json(out.text);
  if (!value) return command_error(std::move(value.error().message));
  return command_ok(*value);
}

CommandResult cmd_solar_business_meta(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = load_document_business(*app);
  if (!business) return command_error(business.error());
  const auto bundle = document_settings_bundle(*app, *business, nullptr, false);
  std::optional<std::string_view> zone;
  if (auto it = business->find("timezone"); it != business->end() && it->is_string()) {
    // A view into the business row, not a copy: the date has to be worked out before the row is
    // moved into the answer at the end.
    zone = it->get_ref<const std::string&>();
  }
  Json meta = Json::object();
  meta["today"] = today_in_zone(zone);
  meta["logoBase64"] = bundle.logo ? Json(base64_encode(*bundle.logo)) : Json(nullptr);
  meta["accent"] = solar_meta_accent(bundle.settings_value, *business);
  meta["hasStamp"] = bundle.stamp.has_value();
  meta["hasSignature"] = bundle.signature.has_value();
  meta["business"] = std::move(*business);
  return command_ok(meta);
}

}  // namespace pos

// The business's details (names, contacts, numbers, zone, mode, country, currency) and the
// language of its printed papers.
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/business/business_setup.hpp"
#include "app/business/setup_support.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// Compares byte by byte against A to Z, so an accented letter fails and lowercase must be raised
// beforehand. With a count of 3, "USD" passes and "US" or "usd" does not.
bool upper_ascii_letters(std::string_view text, std::size_t count) {
  if (text.size() != count) return false;
  for (char ch : text) {
    if (ch < 'A' || ch > 'Z') return false;
  }
  return true;
}

// The symbol stored beside the currency; a code without one of its own shows as itself.
std::string details_currency_symbol(std::string_view code) {
  if (code == "USD") return "$";
  if (code == "EUR") return "€";
  if (code == "GBP") return "£";
  if (code == "INR") return "₹";
  return std::string(code);
}

// Absent, empty and whitespace-only texts all become null, so a cleared field is stored as no
// value and not as "".
Json details_trimmed_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  const std::string_view t = trim_ws(*text);
  if (t.empty()) return nullptr;
  return std::string(t);
}

}  // namespace

// Builds one patch from the input and saves it in a single `save_row` at the end, so a field
// refused on the way leaves the earlier ones unsaved too. Fields fall into two groups: those
// written on every save and those written only when the caller sent them.
CommandResult cmd_save_business_details(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = setup_record("save_business_details", args, 0, BusinessDetails::json_reader());
  if (!input) return command_error(input.error());
  const BusinessDetails& d = *input;
  auto business = permitted_business_id(*app, PermissionArea::Settings);
  if (!business) return command_error(business.error());
  const std::string_view name = trim_ws(d.name);
  if (name.empty()) return command_error("The business needs a name.");
  std::optional<std::string> zone;
  // A blank zone is treated as not given and leaves the stored one out of the patch; any other
  // text must be a zone `find_zone` knows.
  if (d.timezone && !is_blank(*d.timezone)) {
    zone = std::string(trim_ws(*d.timezone));
    if (!find_zone(*zone)) return command_error(fmt::format("{} is not a time zone.", *zone));
  }

  Json patch = {{"id", *business}, {"name", std::string(name)}};
  // These five go into the patch on every save, with null for an absent one. A caller changing
  // only the name must therefore send the current phone, email, address, registration number and
  // footer along.
  for (const auto& [key, value] : {std::pair{"phone", &d.phone}, std::pair{"email", &d.email},
                                   std::pair{"address", &d.address},
                                   std::pair{"registration_number", &d.registration_number},
                                   std::pair{"receipt_footer", &d.receipt_footer}}) {
    patch[key] = details_trimmed_or_null(*value);
  }
  if (zone) patch["timezone"] = *zone;
  // " Retail " is saved as "retail". Unlike the zone, a mode that is sent but blank is refused,
  // since the empty text is not in the list.
  if (d.mode) {
    const std::string mode = lower_text(trim_ws(*d.mode));
    static constexpr std::array<std::string_view, 5> kModes = {"both", "retail", "service", "wholesale", "restaurant"};
    if (std::find(kModes.begin(), kModes.end(), mode) == kModes.end()) {
      return command_error("Products, services, or both.");
    }
    patch["mode"] = mode;
  }
  // These enter the patch only when sent, so an absent one is left alone and a blank one is
  // written as null. Leaving out `tin_number` doesn't touch it; sending "" clears it.
  for (const auto& [key, value] :
       {std::pair{"tin_number", &d.tin_number}, std::pair{"parent_company_name", &d.parent_company_name},
        std::pair{"parent_company_registration_number", &d.parent_company_registration_number},
        std::pair{"name_dv", &d.name_dv}, std::pair{"address_dv", &d.address_dv},
        std::pair{"currency_display_symbol", &d.currency_display_symbol}}) {
    if (*value) patch[key] = details_trimmed_or_null(*value);
  }
  if (d.country) {
    const std::string country = upper_text(trim_ws(*d.country));
    if (!country.empty()) {
      if (!upper_ascii_letters(country, 2)) return command_error("A country is two letters, like MV or MY.");
      // The lock is held for this read alone and released before the comparison and the save.
      StoreResult<std::optional<Json>> stored = [&] {
        auto guard = lock_db(*app->store);
        return get_row(*guard, "businesses", *business);
      }();
      if (!stored) return command_error(stored.error().text);
      if (*stored) {
        // A country can be filled in while none is stored, and sending the same one again is
        // accepted. Both sides are compared in capitals: a stored "my" matches a given "MY", which
        // is then written, while "MV" is refused.
        if (auto was = json_str(**stored, "country"); was && upper_text(*was) != country) {
          return command_error("The country is set when the business is made and can't be changed.");
        }
      }
      patch["country"] = country;
    }
  }
  if (d.currency) {
    const std::string currency = upper_text(trim_ws(*d.currency));
    if (!currency.empty()) {
      if (!upper_ascii_letters(currency, 3)) return command_error("A currency is three letters, like MVR or USD.");
      // The symbol is rewritten together with the code so the two stay in step: "USD" stores "$",
      // and "MYR", having no symbol in the table, stores "MYR".
      patch["currency_symbol"] = details_currency_symbol(currency);
      patch["currency"] = currency;
    }
  }
  auto saved = save_row(*app, *business, "businesses", "Business details", std::move(patch));
  if (!saved) return command_error(saved.error());
  return command_ok(*saved);
}

// The role is checked before the code is looked at. The code is trimmed and lowercased, so " MS "
// is accepted as "ms"; a regional form such as "en-GB" is not in the list and is refused.
CommandResult cmd_save_business_language(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Settings);
  if (!business) return command_error(business.error());
  const std::string code = lower_text(trim_ws(text_arg_at(args, 0)));
  static constexpr std::array<std::string_view, 8> kLanguages = {"en", "ms", "id", "zh", "es", "fr", "pt", "de"};
  if (std::find(kLanguages.begin(), kLanguages.end(), code) == kLanguages.end()) {
    return command_error(fmt::format("{} is not a language RADIDEV speaks yet.", code));
  }
  // English is the papers' fallback, so it is stored as no choice at all.
  Json value = code == "en" ? Json(nullptr) : Json(code);
  // Updates only the `language` key of the business row, inside the transaction that
  // `setup_change` supplies.
  auto saved = setup_change(*app, *business, [&](Tx& c, const ChangeContext& ctx) {
    return update_row(c, ctx, "businesses", *business, Json{{"language", std::move(value)}}, "Language");
  });
  if (!saved) return command_error(saved.error());
  return command_ok(*saved);
}

}  // namespace pos

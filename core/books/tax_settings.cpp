/*
 * Keeps a business's tax settings and its table of tax rates in step. The rate lives in two
 * places, on the business row and in `cloud_taxes`: saving the settings carries it from the
 * business to a rate row, and saving an active default rate carries it back to the business. A
 * save can write several rows through the caller's transaction, and an error may come after some
 * of them, so the caller must not commit on failure.
 */
#include "core/books/tax_settings.hpp"

#include <cmath>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/books/books_fields.hpp"
#include "core/json/row_read.hpp"
#include "core/store/page_rows.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"
#include "core/util/money.hpp"

namespace pos {
namespace {

constexpr std::string_view kRateOutOfRange = "A rate is between 0 and 100 percent.";

bool rate_in_range(double rate) { return rate >= 0 && rate <= 100; }  // NaN fails both

StoreResult<std::vector<Json>> tax_rate_rows(Connection& c, std::string_view business_id) {
  return select_rows(c, "cloud_taxes", "business_id = ?1", {std::string(business_id)}, "id", kEveryRow, 0);
}

// The greatest row by (is_default, rate); of equals the later one. `offered_only` leaves out rows
// whose `is_active` is not JSON true.
std::optional<Json> greatest_tax_rate(const std::vector<Json>& rows, bool offered_only) {
  const Json* best = nullptr;
  // A default row outranks any other, whatever its rate: a default of 6 wins over a plain 8.
  // Without a default the highest rate wins, and a missing rate counts as 0.
  const auto rank = [](const Json& row) { return std::make_tuple(json_bool(row, "is_default"), json_f64(row, "rate").value_or(0)); };
  for (const Json& row : rows) {
    if (offered_only && !json_bool(row, "is_active")) continue;
    if (!best || rank(row) >= rank(*best)) best = &row;
  }
  if (!best) return std::nullopt;
  return *best;
}

// Up to the first 10 bytes of `text`, unless byte 10 would split a character.
std::string_view date_part(std::string_view text) {
  // Cuts the time off a timestamp: "2025-03-01T08:00:00Z" gives "2025-03-01". Byte 10 is the first
  // one dropped, and if it continues a UTF-8 character the text is handed back whole.
  if (text.size() <= 10 || (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) return text;
  return text.substr(0, 10);
}

}  // namespace

std::string tax_rate_name(double rate) { return "Tax " + shortest_number_text(rate) + "%"; }

std::optional<Json> preferred_tax_rate(const std::vector<Json>& rows) { return greatest_tax_rate(rows, true); }

// Writes the business first, then brings the rate rows into line: one is changed or added when tax
// is on, and the active ones are switched off otherwise. The answer is the business row, not a
// rate.
StoreResult<Json> save_tax_settings(Tx& c, const ChangeContext& ctx, std::string_view business_id, bool gst,
                                    double rate, const std::optional<std::string>& tax_name) {
  if (!rate_in_range(rate)) return std::unexpected(store_error(kRateOutOfRange));
  const auto name = trimmed_text(tax_name);
  Json patch = Json::object();
  patch["tax_rate"] = rate;
  patch["tax_name"] = trimmed_or_null(tax_name);
  patch["gst_enabled"] = gst;
  patch["gst_registered"] = gst;
  auto business = update_row(c, ctx, "businesses", business_id, std::move(patch), "Tax settings");
  if (!business) return std::unexpected(std::move(business.error()));

  auto rows = tax_rate_rows(c, business_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Tax turned on at a rate of 0 takes the other branch, so it switches the rates off just as
  // turning tax off does.
  if (gst && rate > 0) {
    const std::string rate_name = name.value_or(tax_rate_name(rate));
    // Inactive rows are considered too, so turning tax off and on again revives an existing row
    // instead of adding another. Its `is_default` is left as it was.
    const auto chosen = greatest_tax_rate(*rows, false);
    const auto chosen_id = chosen ? json_string(*chosen, "id") : std::nullopt;
    if (chosen_id) {
      auto w = update_row(c, ctx, "cloud_taxes", *chosen_id,
                          Json{{"name", rate_name}, {"rate", rate}, {"is_active", true}}, "Tax rate changed");
      if (!w) return std::unexpected(std::move(w.error()));
    } else {
      auto w = insert_row(c, ctx, "cloud_taxes",
                          Json{{"business_id", std::string(business_id)},
                               {"name", rate_name},
                               {"rate", rate},
                               {"is_active", true},
                               {"is_default", true}},
                          "Tax rate added");
      if (!w) return std::unexpected(std::move(w.error()));
    }
  } else {
    for (const Json& row : *rows) {
      const auto active = row.find("is_active");
      // Rows already switched off are skipped to save a write. A row with no `is_active` at all is
      // not skipped and gets an explicit false.
      if (active != row.end() && *active != Json(true)) continue;
      const auto id = json_string(row, "id");
      if (!id) continue;
      if (auto w = update_row(c, ctx, "cloud_taxes", *id, Json{{"is_active", false}}); !w) {
        return std::unexpected(std::move(w.error()));
      }
    }
  }
  return business;
}

// An absent argument leaves its field alone, while a blank registration date clears the stored one
// to null. Both fields go into one patch, so a bad date stops the number from being saved as well.
StoreResult<Json> save_gst_registration(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                        const std::optional<std::string>& tin,
                                        const std::optional<std::string>& registered_on) {
  Json patch = Json::object();
  if (tin) patch["tin_number"] = trimmed_or_null(*tin);
  if (registered_on) {
    const std::string_view trimmed = trim_ws(*registered_on);
    if (trimmed.empty()) {
      patch["gst_registered_on"] = nullptr;
    } else {
      const auto day = parse_day(date_part(trimmed));
      if (!day) return std::unexpected(store_error(fmt::format("{} is not a date.", trimmed)));
      auto business = get_row(c, "businesses", business_id);
      if (!business) return std::unexpected(std::move(business.error()));
      // "Today" depends on where the business is, so its own time zone decides whether the date
      // lies in the future. Today itself is accepted.
      const auto zone = *business ? json_str(**business, "timezone") : std::nullopt;
      const std::string day_written = day_text(*day);
      if (day_written > today_in_zone(zone)) {
        return std::unexpected(store_error(
            "The GST registration date can't be after today. Turn tax on from the day you are registered."));
      }
      patch["gst_registered_on"] = day_written;
    }
  }
  // With neither argument given nothing is written, and the stored row is returned so the caller
  // gets a business either way.
  if (patch.empty()) {
    auto business = get_row(c, "businesses", business_id);
    if (!business) return std::unexpected(std::move(business.error()));
    if (!*business) return std::unexpected(store_error("The business is not here."));
    return std::move(**business);
  }
  return update_row(c, ctx, "businesses", business_id, std::move(patch), "GST registration");
}

// The input and the ownership of the rate are checked before the first write, so a refusal on
// those grounds leaves the other rates' defaults untouched.
StoreResult<Json> save_tax_rate(Tx& c, const ChangeContext& ctx, const TaxInput& input) {
  const auto name = trimmed_text(input.name);
  if (!name) return std::unexpected(store_error("Give the rate a name, as it prints on a receipt (GST 8%)."));
  if (!rate_in_range(input.rate)) return std::unexpected(store_error(kRateOutOfRange));
  if (input.is_default && !input.is_active) {
    return std::unexpected(store_error("The default rate cannot be switched off. Make another the default first."));
  }
  Json stored;
  if (input.id) {
    // A rate of another business is answered as a missing one, before any other rate is touched.
    auto found = get_row(c, "cloud_taxes", *input.id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found || json_str(**found, "business_id") != std::optional<std::string_view>(input.business_id)) {
      return std::unexpected(store_error(fmt::format("cloud_taxes {} is not here", *input.id)));
    }
    stored = std::move(**found);
  }
  // The other defaults are cleared before this rate is written, so that it ends up as the only
  // one. The row being edited is skipped here because its own write below sets the flag.
  if (input.is_default) {
    auto rows = tax_rate_rows(c, input.business_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const Json& row : *rows) {
      const auto id = json_string(row, "id");
      if (!id || id == input.id || !json_bool(row, "is_default")) continue;
      if (auto w = update_row(c, ctx, "cloud_taxes", *id, Json{{"is_default", false}}); !w) {
        return std::unexpected(std::move(w.error()));
      }
    }
  }
  Json doc{{"name", *name}, {"rate", input.rate}, {"is_default", input.is_default}, {"is_active", input.is_active}};
  // An edit works on the row read above, and `business_id` is added for a new rate only, so an
  // edit never changes the owner.
  StoreResult<Json> saved = [&] {
    if (input.id) return update_page_row(c, ctx, "cloud_taxes", std::move(stored), std::move(doc), "Tax rate changed");
    doc["business_id"] = input.business_id;
    return insert_row(c, ctx, "cloud_taxes", std::move(doc), "Tax rate added");
  }();
  if (!saved) return saved;
  if (input.is_active && input.is_default) {
    auto business = get_row(c, "businesses", input.business_id);
    if (!business) return std::unexpected(std::move(business.error()));
    // The business row is written only when the rate really differs, with a small tolerance for
    // floating point. A stored 6 against a new 8 is written; 8 against 8 is not. A missing rate
    // counts as 0.
    if (*business && std::fabs(json_f64(**business, "tax_rate").value_or(0) - input.rate) > 1e-9) {
      auto w = update_row(c, ctx, "businesses", input.business_id, Json{{"tax_rate", input.rate}}, "Business tax rate");
      if (!w) return std::unexpected(std::move(w.error()));
    }
  }
  return saved;
}

}  // namespace pos

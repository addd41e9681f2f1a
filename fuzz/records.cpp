// The records of every built command that takes one: the first byte picks the command, the rest
// is its arguments' JSON text. The dispatch reads the arguments by the command table and the
// command reads its records and runs on a small shop; whatever the text, one answer or one
// sentence comes back and nothing throws.
#include <array>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "core/json/json_doc.hpp"
#include "fuzz/fuzz_shop.hpp"

namespace {

constexpr std::array kCommands = {"apply_customer_payment", "check_coupon",         "close_register",
                                  "commit_sale",            "open_register",        "order_action",
                                  "record_account_payment", "return_sale",          "save_settings",
                                  "take_sale_payment"};

}  // namespace

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& shop = pos::fuzz::shop();
  const std::string_view name = kCommands[data[0] % kCommands.size()];
  auto doc = pos::parse_json_doc(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!doc) return 0;
  const pos::CommandInfo* info = pos::find_command(name);
  auto handler = pos::command_handler(name);
  fuzz_require(info != nullptr && handler != nullptr);
  pos::CommandCall call{std::string(name), std::move(doc->value), {}};
  auto args = pos::read_arguments(*info, shop.handle, call);
  if (!args) {
    fuzz_require(!args.error().empty());
    return 0;
  }
  auto answer = handler(shop.handle, shop.app, *args);
  if (answer) fuzz_require(pos::parse_json(*answer).has_value());
  else fuzz_require(!answer.error().empty());
  return 0;
}

#include "app/printing/print_arguments.hpp"

#include <nlohmann/json.hpp>

namespace pos {

std::optional<PrintTarget> target_argument(const CommandArgs& args, std::size_t index) {
  if (!args.has(index)) return std::nullopt;
  // The dispatch read it already; a value it refused never gets here.
  auto target = read_print_target(args.at(index));
  if (!target) return std::nullopt;
  return std::move(*target);
}

std::optional<std::string> text_argument(const CommandArgs& args, std::size_t index) {
  if (!args.has(index)) return std::nullopt;
  return args.at(index).get<std::string>();
}

}  // namespace pos

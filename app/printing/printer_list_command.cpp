#include "app/printing/printer_list_command.hpp"

#include "app/printing/printer_devices.hpp"
#include "print/printer_list.hpp"

namespace pos {

CommandResult cmd_printers(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  // A source that cannot be listed is logged and left out: the listing never fails.
  const auto printers = print::list_printers(printer_sources(app.get()));
  std::string out = "[";
  for (const auto& printer : printers) {
    if (out.size() > 1) out += ',';
    out += print::printer_info_json_text(printer);
  }
  out += ']';
  return out;
}

}  // namespace pos

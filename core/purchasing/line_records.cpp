#include "core/purchasing/line_records.hpp"

#include <nlohmann/json.hpp>

namespace pos {

const RecordReader<EntryLine>& EntryLine::json_reader() {
  static const auto reader = RecordReader<EntryLine>("EntryLine")
                                 .required("accountCode", &EntryLine::account_code)
                                 .with_default("debit", &EntryLine::debit, 0.0)
                                 .with_default("credit", &EntryLine::credit, 0.0)
                                 .optional("description", &EntryLine::description);
  return reader;
}

std::expected<std::vector<EntryLine>, JsonError> read_entry_line(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<EntryLine>>::read(value, ctx);
}

}  // namespace pos

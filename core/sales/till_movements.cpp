#include "core/sales/till_movements.hpp"

namespace pos {
namespace {


}  // namespace

StoreResult<std::optional<CashMovement>> read_till_movement(Stmt& st) {
  auto more = st.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::nullopt;
  CashMovement m;
  for (auto e : {take_column(st.text(0), m.id), take_column(st.text(1), m.business_id), take_column(st.opt_text(2), m.session_id),
                 take_column(st.text(3), m.created_at), take_column(st.text(4), m.kind), take_column(st.real(5), m.amount),
                 take_column(st.text(6), m.reason), take_column(st.opt_text(7), m.expense_id), take_column(st.opt_text(8), m.by_name)}) {
    if (e) return std::unexpected(std::move(*e));
  }
  return m;
}

}  // namespace pos

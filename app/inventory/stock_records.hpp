#pragma once
// Readers of the stock commands' input records: a hand change, a stock count and a transfer, as
// the front end sends them (camelCase keys, null as absent for the optional ones).
#include <expected>

#include "core/json/record.hpp"
#include "core/stock/adjustments.hpp"
#include "core/stock/transfers.hpp"

namespace pos {

// {productId, counted}: an object, or an array of exactly those two values.
std::expected<CountLine, JsonError> read_count_line(const Json& value, const ReadContext& ctx = {});
// {productId, quantity}: an object, or an array of exactly those two values.
std::expected<TransferLine, JsonError> read_transfer_line(const Json& value, const ReadContext& ctx = {});

std::expected<ManualAdjustment, JsonError> read_manual_adjustment(const Json& value, const ReadContext& ctx = {});
std::expected<StockCount, JsonError> read_stock_count(const Json& value, const ReadContext& ctx = {});
std::expected<Transfer, JsonError> read_transfer(const Json& value, const ReadContext& ctx = {});

}  // namespace pos

#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// The kept figures of `Kind::counts`: one row a class of a kept table's rows (the values of the
// figure's keys over a row, any of them possibly none) with how many rows it holds (`n`), a class
// gone at none. A none is matched with IS, so the table has no primary key: an index of the class
// finds a row. Counted at open from the source, itself a kept table whose own open or build makes
// its rows; the triggers on it count every row written there since, a build's runs too.
#include <string>
#include <utility>
#include <vector>

#include "core/kept/kept_figure.hpp"

namespace pos::kept {

// The figure's objects as the store holds them (their CREATE texts without IF NOT EXISTS), by
// name: its table, its class index, and its triggers on the source (insert, delete, and the move of
// a row from one class to another).
std::vector<std::pair<std::string, std::string>> counts_objects(const Figure& f);

// Makes the figure where the store does not hold each of its objects in this text (or holds a
// trigger of a form before): in one transaction, its triggers and table dropped, made again and
// counted from the source's rows. Held whole, nothing is written.
StoreResult<void> open_counts(Connection& c, const Figure& f);

}  // namespace pos::kept

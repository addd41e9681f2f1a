#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The stock movements' search beside the till's sales. A sale's movement gives as its reason one
// of the till's sale reasons followed by the sale's number, which is also its reference; a
// million of them share every piece of a sale number ("P-T", "-T1", "000"), so the trigram index
// of every movement (movement_search) reads an entry per sale movement for a search of a number.
// Instead, such a movement's reference is kept among the sales' searched texts (text_suffixes),
// and the other movements have a trigram index of their own (movement_other_search): a search
// finds the sale movements by the suffixes of their references, the others in that small index.
//
// Which movement is a sale's is read from its stored texts, never from its type or where it came
// from: a movement another device or the cloud wrote in any other form is simply one of the
// others, so the search finds the same rows whatever the rows hold.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kept/text_suffixes.hpp"
#include "core/store/store.hpp"

namespace pos {

// The reasons the till gives a sale's movements, each followed by the sale's number.
inline constexpr std::array<std::string_view, 2> kSaleMovementReasons = {"Retail POS sale: ",
                                                                        "Retail POS sale (oversell): "};

inline constexpr std::string_view kMovementOtherSearch = "movement_other_search";
// The other movements' figures, as stock_movement_days (movement_figures.hpp) holds every
// movement's: per business, day and type, their number and the sum of their changes in millionths.
// A search that finds every sale movement counts every movement less these, and the others it finds.
inline constexpr std::string_view kOtherMovementDaysTable = "other_movement_days";

// The background build (kept_builds.hpp) of the index of every movement (movement_search), and its
// run: the entries of the movements of rowids in (from, to].
// Creates the index and its triggers; new, or of another version, it is made again by the build.
StoreResult<void> create_movement_search(Connection& c);
inline constexpr std::string_view kMovementSearchBuild = "movement search";
StoreResult<void> run_movement_search_build(Connection& c, std::int64_t from, std::int64_t to);
// A new movement's entries of that index, waiting (rowid, reference, reason) until its writer
// folds them in; a search takes every waiting movement as a candidate.
inline constexpr std::string_view kMovementSearchWaiting = "movement_search_waiting";
// Puts the waiting entries into the index in one statement and empties the waiting table: fts5
// writes what it holds pending as a segment of its own at every statement's savepoint, so one fold
// a command costs one segment where an entry a movement cost one each. Every writer of movements
// folds after its last one, leaving none waiting at its commit.
// Requires: the caller's transaction open on the locked store.
StoreResult<void> fold_movement_search(Connection& c);

// 1 when the movement (`row`: "new.", "old.", or "" in a read of the table) is a sale's: its
// document reads, its reference is a text and its reason is one of kSaleMovementReasons followed
// by that reference; else 0, never NULL.
std::string sale_movement_condition(std::string_view row);

// Creates the other movements' index and figures and the triggers that keep them and the sale
// movements' references among the kept texts. On a store made before any of them, the movements it
// already holds are read into them in the background (kept_builds.hpp), a run of rowids in (from, to] at a time;
// until that build is whole a search takes every movement past its mark as a candidate.
StoreResult<void> create_movement_texts(Connection& c);
inline constexpr std::string_view kMovementTextsBuild = "movement texts";
StoreResult<void> run_movement_texts_build(Connection& c, std::int64_t from, std::int64_t to);

// The suffix ranges whose kept texts include the reference of every sale movement the search text
// finds (as the lists' LIKE takes it) in its reference or its reason: the text's own range, and
// for a text that begins inside a sale reason's words, the range of what follows them. None when
// the ranges cannot say or would read more than `cap` suffixes: a text inside those words (which
// every sale movement holds), one that reaches fewer than three characters into the reference, a
// NUL, more than `cap` suffixes. The movements' whole index then answers.
StoreResult<std::optional<SaleSuffixRanges>> sale_movement_ranges(Connection& c, std::string_view search,
                                                                  std::int64_t cap);

// Whether the search text (as the lists' LIKE takes it) lies inside the words of every sale reason,
// so that every sale movement's reason holds it and the search finds every sale movement.
bool search_finds_every_sale_movement(std::string_view search);

// A statement of one column, `text`: the kept texts in the ranges whose bounds are the given
// parameters (each pair "?3", "?4"), those of the first also behind each prefix of the parameter
// `prefixes` (`sale_range_prefixes`), with the texts every search includes.
std::string ranged_texts_sql(const std::vector<std::pair<std::string, std::string>>& bounds,
                             std::string_view prefixes = {});

}  // namespace pos

#pragma once
// A shop of many years made from one year the previous release's own program sold
// (previous_shop): selling a million sales through that program one call at a time would take
// over six hours, so its year is written again, in the same release's forms, once a year back
// per copy.
#include <filesystem>

namespace pos::bench {

// Makes into `dir` the store of `from` (a complete previous_shop folder, only read) with its year
// of documents `copies` times over: the sales, returns, register sessions and stock movements of
// each copy dated a whole number of years back (the newest copy the year sold), with ids of its
// own (the newest keeps the sold ones) and numbers running on from the copy before, as a till
// selling all those years numbered them; the products, customers and the register shared, dated
// before the first copy; each product's stock and its movements' before and after carried on
// through the years; each copy's last register session closed but the newest one's, which stays
// open as sold. Exits the program with a message where the store is not as expected.
void make_scaled_shop(const std::filesystem::path& from, const std::filesystem::path& dir, int copies);

}  // namespace pos::bench

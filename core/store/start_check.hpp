#pragma once
// The quick check of the store at each start, in two parts, so the till answers as soon as what
// cannot be made again is checked:
// - before the program answers, "PRAGMA quick_check(table)" of every table a backup keeps (the
//   documents, the outbox, jobs and the store's other own rows, each with its indexes), on a few
//   read-only connections side by side;
// - right after, in the background, the whole file's "PRAGMA quick_check": the kept figures (which
//   the documents make again) and the accounting of every page of the file among it.
// When the whole check finds a problem the next start runs it before answering (a mark in the
// data folder), where a failing store is set aside as a damaged one always was.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// The mark asking the next start for the whole check first.
inline constexpr std::string_view kWholeCheckMark = "pos.check-whole";

// The first part: none when every table a backup keeps passes its quick check, else the problem
// (at most five lines, as `check_store` gives them). `connections`: how many read-only connections
// check tables side by side (at least one); when none can be opened, the store's own connection
// checks them under its lock.
std::optional<std::string> check_store_documents(Store& store, unsigned connections);

// How many connections the start uses: a few, never more than the computer's cores.
unsigned start_check_connections();

struct WholeCheck {
  bool done = false;                   // false when stopped or not begun: nothing is known
  std::optional<std::string> problem;  // when done: none when the file passed
};

// The second part: the whole file's quick check on a read-only connection of its own, given up
// when `stop` is asked.
WholeCheck check_store_whole(const std::filesystem::path& file, std::stop_token stop);

// The second part's run after the start: a problem is logged, and marked in `data_dir` so the next
// start checks the whole file before it answers; a pass takes the mark away.
void run_whole_check(const std::filesystem::path& data_dir, const std::filesystem::path& file,
                     std::stop_token stop);

bool whole_check_marked(const std::filesystem::path& data_dir);
void clear_whole_check_mark(const std::filesystem::path& data_dir);

}  // namespace pos

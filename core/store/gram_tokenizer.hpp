#pragma once
// The "product_grams" tokenizer of the products' short-search index: every character and every
// pair of neighbouring characters of a text, so a search of one or two characters (which the
// trigram index cannot answer) has an index too. A gram is the characters as SQLite's LIKE reads
// them (its own UTF-8 decoding, a malformed sequence read as it reads it), written back as plain
// UTF-8, with ASCII letters in lower case: LIKE folds those and nothing else, so a text holds a
// gram exactly when LIKE finds those characters in it.
#include <sqlite3.h>

#include <string>
#include <string_view>

namespace pos {

// Registers the tokenizer on `db`. Every connection that writes products needs it: the index's
// triggers tokenize the texts they write.
int register_gram_tokenizer(sqlite3* db);

// The characters of `text` as LIKE reads them, each written back as UTF-8 with ASCII letters in
// lower case; `count` is set to the number of characters.
std::string gram_text(std::string_view text, std::size_t& count);

}  // namespace pos

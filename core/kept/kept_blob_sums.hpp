#pragma once
// The SQL functions of a kept figure held as a BLOB of exact sums: the part one document adds is
// added to (or taken from) its row by "<name>_add(kept, part, sign)", and a run of parts is summed
// by the aggregate "<name>_sum(part)". The till's hours, the other channels' hours and the tax days
// differ only in what their sums hold, so they share these.
#include <sqlite3.h>

#include <string>
#include <string_view>

namespace pos::kept_blob_sums {

// A BLOB argument as bytes (NULL and an empty BLOB alike: no bytes).
inline std::string_view blob_arg(sqlite3_value* v) {
  const void* data = sqlite3_value_blob(v);
  const int size = sqlite3_value_bytes(v);
  return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string_view();
}

// `Form` gives the figure's sums type and its bytes:
//   using Sums = ...;
//   static Sums read(std::string_view bytes);
//   static std::string bytes(const Sums& s);
//   static void add(Sums& into, const Sums& part, int sign);
template <class Form>
struct Functions {
  using Sums = typename Form::Sums;

  static void result(sqlite3_context* ctx, const Sums& s) {
    const std::string bytes = Form::bytes(s);
    sqlite3_result_blob(ctx, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }

  static void add(sqlite3_context* ctx, int, sqlite3_value** argv) {
    try {
      Sums kept = Form::read(blob_arg(argv[0]));
      Form::add(kept, Form::read(blob_arg(argv[1])), sqlite3_value_int64(argv[2]) < 0 ? -1 : 1);
      result(ctx, kept);
    } catch (...) {
      sqlite3_result_error_nomem(ctx);
    }
  }

  // The running total is held on the heap, SQLite's room for it holding the pointer (zeroed at
  // first, before any total is made); the final call frees it.
  static void sum_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto** room = static_cast<Sums**>(sqlite3_aggregate_context(ctx, sizeof(Sums*)));
    if (!room) return;
    try {
      if (!*room) *room = new Sums();
      Form::add(**room, Form::read(blob_arg(argv[0])), 1);
    } catch (...) {
      sqlite3_result_error_nomem(ctx);
    }
  }

  static void sum_final(sqlite3_context* ctx) {
    auto** room = static_cast<Sums**>(sqlite3_aggregate_context(ctx, 0));
    Sums* total = room ? *room : nullptr;
    try {
      result(ctx, total ? *total : Sums());
    } catch (...) {
      sqlite3_result_error_nomem(ctx);
    }
    delete total;
  }

  // Registers the aggregate `name` (one argument) on `db`.
  static int create_sum(sqlite3* db, const char* name, int flags) {
    return sqlite3_create_function_v2(db, name, 1, flags, nullptr, nullptr, sum_step, sum_final, nullptr);
  }
};

}  // namespace pos::kept_blob_sums

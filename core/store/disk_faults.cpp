/*
 * Turns a store error into words for the user only when the disk itself refused the write. Errors
 * of another kind, and other SQLite failures, give none, so the caller must word those itself.
 */
#include "core/store/disk_faults.hpp"

#include <sqlite3.h>

namespace pos {

std::optional<std::string> disk_fault_sentence(const StoreError& error, std::string_view what) {
  if (error.kind != StoreError::Kind::Sqlite) return std::nullopt;
  const std::string nothing = std::string(what) + " was not recorded";
  // The low byte is the primary code: an extended 778 (SQLITE_IOERR_WRITE) masks to 10,
  // SQLITE_IOERR.
  switch (error.sqlite_code & 0xff) {
    case SQLITE_FULL:
      return "The disk is full, so " + nothing + ". Free some space, then try again.";
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      return "The data folder cannot be written to, so " + nothing + ". Check the disk, then try again.";
    case SQLITE_IOERR:
      return "The disk failed while writing, so " + nothing + " (" + error.text + "). Check the disk, then try again.";
    default:
      return std::nullopt;
  }
}

}  // namespace pos

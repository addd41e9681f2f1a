#pragma once
// A connection's map of its file (PRAGMA mmap_size), given back before the connection closes.
//
// The OS unmaps a map whole as the connection closes, holding the process's lock on its memory map
// meanwhile: for a map of a few GB that takes tens of milliseconds, and every other thread of the
// program that maps or frees memory in that time waits for it, a commit among them (the backup's
// check of a copy of 2.3 GB held a background run's commit, and the sale waiting for that run, for
// 76 ms). Given back here a piece at a time, the pages are dropped from the map without that lock
// held long, and the unmap at close finds nothing left to drop.
#include "core/store/store.hpp"

namespace pos {

// Drops the pages the connection's map of its main file holds, a piece at a time; nothing for a
// connection without a map. The connection reads on as before (a page touched again is read back
// from the OS's cache).
void give_back_file_map(Connection& c);

// Gives back the connection's map as it goes out of scope (declared after the connection, so it
// goes first).
class FileMapGivenBack {
 public:
  explicit FileMapGivenBack(Connection& c) : c_(c) {}
  ~FileMapGivenBack() { give_back_file_map(c_); }
  FileMapGivenBack(const FileMapGivenBack&) = delete;
  FileMapGivenBack& operator=(const FileMapGivenBack&) = delete;

 private:
  Connection& c_;
};

}  // namespace pos

#pragma once
// The command the calling thread runs, named for as long as it runs: what the cloud calls made
// meanwhile belong to. Two things hang on it. The rows a command's steps make are held until the
// command answers done, so the page's retry after a later step failed goes on from the first step
// not done instead of making the landed ones again. And a watcher (the tests' check) is told of
// every request a command sends.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pos {

class UnconfirmedWrites;

class RunningCommand {
 public:
  // `business`: the business open when the command began, whose page a write left unconfirmed
  // is shown on.
  explicit RunningCommand(std::string_view name, std::optional<std::string> business = std::nullopt);
  ~RunningCommand();
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;

  // The command answered done: the rows its steps made are let go, so the same request made
  // afresh makes rows of its own. Without it (a refusal, a failure) they stay held for the retry.
  void answered_done();

  // The command running on this thread; null outside one (the sync loop, a follow-up job).
  static const RunningCommand* current();
  const std::string& name() const { return name_; }
  const std::optional<std::string>& business() const { return business_; }
  std::uint64_t serial() const { return serial_; }

  // Called by `UnconfirmedWrites::landed`: the write of `key` in `writes` took effect during this
  // command. False outside a command.
  static bool hold(UnconfirmedWrites& writes, std::string key);

 private:
  friend class OutsideCommand;
  std::string name_;
  std::optional<std::string> business_;
  std::uint64_t serial_;
  RunningCommand* outer_;
  std::vector<std::pair<UnconfirmedWrites*, std::string>> held_;
};

// Work done on a command's thread that is not the command's own (the sync round a command asks
// for runs the outbox's sends): no command is named while it lasts.
class OutsideCommand {
 public:
  OutsideCommand();
  ~OutsideCommand();
  OutsideCommand(const OutsideCommand&) = delete;
  OutsideCommand& operator=(const OutsideCommand&) = delete;

 private:
  RunningCommand* outer_;
};

// A read of a list page by page (`read_all_pages`): the requests sent meanwhile are page reads.
class PagedRead {
 public:
  PagedRead();
  ~PagedRead();
  PagedRead(const PagedRead&) = delete;
  PagedRead& operator=(const PagedRead&) = delete;
  static bool active();

 private:
  bool outer_;
};

// The look a write makes for the rows it sent itself, after a lost answer (`insert_rows_once`,
// a recording call's read-back): paged as every read of many rows is, yet part of that write and
// proven by the walk of writes, not a list of the business's the lists walk reads whole.
class WriteReadBack {
 public:
  WriteReadBack();
  ~WriteReadBack();
  WriteReadBack(const WriteReadBack&) = delete;
  WriteReadBack& operator=(const WriteReadBack&) = delete;

 private:
  bool outer_;
};

// One request a command sent.
struct CommandSend {
  std::string command;
  std::string method;
  std::string url;
  bool writes = false;  // it may change something in the cloud
  bool pages = false;   // a page of a list read (not of a write's look for its own rows)
};
using CommandSendWatch = std::function<void(const CommandSend&)>;
// Tells `watch` of every request sent while a command runs (empty: nobody). Set once, before any
// command runs.
void watch_command_sends(CommandSendWatch watch);
// Called by the one send routine with what it is about to send.
void note_command_send(std::string_view method, std::string_view url, bool writes);

}  // namespace pos

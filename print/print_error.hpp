#pragma once
// The error of printing and PDF drawing as commands answer it: a sentence of our own, an
// operating-system error (files, devices, ports, sockets), or a general error with the causes
// that led to it. Commands show one sentence: `print_error_text`.
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace pos::print {

struct PrintError {
  struct Message {
    std::string text;
  };
  struct Io {
    std::error_code code;
  };
  struct General {
    std::string message;
    std::vector<std::string> causes;  // the deeper errors, nearest first; never shown
  };
  std::variant<Message, Io, General> kind;

  static PrintError message(std::string text) { return {Message{std::move(text)}}; }
  static PrintError io(std::error_code code) { return {Io{code}}; }
};

// The message as made, the system's description of an I/O error, or a general error's own
// message without its causes; nothing added before or after.
std::string print_error_text(const PrintError& error);

}  // namespace pos::print

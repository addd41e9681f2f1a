// The headless shell's reader: the input bytes arrive on its standard input (a pipe, in pieces of
// any size) and it answers line by line until the end of input. Whatever the bytes, it returns at
// the end, and every line it writes is one JSON object. No App is registered, so the commands
// named stop at the dispatch and the scheme requests find no handler.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/shell/headless_shell.hpp"
#include "core/json/json.hpp"
#include "core/runtime/runtime.hpp"
#include "fuzz/fuzz_target.hpp"

void fuzz_prepare() {}

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  int in[2];
  fuzz_require(::pipe(in) == 0);
  std::FILE* out = std::tmpfile();
  fuzz_require(out != nullptr);
  {
    pos::Runtime runtime(1);
    pos::HeadlessShell shell(in[0], out);
    pos::AppHandle handle(shell, runtime);
    std::thread writer([&] {
      // Pieces of 1 to 4096 bytes, so lines straddle the reads.
      std::size_t at = 0, piece = size > 0 ? (data[0] % 4096) + 1 : 1;
      while (at < size) {
        const std::size_t n = std::min(piece, size - at);
        if (::write(in[1], data + at, n) != static_cast<ssize_t>(n)) break;
        at += n;
      }
      ::close(in[1]);
    });
    shell.run(handle);
    writer.join();
    runtime.drain();
  }
  ::close(in[0]);
  std::fflush(out);
  std::rewind(out);
  std::string line;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    auto parsed = pos::parse_json(line);
    fuzz_require(parsed.has_value() && parsed->is_object());
    line.clear();
  }
  fuzz_require(line.empty());
  std::fclose(out);
  return 0;
}

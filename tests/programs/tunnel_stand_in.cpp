// Stands in for the tunnel program in tests: it follows "script.txt" in its own folder, one step a
// line, printing on standard error as the real program does:
//   line TEXT   prints TEXT and a line end
//   hex BYTES   prints the bytes given in hexadecimal and a line end
//   hold NAME   waits until a file NAME appears in its folder
//   wait        waits until it is ended
//   exit        exits at once
// and exits when the script ends. Without a script it waits.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

void say(const std::string& bytes) {
  const std::string out = bytes + "\n";
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(2, out.data() + done, out.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

[[noreturn]] void wait_forever() {
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 2;
  const auto dir = self.parent_path();
  std::ifstream script(dir / "script.txt");
  if (!script) wait_forever();
  std::string step;
  while (std::getline(script, step)) {
    const auto space = step.find(' ');
    const std::string verb = step.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : step.substr(space + 1);
    if (verb == "line") {
      say(rest);
    } else if (verb == "hex") {
      say(from_hex(rest));
    } else if (verb == "hold") {
      while (!std::filesystem::exists(dir / rest)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (verb == "wait") {
      wait_forever();
    } else if (verb == "exit") {
      return 0;
    }
  }
  return 0;
}

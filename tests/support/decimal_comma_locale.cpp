/*
 * Puts the whole process into a locale whose decimal mark is a comma. The constructor tries the
 * installed locale first, then one that localedef builds in a temporary folder, and leaves the
 * reason in failure_ when neither works. The destructor sets "C", whatever locale was active
 * before.
 */
#include "tests/support/decimal_comma_locale.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace pos::test {
namespace {

constexpr const char* kDecimalCommaLocale = "de_DE.UTF-8";

bool comma_is_the_point() {
  const std::lconv* conv = std::localeconv();
  return conv && conv->decimal_point && std::string(conv->decimal_point) == ",";
}

// The locale made once per process with localedef in a folder of its own, read through LOCPATH;
// an empty path when localedef could not make it.
const std::filesystem::path& generated_locales() {
  static TempDir folder;
  // Runs once per process, so a failed build is remembered as well and later objects do not start
  // localedef again.
  static const std::filesystem::path made = [] {
    const std::string out = (folder.path() / kDecimalCommaLocale).string();
    const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", out.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      return std::filesystem::path();
    }
    int status = 0;
    // Only an interrupted wait is repeated. The exit status is not consulted: the LC_NUMERIC file
    // decides whether the build worked.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // localedef answers 1 for warnings it still wrote the locale through.
    return std::filesystem::exists(std::filesystem::path(out) / "LC_NUMERIC") ? folder.path()
                                                                              : std::filesystem::path();
  }();
  return made;
}

}  // namespace

DecimalCommaLocale::DecimalCommaLocale() {
  if (std::setlocale(LC_ALL, kDecimalCommaLocale) && comma_is_the_point()) return;
  const auto& folder = generated_locales();
  if (folder.empty()) {
    failure_ = std::string("the locale ") + kDecimalCommaLocale +
               " is not on this machine and localedef could not make it (scripts/install-deps installs `locales`)";
    return;
  }
  {
    // LOCPATH names the parent folder; the C library looks in it for a subfolder called
    // de_DE.UTF-8, which is why the output path ends in the locale's name.
    ScopedEnv path("LOCPATH", folder.c_str());
    std::setlocale(LC_ALL, kDecimalCommaLocale);
  }
  if (!comma_is_the_point()) {
    std::setlocale(LC_ALL, "C");
    failure_ = std::string("the locale ") + kDecimalCommaLocale + " was made but does not write decimals with a comma";
  }
}

DecimalCommaLocale::~DecimalCommaLocale() { std::setlocale(LC_ALL, "C"); }

}  // namespace pos::test

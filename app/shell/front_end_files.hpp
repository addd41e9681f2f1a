#pragma once
// The front end's files as the window shell serves them to its web views through the program's
// own scheme, so no page is ever loaded from the file system directly; and which shell runs.
#include <filesystem>
#include <string_view>

#include "app/shell/shell.hpp"

namespace pos {

inline constexpr std::string_view kAppScheme = "radidev";
// Every page of the program comes from here; only pages of this origin may call commands.
inline constexpr std::string_view kAppOrigin = "radidev://localhost";

// The folder `RADIDEV_FRONTEND_DIR` names, else "frontend" in the program's resource folder.
std::filesystem::path front_end_dir();

// The answer to one request of the program's scheme, from the front end's folder `dir`: "/" is
// "index.html"; a path with "..", "." or an empty segment, a backslash or a NUL answers 400; a file
// that is missing or lies outside the folder (through a link) 404. Without "index.html" in `dir`,
// "index.html" is the program's own page saying that the front end is not installed and how to
// point the program at one.
SchemeResponse front_end_answer(const std::filesystem::path& dir, std::string_view url);

// Whether the window shell runs: a display is named (`DISPLAY` or `WAYLAND_DISPLAY`, not empty)
// and `RADIDEV_HEADLESS` is not "1". Null: the variable is not set.
bool window_shell_wanted(const char* headless, const char* display, const char* wayland_display);
// The same from the environment.
bool window_shell_wanted();

}  // namespace pos

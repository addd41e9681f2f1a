#pragma once
// Where the program's resources lie (the storefront pages among them): the folder the setting
// `RADIDEV_RESOURCE_DIR` names, else "share/radidev-pos" beside the program's own folder.
#include <filesystem>

namespace pos {

// The empty path when neither the setting nor the program's own path is known.
std::filesystem::path resource_dir();

}  // namespace pos

#pragma once
// The files that upload jobs read and delete: only copies that commands placed in the staging
// folder of the data directory, never a path a payload points elsewhere.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pos {

// The folder under the data directory that holds the files commands copy in for upload.
inline constexpr std::string_view kStagingFolder = "uploads";

struct StagedFileProblem {
  enum class Kind { Outside, Unreadable };
  Kind kind = Kind::Outside;
  std::string text;  // Outside: a sentence; Unreadable: the OS error text
};

// The file `path` names, resolved with links followed, when it is a regular file inside the
// staging folder of `data_dir`. A relative path, one with "..", or one that is or leads outside
// the folder is Outside; a missing or unreadable file is Unreadable.
std::expected<std::filesystem::path, StagedFileProblem> staged_file(const std::filesystem::path& data_dir,
                                                                    std::string_view path);

// The whole file, or the OS error text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace pos

#pragma once
// Turns a file path given by a user or another record into segments that are safe inside the
// private file store: no empty, "." or ".." steps, a small ASCII character set, bounded length.
#include <string>
#include <string_view>
#include <vector>

namespace pos {

inline constexpr std::size_t kStorageSegmentMax = 160;

// The safe segments of `path`, in order (split at "/", empty/"."/".." skipped, each at most 160
// characters of A-Z a-z 0-9 space . _ ( ) -, others as "-", and starting with a letter or digit).
std::vector<std::string> storage_path_segments(std::string_view path);

// The segments joined with "/", a first segment equal to `folder` (ASCII case ignored) dropped.
std::string storage_relative_path(std::string_view path, std::string_view folder);

}  // namespace pos

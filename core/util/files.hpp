#pragma once
// Small file helpers shared by every module that writes files.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pos {

// Writes `content` to a temporary file beside `path`, syncs it and renames it over `path`, so a
// reader sees the old file or the new one, never half of one. Gives the OS error on failure.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view content);

// The whole file as text, or none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// The whole file, or the OS error that stopped the read (a folder gives "Is a directory"). Only a
// regular file is read, opened without waiting: a pipe or a device gives "Operation not supported".
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);
// The same for a file of at most `most` bytes: a longer one fails with std::errc::file_too_large,
// judged from its size before the read and by counting during it, so it is never held whole.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path, std::size_t most);

// `file` with every link followed, when that is a regular file inside `folder` (at any depth; the
// folder's own links followed too); none when it is elsewhere, missing or not a regular file.
std::optional<std::filesystem::path> regular_file_inside(const std::filesystem::path& file,
                                                         const std::filesystem::path& folder);

// Makes `folder` with every missing parent; an empty path is the current folder, which exists.
// Gives the OS error, or "Not a directory" when something else stands at the path.
std::error_code make_folder(const std::filesystem::path& folder);

// The OS error text in the form users are shown: "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);

}  // namespace pos

#pragma once
// The files the user chose in one of our file dialogs or dropped on the window during this run.
// A command may open a path that the page sent only when it is one of them, so a page cannot read
// any file of this computer by naming it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "app/shell/shell.hpp"
#include "core/json/json.hpp"

namespace pos {

inline constexpr std::string_view kPickedFileText =
    "Choose the file again: only a file picked or dropped here can be used.";

// Adds the path's text (UTF-8, invalid bytes as U+FFFD) to the set; the set only ever grows and
// lasts until the program ends. Called for each path a file dialog gives and each dropped file.
void remember_picked_file(const std::filesystem::path& path);

// Success when `path` is, byte for byte, a text the set holds (no case folding, no resolving of
// "." or links); else kPickedFileText.
std::expected<void, std::string> ensure_picked_file(std::string_view path);

// Opens the file dialog and remembers every path it gives that is a file path on this computer
// (absolute); the others are left out of the answer. No value: the user cancelled. The way a
// command asks for files.
std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> pick_files(Dialogs& dialogs,
                                                                                         const OpenFileDialog& dialog);

// `pick_files` for one file: the path's text (invalid UTF-8 as U+FFFD), or none when the user
// cancelled or chose nothing that is a file path here.
std::expected<std::optional<std::string>, std::string> pick_one_file(Dialogs& dialogs, const OpenFileDialog& dialog);
// The same under one `filter`, as the answer of a command that picks one file: the path's text,
// or null when the user cancelled.
std::expected<Json, std::string> pick_one_file(Dialogs& dialogs, FileFilter filter);

}  // namespace pos

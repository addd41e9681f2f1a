// A backup restored: the bytes are a file in the backups folder of the small shop's data folder,
// chosen for restoring and put in place as the program's start puts it, then the store opened on
// it and checked as the start checks it. What must hold: a refusal is a sentence; a restore either
// leaves the shop's store where it was or puts the backup in place with the old store kept aside;
// the store then opens or is refused in words; nothing throws or crashes.
#include <filesystem>
#include <fstream>
#include <string>

#include "core/store/backups.hpp"
#include "core/store/store.hpp"
#include "core/util/text.hpp"
#include "fuzz/fuzz_shop.hpp"

namespace {

// Words for a person: the store's own check may give its findings a line each.
bool sentence(const std::string& text) {
  if (text.empty() || !pos::valid_utf8(text)) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') return false;
  }
  return true;
}

}  // namespace

void fuzz_prepare() { pos::fuzz::prepare_fuzz_shop(); }

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static pos::fuzz::OwnFolder folder("radidev-fuzz-restore");
  const fs::path dir = folder.path() / "data";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::copy(pos::fuzz::fuzz_shop_template(), dir, fs::copy_options::recursive);
  fs::create_directories(dir / pos::kBackupsFolder);
  const fs::path backup = dir / pos::kBackupsFolder / "pos-20240501T100000Z-manual.sqlite";
  std::ofstream(backup, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const fs::path live = dir / std::string(pos::kStoreFileName);
  const auto live_size = fs::file_size(live);

  if (auto asked = pos::request_restore(dir, backup.string(), pos::RestoreConsent{std::nullopt, true}); !asked) {
    fuzz_require(sentence(asked.error().text));
    fuzz_require(!fs::exists(dir / pos::kRestoreMarker));
    return 0;
  }
  auto restored = pos::restore_store(dir);
  if (!restored) {
    // Refused at the start: the shop's own store is where it was.
    fuzz_require(sentence(restored.error().text));
    fuzz_require(fs::exists(live) && fs::file_size(live) == live_size);
    return 0;
  }
  fuzz_require(restored->has_value());
  // The old store is kept aside, never lost.
  bool kept = false;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    kept = kept || (name.starts_with("pos.") && name.ends_with(".sqlite") && name != pos::kStoreFileName);
  }
  fuzz_require(kept);
  auto opened = pos::open_store(dir);
  if (!opened) {
    fuzz_require(sentence(opened.error().text));
    return 0;
  }
  auto g = pos::lock_db(**opened);
  if (auto problem = pos::check_store(*g, false)) fuzz_require(!problem->empty());
  return 0;
}

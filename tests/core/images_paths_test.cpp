// Picture references resolved to files of this computer: only a plain name in the uploads folder,
// or the cached copy of a public web picture; never a path that leads out of those folders.
#include <fstream>

#include <gtest/gtest.h>

#include "core/images/picture_paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

namespace fs = std::filesystem;

void put_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "bytes";
}

TEST(ResolveUploadPath, PlainUploadNamesAndCachedPublicPicturesOnly) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  put_file(data / "uploads" / "x.jpg");
  put_file(data / "uploads" / "a" / "b.jpg");
  put_file(data / "uploads" / "..x.jpg");
  put_file(data / "pos.sqlite");
  put_file(dir.path() / "outside.jpg");
  fs::create_symlink(dir.path() / "outside.jpg", data / "uploads" / "link.jpg");
  fs::create_directories(data / "uploads" / "folder.jpg");
  const std::string cached = "https://cdn.example.com/a.png";
  put_file(image_cache_path(data, cached));
  const std::string private_cached = "http://10.0.0.1/a.png";
  put_file(image_cache_path(data, private_cached));

  struct Case {
    std::string reference;
    std::optional<fs::path> want;
  };
  const std::vector<Case> cases = {
      {"local/x.jpg", data / "uploads" / "x.jpg"},
      {cached, image_cache_path(data, cached)},
      {"local/missing.jpg", std::nullopt},
      {"https://cdn.example.com/not-cached.png", std::nullopt},
      {"local/../pos.sqlite", std::nullopt},
      {"local/a/b.jpg", std::nullopt},
      {"local/..x.jpg", std::nullopt},
      {"local/C:\\x.jpg", std::nullopt},
      {"local/a\\b.jpg", std::nullopt},
      {"local/", std::nullopt},
      {"local/link.jpg", std::nullopt},    // a link that leads out of the folder
      {"local/folder.jpg", std::nullopt},  // not a file
      {"Local/x.jpg", std::nullopt},
      {"x.jpg", std::nullopt},
      {(data / "uploads" / "x.jpg").string(), std::nullopt},
      {private_cached, std::nullopt},  // cached, but not an address this program may use
      {std::string("local/x.jpg\0.png", 16), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto want = c.want ? std::optional<fs::path>(fs::canonical(*c.want)) : std::nullopt;
    EXPECT_EQ(resolve_upload_path(data, c.reference), want) << c.reference;
  }
}

}  // namespace
}  // namespace pos::test

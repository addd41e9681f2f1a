// Product photos and files: pictures become bounded JPEGs in the uploads folder, only picked files
// are read, the photo works offline with its upload waiting for the product row, and product files
// reach the cloud's public upload function.
#include <Magick++.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "app/img/pictures.hpp"
#include "app/inventory/photo_commands.hpp"
#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/store/outbox.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/jpeg_segments.hpp"

namespace pos::test {
namespace {

void photo_library_ready() {
  static std::once_flag once;
  std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

// A picture of one colour, encoded as `format`.
std::string plain_picture(std::size_t width, std::size_t height, const std::string& format) {
  // The image library must be initialised before the first image is built; the once flag makes
  // repeated calls harmless.
  photo_library_ready();
  Magick::Image image(Magick::Geometry(static_cast<unsigned>(width), static_cast<unsigned>(height)),
                      Magick::Color("#3366cc"));
  image.magick(format);
  Magick::Blob blob;
  // Writing to a blob encodes the picture in memory, in the format set by magick() just before, so
  // that call has to come first.
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// The longer side is brought down to 1600 and the other follows in proportion, rounded: 3200x1000
// halves to 1600x500, and 1601x10 gives 9.99, kept as 10. Pictures already within the bound keep
// their size, as 30x20 does; nothing is enlarged.
TEST(ProductPictures, EveryPhotoBecomesABoundedBaselineJpeg) {
  struct Case {
    std::size_t width, height;
    std::string format;
    int out_width, out_height;
  };
  const std::vector<Case> cases = {
      {4000, 3000, "PNG", 1600, 1200}, {1000, 2000, "PPM", 800, 1600}, {1600, 1600, "BMP", 1600, 1600},
      {3200, 1000, "GIF", 1600, 500},  {1601, 10, "TIFF", 1600, 10},   {30, 20, "JPEG", 30, 20},
      {1700, 2, "PGM", 1600, 2},  // grey: still three channels
  };
  for (const auto& c : cases) {
    const auto jpeg = decode_picture(plain_picture(c.width, c.height, c.format));
    ASSERT_TRUE(jpeg.has_value()) << c.format << " " << jpeg.error();
    const JpegSegments f = jpeg_segments(*jpeg);
    EXPECT_EQ(f.frame_marker, 0xC0) << c.format;  // baseline
    EXPECT_EQ(f.width, c.out_width) << c.format << " " << c.width << "x" << c.height;
    EXPECT_EQ(f.height, c.out_height) << c.format << " " << c.width << "x" << c.height;
    std::vector<int> sampling;
    for (const auto& component : f.components) sampling.push_back(component.sampling);
    // Each component's byte holds its horizontal and vertical sampling factors, so 0x11 three
    // times means three channels at full resolution, with no colour subsampling. The grey PGM must
    // pass this too.
    EXPECT_EQ(sampling, (std::vector<int>{0x11, 0x11, 0x11})) << c.format;
  }
}

TEST(ProductPictures, ATransparentPngKeepsItsStoredColoursWithoutTransparency) {
  photo_library_ready();
  // Fully clear pixels whose stored colour is a dark red.
  std::vector<unsigned char> rgba(100 * 100 * 4);
  // Four bytes a pixel: the loop steps from one red byte to the next and sets alpha to 0, fully
  // clear.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 180, rgba[i + 1] = 20, rgba[i + 2] = 30, rgba[i + 3] = 0;
  }
  Magick::Image clear(100, 100, "RGBA", Magick::CharPixel, rgba.data());
  clear.magick("PNG");
  Magick::Blob png;
  clear.write(&png);
  // If the decoder blended the clear pixels onto a background, the stored red would be lost and
  // the pixel check below would see the background's colour instead.
  const auto jpeg = decode_picture(std::string(static_cast<const char*>(png.data()), png.length()));
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error();

  Magick::Image back;
  back.read(Magick::Blob(jpeg->data(), jpeg->size()));
  EXPECT_EQ(back.magick(), "JPEG");
  EXPECT_EQ(back.columns(), 100u);
  EXPECT_FALSE(back.matte());
  std::array<unsigned char, 3> pixel{};
  // Exports a single pixel from the middle as three bytes, which is exactly what the array holds.
  back.write(50, 50, 1, 1, "RGB", Magick::CharPixel, pixel.data());
  // JPEG is lossy, so the colour may drift a little; 6 levels either way is allowed.
  EXPECT_NEAR(pixel[0], 180, 6);
  EXPECT_NEAR(pixel[1], 20, 6);
  EXPECT_NEAR(pixel[2], 30, 6);
}

// Refusal happens at different depths: by the first bytes, by the size the header promises, and,
// for the input with a valid PNG signature and a broken body, only once decoding is tried. Each
// answer starts with the same fixed sentence, followed by a reason.
TEST(ProductPictures, OnlyKnownFormatsWithinTheLimitAreDecoded) {
  struct Case {
    std::string bytes;
    std::string reason;  // a part of the sentence after the fixed start
  };
  const std::vector<Case> cases = {
      {"just some text", "not a PNG, JPEG, GIF, WebP, BMP, TIFF or PNM picture"},
      // Formats the image library would interpret, refused by their first bytes.
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "not a PNG"},
      {"%!PS-Adobe-3.0\n", "not a PNG"},
      {"push graphic-context\n", "not a PNG"},
      // A header promising 100000 x 100000 pixels is refused before anything is allocated.
      {"P6\n100000 100000\n255\n", "too large to open"},
      {"\x89PNG\r\n\x1a\nbroken", ""},
  };
  for (const auto& c : cases) {
    const auto got = decode_picture(c.bytes);
    ASSERT_FALSE(got.has_value()) << c.bytes;
    EXPECT_TRUE(got.error().starts_with(kNotAPhotoText)) << got.error();
    EXPECT_NE(got.error().find(c.reason), std::string::npos) << got.error();
    EXPECT_GT(got.error().size(), kNotAPhotoText.size()) << "the decoder's reason follows";
  }
}

TEST(ProductPictures, FirstTextFieldSkipsBlankAndNonTextValues) {
  const Json row = Json::parse(R"({"a":"   ","b":7,"c":" Tea ","d":"Later","e":"\u00a0\u2003"})");
  EXPECT_EQ(first_text_field(row, {"a", "b", "c", "d"}), "Tea");
  EXPECT_EQ(first_text_field(row, {"e", "d"}), "Later");  // Unicode white space is blank too
  EXPECT_EQ(first_text_field(row, {"a", "b", "missing"}), std::nullopt);
  // Only an object has fields: "0" is not taken as an array index, and a bare string is not its
  // own field.
  EXPECT_EQ(first_text_field(Json::array({"Tea"}), {"0"}), std::nullopt);
  EXPECT_EQ(first_text_field(Json("Tea"), {"a"}), std::nullopt);
}

class ProductPhotos : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Tea"}, {"image", "https://cdn.test/old.jpg"}});
    put_row("cloud_products", {{"id", "other"}, {"business_id", "b2"}, {"name", "Theirs"}});
    cloud_.on_function("zivavavede-upload-to-r2", [this](const FakeRequest& r) {
      std::lock_guard lock(uploads_mutex_);
      uploads_.push_back(r);
      return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + std::to_string(uploads_.size())}}};
    });
  }
  // A file written under the test folder and picked in the dialog.
  std::string picked_file(const std::string& name, const std::string& bytes) {
    const auto path = dir_.path() / "picked" / name;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is remembered and used.
    std::ofstream(path, std::ios::binary) << bytes;
    remember_picked_file(path);
    return path.string();
  }
  std::vector<std::filesystem::path> uploads_folder() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With an error code given, a folder that does not exist yet yields no entries instead of
    // throwing, so "never created" and "empty" both come back as an empty list.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "uploads", ec)) files.push_back(e.path());
    return files;
  }
  std::optional<std::string> pending(const std::string& id) {
    auto guard = lock_db(*app_->store);
    auto v = meta_get(*guard, "pending_photo:" + id);
    // A failed read looks the same as no mark: both give nullopt.
    return v ? *v : std::nullopt;
  }
  // Lists jobs by status alone, so a job still held back by its dependency is included;
  // pending_jobs, used further down, leaves such a job out.
  std::vector<JobRow> photo_jobs() {
    auto guard = lock_db(*app_->store);
    auto all = jobs_by_status(*guard, "pending");
    std::vector<JobRow> out;
    for (const auto& j : all.value_or(std::vector<JobRow>{})) {
      if (j.kind == "upload_product_photo") out.push_back(j);
    }
    return out;
  }
  std::vector<FakeRequest> uploads() {
    std::lock_guard lock(uploads_mutex_);
    return uploads_;
  }
  void go_offline() {
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }

  // Guards uploads_, which the upload function's handler fills and the test body reads through
  // uploads().
  std::mutex uploads_mutex_;
  std::vector<FakeRequest> uploads_;
};

TEST_F(ProductPhotos, PickPhotoRemembersOnlyWhatWasPicked) {
  const auto tea = dir_.path() / "tea.png";
  // The dialog's answer is set before the command runs, because the command asks for it at once.
  shell_.files.answer(std::vector<std::filesystem::path>{tea});
  EXPECT_EQ(ok_json("pick_photo"), tea.string());
  EXPECT_TRUE(ensure_picked_file(tea.string()).has_value());
  const auto dialogs = shell_.files.open_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_FALSE(dialogs[0].multiple);
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].name, "Photo");
  EXPECT_EQ(dialogs[0].filters[0].extensions, (std::vector<std::string>{"jpg", "jpeg", "png", "webp", "heic", "gif"}));

  // Cancelled: null, and nothing new may be read.
  shell_.files.answer(std::nullopt);
  EXPECT_EQ(ok_json("pick_photo"), nullptr);
  EXPECT_FALSE(ensure_picked_file((dir_.path() / "never.png").string()).has_value());
}

TEST_F(ProductPhotos, SetPhotoWorksOfflineAndItsUploadWaitsForTheProductRow) {
  go_offline();
  const std::string path = picked_file("big.png", plain_picture(4000, 3000, "PNG"));
  const Json answer = ok_json("set_product_photo", {{"productId", "p1"}, {"path", path}});
  // Setting a photo asks for one full sync round, even with the cloud out of reach.
  EXPECT_EQ(sync_->full_rounds.load(), 1);

  const auto files = uploads_folder();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  // A 36-character generated name plus the four of ".jpg"; the picked file's own name is not used.
  EXPECT_EQ(name.size(), 36u + 4u);
  EXPECT_TRUE(name.ends_with(".jpg"));
  std::ifstream in(files[0], std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(jpeg_segments(stored).width, 1600);
  EXPECT_EQ(jpeg_segments(stored).height, 1200);

  EXPECT_EQ(answer["image_pending"], name);
  EXPECT_EQ(answer["image"], "https://cdn.test/old.jpg");
  EXPECT_EQ(pending("p1"), name);
  // The lambda keeps the store's lock only for this read, so it is released before the product
  // command below runs.
  const Json row = [&] {
    auto guard = lock_db(*app_->store);
    return **get_row(*guard, "cloud_products", "p1");
  }();
  // The mark lives in meta under the product's id and is not part of the stored document; the
  // product command adds image_pending when it answers.
  EXPECT_FALSE(row.contains("image_pending"));
  EXPECT_EQ(row["image"], "https://cdn.test/old.jpg");
  EXPECT_EQ(ok_json("product", {{"id", "p1"}})["image_pending"], name);

  auto jobs = photo_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].payload, (Json{{"file", (dir_.path() / "uploads" / name).string()},
                                   {"productId", "p1"},
                                   {"businessId", "b1"}}));
  EXPECT_EQ(jobs[0].depends_on, (std::vector<JobDependency>{{"cloud_products", "p1"}}));
  EXPECT_EQ(jobs[0].label, "Upload the photo of Tea");

  // The job may run only once the product row's own change is pushed.
  ok_json("save_product", {{"row", {{"id", "p1"}, {"name", "Tea"}, {"image", "https://page.test/stale.jpg"}}}});
  {
    auto guard = lock_db(*app_->store);
    EXPECT_TRUE(pending_jobs(*guard, 10)->empty());
    ASSERT_TRUE(guard->execute("DELETE FROM outbox").has_value());  // as a push would
    const auto ready = pending_jobs(*guard, 10);
    ASSERT_EQ(ready->size(), 1u);
    EXPECT_EQ(ready->front().kind, "upload_product_photo");
  }
  // While the photo waits, an edit keeps the stored image.
  EXPECT_EQ(ok_json("product", {{"id", "p1"}})["image"], "https://cdn.test/old.jpg");

  // A second photo replaces the mark and queues its own job; the first photo's copy goes, so
  // photos set again and again leave one file.
  ok_json("set_product_photo", {{"productId", "p1"}, {"path", picked_file("small.jpg", plain_picture(20, 10, "JPEG"))}});
  // Both jobs stay queued although the first one's file is gone; the mark tells which photo is
  // current.
  EXPECT_EQ(photo_jobs().size(), 2u);
  EXPECT_NE(pending("p1"), name);
  const auto after = uploads_folder();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].filename().string(), pending("p1"));
}

TEST_F(ProductPhotos, RemovingAPhotoClearsTheImageAndTheWaitingMark) {
  ok_json("set_product_photo", {{"productId", "p1"}, {"path", picked_file("a.gif", plain_picture(8, 8, "GIF"))}});
  // Setting the photo already ran a round, so the removal's own round is counted from here.
  const int rounds = sync_->full_rounds.load();
  const Json answer = ok_json("remove_product_photo", {{"productId", "p1"}});
  EXPECT_EQ(answer["image"], nullptr);
  EXPECT_FALSE(answer.contains("image_pending"));
  EXPECT_EQ(pending("p1"), std::nullopt);
  EXPECT_EQ(sync_->full_rounds.load(), rounds + 1);
  auto guard = lock_db(*app_->store);
  EXPECT_EQ((**get_row(*guard, "cloud_products", "p1"))["image"], nullptr);
  EXPECT_EQ(*guard->query_int("SELECT count(*) FROM outbox WHERE label = 'Photo of Tea taken off'"), 1);
  EXPECT_TRUE(uploads_folder().empty());  // no mark names the copy any more
}

TEST_F(ProductPhotos, RefusalsWriteNothing) {
  const std::string photo = picked_file("ok.png", plain_picture(10, 10, "PNG"));
  // Named .png and properly picked, but holding text, so it is refused for its content and not for
  // its name or path.
  const std::string text = picked_file("notes.png", "a shopping list");
  const std::string typed = (dir_.path() / "picked" / "typed.png").string();
  std::ofstream(typed) << plain_picture(10, 10, "PNG");  // on disk, but never picked

  struct Case {
    std::string name;
    Json args;
    std::string sentence;  // or its start
  };
  const std::vector<Case> cases = {
      {"set_product_photo", {{"productId", "p1"}, {"path", typed}}, std::string(kPickedFileText)},
      {"upload_product_file", {{"kind", "gallery"}, {"path", typed}}, std::string(kPickedFileText)},
      {"upload_product_file", {{"kind", "manual"}, {"path", typed}}, std::string(kPickedFileText)},
      {"set_product_photo", {{"productId", "p1"}, {"path", text}}, std::string(kNotAPhotoText)},
      {"upload_product_file", {{"kind", "gallery"}, {"path", text}}, std::string(kNotAPhotoText)},
      {"remove_product_photo", {{"productId", "other"}}, "That product is not here."},
      {"remove_product_photo", {{"productId", "nope"}}, "That product is not here."},
  };
  for (const auto& c : cases) {
    const std::string error = error_of(c.name, c.args);
    // Compared by its start because a refused photo adds the decoder's reason after the fixed
    // sentence.
    EXPECT_TRUE(error.starts_with(c.sentence)) << c.name << " " << c.args.dump() << ": " << error;
  }
  EXPECT_TRUE(uploads_folder().empty());

  // Another business's product: nothing is written, the converted file neither.
  EXPECT_EQ(error_of("set_product_photo", {{"productId", "other"}, {"path", photo}}), "That product is not here.");
  EXPECT_TRUE(uploads_folder().empty());
  EXPECT_EQ(pending("other"), std::nullopt);
  EXPECT_TRUE(photo_jobs().empty());
  EXPECT_EQ(sync_->full_rounds.load(), 0);
  EXPECT_TRUE(uploads().empty());
  // The lock is taken last, after the helpers above that lock the store themselves.
  auto guard = lock_db(*app_->store);
  EXPECT_EQ(*guard->query_int("SELECT count(*) FROM outbox"), 0);
}

TEST_F(ProductPhotos, ProductFilesReachThePublicUploadFunction) {
  // A 25 MB body through the double takes longer than the fixture's short limit on a loaded machine.
  app_->cloud->request_timeout = std::chrono::seconds(30);
  const std::string gallery = picked_file("wide.webp.png", plain_picture(3200, 1000, "PNG"));
  const Json address = ok_json("upload_product_file", {{"kind", "gallery"}, {"path", gallery}});
  EXPECT_EQ(address, "https://cdn.test/1");

  // Exactly the largest size allowed must pass, and the refused list below tries one byte more.
  // The capital extension is accepted too, and the file is sent with a lower-case ".pdf" name.
  const std::string exact = picked_file("EXACT.PDF", std::string(kManualLargestBytes, 'x'));
  EXPECT_EQ(ok_json("upload_product_file", {{"kind", "manual"}, {"path", exact}}), "https://cdn.test/2");

  auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  const auto* file = sent[0].part("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->content_type, "image/jpeg");
  EXPECT_EQ(jpeg_segments(file->value).width, 1600);
  EXPECT_EQ(jpeg_segments(file->value).height, 500);
  const std::string gallery_path = sent[0].part("path")->value;
  EXPECT_TRUE(gallery_path.starts_with("product-images/b1/gallery/")) << gallery_path;
  // The last part of the storage path and the name sent with the file must be the same generated
  // name.
  EXPECT_EQ(gallery_path.substr(gallery_path.rfind('/') + 1), file->file_name);
  EXPECT_EQ(file->file_name.size(), 36u + 4u);
  EXPECT_EQ(sent[0].part("contentType")->value, "image/jpeg");
  const auto* manual = sent[1].part("file");
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(manual->value.size(), kManualLargestBytes);
  EXPECT_EQ(manual->content_type, "application/pdf");
  EXPECT_TRUE(sent[1].part("path")->value.starts_with("product-images/b1/manuals/"));
  EXPECT_TRUE(manual->file_name.ends_with(".pdf"));

  struct Case {
    std::string kind, file, sentence;
    std::size_t bytes;
  };
  // One rule is broken in each case: the size, the last extension (guide.pdf.txt counts as .txt),
  // or the kind, which must match exactly, so a plural or a capital letter is refused.
  const std::vector<Case> refused = {
      {"manual", "big.pdf", "That PDF is over 25 MB. Make it smaller first.", kManualLargestBytes + 1},
      {"manual", "guide.pdf.txt", "A manual is a PDF.", 10},
      {"manuals", "guide.pdf", "A product has no manuals files.", 10},
      {"Gallery", "guide.pdf", "A product has no Gallery files.", 10},
  };
  for (const auto& c : refused) {
    const std::string path = picked_file(c.file, std::string(c.bytes, 'y'));
    EXPECT_EQ(error_of("upload_product_file", {{"kind", c.kind}, {"path", path}}), c.sentence) << c.kind;
  }
  go_offline();
  // The same file went through above, so only the lost connection can cause this refusal; nothing
  // is queued for later, unlike a product photo.
  EXPECT_EQ(error_of("upload_product_file", {{"kind", "manual"}, {"path", exact}}), "This needs an internet connection.");
  // Still the two uploads from the start: neither the refused files nor the offline try reached
  // the function.
  EXPECT_EQ(uploads().size(), 2u);
  auto guard = lock_db(*app_->store);
  EXPECT_EQ(*guard->query_int("SELECT count(*) FROM outbox"), 0);  // nothing written here
}

}  // namespace
}  // namespace pos::test

// The brand pictures and the bank logo: the picked-file checks, the shrinking, the upload, the
// settings the cloud stores and their mirror here, and the printing copies.
#include <Magick++.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <httplib.h>

#include "app/img/brand_pictures.hpp"
#include "app/img/picked_files.hpp"
#include "app/img/pictures.hpp"
#include "cloud/sync/images.hpp"
#include "tests/app/business_setup_fixture.hpp"
#include "tests/support/jpeg_segments.hpp"
#include "tests/support/local_http_server.hpp"

namespace pos::test {
namespace {

// What `measure` reads back from encoded bytes. `format` is the decoder's own name for the type,
// such as "PNG", and so does not depend on any file extension.
struct PictureSize {
  std::size_t width = 0, height = 0;
  std::string format;
};

// Draws a plain blue picture in memory and encodes it as `format`. With `alpha` it is half
// transparent, which decides whether a re-encoded picture may become a JPEG.
std::string make_picture(const std::string& format, std::size_t width, std::size_t height, bool alpha = false) {
  static std::once_flag init;
  std::call_once(init, [] { Magick::InitializeMagick(nullptr); });
  Magick::Image image(Magick::Geometry(width, height), Magick::Color("#3366cc"));
  if (alpha) {
    // The alpha channel has to be switched on before the opacity is set, or the encoded picture
    // would carry no transparency.
    image.matte(true);
    image.opacity(MaxRGB / 2);
  }
  image.magick(format);
  Magick::Blob blob;
  image.write(&blob);
  // The length is passed explicitly because encoded pictures contain zero bytes, at which a plain
  // C string would end.
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

PictureSize measure(const std::string& bytes) {
  Magick::Image image;
  image.read(Magick::Blob(bytes.data(), bytes.size()));
  return {image.columns(), image.rows(), image.magick()};
}

// A picture carrying what must not ride along into a re-encoded one: a print resolution, a
// comment, and grey pixels that an encoder would write as one channel.
std::string marked_picture(const std::string& format, bool grey) {
  static std::once_flag init;
  std::call_once(init, [] { Magick::InitializeMagick(nullptr); });
  Magick::Image image(Magick::Geometry(600, 300), Magick::Color(grey ? "#777777" : "#3366cc"));
  if (grey) image.type(Magick::GrayscaleType);
  // A re-encoded JPEG is expected to state a density of 1 by 1 with no unit, so 300 per inch would
  // show up at once if it were carried over.
  image.density(Magick::Geometry(300, 300));
  image.resolutionUnits(Magick::PixelsPerInchResolution);
  image.comment("made by a camera");
  image.magick(format);
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// The quantisation tables of the JPEG standard's Annex K at quality 85 (each entry scaled to 30 per
// cent as libjpeg rounds it), in the zig-zag order a file stores them.
std::array<int, 64> annex_k_at_85(const std::array<int, 64>& natural) {
  // Entry k is the row-by-row position of the k-th stored coefficient: entry 2 is 8, the first
  // cell of the second row.
  static constexpr std::array<int, 64> kZigZag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  std::array<int, 64> out{};
  // Whole-number rounding to the nearest: 16 gives (480 + 50) / 100 = 5, and 99 gives (2970 + 50)
  // / 100 = 30. The clamp keeps each entry within the 1 to 255 that an 8-bit table can hold.
  for (std::size_t k = 0; k < 64; ++k) out[k] = std::clamp((natural[kZigZag[k]] * 30 + 50) / 100, 1, 255);
  return out;
}

// Joins a fake upload function to a small file server through `uploads_`: the function stores each
// uploaded part under its object path and answers with an address on the server, which serves the
// same bytes back. An address returned by a command can therefore really be fetched while the
// printing copy is made.
class BusinessPicturesTest : public BusinessSetupTest {
 protected:
  void SetUp() override {
    BusinessSetupTest::SetUp();
    // The pattern takes everything after `/files/`, slashes included, so the captured text is the
    // full object path used as the key in `uploads_`. The route is added before the server starts.
    files_.server().Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = uploads_.find(req.matches[1]);
      if (it == uploads_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second.value, it->second.content_type);
    });
    files_.start();
    cloud_.put_rows("cloud_settings", {});
    // The business row has to exist in the fake cloud, because setting the logo also writes the
    // banner address into it.
    cloud_.put_rows("businesses", {Json{{"id", "b1"}, {"name", "Coral"}}});
    // An upload needs both its file and its path; without either the answer is 400 and nothing is
    // recorded. A second upload to the same path would replace the first.
    cloud_.on_function("zivavavede-upload-to-r2", [this](const FakeRequest& r) {
      const auto* file = r.part("file");
      const auto* path = r.part("path");
      if (!file || !path) return FakeReply{400, Json{{"error", "file and path are required"}}};
      std::lock_guard lock(mutex_);
      uploads_[path->value] = *file;
      return FakeReply{200, Json{{"publicUrl", files_.url("/files/" + path->value)}}};
    });
  }

  // A file the user picked, holding `bytes`.
  std::string picked(const std::string& name, const std::string& bytes) {
    const auto path = dir_.path() / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before its path is remembered. A path that is not remembered is refused by the commands.
    std::ofstream(path, std::ios::binary) << bytes;
    remember_picked_file(path);
    return path.string();
  }
  // The one upload whose object path begins with `prefix`.
  std::pair<std::string, FakeFormPart> upload(const std::string& prefix) {
    // Returns copies, so the caller can read them after the lock is gone. Anything but exactly one
    // match is a test failure, yet an empty list still returns an empty pair so that `front` is
    // not called on nothing. ASSERT cannot be used here because the function returns a value.
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, FakeFormPart>> found;
    for (const auto& [path, part] : uploads_) {
      if (path.starts_with(prefix)) found.emplace_back(path, part);
    }
    EXPECT_EQ(found.size(), 1u) << prefix;
    return found.empty() ? std::pair<std::string, FakeFormPart>{} : found.front();
  }
  std::size_t upload_count() {
    std::lock_guard lock(mutex_);
    return uploads_.size();
  }
  void go_offline() {
    // Both are switched off: with the flag alone, a fresh probe would still find the cloud.
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }

  LocalHttpServer files_;
  // Guards `uploads_`, which the server handlers use on their own threads while the test reads it.
  std::mutex mutex_;
  std::map<std::string, FakeFormPart> uploads_;
};

TEST_F(BusinessPicturesTest, LogoIsShrunkUploadedRecordedAndCached) {
  const std::string path = picked("logo.png", make_picture("PNG", 3000, 1000));
  const Json answer = ok_json("set_brand_image", Json{{"kind", "logo"}, {"path", path}});
  const auto [object, part] = upload("business-assets/b1/logo-");
  EXPECT_TRUE(object.ends_with(".png")) << object;
  EXPECT_EQ(part.content_type, "image/png");
  const PictureSize size = measure(part.value);
  // The longer side is brought to 800 and the other follows: 1000 * 800 / 3000 = 266.67, rounded
  // to 267.
  EXPECT_EQ(size.width, 800u);
  EXPECT_EQ(size.height, 267u);
  EXPECT_EQ(size.format, "PNG");
  const std::string address = files_.url("/files/" + object);
  EXPECT_EQ(answer, (Json{{"url", address}}));

  // The cloud holds both logo keys and the banner; the mirror holds the cloud's rows, no outbox.
  std::map<std::string, Json> settings;
  for (const auto& s : cloud_.rows("cloud_settings")) settings[s["key"].get<std::string>()] = s["value"];
  // The whole map is compared, so this also proves that no other setting key was written.
  EXPECT_EQ(settings, (std::map<std::string, Json>{{"businessLogo", address}, {"site_logo_url", address}}));
  EXPECT_EQ(cloud_.rows("businesses").at(0)["store_banner_url"], address);
  {
    // The inner block gives the store lock back before the commands below run.
    auto g = lock_db(*app_->store);
    EXPECT_EQ(g->query_int("SELECT count(*) FROM cloud_settings WHERE json_extract(data, '$.value') = ?1", {address})
                  .value(),
              2);
  }
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(sync_->full_rounds.load(), 1);
  // The logo's printing copy is asked for with an empty suffix, while the stamp's uses ".stamp".
  const auto cached = business_image_file(app_->data_dir, "b1", "");
  ASSERT_TRUE(cached && std::filesystem::exists(*cached));
  EXPECT_EQ(ok_json("brand_images")["logo"], address);
}

TEST_F(BusinessPicturesTest, KindsTakeTheirOwnFiles) {
  // A JPEG signature is taken by the brand picture (only the signatory upload insists on PNG).
  const Json signature =
      ok_json("set_brand_image", Json{{"kind", "signature"}, {"path", picked("sig.jpg", make_picture("JPEG", 400, 200))}});
  EXPECT_EQ(ok_json("brand_images")["signature"], signature["url"]);

  // A certificate goes up byte for byte.
  std::string pdf = "%PDF-1.4\n" + std::string(9 * 1024 * 1024, 'x');
  // The capital extension is accepted and becomes ".pdf" in the object path. At a little over 9 MB
  // the file is beyond the 5 MB picture limit but within the 10 MB allowed for a certificate.
  ok_json("set_brand_image", Json{{"kind", "registration"}, {"path", picked("cert.PDF", pdf)}});
  const auto [object, part] = upload("business-assets/b1/registration-");
  EXPECT_TRUE(object.ends_with(".pdf")) << object;
  EXPECT_EQ(part.value, pdf);
  EXPECT_EQ(part.content_type, "application/pdf");

  const std::size_t uploads = upload_count();
  struct Case {
    const char* kind;
    std::string file;
    const char* sentence;
  };
  // The two oversized files are each one byte past their limit, 10 MB for a certificate and 5 MB
  // for a picture. They hold only the letter x, and it is their size that gets reported. Kinds are
  // matched with their exact case, so "Logo" is refused even with a good file.
  const Case cases[] = {
      {"logo", picked("anim.gif", make_picture("GIF", 10, 10)), "A PNG, JPEG or WebP picture."},
      {"logo", picked("logo.pdf", pdf), "A PNG, JPEG or WebP picture."},
      {"registration", picked("cert.webp", make_picture("WEBP", 10, 10)), "A PDF, PNG or JPEG of the certificate."},
      {"registration", picked("big.pdf", std::string(10 * 1024 * 1024 + 1, 'x')),
       "That file is over 10 MB. Use a smaller one."},
      {"stamp", picked("big.png", std::string(5 * 1024 * 1024 + 1, 'x')), "Choose a picture under 5 MB."},
      {"stamp", (dir_.path() / "never-picked.png").string(),
       "Choose the file again: only a file picked or dropped here can be used."},
      {"Logo", picked("ok.png", make_picture("PNG", 10, 10)), "Not a picture this can set."},
  };
  for (const auto& c : cases) expect_refused("set_brand_image", Json{{"kind", c.kind}, {"path", c.file}}, c.sentence);
  // Refusals must happen before any upload, so the count is the same as before the loop.
  EXPECT_EQ(upload_count(), uploads);

  go_offline();
  // With a good file and an unknown kind, the missing connection is what gets reported. Together
  // with the GIF below, this fixes the order: file, then connection, then kind.
  expect_refused("set_brand_image", Json{{"kind", "Logo"}, {"path", picked("ok2.png", make_picture("PNG", 10, 10))}},
                 "This needs an internet connection.");
  // The file checks come first.
  expect_refused("set_brand_image", Json{{"kind", "logo"}, {"path", picked("x.gif", "GIF89a")}},
                 "A PNG, JPEG or WebP picture.");
}

TEST_F(BusinessPicturesTest, ClearingLeavesAnEmptySettingAndDropsTheCopy) {
  ok_json("set_brand_image", Json{{"kind", "stamp"}, {"path", picked("stamp.png", make_picture("PNG", 900, 900))}});
  // A stamp is held to 600 pixels, where a logo may have 800.
  EXPECT_EQ(measure(upload("business-assets/b1/stamp-").second.value).width, 600u);
  // The path is kept from before the clearing, so the same file can be shown to exist first and to
  // be gone afterwards.
  const auto copy = business_image_file(app_->data_dir, "b1", ".stamp");
  ASSERT_TRUE(copy && std::filesystem::exists(*copy));
  EXPECT_TRUE(ok_json("clear_brand_image", Json{{"kind", "stamp"}}).is_null());
  EXPECT_FALSE(std::filesystem::exists(*copy));
  EXPECT_TRUE(ok_json("brand_images")["stamp"].is_null());
  {
    auto g = lock_db(*app_->store);
    // Clearing keeps the setting's row and empties its value; it does not delete the row.
    // `brand_images` reports such a row as null.
    EXPECT_EQ(g->query_texts("SELECT json_extract(data, '$.value') FROM cloud_settings WHERE "
                             "json_extract(data, '$.key') = 'business_stamp_url'")
                  .value(),
              std::vector<std::string>{""});
  }
  // No logo was set in this test, so clearing one that is not there must succeed as well.
  ok_json("clear_brand_image", Json{{"kind", "logo"}});
  EXPECT_TRUE(cloud_.rows("businesses").at(0)["store_banner_url"].is_null());
  // The banner follows the logo and is not a kind of its own.
  expect_refused("clear_brand_image", Json{{"kind", "banner"}}, "Not a picture this can set.");
}

TEST_F(BusinessPicturesTest, SignaturesAndBankLogos) {
  expect_refused("upload_signature", Json{{"path", picked("sig.webp", make_picture("WEBP", 10, 10))}},
                 "A signature is a PNG, ideally with a transparent background. Save it as PNG and try again.");
  const Json address = ok_json("upload_signature", Json{{"path", picked("sig.png", make_picture("PNG", 1600, 300, true))}});
  const auto [object, part] = upload("business-assets/b1/signatory-");
  EXPECT_EQ(address, files_.url("/files/" + object));
  // The 1600-pixel signature is halved to the same 800-pixel width as a logo.
  EXPECT_EQ(measure(part.value).width, 800u);
  // This upload only answers with an address; unlike `set_brand_image`, it records nothing in the
  // settings.
  EXPECT_TRUE(cloud_.rows("cloud_settings").empty());

  expect_refused("upload_bank_logo", Json{{"path", picked("bank.gif", make_picture("GIF", 10, 10))}},
                 "A PNG, JPEG or WebP picture.");
  const Json logo = ok_json("upload_bank_logo", Json{{"path", picked("bank.png", make_picture("PNG", 1200, 600))}});
  const auto bank = upload("business-assets/b1/bank-logo-");
  EXPECT_EQ(logo, files_.url("/files/" + bank.first));
  const PictureSize size = measure(bank.second.value);
  // A bank logo fits a 256-pixel box: 1200 by 600 shrinks to 256 by 600 * 256 / 1200 = 128.
  EXPECT_EQ(size.width, 256u);
  EXPECT_EQ(size.height, 128u);
  go_offline();
  expect_refused("upload_bank_logo", Json{{"path", picked("bank2.png", make_picture("PNG", 10, 10))}},
                 "This needs an internet connection.");
  // The file is judged before the connection.
  expect_refused("upload_bank_logo", Json{{"path", picked("bank2.gif", make_picture("GIF", 10, 10))}},
                 "A PNG, JPEG or WebP picture.");
}

TEST(BrandPictureReencoding, KeepsWhatIsNotWorthChanging) {
  struct Case {
    std::string bytes;
    const char* extension;
    std::uint32_t box;
    const char* out_extension;
    std::size_t width;  // 0: the bytes come back unchanged
  };
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4000" height="4000"/>)";
  // The output type follows the content: the transparent WebP becomes a PNG because a JPEG cannot
  // hold transparency. What is decoded is decided by the bytes and not the extension, so a GIF
  // named "png" comes back untouched, as does text that is no picture.
  const Case cases[] = {
      {make_picture("PNG", 300, 200), "png", 256, "png", 256},
      {make_picture("WEBP", 600, 300, true), "webp", 256, "png", 256},
      {make_picture("JPEG", 600, 300), "jpg", 256, "jpg", 256},
      {"not a picture at all", "png", 256, "png", 0},
      {svg, "png", 256, "png", 0},  // only PNG, JPEG and WebP bytes are ever decoded
      {make_picture("GIF", 600, 300), "png", 256, "png", 0},
  };
  for (const auto& c : cases) {
    const Picture given{c.bytes, c.extension, std::string("image/") + c.extension};
    const Picture out = reencode_picture(given, c.box, c.box);
    EXPECT_EQ(out.extension, c.out_extension);
    if (c.width == 0) {
      EXPECT_EQ(out.bytes, c.bytes);
    } else {
      EXPECT_EQ(measure(out.bytes).width, c.width);
    }
  }
  // A small picture is not enlarged; its bytes come back unless the new ones are fewer.
  const std::string small = make_picture("PNG", 20, 10);
  const Picture kept = reencode_picture(Picture{small, "png", "image/png"}, 256, 256);
  // Equal size is allowed because the original bytes may be returned as they were. The width shows
  // that the picture was not stretched to the box.
  EXPECT_LE(kept.bytes.size(), small.size());
  EXPECT_EQ(measure(kept.bytes).width, 20u);
}

TEST(BrandPictureReencoding, JpegsAreBaselineJfifAtQualityEightyFiveWithTheStandardTables) {
  constexpr std::array<int, 64> kLuminance = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                              14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                              18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                              49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  std::array<int, 64> chrominance{};
  // Most of the chrominance table is 99, so only the top-left corner is written over it. Cell (3,
  // 1), for example, is index 3 * 8 + 1 = 25 and becomes 66.
  chrominance.fill(99);
  for (const auto& [row, values] : std::vector<std::pair<int, std::vector<int>>>{
           {0, {17, 18, 24, 47}}, {1, {18, 21, 26, 66}}, {2, {24, 26, 56}}, {3, {47, 66}}}) {
    for (std::size_t c = 0; c < values.size(); ++c) chrominance[static_cast<std::size_t>(row) * 8 + c] = values[c];
  }
  // In these four lists, entry i counts the codes that are i + 1 bits long. The first sums to 12,
  // matching the twelve DC values checked below, and each AC list sums to 162.
  const std::array<int, 16> dc_luma = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  const std::array<int, 16> dc_chroma = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  const std::array<int, 16> ac_luma = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
  const std::array<int, 16> ac_chroma = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};

  struct Case {
    std::string name;
    std::string jpeg;
  };
  // The 600 by 300 sources exceed the 256 box, so each one is really shrunk and encoded anew. The
  // type of the result must be JPEG even when the source was a WebP.
  const auto reencoded = [](const std::string& bytes, const char* extension) {
    const Picture out = reencode_picture(Picture{bytes, extension, "image/jpeg"}, 256, 256);
    EXPECT_EQ(out.extension, "jpg");
    EXPECT_EQ(out.content_type, "image/jpeg");
    return out.bytes;
  };
  // If decoding the product photo failed, it would become an empty string, which the validity
  // check in the loop then catches.
  const Case cases[] = {
      {"colour JPEG at 300 dpi with a comment", reencoded(marked_picture("JPEG", false), "jpg")},
      {"grey JPEG", reencoded(marked_picture("JPEG", true), "jpg")},
      {"opaque WebP", reencoded(marked_picture("WEBP", false), "webp")},
      // The product photos take the same encoding.
      {"product photo from a grey PNG at 300 dpi", decode_picture(marked_picture("PNG", true)).value_or("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JpegSegments j = jpeg_segments(c.jpeg);
    ASSERT_TRUE(j.valid);
    EXPECT_EQ(j.frame_marker, 0xC0);  // baseline
    EXPECT_EQ(j.precision, 8);
    // Grey sources must also come out with three components. This is an ASSERT because the loop
    // below indexes all three.
    ASSERT_EQ(j.components.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
      EXPECT_EQ(j.components[n].id, static_cast<int>(n) + 1);
      // The two halves of this byte are the horizontal and vertical sampling factors. 1 by 1 for
      // all three components means the colour is kept at full resolution.
      EXPECT_EQ(j.components[n].sampling, 0x11);
      EXPECT_EQ(j.components[n].table, n == 0 ? 0 : 1);
    }
    EXPECT_TRUE(j.jfif);
    // Unit 0 means the two densities give only a pixel shape, and 1 to 1 is square, so no print
    // size is claimed.
    EXPECT_EQ(j.density_unit, 0);
    EXPECT_EQ(j.x_density, 1);
    EXPECT_EQ(j.y_density, 1);
    EXPECT_TRUE(j.other_markers.empty()) << "the source's comment or metadata was carried over";
    ASSERT_EQ(j.quant.size(), 2u);
    EXPECT_EQ(j.quant.at(0), annex_k_at_85(kLuminance));
    EXPECT_EQ(j.quant.at(1), annex_k_at_85(chrominance));
    ASSERT_EQ(j.huffman.size(), 4u);
    // In a table key the high digit is the class, 0 for DC and 1 for AC, and the low digit is the
    // table number, 0 for luminance and 1 for chrominance.
    EXPECT_EQ(j.huffman.at(0x00).counts, dc_luma);
    EXPECT_EQ(j.huffman.at(0x01).counts, dc_chroma);
    EXPECT_EQ(j.huffman.at(0x10).counts, ac_luma);
    EXPECT_EQ(j.huffman.at(0x11).counts, ac_chroma);
    EXPECT_EQ(j.huffman.at(0x00).values, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // The size is asserted first, since taking the first eight values of a shorter list would run
    // past its end.
    ASSERT_EQ(j.huffman.at(0x10).values.size(), 162u);
    EXPECT_EQ(std::vector<int>(j.huffman.at(0x10).values.begin(), j.huffman.at(0x10).values.begin() + 8),
              (std::vector<int>{0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12}));
    ASSERT_EQ(j.huffman.at(0x11).values.size(), 162u);
    EXPECT_EQ(std::vector<int>(j.huffman.at(0x11).values.begin(), j.huffman.at(0x11).values.begin() + 8),
              (std::vector<int>{0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21}));
  }
}

TEST(BrandPictureReencoding, PngsUseTheFastestCompression) {
  const Picture out = reencode_picture(Picture{make_picture("PNG", 600, 300), "png", "image/png"}, 256, 256);
  ASSERT_EQ(out.extension, "png");
  const auto idat = out.bytes.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // The zlib header's level bits (the top two of its second byte): 0 is the fastest setting.
  ASSERT_GT(out.bytes.size(), idat + 6);
  // The four letters of the chunk type are followed by the zlib header, so its second byte is at
  // offset 5. A header of 78 01 gives 0, while 78 9C gives 2. The cast matters: as a signed char,
  // 9C would be negative and shift to a negative number.
  EXPECT_EQ(static_cast<unsigned char>(out.bytes[idat + 5]) >> 6, 0);
}

}  // namespace
}  // namespace pos::test

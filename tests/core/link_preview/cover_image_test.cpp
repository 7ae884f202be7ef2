/*
 * Tests cover_data_url by feeding it pictures built in memory and checking the data URL it
 * returns. One gradient is encoded as PNG, JPEG or WebP, so no image files are needed. The
 * parameterised test decodes the base64 payload again and compares the JPEG's size with the
 * expected one. The remaining tests pass input that must yield no URL.
 */
#include "core/link_preview/cover_image.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "records/base64.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace corvane::link_preview {
namespace {

// Tightly packed RGB rows, three bytes per pixel. Red and green wrap at 256, so x = 300 gives red
// 44.
std::vector<unsigned char> gradient(int w, int h) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(x);
      p[1] = static_cast<unsigned char>(y);
      p[2] = 128;
    }
  return px;
}

// The stb writers may deliver their output in several chunks, so this appends to the string passed
// as user.
void append(void* user, void* data, int size) {
  static_cast<std::string*>(user)->append(static_cast<char*>(data), size);
}

std::string png(int w, int h) {
  std::string out;
  // The temporary gradient lives until the end of the full expression, so its pointer stays valid
  // during the call.
  stbi_write_png_to_func(&append, &out, w, h, 3, gradient(w, h).data(), w * 3);
  return out;
}

std::string jpeg(int w, int h) {
  std::string out;
  stbi_write_jpg_to_func(&append, &out, w, h, 3, gradient(w, h).data(), 90);
  return out;
}

std::string webp(int w, int h) {
  std::uint8_t* data = nullptr;
  const std::size_t n = WebPEncodeRGB(gradient(w, h).data(), w, h, w * 3, 80, &data);
  // Copies the bytes out first, because the buffer belongs to libwebp and is released on the next
  // line.
  std::string out(reinterpret_cast<char*>(data), n);
  WebPFree(data);
  return out;
}

struct EncodedCase {
  const char* name;
  // A callable, so the picture is encoded when the test runs, not when the cases are registered.
  std::function<std::string()> make;
  int width;  // of the re-encoded cover
  int height;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages.
void PrintTo(const EncodedCase& c, std::ostream* os) { *os << c.name; }

class CoverPictures : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(CoverPictures, BecomeASmallJpegDataUrl) {
  const auto url = cover_data_url(GetParam().make());
  ASSERT_TRUE(url);
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(url->starts_with(kPrefix)) << url->substr(0, 40);
  const auto bytes = base64_decode(std::string_view(*url).substr(kPrefix.size()));
  ASSERT_TRUE(bytes);
  int w = 0;
  int h = 0;
  int n = 0;
  // Reads the size from the header without decoding the pixels.
  ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const unsigned char*>(bytes->data()),
                                    static_cast<int>(bytes->size()), &w, &h, &n));
  EXPECT_EQ(bytes->substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(w, GetParam().width);
  EXPECT_EQ(h, GetParam().height);
}

// The longer side shrinks to kCoverSide and the other follows in proportion: 1280x720 gives 270 =
// 720 * 480 / 1280. The 200x100 picture must not be enlarged.
INSTANTIATE_TEST_SUITE_P(Cases, CoverPictures,
                         ::testing::Values(EncodedCase{"large_png", [] { return png(1280, 720); }, kCoverSide, 270},
                                           EncodedCase{"tall_jpeg", [] { return jpeg(600, 1200); }, 240, kCoverSide},
                                           EncodedCase{"large_webp", [] { return webp(960, 540); }, kCoverSide, 270},
                                           EncodedCase{"small_png_kept", [] { return png(200, 100); }, 200, 100}));

TEST(CoverPictures, NotAPictureGivesNone) {
  // Sixty bytes keep the signature and the 25-byte IHDR chunk but cut off the image data.
  const std::string truncated = png(64, 64).substr(0, 60);
  const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
  for (const std::string& bytes : {std::string(), std::string("<html>not a picture</html>"), truncated, gif,
                                   std::string(kMaxCoverBytes + 1, '\xFF')}) {
    EXPECT_FALSE(cover_data_url(bytes)) << bytes.substr(0, 16);
  }
}

TEST(CoverPictures, HugeDimensionsAreRefusedBeforeDecoding) {
  // A PNG header claiming 100000 x 100000 pixels: decoding it would ask for
  // tens of gigabytes.
  std::string header = png(1, 1);
  const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};
  // Width sits at offset 16, after the 8-byte signature and the chunk's length and type; height
  // follows at 20. Both are big-endian: 0x000186A0 is 100000.
  header.replace(16, 4, reinterpret_cast<const char*>(side), 4);
  header.replace(20, 4, reinterpret_cast<const char*>(side), 4);
  EXPECT_FALSE(cover_data_url(header));
}

}  // namespace
}  // namespace corvane::link_preview

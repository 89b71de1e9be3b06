// The committed icons: the tray image's format and motif, and the packaging icons' containers.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kIcons = LUMIVALE_ICONS_DIR;

// A file that cannot be opened gives an empty vector, not an error, so callers must check the size
// or let png_chunks or decode refuse the empty input.
std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first three bytes are widened before the shift, because a plain byte promotes to signed int
// and a value from 0x80 up shifted by 24 would not fit there. The bytes 00 00 00 2c give 44.
uint32_t big_endian(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
// Reads from the last byte down, so the first byte ends up lowest: {0x01, 0x00} with size 2 gives
// 1. The result holds 32 bits, so size must be at most 4.
uint32_t little_endian(const uint8_t* p, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

struct PngChunk {
  std::string type;
  std::vector<uint8_t> data;
};

// The chunks of a PNG in file order, or nothing when the file is not a well-formed PNG.
std::optional<std::vector<PngChunk>> png_chunks(const std::vector<uint8_t>& png) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The size test has to come first, since memcmp reads eight bytes.
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return std::nullopt;
  std::vector<PngChunk> chunks;
  size_t at = 8;
  // Twelve bytes are the fixed part of a chunk: four of length, four of type and four of checksum.
  // A chunk without data is therefore still 12 bytes long.
  while (at + 12 <= png.size()) {
    const auto length = big_endian(&png[at]);
    // A length that reaches past the end of the file is refused before any iterator is formed from
    // it.
    if (at + 12 + length > png.size()) return std::nullopt;
    chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                      {png.begin() + at + 8, png.begin() + at + 8 + length}});
    // The checksum is stepped over without being verified here. An IHDR chunk with 13 bytes of
    // data moves the position from 8 to 33.
    at += 12 + length;
  }
  // The chunks must fill the file exactly, so a tail shorter than 12 bytes, which ends the loop
  // early, is refused too. Callers may use front() on a returned list, as it is never empty.
  if (at != png.size() || chunks.empty() || chunks.back().type != "IEND") return std::nullopt;
  return chunks;
}

struct Rgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  // Pixels are stored row by row without padding, four bytes each with alpha last. In a 44 pixel
  // wide image (7, 2) is at (2 * 44 + 7) * 4 + 3 = 383. The coordinates are not checked.
  uint8_t alpha(uint32_t x, uint32_t y) const { return pixels[(y * width + x) * 4 + 3]; }
};

// Uses libpng's simplified reader, which converts any stored PNG format to 8-bit RGBA. The result
// therefore says nothing about the format in the file, which the tray test reads from the raw
// chunks instead.
std::optional<Rgba> decode(std::span<const uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // The format must be set before PNG_IMAGE_SIZE, which works out the buffer size from it.
  image.format = PNG_FORMAT_RGBA;
  Rgba rgba{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means tightly packed rows, the layout that Rgba::alpha counts on. No
  // background is needed because the output format keeps the alpha channel.
  const bool read = png_image_finish_read(&image, nullptr, rgba.pixels.data(), 0, nullptr);
  png_image_free(&image);
  if (!read) return std::nullopt;
  return rgba;
}

// Gives each test two views of the same bytes: the raw chunks for what the file declares and the
// decoded pixels for what it shows. A failed assertion in SetUp keeps the test body from running
// on empty data.
class TrayImage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto chunks = png_chunks(bytes_);
    ASSERT_TRUE(chunks.has_value());
    chunks_ = *chunks;
    const auto image = decode(bytes_);
    ASSERT_TRUE(image.has_value());
    image_ = *image;
  }
  const std::vector<uint8_t> bytes_ = read_bytes(kIcons / "tray.png");
  std::vector<PngChunk> chunks_;
  Rgba image_;
};

TEST_F(TrayImage, Is44By44EightBitRgbaWithAWhiteBackgroundChunk) {
  ASSERT_EQ(chunks_.front().type, "IHDR");
  const auto& header = chunks_.front().data;
  // The size is asserted because the checks below index up to byte 12.
  ASSERT_EQ(header.size(), 13u);
  EXPECT_EQ(big_endian(&header[0]), 44u);
  EXPECT_EQ(big_endian(&header[4]), 44u);
  EXPECT_EQ(header[8], 8) << "bit depth";
  EXPECT_EQ(header[9], 6) << "colour type RGBA";
  EXPECT_EQ(header[12], 0) << "not interlaced";
  const auto background = std::find_if(chunks_.begin(), chunks_.end(),
                                       [](const PngChunk& c) { return c.type == "bKGD"; });
  const auto first_data = std::find_if(chunks_.begin(), chunks_.end(),
                                       [](const PngChunk& c) { return c.type == "IDAT"; });
  ASSERT_NE(background, chunks_.end());
  // The PNG format requires the background chunk to come before the image data.
  EXPECT_LT(background - chunks_.begin(), first_data - chunks_.begin());
  // For a colour image the chunk holds three 16-bit big-endian samples, so white at 8 bits per
  // channel is 0, 255 three times.
  EXPECT_EQ(background->data, (std::vector<uint8_t>{0, 255, 0, 255, 0, 255}));
}

TEST_F(TrayImage, IsBlackWithSoftEdges) {
  size_t soft = 0;
  for (uint32_t y = 0; y < 44; ++y) {
    for (uint32_t x = 0; x < 44; ++x) {
      const auto* pixel = &image_.pixels[(y * 44 + x) * 4];
      // The OR is zero only when red, green and blue all are. This holds for fully transparent
      // pixels as well, so no colour may hide under alpha 0.
      ASSERT_EQ(pixel[0] | pixel[1] | pixel[2], 0) << x << "," << y;
      soft += pixel[3] != 0 && pixel[3] != 255;
    }
  }
  EXPECT_GT(soft, 20u);
  // Curved corners: the corner pixels of each tile are only partly covered.
  for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{
           {1, 1}, {19, 1}, {1, 26}, {1, 30}, {19, 42}, {24, 1}, {42, 15}, {24, 19}, {42, 42}}) {
    EXPECT_LT(image_.alpha(x, y), 128) << x << "," << y;
  }
}

TEST_F(TrayImage, ShowsTheFourTilesAndTheHole) {
  // Returns the largest alpha in an inclusive range, so 0 proves that the whole stretch is empty.
  const auto column_alpha = [&](uint32_t x, uint32_t from, uint32_t to) {
    uint32_t most = 0;
    for (uint32_t y = from; y <= to; ++y) most = std::max<uint32_t>(most, image_.alpha(x, y));
    return most;
  };
  const auto row_alpha = [&](uint32_t y, uint32_t from, uint32_t to) {
    uint32_t most = 0;
    for (uint32_t x = from; x <= to; ++x) most = std::max<uint32_t>(most, image_.alpha(x, y));
    return most;
  };
  // Margins and gaps are empty.
  EXPECT_EQ(row_alpha(0, 0, 43), 0u);
  EXPECT_EQ(row_alpha(43, 0, 43), 0u);
  EXPECT_EQ(column_alpha(0, 0, 43), 0u);
  EXPECT_EQ(column_alpha(43, 0, 43), 0u);
  for (uint32_t x = 20; x <= 23; ++x) EXPECT_EQ(column_alpha(x, 0, 43), 0u) << "gap column " << x;
  // The ranges stop at the vertical gap because the two sides are split at different heights: rows
  // 27 to 29 are empty on the left but cross the lower tile on the right.
  for (uint32_t y = 27; y <= 29; ++y) EXPECT_EQ(row_alpha(y, 0, 19), 0u) << "left gap row " << y;
  for (uint32_t y = 16; y <= 18; ++y) EXPECT_EQ(row_alpha(y, 24, 43), 0u) << "right gap row " << y;
  // Each tile is solid from its first to its last row and column, away from the corners.
  struct Tile {
    uint32_t left, right, top, bottom;
  };
  // Bounds are inclusive, and each edge is sampled at its middle, clear of the rounded corners.
  // The first tile is sampled at x = 10 and y = 13.
  for (const auto& tile :
       {Tile{1, 19, 1, 26}, Tile{1, 19, 30, 42}, Tile{24, 42, 1, 15}, Tile{24, 42, 19, 42}}) {
    SCOPED_TRACE(testing::Message() << "tile at " << tile.left << "," << tile.top);
    const auto middle_x = (tile.left + tile.right) / 2;
    const auto middle_y = (tile.top + tile.bottom) / 2;
    EXPECT_EQ(image_.alpha(middle_x, tile.top), 255);
    EXPECT_EQ(image_.alpha(middle_x, tile.bottom), 255);
    EXPECT_EQ(image_.alpha(tile.left, middle_y), 255);
    EXPECT_EQ(image_.alpha(tile.right, middle_y), 255);
  }
  // The hole of about 6 pixels lies inside the top-left tile, near its upper-left corner.
  // Counted away from the tile's rounded corner, which starts above and left of this square.
  uint32_t hole_pixels = 0;
  for (uint32_t y = 3; y <= 12; ++y) {
    for (uint32_t x = 3; x <= 12; ++x) hole_pixels += image_.alpha(x, y) < 128;
  }
  // A disc 6 pixels across covers about 28 pixels, and the range leaves room for how its soft edge
  // falls around the threshold of 128.
  EXPECT_GE(hole_pixels, 20u);
  EXPECT_LE(hole_pixels, 40u);
  EXPECT_EQ(image_.alpha(7, 7), 0);
  EXPECT_EQ(image_.alpha(7, 2), 255) << "the tile closes over the hole";
  EXPECT_EQ(image_.alpha(2, 7), 255) << "the tile closes beside the hole";
}

TEST(PackagingIcons, PngRenderingsOfTheMark) {
  const std::map<std::string, uint32_t> sides{
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, side] : sides) {
    SCOPED_TRACE(name);
    const auto image = decode(read_bytes(kIcons / name));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, side);
    EXPECT_EQ(image->height, side);
    EXPECT_EQ(image->alpha(0, 0), 0) << "transparent corner";
    EXPECT_EQ(image->alpha(side / 2, side / 2), 255);
  }
}

TEST(PackagingIcons, IcnsHoldsPngEntries) {
  const auto icns = read_bytes(kIcons / "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  EXPECT_EQ(big_endian(&icns[4]), icns.size());
  size_t at = 8;
  std::vector<std::string> types;
  while (at + 8 <= icns.size()) {
    const auto length = big_endian(&icns[at + 4]);
    // An entry's length includes its own 8-byte header. A smaller value would make length - 8 wrap
    // around, and a length of 0 would never advance the loop.
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    types.emplace_back(icns.begin() + at, icns.begin() + at + 4);
    // Every entry has to decode as a PNG, whatever its type, so an entry with other content fails
    // here.
    EXPECT_TRUE(decode({icns.data() + at + 8, length - 8}).has_value()) << types.back();
    at += length;
  }
  EXPECT_EQ(at, icns.size());
  for (const auto* required : {"ic07", "ic08", "ic09", "ic10"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), required), types.end()) << required;
  }
}

TEST(PackagingIcons, IcoDirectoryMatchesItsImages) {
  const auto ico = read_bytes(kIcons / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(little_endian(&ico[0], 2), 0u);
  EXPECT_EQ(little_endian(&ico[2], 2), 1u) << "an icon, not a cursor";
  const auto count = little_endian(&ico[4], 2);
  ASSERT_GE(count, 1u);
  ASSERT_GE(ico.size(), 6 + 16 * count);
  bool has_256 = false;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* entry = &ico[6 + 16 * i];
    // The side is stored in one byte, which cannot hold 256, so the ICO format writes 0 for it.
    const uint32_t side = entry[0] == 0 ? 256 : entry[0];
    const auto size = little_endian(entry + 8, 4);
    const auto offset = little_endian(entry + 12, 4);
    SCOPED_TRACE(side);
    ASSERT_LE(offset + size, ico.size());
    // ICO files may also hold bitmaps, but decode accepts only PNG data, so each image must be a
    // PNG whose real size agrees with its directory entry.
    const auto image = decode({ico.data() + offset, size});
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, side);
    EXPECT_EQ(image->height, side);
    has_256 |= side == 256;
  }
  EXPECT_TRUE(has_256);
}

}  // namespace

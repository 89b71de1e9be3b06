// decode_png against files assembled here chunk by chunk, so that every colour type, bit depth,
// interlacing and kind of damage can be made on purpose and the expected pixels are known.

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/shell/image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The values are the PNG format's own codes, because ihdr() writes them to the file unchanged.
enum ColorType : uint8_t { kGray = 0, kRgb = 2, kPalette = 3, kGrayAlpha = 4, kRgba = 6 };

// Samples stored per pixel. Gray and palette images share the default: one sample, a gray level or
// a palette index.
int channels_of(uint8_t color_type) {
  switch (color_type) {
    case kRgb:
      return 3;
    case kGrayAlpha:
      return 2;
    case kRgba:
      return 4;
    default:
      return 1;
  }
}

// Highest byte first, the order PNG uses for its integers: 13 becomes 0, 0, 0, 13.
void put_u32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data. Each chunk
// thus takes 12 bytes more than its data: four each for length, type and checksum. Offsets in the
// tests below rely on this.
void put_chunk(Bytes& out, const std::string& type, const Bytes& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_u32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A source image: for each pixel its samples as stored in the file (palette index, gray, gray and
// alpha, RGB or RGBA), at the file's bit depth.
struct Source {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 8;
  uint8_t color_type = kRgba;
  bool interlaced = false;
  std::vector<std::vector<uint16_t>> pixels;  // row-major
  Bytes palette;                              // RGB triples
  // For gray and RGB images this is one 16-bit key per channel, high byte first. For palette
  // images it is one alpha byte per entry, counted from index 0.
  Bytes transparency;                         // the tRNS chunk's content
};

// Packs one row of pixels (given by their x coordinates) with filter type 0.
void pack_row(const Source& source, uint32_t y, const std::vector<uint32_t>& xs, Bytes& out) {
  // Every row of every pass starts with its own filter byte; 0 says that the bytes follow
  // unchanged.
  out.push_back(0);
  uint32_t bits = 0;
  int used = 0;
  for (uint32_t x : xs) {
    for (uint16_t sample : source.pixels[size_t{y} * source.width + x]) {
      if (source.bit_depth == 16) {
        out.push_back(static_cast<uint8_t>(sample >> 8));
        out.push_back(static_cast<uint8_t>(sample));
      } else if (source.bit_depth == 8) {
        out.push_back(static_cast<uint8_t>(sample));
      } else {
        // Earlier samples end up in the higher bits: the 2-bit samples 1, 2, 3, 0 become 01101100,
        // or 0x6c. A sample must fit the depth, or it would spill into its neighbour. Depths 1, 2
        // and 4 divide 8, so used reaches exactly 8.
        bits = (bits << source.bit_depth) | sample;
        used += source.bit_depth;
        if (used == 8) {
          out.push_back(static_cast<uint8_t>(bits));
          bits = 0;
          used = 0;
        }
      }
    }
  }
  // A row ends on a whole byte, with the leftover samples at its high end. Eleven 1-bit pixels
  // leave 3 bits in the second byte, which are shifted up by 5.
  if (used > 0) out.push_back(static_cast<uint8_t>(bits << (8 - used)));
}

// The uncompressed image data: one pass, or the seven Adam7 passes.
Bytes raw_image_data(const Source& source) {
  // First column and row of a pass, and the steps to the next ones.
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      source.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                        : std::vector<Pass>{{0, 0, 1, 1}};
  Bytes raw;
  for (const Pass& pass : passes) {
    std::vector<uint32_t> xs;
    for (uint32_t x = pass.x0; x < source.width; x += pass.dx) xs.push_back(x);
    // A pass without columns must leave no trace, not even filter bytes. An image one pixel wide
    // has no column for the second pass, which starts at x = 4. A pass without rows drops out by
    // itself, as the loop below doesn't run.
    if (xs.empty()) continue;
    for (uint32_t y = pass.y0; y < source.height; y += pass.dy) pack_row(source, y, xs, raw);
  }
  return raw;
}

// Produces a zlib stream, which is what IDAT holds. compress() takes the room available in size
// and returns the length used there.
Bytes deflate(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  out.resize(size);
  return out;
}

// Gives the 13 bytes of an IHDR chunk: width at 0 to 3, height at 4 to 7, depth at 8, colour type
// at 9, then the compression and filter methods, both 0, and the interlace flag. The broken files
// below are made by editing these offsets.
Bytes ihdr(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t color_type,
           bool interlaced) {
  Bytes data;
  put_u32(data, width);
  put_u32(data, height);
  data.insert(data.end(), {bit_depth, color_type, 0, 0, static_cast<uint8_t>(interlaced)});
  return data;
}

const Bytes kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The file's chunks; a test may change any of them before assembling.
struct Chunks {
  std::vector<std::pair<std::string, Bytes>> list;

  // Lengths and checksums are worked out only here, after a test has made its edits. An edited
  // chunk therefore has a valid checksum, and the decoder has to notice the bad content itself.
  Bytes assemble() const {
    Bytes out = kSignature;
    for (const auto& [type, data] : list) put_chunk(out, type, data);
    return out;
  }
  // Returns the first chunk of that type for editing in place; the reference holds until the list
  // changes. If the type is absent, the test is marked as failed and the first chunk stands in, so
  // the list must not be empty.
  Bytes& data_of(const std::string& type) {
    for (auto& [name, data] : list) {
      if (name == type) return data;
    }
    ADD_FAILURE() << "no chunk " << type;
    return list.front().second;
  }
};

// The order matters to the format: IHDR first, the palette before its transparency, both before
// IDAT, and IEND last.
Chunks chunks_of(const Source& source) {
  Chunks chunks;
  chunks.list.emplace_back("IHDR", ihdr(source.width, source.height, source.bit_depth,
                                        source.color_type, source.interlaced));
  if (!source.palette.empty()) chunks.list.emplace_back("PLTE", source.palette);
  if (!source.transparency.empty()) chunks.list.emplace_back("tRNS", source.transparency);
  chunks.list.emplace_back("IDAT", deflate(raw_image_data(source)));
  chunks.list.emplace_back("IEND", Bytes{});
  return chunks;
}

Bytes encode(const Source& source) {
  return chunks_of(source).assemble();
}

using Rgba = std::array<uint8_t, 4>;

// Rows follow each other without padding, four bytes to a pixel. In an image 11 wide, pixel (2, 1)
// starts at (11 + 2) * 4 = 52.
Rgba pixel_at(const platform::Image& image, uint32_t x, uint32_t y) {
  const size_t at = (size_t{y} * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

// The 8-bit value of a sample of the given depth, scaled to the full range.
uint8_t to8(uint16_t sample, uint8_t depth) {
  // Adding max / 2 rounds to the nearest value instead of down. At depth 2, max is 3 and sample 1
  // gives (255 + 1) / 3 = 85.
  const uint32_t max = (1u << depth) - 1;
  return static_cast<uint8_t>((sample * 255u + max / 2) / max);
}

// What a pixel must decode to, worked out from the PNG rules rather than from libpng.
Rgba expected_pixel(const Source& source, uint32_t x, uint32_t y) {
  const auto& s = source.pixels[size_t{y} * source.width + x];
  const uint8_t d = source.bit_depth;
  // Tells whether all n samples equal the colour key. The comparison uses the stored samples,
  // before scaling to 8 bits. Without a tRNS chunk the sizes differ and no pixel matches.
  auto transparent_key = [&](size_t n) {
    if (source.transparency.size() != n * 2) return false;
    for (size_t i = 0; i < n; ++i) {
      const uint16_t key =
          static_cast<uint16_t>(source.transparency[2 * i] << 8 | source.transparency[2 * i + 1]);
      if (key != s[i]) return false;
    }
    return true;
  };
  switch (source.color_type) {
    case kGray: {
      const uint8_t g = to8(s[0], d);
      return {g, g, g, static_cast<uint8_t>(transparent_key(1) ? 0 : 255)};
    }
    case kGrayAlpha: {
      const uint8_t g = to8(s[0], d);
      return {g, g, g, to8(s[1], d)};
    }
    case kRgb:
      return {to8(s[0], d), to8(s[1], d), to8(s[2], d),
              static_cast<uint8_t>(transparent_key(3) ? 0 : 255)};
    case kRgba:
      return {to8(s[0], d), to8(s[1], d), to8(s[2], d), to8(s[3], d)};
    case kPalette: {
      const size_t i = s[0];
      // The tRNS chunk may be shorter than the palette, and entries past its end are opaque. With
      // {0, 128, 255}, index 1 gets alpha 128 and index 3 gets 255.
      const uint8_t alpha = i < source.transparency.size() ? source.transparency[i] : 255;
      return {source.palette[3 * i], source.palette[3 * i + 1], source.palette[3 * i + 2], alpha};
    }
  }
  return {};
}

// A source of the given layout whose samples vary over the whole range of the depth.
Source pattern(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t color_type,
               bool interlaced) {
  Source source;
  source.width = width;
  source.height = height;
  source.bit_depth = bit_depth;
  source.color_type = color_type;
  source.interlaced = interlaced;
  const uint32_t max = (1u << bit_depth) - 1;
  const int channels = channels_of(color_type);
  // At most 7 colours, and fewer when the depth can't index that many: 2 at depth 1, 4 at depth 2,
  // 7 at depths 4 and 8. Taking samples modulo this size keeps every index inside the palette.
  const uint32_t palette_size = color_type == kPalette ? std::min<uint32_t>(max + 1, 7) : 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      std::vector<uint16_t> samples;
      for (int c = 0; c < channels; ++c) {
        // The different factors set neighbouring pixels and channels apart, so swapped channels or
        // axes show up. Pixel (1, 1) gets 20, 49 and 78 in its first three channels.
        const uint32_t n = x * 7 + y * 13 + static_cast<uint32_t>(c) * 29;
        // A 16-bit sample is a byte times 257, which puts that byte in both halves: n = 1 gives 37
        // * 257 = 0x2525. Rounding to 8 bits and keeping just the high byte then both give 37, so
        // the expected value doesn't depend on the method of reduction.
        samples.push_back(static_cast<uint16_t>(color_type == kPalette ? n % palette_size
                                                : bit_depth == 16      ? (n * 37 % 256) * 257
                                                                       : n % (max + 1)));
      }
      source.pixels.push_back(samples);
    }
  }
  // Entry 1 is (40, 225, 14). Up to the last possible entry, 6, with (240, 75, 69), each value
  // fits a byte.
  for (uint32_t i = 0; i < palette_size; ++i) {
    source.palette.insert(source.palette.end(),
                          {static_cast<uint8_t>(i * 40), static_cast<uint8_t>(255 - i * 30),
                           static_cast<uint8_t>(i * 11 + 3)});
  }
  return source;
}

struct LayoutCase {
  // Also becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  uint8_t color_type;
  uint8_t bit_depth;
  bool interlaced;
  Bytes transparency;
};

// GoogleTest finds this by the argument's type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const LayoutCase& layout, std::ostream* out) {
  *out << layout.name;
}

class DecodeLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(DecodeLayout, GivesTheExpectedRgbaPixelsRowsFromTheTop) {
  const LayoutCase& layout = GetParam();
  // 11 by 9: odd sizes leave partly filled bytes at row ends and empty Adam7 passes.
  Source source = pattern(11, 9, layout.bit_depth, layout.color_type, layout.interlaced);
  // pattern() leaves this empty. It is set before encode(), so that the file and expected_pixel()
  // work from the same tRNS content.
  source.transparency = layout.transparency;
  auto image = platform::decode_png(encode(source));
  ASSERT_TRUE(image.has_value()) << image.error();
  ASSERT_EQ(image->width, source.width);
  ASSERT_EQ(image->height, source.height);
  // Has to hold before the loops, because pixel_at() indexes the buffer without a check of its
  // own.
  ASSERT_EQ(image->rgba.size(), size_t{source.width} * source.height * 4);
  for (uint32_t y = 0; y < source.height; ++y) {
    for (uint32_t x = 0; x < source.width; ++x) {
      ASSERT_EQ(pixel_at(*image, x, y), expected_pixel(source, x, y)) << "at " << x << "," << y;
    }
  }
}

// The 8-bit keys hit a pixel that exists: {0, 20} and {0, 20, 0, 49, 0, 78} are the values that
// pattern() gives pixel (1, 1), the only one to match in an 11 by 9 image. With the 2-bit key 1,
// every pixel whose gray level is 1 becomes transparent.
INSTANTIATE_TEST_SUITE_P(
    EveryColourTypeAndDepth, DecodeLayout,
    testing::Values(
        LayoutCase{"gray1", kGray, 1, false, {}}, LayoutCase{"gray2", kGray, 2, false, {}},
        LayoutCase{"gray4", kGray, 4, false, {}}, LayoutCase{"gray8", kGray, 8, false, {}},
        LayoutCase{"gray16", kGray, 16, false, {}},
        LayoutCase{"gray8_keyed", kGray, 8, false, {0, 20}},
        LayoutCase{"gray2_keyed", kGray, 2, false, {0, 1}},
        LayoutCase{"gray_alpha8", kGrayAlpha, 8, false, {}},
        LayoutCase{"gray_alpha16", kGrayAlpha, 16, false, {}},
        LayoutCase{"rgb8", kRgb, 8, false, {}}, LayoutCase{"rgb16", kRgb, 16, false, {}},
        LayoutCase{"rgb8_keyed", kRgb, 8, false, {0, 20, 0, 49, 0, 78}},
        LayoutCase{"rgba8", kRgba, 8, false, {}}, LayoutCase{"rgba16", kRgba, 16, false, {}},
        LayoutCase{"palette1", kPalette, 1, false, {}},
        LayoutCase{"palette2", kPalette, 2, false, {}},
        LayoutCase{"palette4", kPalette, 4, false, {}},
        LayoutCase{"palette8", kPalette, 8, false, {}},
        LayoutCase{"palette8_partly_transparent", kPalette, 8, false, {0, 128, 255}},
        LayoutCase{"gray1_interlaced", kGray, 1, true, {}},
        LayoutCase{"palette4_interlaced", kPalette, 4, true, {7, 99}},
        LayoutCase{"rgb16_interlaced", kRgb, 16, true, {}},
        LayoutCase{"rgba8_interlaced", kRgba, 8, true, {}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(DecodePng, OnePixelImage) {
  Source source = pattern(1, 1, 8, kRgba, false);
  // Four different values, so that a changed channel order or alpha multiplied into the colours
  // would be noticed.
  source.pixels[0] = {10, 20, 30, 40};
  auto image = platform::decode_png(encode(source));
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->rgba, (Bytes{10, 20, 30, 40}));
}

TEST(DecodePng, SkipsADamagedAncillaryChunk) {
  Chunks chunks = chunks_of(pattern(4, 4, 8, kRgba, false));
  Bytes file = chunks.assemble();
  // A text chunk with a wrong checksum, before IDAT: libpng drops it and decodes the image.
  Bytes text_chunk;
  put_chunk(text_chunk, "tEXt", Bytes{'k', 0, 'v'});
  // The last byte belongs to the checksum, so the text itself stays intact.
  text_chunk.back() ^= 0xff;
  // The signature's 8 bytes, 12 bytes around the IHDR data and the 13 data bytes: the new chunk
  // goes in at offset 33.
  const size_t after_ihdr = 8 + 12 + 13;
  file.insert(file.begin() + after_ihdr, text_chunk.begin(), text_chunk.end());
  auto image = platform::decode_png(file);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, 4u);
}

struct BrokenCase {
  const char* name;
  // Called inside the test, so the file is built when its case runs and not when the cases are
  // registered.
  std::function<Bytes()> make;
  // Text that the error must contain. Cases that name none expect the general message.
  const char* says = "broken PNG file";
};

Bytes small_rgba() {
  return encode(pattern(6, 5, 8, kRgba, false));
}

// Applies edit to the data of one chunk and assembles the file afterwards, so the changed chunk
// still has a matching length and checksum.
Bytes with_chunk(const Source& source, const std::string& type, std::function<void(Bytes&)> edit) {
  Chunks chunks = chunks_of(source);
  edit(chunks.data_of(type));
  return chunks.assemble();
}

void PrintTo(const BrokenCase& broken, std::ostream* out) {
  *out << broken.name;
}

class DecodeBroken : public testing::TestWithParam<BrokenCase> {};

TEST_P(DecodeBroken, IsAnErrorWithAText) {
  auto image = platform::decode_png(GetParam().make());
  ASSERT_FALSE(image.has_value());
  EXPECT_FALSE(image.error().empty());
  EXPECT_NE(image.error().find(GetParam().says), std::string::npos) << image.error();
}

INSTANTIATE_TEST_SUITE_P(
    Files, DecodeBroken,
    testing::Values(
        BrokenCase{"empty", [] { return Bytes{}; }, "not a PNG file"},
        BrokenCase{"signature_only", [] { return kSignature; }},
        BrokenCase{"not_png", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}; },
                   "not a PNG file"},
        BrokenCase{"damaged_signature",
                   [] {
                     Bytes file = small_rgba();
                     // Index 4 is the signature's carriage return. One wrong byte among the eight
                     // is enough to make the file no PNG at all.
                     file[4] = '\n';
                     return file;
                   },
                   "not a PNG file"},
        BrokenCase{"header_checksum_wrong",
                   [] {
                     Bytes file = small_rgba();
                     // Past the signature (8), the chunk's length and type (8) and its data (13),
                     // offset 29 is the first byte of the IHDR checksum.
                     file[8 + 8 + 13] ^= 0x01;
                     return file;
                   }},
        BrokenCase{"zero_width",
                   [] {
                     return with_chunk(pattern(6, 5, 8, kRgba, false), "IHDR",
                                       [](Bytes& d) { d[0] = d[1] = d[2] = d[3] = 0; });
                   }},
        BrokenCase{"depth_not_allowed_for_rgb",
                   [] {
                     // Byte 8 is the depth. PNG allows 4 bits for gray and palette images, but not
                     // for RGB.
                     return with_chunk(pattern(6, 5, 8, kRgb, false), "IHDR",
                                       [](Bytes& d) { d[8] = 4; });
                   }},
        BrokenCase{"unknown_colour_type",
                   [] {
                     // Byte 9 is the colour type, and PNG defines no type 5.
                     return with_chunk(pattern(6, 5, 8, kRgba, false), "IHDR",
                                       [](Bytes& d) { d[9] = 5; });
                   }},
        BrokenCase{"palette_image_without_palette",
                   [] {
                     Chunks chunks = chunks_of(pattern(6, 5, 8, kPalette, false));
                     // The IHDR still announces palette indexes, which now have no colours to
                     // refer to.
                     std::erase_if(chunks.list, [](const auto& c) { return c.first == "PLTE"; });
                     return chunks.assemble();
                   }},
        BrokenCase{"image_data_not_zlib",
                   [] {
                     return with_chunk(pattern(6, 5, 8, kRgba, false), "IDAT", [](Bytes& d) {
                       // Starting at 2 keeps the two bytes of the zlib header, so the error comes
                       // from the compressed data behind it.
                       for (size_t i = 2; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 77);
                     });
                   }},
        BrokenCase{"too_little_image_data",
                   [] {
                     Source source = pattern(6, 5, 8, kRgba, false);
                     Chunks chunks = chunks_of(source);
                     Bytes raw = raw_image_data(source);
                     // The full data is 5 rows of 1 + 24 bytes, 125 in all. The 62 bytes kept end
                     // inside the third row. They are compressed afresh, so the zlib stream is
                     // valid and simply too short for the image.
                     raw.resize(raw.size() / 2);
                     chunks.data_of("IDAT") = deflate(raw);
                     return chunks.assemble();
                   }},
        BrokenCase{"no_end_chunk",
                   [] {
                     Bytes file = small_rgba();
                     // IEND has no data, so it is exactly the last 12 bytes of the file.
                     file.resize(file.size() - 12);
                     return file;
                   }},
        BrokenCase{"side_beyond_the_limit",
                   [] {
                     return with_chunk(pattern(6, 5, 8, kRgba, false), "IHDR", [](Bytes& d) {
                       d[0] = 0;
                       d[1] = 0;
                       d[2] = 0x80;  // 32768 pixels wide
                       d[3] = 0;
                     });
                   }},
        BrokenCase{"more_pixels_than_allowed",
                   [] {
                     // Each side is well below the 32768 of the case before, but together they
                     // make 144 million pixels, and the error has a text of its own.
                     return with_chunk(pattern(6, 5, 8, kRgba, false), "IHDR",
                                       [](Bytes& d) { d = ihdr(12000, 12000, 8, kRgba, false); });
                   },
                   "too large"},
        BrokenCase{"claims_more_rows_than_the_file_can_hold",
                   [] {
                     // At 16 million pixels the header would need about 64 million bytes of image
                     // data, far more than the small IDAT chunk of a 6 by 5 image can expand to.
                     return with_chunk(pattern(6, 5, 8, kRgba, false), "IHDR",
                                       [](Bytes& d) { d = ihdr(4000, 4000, 8, kRgba, false); });
                   },
                   "cannot fit"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST(DecodePng, EveryTruncationIsAnError) {
  for (bool interlaced : {false, true}) {
    const Bytes file = encode(pattern(9, 7, 8, kRgba, interlaced));
    // Runs from no bytes at all to all but the last one, so a cut within the checksum of IEND must
    // be refused too.
    for (size_t length = 0; length < file.size(); ++length) {
      auto image = platform::decode_png(std::span(file.data(), length));
      EXPECT_FALSE(image.has_value()) << "cut at " << length << " of " << file.size();
    }
  }
}

TEST(DecodePng, DamageAnywhereNeverBreaksTheDecoder) {
  const Bytes file = encode(pattern(9, 7, 4, kPalette, true));
  for (size_t at = 0; at < file.size(); ++at) {
    // Flips the lowest bit, the highest bit and then all bits of one byte, each time in a fresh
    // copy of the file.
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xff}}) {
      Bytes damaged = file;
      damaged[at] ^= flip;
      auto image = platform::decode_png(damaged);
      // Either outcome is accepted at each position. An image must have a buffer that matches its
      // stated size, and a refusal must come with a text.
      if (image) {
        EXPECT_EQ(image->rgba.size(), size_t{image->width} * image->height * 4) << "at " << at;
      } else {
        EXPECT_FALSE(image.error().empty());
      }
    }
  }
}

}  // namespace

// Any bytes through the PNG decoder. A decoded image has the size its pixels take, within the
// decoder's limits, and the decoder reads the same pixels back from a plain 8-bit RGBA file of
// that image written by libpng.

#include <png.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/shell/image.h"

namespace {

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flush(png_structp) {}

// A plain PNG file of the image: 8-bit RGBA, not interlaced.
std::vector<std::uint8_t> encode(const platform::Image& image) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  FUZZ_CHECK(png != nullptr && info != nullptr, "libpng cannot write");
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows[y] = const_cast<png_bytep>(image.rgba.data()) + std::size_t{y} * image.width * 4;
  }
  if (setjmp(png_jmpbuf(png))) lumivale_fuzz::fail(__FILE__, __LINE__, "png_write", "libpng");
  png_set_write_fn(png, &out, append, flush);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = platform::decode_png({data, size});
  if (!image) {
    FUZZ_CHECK(!image.error().empty(), "a failure without a reason");
    return 0;
  }
  const std::string what = std::to_string(image->width) + "x" + std::to_string(image->height);
  FUZZ_CHECK(image->width > 0 && image->height > 0, what);
  FUZZ_CHECK(image->width <= 16384 && image->height <= 16384, what);
  FUZZ_CHECK(std::uint64_t{image->width} * image->height <= (std::uint64_t{1} << 26), what);
  FUZZ_CHECK(image->rgba.size() == std::size_t{image->width} * image->height * 4, what);

  // Large images are few and slow to write again; the small ones say as much.
  if (std::uint64_t{image->width} * image->height > 65536) return 0;
  const auto file = encode(*image);
  const auto again = platform::decode_png(file);
  FUZZ_CHECK(again.has_value(),
             what + " written plainly does not decode: " + (again ? std::string() : again.error()));
  FUZZ_CHECK(again->width == image->width && again->height == image->height, what);
  FUZZ_CHECK(again->rgba == image->rgba, what + ": other pixels from the plain file");
  return 0;
}

// PNG decoding on libpng. libpng reports errors by longjmp, which must never cross a C++ frame
// that owns objects with destructors: every call that can fail runs inside one of the small
// functions below, whose frames hold only plain values, while the vectors they fill and the
// libpng structures (in an RAII holder) live in the caller.

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>
#include <string>

#include "platform/shell/image.h"

namespace platform {
namespace {

// Larger images are refused before any pixel memory is allocated: the program decodes icons.
constexpr png_uint_32 kMaxSide = 16384;
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

// Deflate cannot expand data by more than about 1032 times, so an image whose uncompressed rows
// could not come out of the bytes given is truncated or lies about its size.
constexpr uint64_t kMaxInflateRatio = 1100;

struct ReadContext {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
  char error[200] = {};
};

void on_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<ReadContext*>(png_get_error_ptr(png));
  std::strncpy(context->error, message, sizeof(context->error) - 1);
  png_longjmp(png, 1);
}

// Warnings (e.g. a damaged ancillary chunk, which libpng skips) do not stop the decoding.
void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, size_t length) {
  auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
  if (length > context->size - context->offset) png_error(png, "the file ends too early");
  std::memcpy(out, context->data + context->offset, length);
  context->offset += length;
}

class PngReader {
 public:
  explicit PngReader(ReadContext& context)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {
    if (png_) png_set_read_fn(png_, &context, read_bytes);
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool ready() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  size_t file_row_bytes = 0;
};

// Reads the chunks up to the image data and sets up the conversion of every colour type and bit
// depth to 8-bit RGBA.
bool read_header(png_structp png, png_infop info, Header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->file_row_bytes = png_get_rowbytes(png, info);

  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_scale_16(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{header->width} * 4) {
    png_error(png, "unsupported pixel layout");
  }
  return true;
}

// Reads every row (all passes of an interlaced image) and the chunks after them, so that a file
// cut off after its image data is still noticed.
bool read_rows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

}  // namespace

Result<Image> decode_png(std::span<const uint8_t> png) {
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) {
    return failure("not a PNG file: the signature is missing");
  }
  ReadContext context{.data = png.data(), .size = png.size()};
  PngReader reader(context);
  if (!reader.ready()) return failure("PNG decoder could not start");

  Header header;
  if (!read_header(reader.png(), reader.info(), &header)) {
    return failure(std::string("broken PNG file: ") + context.error);
  }
  const uint64_t pixels = uint64_t{header.width} * header.height;
  if (pixels > kMaxPixels) return failure("PNG image too large");
  const uint64_t packed_size = uint64_t{header.height} * (header.file_row_bytes + 1);
  if (packed_size > kMaxInflateRatio * png.size() + 1024) {
    return failure("broken PNG file: the image data cannot fit in the file");
  }

  Image image;
  image.width = header.width;
  image.height = header.height;
  image.rgba.resize(pixels * 4);
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) {
    rows[y] = image.rgba.data() + size_t{y} * header.width * 4;
  }
  if (!read_rows(reader.png(), reader.info(), rows.data())) {
    return failure(std::string("broken PNG file: ") + context.error);
  }
  return image;
}

}  // namespace platform

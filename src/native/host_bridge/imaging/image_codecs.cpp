// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <png.h>

#include "native/host_bridge/imaging/image.h"

namespace orvane::native {
namespace {

// Pictures this large are never produced or accepted here.
constexpr int kMaxSide = 16384;

// The manager has to stay the first member: libjpeg hands back only a pointer to it, which
// jpegErrorExit casts to the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires this handler not to return, and its default one ends the process. Jumping back
// to the caller's setjmp turns the error into an ordinary failure result.
void jpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(error->jump, 1);
}

// Replaces the default handler, which can print warnings to standard error.
void jpegSilence(j_common_ptr, int) {}

}  // namespace

// Feeds the picture to libjpeg one row at a time, converting each from RGBA to RGB, and collects
// the file in a buffer that libjpeg allocates.
Bytes encodeJpeg(const Image& image, int quality) {
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxSide || image.height > kMaxSide) return {};
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegErrorExit;
  error.manager.emit_message = jpegSilence;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Declared before setjmp so that a jump does not skip its destructor.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
  // Set before the first libjpeg call that can fail. An error in any later call lands here, where
  // both the compressor and the output buffer have to be released.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const std::uint8_t* src = &image.rgba[static_cast<std::size_t>(info.next_scanline) * image.width * 4];
    // Alpha is dropped, not blended, so transparent pixels show their stored colour. Pixel 2
    // copies bytes 8-10 of the source to bytes 6-8 of the row.
    for (int x = 0; x < image.width; ++x) std::memcpy(&row[x * 3], &src[x * 4], 3);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  // Buffer and size are final only after jpeg_finish_compress. The bytes are copied because the
  // buffer came from malloc and is freed separately from the compressor.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

std::optional<Image> decodeJpeg(const Bytes& data) {
  if (data.empty()) return std::nullopt;
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegErrorExit;
  error.manager.emit_message = jpegSilence;
  Image image;
  std::vector<std::uint8_t> row;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  // Set after the header is read, which picks a default colour space, and before decompression
  // starts, which fixes the output format.
  info.out_color_space = JCS_RGB;
  // Checked before the pixel buffer is sized, so a header alone cannot demand a huge allocation.
  // This exit does not pass through the setjmp branch and releases the decompressor itself.
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxSide ||
      info.image_height > kMaxSide) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_start_decompress(&info);
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  row.resize(static_cast<std::size_t>(image.width) * info.output_components);
  while (info.output_scanline < info.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    int y = static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (int x = 0; x < image.width; ++x) {
      std::uint8_t* px = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      std::memcpy(px, &row[x * 3], 3);
      px[3] = 255;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

namespace {

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void pngFlush(png_structp) {}

// Borrows the bytes and remembers how far libpng has read, so the data has to outlive the reading.
struct PngReader {
  const Bytes* data;
  std::size_t offset;
};

void pngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  // libpng expects exactly the requested length. png_error does not return, so a short file never
  // reaches the copy.
  if (reader->offset + length > reader->data->size()) png_error(png, "truncated");
  std::memcpy(out, reader->data->data() + reader->offset, length);
  reader->offset += length;
}

// libpng's error text, kept for the error thrown instead of printed.
struct PngErrorText {
  // This text stands when no libpng message replaces it; longer messages are cut to 159 characters
  // and a terminator.
  char text[160] = "unreadable PNG";
};

// Every libpng error ends here instead of on standard error: the text is
// kept (when there is a place for it) and the call unwinds to its setjmp.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
  if (auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png)); error != nullptr && message != nullptr) {
    std::snprintf(error->text, sizeof error->text, "%s", message);
  }
  png_longjmp(png, 1);
}

// A warning concerns a picture that is still read; none is worth a line.
void pngWarning(png_structp, png_const_charp) {}

}  // namespace

// The rows are already 8-bit RGBA without padding, so they go to libpng as they are, top to
// bottom. The writer is created without an error text, so failure is reported only as empty bytes.
Bytes encodePng(const Image& image) {
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxSide || image.height > kMaxSide) return {};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (png == nullptr) return {};
  png_infop info = png_create_info_struct(png);
  Bytes out;
  // The jump buffer lives inside png, so it can be set only once that exists. The same cleanup
  // serves a missing info struct and any later libpng error.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, &image.rgba[static_cast<std::size_t>(y) * image.width * 4]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

enum class PngRead { done, failed, tooLarge };

// libpng's errors longjmp out of its calls to the setjmp here, past every
// destructor of this frame, so nothing here owns memory: the image and its
// row pointers belong to the caller. The picture's size is checked as soon
// as its header is read, before anything the size of its pixels is held.
PngRead readPng(png_structp png, png_infop info, Image& image, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return PngRead::failed;
  png_read_info(png, info);
  if (png_get_image_width(png, info) > kMaxIconSide || png_get_image_height(png, info) > kMaxIconSide) {
    return PngRead::tooLarge;
  }
  // These conversions bring every PNG kind to 8-bit RGBA: palettes, low bit depths and
  // transparency chunks are expanded, 16-bit samples cut to 8, grey spread to three channels, and
  // opaque alpha added where there is none.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Has to follow the conversions: only then do the size and row bytes queried below describe the
  // converted rows.
  png_read_update_info(png, info);
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  // Guards the row pointers: a picture 100 wide must give 400 bytes a row, or libpng would write
  // rows of another length than the buffer is laid out for.
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(image.width) * 4) {
    png_error(png, "unexpected row size after conversion to RGBA");
  }
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  rows.resize(static_cast<std::size_t>(image.height));
  // The pointers lead into image.rgba, so it must not be resized between here and the end of
  // png_read_image, which handles the interlace passes itself.
  for (int y = 0; y < image.height; ++y) rows[y] = &image.rgba[static_cast<std::size_t>(y) * image.width * 4];
  png_read_image(png, rows.data());
  return PngRead::done;
}

}  // namespace

// Checks the signature, lets readPng do the work that may jump, then frees libpng's structs before
// throwing or returning, so each outcome shares one cleanup.
Image decodePng(const Bytes& data) {
  using Kind = PngFormatException::Kind;
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) {
    throw PngFormatException(Kind::unreadable, "not a PNG file");
  }
  PngErrorText error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
  if (png == nullptr) throw PngFormatException(Kind::unreadable, "libpng could not start");
  png_infop info = png_create_info_struct(png);
  // Starts at offset 0 because the signature check consumed nothing; libpng reads those 8 bytes
  // again itself.
  PngReader reader{&data, 0};
  Image image;
  std::vector<png_bytep> rows;
  // Stays failed when the info struct could not be made, so that case ends in the same exception
  // as a read error.
  PngRead read = PngRead::failed;
  if (info != nullptr) {
    png_set_read_fn(png, &reader, pngRead);
    read = readPng(png, info, image, rows);
  }
  // Read before the structs are destroyed, since the message for an oversized picture needs them;
  // image is still empty in that case.
  const png_uint_32 width = info != nullptr ? png_get_image_width(png, info) : 0;
  const png_uint_32 height = info != nullptr ? png_get_image_height(png, info) : 0;
  png_destroy_read_struct(&png, &info, nullptr);
  if (read == PngRead::tooLarge) {
    throw PngFormatException(Kind::tooLarge, "a PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                                                 " pixels is larger than an icon may be (" +
                                                 std::to_string(kMaxIconSide) + " pixels a side)");
  }
  if (read == PngRead::failed) throw PngFormatException(Kind::unreadable, error.text);
  return image;
}

}  // namespace orvane::native

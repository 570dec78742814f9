#include "apps/webhost/overlay_message.h"

#include <png.h>

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace lumvara::webhost {

namespace {

void AppendToString(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void NoFlush(png_structp) {}

[[noreturn]] void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void PngWarning(png_structp, png_const_charp) {}

}  // namespace

// One pass at zlib's fastest level without row filters: an overlay is
// mostly runs of one colour (transparent, or a message area's face), which
// the fastest level packs nearly as small as the default, in a fraction of
// its time. The overlay is sent when it changes, and the page shows the
// video without its new overlay until this is done.
std::string EncodePng(const std::vector<unsigned char>& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return {};
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (png == nullptr) return {};
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  // Declared before the jump point: libpng's error path longjmps here.
  std::string out;
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendToString, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  for (int y = 0; y < height; ++y) {
    rows[static_cast<size_t>(y)] =
        const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4);
  }
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) {
      v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kDigits[(v >> (18 - 6 * k)) & 0x3F] : '=');
  }
  return out;
}

std::string EncodeOverlayMessage(int id, const LumvaraOverlayInfo& info, const std::vector<unsigned char>& rgba) {
  const LumvaraViewGeometry& g = info.geometry;
  const std::string png = EncodePng(rgba, g.view_width, g.view_height);
  if (png.empty()) return {};
  nlohmann::json geometry = {{"width", g.view_width}, {"height", g.view_height}, {"video", g.has_video != 0}};
  if (g.has_video != 0) {
    geometry["picture"] = {g.picture_width, g.picture_height};
    geometry["mirror"] = g.mirror;
    geometry["source"] = {g.source_x, g.source_y, g.source_width, g.source_height};
    geometry["destination"] = {g.destination_x, g.destination_y, g.destination_width, g.destination_height};
  }
  return nlohmann::json{
      {"op", "overlay"}, {"control", id}, {"serial", info.serial}, {"geometry", geometry}, {"png", Base64(png)}}
      .dump();
}

}  // namespace lumvara::webhost

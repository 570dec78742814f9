#include "apps/webhost/overlay_message.h"

#include <png.h>

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace lumvara::webhost {

std::string EncodePng(const std::vector<unsigned char>& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return {};
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // First the size, then the bytes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), width * 4, nullptr)) {
    png_image_free(&image);
    return {};
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), width * 4, nullptr)) {
    png_image_free(&image);
    return {};
  }
  out.resize(size);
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

#pragma once
// The binary WebSocket message that carries one camera access unit of a
// control on the stream path: a 32-byte little-endian header, then the
// unit's bytes (H.264 or H.265 Annex B, or one JPEG picture as the camera
// sent it).
//   offset 0   uint32 0: marks an access unit (a picture message starts
//              with its control id, and control ids start at 1)
//   offset 4   uint32 control id
//   offset 8   uint32 unit number of this control, from 1; numbers skipped
//              are units the host dropped for a page that fell behind
//   offset 12  uint8  codec: 1 H.264, 2 JPEG, 3 H.265
//   offset 13  uint8  flags: 1 key frame (a decoder can start here),
//                     2 sent again from the host's copy of the frames since
//                     the last key frame, to a page that (re)joined
//   offset 14  int8   camera zone, hours (local time = camera time - zone * 3600)
//   offset 15  uint8  0
//   offset 16  uint32 camera time, seconds since 1970 UTC (frame header)
//   offset 20  uint16 picture width, 0 when unknown
//   offset 22  uint16 picture height, 0 when unknown
//   offset 24  float64 when the frame reached the player, milliseconds since
//              the Unix epoch (the clock picture messages use)

#include <cstdint>
#include <string>

#include "apps/webhost/picture_message.h"

namespace lumvara::webhost {

inline constexpr size_t kStreamHeaderSize = 32;
inline constexpr uint8_t kStreamFlagKey = 1;
inline constexpr uint8_t kStreamFlagCatchUp = 2;
inline constexpr size_t kStreamFlagsOffset = 13;

struct StreamHeader {
  uint32_t control = 0;
  uint32_t sequence = 0;
  uint8_t codec = 0;
  uint8_t flags = 0;
  int8_t zone = 0;
  uint32_t cameraTime = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  double frameMillis = 0;
};

inline std::string EncodeStreamHeader(const StreamHeader& h) {
  std::string out(kStreamHeaderSize, '\0');
  PutLe32(&out[0], 0);
  PutLe32(&out[4], h.control);
  PutLe32(&out[8], h.sequence);
  out[12] = static_cast<char>(h.codec);
  out[kStreamFlagsOffset] = static_cast<char>(h.flags);
  out[14] = static_cast<char>(h.zone);
  out[15] = 0;
  PutLe32(&out[16], h.cameraTime);
  out[20] = static_cast<char>(h.width & 0xFF);
  out[21] = static_cast<char>(h.width >> 8);
  out[22] = static_cast<char>(h.height & 0xFF);
  out[23] = static_cast<char>(h.height >> 8);
  PutLeDouble(&out[24], h.frameMillis);
  static_assert(kStreamHeaderSize == 6 * sizeof(uint32_t) + sizeof(double));
  return out;
}

}  // namespace lumvara::webhost

/*
 * Makes a new MJPEG or H.264 player; any kind except kMjpeg gets H.264, and a failed allocation
 * yields null instead of throwing.
 */
#include "control/stream_players.h"

#include <new>

#include "player/net_h264_stream_play.h"
#include "player/net_jpeg_stream_play.h"
#include "player/net_stream_play.h"

namespace lumvara::control {

std::unique_ptr<CNetStreamPlay> CreateStreamPlayer(StreamPlayerKind kind) {
  try {
    if (kind == StreamPlayerKind::kMjpeg) return std::make_unique<CNetJpegStreamPlay>();
    return std::make_unique<CNetH264StreamPlay>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace lumvara::control

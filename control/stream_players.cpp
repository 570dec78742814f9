#include "control/stream_players.h"

#include <lumvara/player.h>

#include <new>

#include "player/live_player_list.h"

namespace lumvara::control {

CNetStreamPlay* CreateStreamPlayer(StreamPlayerKind kind) {
  // The player goes into the live-player list, as the control needs.
  try {
    return createLivePlayer(kind == StreamPlayerKind::kMjpeg ? LUMVARA_PLAYER_MJPEG : LUMVARA_PLAYER_H264);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace lumvara::control

// The exported player calls: each checks the live-player list before it
// touches a player, then forwards to one operation of the player; nothing
// thrown below leaves the call (its failure result instead).

#include <lumvara/player.h>

#include "lib/abi/guarded.h"
#include "lib/abi/live_player_list.h"
#include "player/drawing_token.h"
#include "player/net_stream_play.h"

using lumvara::CNetStreamPlay;

namespace {

// The live player behind `handle`, or null when it is not live.
CNetStreamPlay* livePlayer(LumvaraPlayer handle) {
  // The handle's value is only compared against the list; a handle not found there is never cast
  // or dereferenced.
  return lumvara::isLivePlayer(handle) != 0 ? static_cast<CNetStreamPlay*>(handle) : nullptr;
}

}  // namespace

// Returns 1 whatever drawingStartup does; x_player_uninitPlayLib is its counterpart through
// drawingShutdown.
LUMVARA_API int x_player_initPlayLib(void) {
  lumvara::drawingStartup();
  return 1;
}

LUMVARA_API int x_player_uninitPlayLib(void) {
  lumvara::drawingShutdown();
  return 1;
}

LUMVARA_API LumvaraPlayer x_player_createPlayInstance(int type) {
  // Null for an unknown type and, through Guarded, when allocation throws; any handle returned is
  // already in the live list.
  return lumvara::abi::Guarded<LumvaraPlayer>(nullptr, [&] { return lumvara::createLivePlayer(type); });
}

LUMVARA_API int x_player_destroyPlayInstance(LumvaraPlayer player) {
  // 0 for a null, foreign or already destroyed handle, so destroying the same handle a second time
  // is refused.
  return lumvara::abi::Guarded(0, [&] { return lumvara::destroyLivePlayer(player) ? 1 : 0; });
}

// Every call below has this shape: look the handle up, return 0 (or null) when it is not live,
// otherwise return the player's own result unchanged.
LUMVARA_API int x_player_startPlay(LumvaraPlayer player) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->startPlay() : 0;
  });
}

LUMVARA_API int x_player_stopPlay(LumvaraPlayer player) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->stopPlay() : 0;
  });
}

LUMVARA_API int x_player_inputNetFrame(LumvaraPlayer player, const unsigned char* frame, int length) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    // A negative length is refused here because the cast to uint32_t would turn -1 into
    // 4294967295; a length of 0 and a null frame still reach the player.
    if (live == nullptr || length < 0) {
      return 0;
    }
    return live->inputNetFrame(frame, static_cast<uint32_t>(length));
  });
}

// 0 is also the result for a dead handle, so the caller cannot tell it apart from a player that
// reports 0 frames.
LUMVARA_API int x_player_getListFrameNum(LumvaraPlayer player) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->getListFrameNum() : 0;
  });
}

LUMVARA_API int x_player_setPlayWnd(LumvaraPlayer player, LumvaraWindow window) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->setPlayWnd(window) : 0;
  });
}

// Null serves as the result both for a dead handle and for a throw, as well as for a player
// without a window.
LUMVARA_API LumvaraWindow x_player_getPlayWnd(LumvaraPlayer player) {
  return lumvara::abi::Guarded<LumvaraWindow>(nullptr, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->getPlayWnd() : nullptr;
  });
}

LUMVARA_API int x_player_refreshLastPicture(LumvaraPlayer player) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->refreshLastPicture() : 0;
  });
}

LUMVARA_API int x_player_openSound(LumvaraPlayer player) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->openSound() : 0;
  });
}

LUMVARA_API int x_player_closeSound(LumvaraPlayer player) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->closeSound() : 0;
  });
}

LUMVARA_API int x_player_startlocalrecord(LumvaraPlayer player, LocalRecordRequest request) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->startlocalrecord(request) : 0;
  });
}

LUMVARA_API int x_player_stoplocalrecord(LumvaraPlayer player) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->stoplocalrecord() : 0;
  });
}

LUMVARA_API int x_player_getrecordstatus(LumvaraPlayer player) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->getrecordstatus() : 0;
  });
}

// path is forwarded without any check; what a null or bad path does is up to capturePicture.
LUMVARA_API int x_player_capturePicture(LumvaraPlayer player, const char* path) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->capturePicture(path) : 0;
  });
}

// No size travels with buffer, so how many bytes capturePictureBuf writes is set by the player
// alone and the caller must allow for it.
LUMVARA_API int x_player_capturePictureBuf(LumvaraPlayer player, unsigned char* buffer) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->capturePictureBuf(buffer) : 0;
  });
}

// The two out-pointers are forwarded unchecked; whether null is accepted is up to getPlayPicSize.
LUMVARA_API int x_player_getPlayPicSize(LumvaraPlayer player, int* width, int* height) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->getPlayPicSize(width, height) : 0;
  });
}

// index and record are forwarded unchecked; the valid index range and whether a null record is
// accepted are the player's rules.
LUMVARA_API int x_player_setOsdString(LumvaraPlayer player, int index, const OsdStringRecord* record) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->setOsdString(index, record) : 0;
  });
}

LUMVARA_API int x_player_removeOsdstring(LumvaraPlayer player, int index) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->removeOsdstring(index) : 0;
  });
}

// The parameter order is left, right, top, bottom, and it is passed on in that same order.
LUMVARA_API int x_player_adjustViewArea(LumvaraPlayer player, int left, int right, int top, int bottom) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->adjustViewArea(left, right, top, bottom) : 0;
  });
}

// effect is forwarded as a plain int; which values mean what is decided by the player.
LUMVARA_API int x_player_setRenderEffect(LumvaraPlayer player, int effect) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->setRenderEffect(effect) : 0;
  });
}

// flag is forwarded as a plain int; the player decides how it is read.
LUMVARA_API int x_player_renderActualProportion(LumvaraPlayer player, int flag) {
  return lumvara::abi::Guarded(0, [&] {
    CNetStreamPlay* live = livePlayer(player);
    return live != nullptr ? live->renderActualProportion(flag) : 0;
  });
}

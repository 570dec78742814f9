/*
 * Tracks the player handles handed out through the C API, and creates and frees the players it
 * tracks. createLivePlayer builds a player of the requested type and appends it. destroyLivePlayer
 * takes the handle out first and only then stops and frees it, so a handle that fails isLivePlayer
 * is never touched here. Every access goes through one mutex, held only for the vector operation.
 */
#include "lib/abi/live_player_list.h"

#include <lumvara/player.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "player/net_h264_stream_play.h"
#include "player/net_jpeg_stream_play.h"
#include "player/net_stream_play.h"

namespace lumvara {

namespace {

// The lock and the vector live together in one function-local static, so both are built on first
// use.
struct LivePlayerList {
  std::mutex lock;
  std::vector<const void*> players;
};

LivePlayerList& livePlayers() {
  static LivePlayerList list;
  return list;
}

}  // namespace

void appendLivePlayer(CNetStreamPlay* player) {
  LivePlayerList& list = livePlayers();
  std::lock_guard<std::mutex> guard(list.lock);
  list.players.push_back(static_cast<const void*>(player));
}

int isLivePlayer(const void* handle) {
  if (handle == nullptr) {
    return 0;
  }
  LivePlayerList& list = livePlayers();
  std::lock_guard<std::mutex> guard(list.lock);
  return std::find(list.players.begin(), list.players.end(), handle) != list.players.end() ? 1 : 0;
}

bool removeLivePlayer(const void* handle) {
  LivePlayerList& list = livePlayers();
  std::lock_guard<std::mutex> guard(list.lock);
  const auto before = list.players.size();
  // Removing by value clears every copy of the handle in one pass; comparing the sizes tells
  // whether any was there.
  std::erase(list.players, handle);
  return list.players.size() != before;
}

CNetStreamPlay* createLivePlayer(int type) {
  std::unique_ptr<CNetStreamPlay> player;
  switch (type) {
    case LUMVARA_PLAYER_H264:
      player = std::make_unique<CNetH264StreamPlay>();
      break;
    case LUMVARA_PLAYER_MJPEG:
      player = std::make_unique<CNetJpegStreamPlay>();
      break;
    default:
      return nullptr;
  }
  // Appended while the unique_ptr still owns it: if push_back throws, the player is freed on the
  // way out instead of leaking.
  appendLivePlayer(player.get());
  // The list owns it from here until destroyLivePlayer.
  return player.release();
}

bool destroyLivePlayer(void* handle) {
  if (handle == nullptr || !removeLivePlayer(handle)) {
    return false;
  }
  // Out of the list, so no other call starts on it any more; whoever
  // created it handed its ownership to the list.
  std::unique_ptr<CNetStreamPlay> player(static_cast<CNetStreamPlay*>(handle));
  // Stopped while still owned here; the unique_ptr frees it when the function returns.
  player->stopPlay();
  return true;
}

}  // namespace lumvara

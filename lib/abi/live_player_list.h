#pragma once
// The process-wide list of the player handles x_player_createPlayInstance
// handed out. A player is in it from its creation until
// x_player_destroyPlayInstance takes it out; every exported call on a player
// handle (the x_player_ calls, the render and stream-tap calls for a player)
// checks the list first, so a null, foreign or destroyed handle is refused
// instead of used. Only those calls use it: a control's players belong to
// the control (a unique_ptr of its own) and are never in the list, so no
// handle a C caller holds can reach them.
// The list's lock is held only for the scan or the change, never while a
// player is called.

namespace lumvara {

class CNetStreamPlay;

// Adds a newly created player at the tail.
void appendLivePlayer(CNetStreamPlay* player);

// 1 when `handle` is in the list, else 0.
int isLivePlayer(const void* handle);

// Removes every element equal to `handle`; false when there was none.
bool removeLivePlayer(const void* handle);

// A new player of a LUMVARA_PLAYER_* type, appended to the list, which owns
// it until destroyLivePlayer; null for an unknown type. May throw
// std::bad_alloc.
CNetStreamPlay* createLivePlayer(int type);

// Takes the player out of the list, stops and frees it; false when `handle`
// is not a live player.
bool destroyLivePlayer(void* handle);

}  // namespace lumvara

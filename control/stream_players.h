#pragma once
// Creates the players the control shows video with.

#include <memory>

namespace lumvara {
class CNetStreamPlay;
}

namespace lumvara::control {

enum class StreamPlayerKind { kH264, kMjpeg };

// A new player of the kind, owned by the caller alone (it is in no handle
// list: no exported call reaches it); null when it cannot be created.
std::unique_ptr<CNetStreamPlay> CreateStreamPlayer(StreamPlayerKind kind);

}  // namespace lumvara::control

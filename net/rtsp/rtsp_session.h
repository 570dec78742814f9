#pragma once
// One RTSP session with a camera over libavformat's RTSP client: open (the
// RTSP exchange up to PLAY), then read its media as the players' frames
// (H.264 or H.265 access units and A-law audio), then close (TEARDOWN).
//
// Every blocking libavformat call of a session is interruptible: its
// interrupt callback ends the call when the owner's stop flag is set or the
// call's deadline has passed (libavformat checks it at least every 100 ms
// while it waits on the network), so closing never waits out a camera that
// has vanished. One thread uses a session; the stop flag may be set from any
// thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/rtsp/rtsp_address.h"

namespace lumvara {

// How RTP reaches the client: inside the RTSP connection (interleaved), or
// as UDP datagrams.
enum class RtspTransport { kTcp, kUdp };

// The transport named by LUMVARA_RTSP_TRANSPORT ("udp", else TCP).
RtspTransport RtspTransportFromEnvironment();

enum class RtspOpenResult {
  kOpened,
  kLoginRefused,  // the camera answered 401
  kFailed,        // unreachable, refused, timed out, or no H.264 or H.265 video
  kStopped,       // the stop flag ended it
};

enum class RtspReadResult {
  kFrame,    // a frame was handed on (or a packet was taken and dropped)
  kEnded,    // the camera ended the session or it broke
  kSilent,   // nothing came for the silence limit
  kStopped,  // the stop flag ended it
};

// One media frame for the players: its frame kind, its time in seconds since
// 1970 and its payload, valid during the call.
using RtspFrameSink = std::function<void(uint8_t kind, uint32_t time, const uint8_t* payload, size_t length)>;

class RtspSession {
 public:
  // `stop` outlives the session; setting it ends any call in progress.
  explicit RtspSession(const std::atomic<bool>& stop);
  ~RtspSession();
  RtspSession(const RtspSession&) = delete;
  RtspSession& operator=(const RtspSession&) = delete;

  // Runs the RTSP exchange up to PLAY within `timeoutMs`.
  RtspOpenResult open(const RtspAddress& address, RtspTransport transport, int timeoutMs);
  // Reads one packet (waiting up to `silenceMs` for it) and hands on the
  // frames it completes: video always, audio only when `withAudio`.
  RtspReadResult read(bool withAudio, int silenceMs, const RtspFrameSink& sink);
  // Ends the session (TEARDOWN, bounded like every call); open may follow.
  void close();

  // What was opened, for the log: "h264, audio pcm_alaw 8000 Hz".
  std::string description() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The frame time in seconds since 1970: the stream's own clock (the wall
// time of its first RTCP sender report, `startRealtimeUs`, plus the packet's
// presentation time) when the camera has sent one and it gives a time that a
// frame header holds; otherwise `arrivalSeconds`.
uint32_t FrameTimeSeconds(int64_t startRealtimeUs, int64_t ptsUs, int64_t arrivalSeconds);

}  // namespace lumvara

#pragma once
// The player interface every stream player implements: 21 operations in a
// fixed slot order (the destructor is slot 0). The base versions do nothing
// and return 0; each player overrides what it supports.
//
// Threads: inputNetFrame is called on the camera client's receive threads,
// the other operations usually on the window's thread. Whoever owns a
// player (a control, or the exported calls' list of the handles they made)
// must not destroy it while another thread is inside a call on it.

#include <lumvara/device.h>
#include <lumvara/player.h>
#include <lumvara/record.h>

#include <lumvara/window.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include <string>

#include "platform/gfx/surface.h"
#include "platform/video/video_sink.h"
#include "player/sink_set.h"
#include "player/view_geometry.h"
#include "player/stream_tap.h"

namespace lumvara {

// Render effects are the public LUMVARA_EFFECT_* values (lumvara/player.h);
// the renderer reads them as mirror flags.

// A whole frame (header and payload) is at most this long.
inline constexpr uint32_t kFrameBlockSize = LUMVARA_FRAME_HEADER_SIZE + LUMVARA_FRAME_MAX_PAYLOAD;

// Now, as the players stamp a frame that reaches inputNetFrame: milliseconds
// since the Unix epoch (CLOCK_REALTIME), with fractions. The stamp travels
// inside the frame's picture to every sink that shows it (a window marks its
// pixels with it: lumvara_window_frame_input_time).
double FrameInputClockMillis();

class CNetStreamPlay {
 public:
  virtual ~CNetStreamPlay();
  CNetStreamPlay() = default;
  CNetStreamPlay(const CNetStreamPlay&) = delete;
  CNetStreamPlay& operator=(const CNetStreamPlay&) = delete;

  virtual int startPlay() { return 0; }
  virtual int stopPlay() { return 0; }
  // The window pictures are shown in: the player presents them through a
  // window sink (video::MakeWindowSink).
  virtual int setPlayWnd(LumvaraWindow window) {
    (void)window;
    return 0;
  }
  virtual LumvaraWindow getPlayWnd() { return nullptr; }
  virtual int refreshLastPicture() { return 0; }
  // `frame` points at a whole stream frame: the 32-byte header, then the
  // payload; `length` is their total.
  virtual int inputNetFrame(const uint8_t* frame, uint32_t length) {
    (void)frame;
    (void)length;
    return 0;
  }
  virtual int getListFrameNum() { return 0; }
  virtual int openSound() { return 0; }
  virtual int closeSound() { return 0; }
  virtual int setOsdString(int32_t index, const OsdStringRecord* record) {
    (void)index;
    (void)record;
    return 0;
  }
  virtual int removeOsdstring(int32_t index) {
    (void)index;
    return 0;
  }
  // `path` is a NUL-terminated file name.
  virtual int capturePicture(const char* path) {
    (void)path;
    return 0;
  }
  // `buffer` holds 54 + width * height * 4 bytes (getPlayPicSize).
  virtual int capturePictureBuf(uint8_t* buffer) {
    (void)buffer;
    return 0;
  }
  virtual int getPlayPicSize(int32_t* width, int32_t* height) {
    (void)width;
    (void)height;
    return 0;
  }
  virtual int adjustViewArea(int32_t left, int32_t right, int32_t top, int32_t bottom) {
    (void)left;
    (void)right;
    (void)top;
    (void)bottom;
    return 0;
  }
  virtual int setRenderEffect(int32_t effect) {
    (void)effect;
    return 0;
  }
  virtual int renderActualProportion(int32_t flag) {
    (void)flag;
    return 0;
  }
  virtual int startlocalrecord(LocalRecordRequest request) {
    (void)request;
    return 0;
  }
  virtual int stoplocalrecord() { return 0; }
  virtual int getrecordstatus() { return 0; }

  // Not one of the player interface's operations: puts a sink into a slot
  // (null empties it), under the player's picture lock, and returns the
  // slot's previous sink for the caller to destroy. Once it returns, the
  // previous sink is never called again. Any thread but a sink's own call.
  virtual std::unique_ptr<video::VideoSink> setSink(SinkSlot slot, std::unique_ptr<video::VideoSink> sink) {
    (void)slot;
    return sink;
  }

  // Not operations of the player interface either: what a host that draws
  // the decoded picture itself needs to draw the rest as the player would
  // (video_renderer.h says what each gives). Any thread. A player that
  // cannot tell gives no layout.
  virtual bool viewLayout(const gfx::Rect& target, ViewLayout* layout) {
    (void)target;
    (void)layout;
    return false;
  }
  virtual void drawTextLayer(gfx::Surface& layer, const ViewLayout& layout) {
    (void)layer;
    (void)layout;
  }
  virtual std::string textLayerKey(const ViewLayout& layout) {
    (void)layout;
    return {};
  }
  // How many pictures the player has presented to its sinks.
  virtual uint64_t presentations() { return 0; }
  // A reader of pixels is about to read the player's picture: a player
  // that makes pictures on demand decodes the frames it held back and
  // presents the newest. Waits at most `wait`; false when it did not get
  // there in time. Not on the player's decode thread.
  virtual bool demandPicture(std::chrono::milliseconds /*wait*/) { return true; }

  // Not one of the player interface's operations either: where the player
  // offers the camera's coded pictures while it plays (a host's stream
  // tap). Any thread.
  StreamTapSlot& streamTapSlot() { return streamTap_; }

 protected:
  StreamTapSlot streamTap_;
};

}  // namespace lumvara

#pragma once
// Composes the H.264 player's decoded pictures and presents them to its
// sinks. An I420 picture is converted into an off-screen BGRX surface; each
// presentation may crop it by margins, fit it into the primary sink's target
// with its proportions kept, mirror it, write the on-screen texts onto it,
// serve a pending snapshot, and hands the composed picture to every sink
// (sink_set.h), each of which stretches it onto its own target.
//
// When every sink takes planes (a window whose desktop converts I420 itself)
// and no snapshot is pending, nothing is converted: the sinks get the I420
// picture in a buffer of its own, the mirror flags, the on-screen texts as a
// transparent overlay (drawn again only when they change) and a way to
// compose the exact pixels later for whoever reads the target.
//
// The renderer notices by itself when the primary sink changes (another
// sink, or its target moved or resized) or the picture size changes, and
// rebuilds only what that change needs. Any failure releases everything; the
// next picture starts from scratch.
//
// Locking: setSink, loadPicture, presentPicture and release run under
// pictureLock(), held by the caller (the decode thread, or the window thread
// redrawing the last picture). The settings are plain values any thread may
// write at any time; they take effect at the next presentation. Text entries
// and snapshot requests take the picture lock themselves, so a presentation
// never sees half an entry and a withdrawn request is never served.

#include <lumvara/player.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/geometry/rect.h"
#include "platform/gfx/surface.h"
#include "platform/video/picture.h"
#include "platform/video/video_sink.h"
#include "player/on_screen_display.h"
#include "player/sink_set.h"
#include "player/view_geometry.h"

namespace lumvara {

// How long a snapshot requester waits for the next presentation.
inline constexpr std::chrono::milliseconds kCaptureWait{200};

enum class CaptureResult {
  Refused,   // another request is pending
  Written,   // the next presentation served it
  TimedOut,  // nothing served it in time; the request was withdrawn
};

// What the renderer has set up, counted since construction; tests use them
// to see which changes rebuild what.
struct RendererCounters {
  uint32_t displaySetups = 0;  // destination taken from the primary sink's target
  uint32_t clipSetups = 0;     // presentation bound to a (new) primary sink
  uint32_t surfaceBuilds = 0;  // off-screen surfaces created
  uint32_t releases = 0;       // everything released
};

class VideoRenderer {
 public:
  VideoRenderer();
  ~VideoRenderer();
  VideoRenderer(const VideoRenderer&) = delete;
  VideoRenderer& operator=(const VideoRenderer&) = delete;

  std::mutex& pictureLock() { return pictureLock_; }

  // --- under pictureLock() ---

  // Puts a sink into a slot (null empties it) and returns the previous one,
  // which the caller destroys after leaving the lock. From then on the old
  // sink is never called again.
  std::unique_ptr<video::VideoSink> setSink(SinkSlot slot, std::unique_ptr<video::VideoSink> sink);
  // The window the window sink shows pictures in; null when there is none.
  LumvaraWindow window() const { return sinks_.window(); }

  // Makes the set-up and the surface fit the primary sink's target and the
  // picture size, and takes the I420 picture for the next presentation,
  // which converts it when a sink needs composed pixels. Its planes must
  // stay as they are until then. Its stamp (camera time
  // and zone for time stamps, when its frame reached the player) goes with
  // it to the sinks. False when nothing was loaded: no sink, a hidden or
  // dead window, an empty target, or a failure (then everything was
  // released). Nothing may be presented then.
  bool loadPicture(const video::Picture& picture);

  // Presents the loaded picture to every sink.
  void presentPicture();

  // A frame was taken and not decoded (its player decodes on demand): the
  // time stamp texts and the layout's time follow its stamp while the
  // picture stays.
  void restamp(const video::PictureStamp& stamp) { stamp_ = stamp; }

  // Releases the surface and the sink set-up and forgets the primary sink's
  // target and the picture size. Sinks, settings and text entries stay.
  void release();

  // --- any thread ---

  // Margins cut from the picture; switches margins on.
  void adjustViewArea(int32_t left, int32_t right, int32_t top, int32_t bottom);
  void setRenderEffect(int32_t effect);
  void renderActualProportion(int32_t flag);

  // Index 0 to 15, else 0. Copies the record and switches the entry on.
  int setOsdString(int32_t index, const OsdStringRecord& record);
  // Index 0 to 15, else 0. Switches the entry off; the record stays.
  int removeOsdstring(int32_t index);

  // Asks for a snapshot of the next presented picture: a BMP file at
  // `path`, or (path null) a BMP image in `buffer`, which must hold
  // 54 + width x height x 4 bytes. Waits at most `wait`. When it returns,
  // the request is either served or withdrawn: `buffer` is never written
  // afterwards. The buffer is filled only from a picture of the size the
  // renderer reported when the request was made, so a size change in the
  // meantime can never write past the caller's buffer (it times out).
  CaptureResult capture(const char* path, uint8_t* buffer, std::chrono::milliseconds wait = kCaptureWait);

  // Whether a snapshot request is waiting for a presentation; a caller
  // that wants its next picture to meet the request can wait for this.
  bool capturePending() {
    std::lock_guard<std::mutex> guard(pictureLock_);
    return capture_.pending;
  }

  // For hosts that draw the decoded picture themselves (a page that decodes
  // the camera's stream) and draw what the renderer writes over it as a
  // layer of their own.
  //
  // How the last loaded picture would be laid out in a target of `target`
  // (the primary sink's coordinates) with the settings as they are now;
  // false when no picture is loaded. Takes the picture lock.
  bool layoutFor(const gfx::Rect& target, ViewLayout* layout);
  // Draws the on-screen texts as a presentation writes them onto the
  // mirrored picture, onto `layer`, a surface of the layout's picture size,
  // with the layout's time. Takes the picture lock.
  void drawTextLayer(gfx::Surface& layer, const ViewLayout& layout);
  // What drawTextLayer would draw for `layout`, as a value that changes
  // whenever the drawing would: the entries that are on, their records and
  // their texts. Takes the picture lock.
  std::string textLayerKey(const ViewLayout& layout);
  // How many pictures have been presented since construction.
  uint64_t presentations() const { return presentations_.load(); }

  // The size of the picture last loaded; 0 x 0 when there is none.
  int32_t width() const { return width_.load(); }
  int32_t height() const { return height_.load(); }

  // Takes the picture lock.
  RendererCounters counters();

 private:
  struct CaptureRequest {
    bool pending = false;
    bool served = false;
    std::string path;  // empty: the buffer form
    uint8_t* buffer = nullptr;
    // The picture size when the buffer was handed over: the caller sized
    // the buffer from it, so only a picture of that size may fill it.
    int32_t bufferWidth = 0;
    int32_t bufferHeight = 0;
  };

  bool prepareTarget(int32_t width, int32_t height);
  bool serveCapture(const gfx::Surface& surface);
  // Where the picture is cut and where it goes in `target`, and how it is
  // mirrored, with the settings as they are now.
  void layOut(int32_t width, int32_t height, const gfx::Rect& target, gfx::Rect* source, gfx::Rect* destination,
              uint32_t* mirror) const;
  // Writes the entries that are on onto a picture: laid out in `source`,
  // sized for a picture shown at `destination`.
  static void drawTexts(gfx::Surface& surface, const OsdEntries& entries, int64_t time, int8_t zone,
                        const gfx::Rect& source, const gfx::Rect& destination);
  bool anyTextOn() const;
  bool everySinkShowsPlanes() const;
  std::shared_ptr<const video::PlanePicture> planePicture(const gfx::Rect& source, const gfx::Rect& destination);
  bool copyToPlaneBuffer(const video::Picture& picture, video::Picture* out);
  video::Picture textOverlay(const gfx::Rect& source, const gfx::Rect& destination);
  void showOnSecondarySinks(video::ComposedPicture composed);

  // The text overlay last drawn and what it was drawn for.
  struct OverlayCache {
    uint64_t textsVersion = 0;
    int64_t time = 0;
    int8_t zone = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t boxWidth = 0;
    int32_t boxHeight = 0;
    int32_t destinationWidth = 0;
    video::Picture overlay;
  };

  std::mutex pictureLock_;
  std::condition_variable captureDone_;

  // Guarded by pictureLock_.
  SinkSet sinks_;
  const video::VideoSink* placedSink_ = nullptr;  // the primary sink the set-up is for
  gfx::Rect targetRect_;
  gfx::Rect destinationRect_;
  std::unique_ptr<gfx::Surface> surface_;
  video::Picture loaded_;  // the picture loadPicture() took, until it is presented
  OsdEntries entries_;
  uint64_t textsVersion_ = 1;  // changes with every change of entries_
  OverlayCache overlay_;
  // Buffers for the planes handed to sinks: one no sink holds any more is
  // used again.
  std::vector<video::LentBuffer> planeBuffers_;
  size_t planeBufferBytes_ = 0;
  CaptureRequest capture_;
  video::PictureStamp stamp_;  // of the loaded picture
  uint64_t serial_ = 0;
  RendererCounters counters_;

  // Written by any thread, read at the next presentation.
  std::atomic<int32_t> width_{0};
  std::atomic<int32_t> height_{0};
  std::atomic<bool> viewAreaOn_{false};
  std::atomic<int32_t> marginLeft_{0};
  std::atomic<int32_t> marginTop_{0};
  std::atomic<int32_t> marginRight_{0};
  std::atomic<int32_t> marginBottom_{0};
  std::atomic<bool> eraseRequest_{false};
  std::atomic<bool> keepProportion_{false};
  std::atomic<int32_t> renderEffect_{LUMVARA_EFFECT_NONE};
  std::atomic<uint64_t> presentations_{0};
};

}  // namespace lumvara

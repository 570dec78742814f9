#pragma once
// One control of a page, on a window thread of its own: a headless
// top-level window the size of the page element (in device pixels) with the
// control as its child. The thread pumps the window's messages (it is the
// control's page thread), runs the calls the page sends, forwards the
// control's events and property changes, and sends the control's composed
// picture (the render API) as JPEG whenever a new one is ready and the page
// has drawn the previous picture.
//
// A page that decodes video itself asks for the stream path instead: the
// camera's access units (the stream API) go to it as they reach the player,
// with no composed pictures. The host keeps the units since the last key
// frame, so a page that (re)joins paints at once, and skips a page that
// falls behind to the next key frame. What it holds per control is bounded:
// at most kStreamCacheBytes of units since the last key frame (a longer
// group is dropped and not cached until the next key frame) plus at most
// kStreamInFlightUnits units / kStreamInFlightBytes sent and not yet
// painted; the two share bytes, so a control never holds more than their
// sum (6 MiB).

#include <lumvara/control.h>
#include <lumvara/render.h>
#include <lumvara/stream.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/webhost/type_library.h"

namespace lumvara::webhost {

// Where a control's messages go: the page's socket. Thread-safe.
class PageLink {
 public:
  virtual ~PageLink() = default;
  virtual void SendText(std::string text) = 0;
  virtual void SendBinary(std::string bytes) = 0;
  // Bytes sent and not yet taken by the page. A sender of pictures can skip
  // while it is high; past the host's bound the page is dropped.
  virtual size_t QueuedBytes() const { return 0; }
  // The control could not be created; its host may be destroyed.
  virtual void ControlFailed(int id) = 0;
};

inline constexpr size_t kStreamCacheBytes = 4u << 20;
inline constexpr size_t kStreamInFlightUnits = 15;  // 0.6 s at 25 frames a second
inline constexpr size_t kStreamInFlightBytes = 2u << 20;

class ControlHost {
 public:
  ControlHost(int id, std::shared_ptr<PageLink> link, const TypeLibrary& library);
  // Tears the control down (its StopVideo path) and ends the thread.
  ~ControlHost();
  ControlHost(const ControlHost&) = delete;
  ControlHost& operator=(const ControlHost&) = delete;

  // Starts the thread, which creates the window and the control and then
  // answers request `requestId`: the control's id and its property values,
  // or an error (and PageLink::ControlFailed).
  void Start(int64_t requestId, int width, int height);
  // Asks the thread to tear the control down; the destructor waits for it.
  void RequestQuit();

  int id() const { return id_; }
  // Requests waiting for the control's thread; the page's host refuses more
  // beyond its bound. The batch the thread is running is not counted.
  size_t PendingTasks() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

  // Each runs on the control's thread and answers request `requestId`.
  void Call(int64_t requestId, std::string name, nlohmann::json args);
  void Put(int64_t requestId, std::string name, nlohmann::json value);
  // Input and size from the page element; no answer.
  void Mouse(int x, int y, int button, int clicks);
  void Key(int virtualKey);
  void Resize(int width, int height);
  // The page's screen in device pixels: what a full-screen view covers.
  void Screen(int width, int height);
  // The page has painted the last picture; the next one may be sent.
  void PictureDrawn();
  // Whether the page draws the control's video itself and takes its overlay
  // (what the control draws over the video, as a PNG with the geometry
  // that places the video); on again sends the current overlay anew. Any
  // thread.
  void SetOverlay(bool on);
  // Answers `requestId` with the control's composed picture (the render
  // API's) as a PNG, base64: what a page on the stream path compares its
  // own view with.
  void ComposedPicture(int64_t requestId);
  // The page's path for this control: the camera's access units (and, on a
  // repeated call, the units since the last key frame again) or composed
  // pictures. Any thread.
  void SetDelivery(bool stream);
  // The page has painted the access units up to `sequence`. Any thread.
  void UnitsPainted(uint32_t sequence);
  // What the stream path holds now, for a page's own figures. Any thread.
  nlohmann::json StreamStats();
  // Draws the control's property page at width x height and answers
  // `requestId` with its caption and its picture (a JPEG, base64).
  void PropertyPage(int64_t requestId, int width, int height);

 private:
  void Post(std::function<void()> task);
  void ThreadMain(int64_t requestId, int width, int height);
  bool Create(int width, int height, std::string* error);
  void RunTasks();
  void MaybeSendPicture();
  // Sends the overlay when the page takes it and it changed.
  void MaybeSendOverlay();
  static void PictureReady(void* context);
  // The window's pixels as a JPEG; empty on failure.
  std::string Compress(const std::vector<unsigned char>& pixels, int width, int height);
  // The window whose pixels the page shows: the control's window, or its
  // video window while that is full screen (a top-level window of its own).
  LumvaraWindow ShownWindow();
  static void OnAccessUnit(void* context, const LumvaraAccessUnit* unit);
  void SendUnitLocked(std::string message, uint32_t sequence);
  void OnSink(int kind, int dispid, const LumvaraVariant* args, int argc);
  static void Sink(LumvaraControl control, int kind, int dispid, const LumvaraVariant* args, int argc, void* context);
  void Reply(int64_t requestId, bool ok, const nlohmann::json& value, const std::string& error);
  nlohmann::json ReadProperty(const Member& property);

  const int id_;
  std::shared_ptr<PageLink> link_;
  const TypeLibrary& library_;

  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> pageReady_{true};
  // Set by the render context's update callback: a new picture is ready.
  std::atomic<bool> pictureReady_{true};
  // The overlay: whether the page takes it, and whether the control may
  // have drawn something new since it was last looked at.
  std::atomic<bool> overlayWanted_{false};
  std::atomic<bool> overlayDue_{true};
  // The overlay last looked at leaves the video visible.
  std::atomic<bool> overlayShowsVideo_{false};

  // The stream path; the units arrive on the camera's receive thread.
  std::atomic<bool> streaming_{false};
  std::mutex streamMutex_;
  std::deque<std::string> cache_;                     // messages since the last key frame; guarded by streamMutex_
  size_t cacheBytes_ = 0;                             // guarded by streamMutex_
  bool cacheBroken_ = false;                          // the group outgrew the cache; guarded by streamMutex_
  std::deque<std::pair<uint32_t, size_t>> inFlight_;  // sent, not painted; guarded by streamMutex_
  size_t inFlightBytes_ = 0;                          // guarded by streamMutex_
  bool awaitKey_ = true;                              // guarded by streamMutex_
  uint32_t unitSeq_ = 0;                              // guarded by streamMutex_
  size_t heldPeak_ = 0;                               // guarded by streamMutex_
  uint64_t skips_ = 0;                                // guarded by streamMutex_
  uint64_t sent_ = 0;                                 // guarded by streamMutex_

  // Control thread only.
  LumvaraStreamTap tap_ = nullptr;
  LumvaraWindow window_ = nullptr;
  LumvaraControl control_ = nullptr;
  LumvaraRenderContext render_ = nullptr;
  unsigned long long lastSerial_ = 0;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
  uint32_t pictureSeq_ = 0;
  std::vector<unsigned char> pixels_;
  void* compressor_ = nullptr;            // tjhandle, one per control
  unsigned long long overlaySerial_ = 0;  // of the overlay last sent; 0 none
  std::vector<unsigned char> overlayPixels_;
};

}  // namespace lumvara::webhost

/*
 * Plays a camera's JPEG stream and its ADPCM sound. inputNetFrame checks each frame's header,
 * hands it to the record tap, and then, only while playing, either decodes ADPCM straight into the
 * wave output or copies the frame into a bounded queue. The render worker wakes every tick and
 * runs renderStep: it takes the oldest JPEG, writes it to a waiting capture request, decodes and
 * mirrors it, and draws it with its texts off screen before passing it to the window sink and the
 * other sinks. playLock_ serialises start and stop. queueLock_ guards the queue, the last frame
 * and the ADPCM state. pictureLock_ guards the sinks and the shown stamp, osdLock_ the text
 * entries, and captureLock_ the one pending capture.
 */
#include "player/net_jpeg_stream_play.h"

#include <lumvara/device.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/gfx/blit.h"
#include "platform/gfx/device_context.h"
#include "platform/gfx/surface.h"
#include "platform/jpeg/jpeg_decoder.h"
#include "player/drawing_token.h"

namespace lumvara {

namespace {

constexpr uint32_t kHeaderSize = LUMVARA_FRAME_HEADER_SIZE;
// Two bytes per 16-bit PCM sample decoded from one camera ADPCM frame.
constexpr uint32_t kAdpcmPcmBytes = kCameraAdpcmFrameSamples * 2;

// Builds the value byte by byte, so it works on any host byte order and any alignment: bytes 01 02
// 00 00 give 0x0201, which is 513.
uint32_t readLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The header fields a player reads, taken from the bytes (little-endian).
struct FrameView {
  uint8_t kind = 0;
  uint32_t time = 0;
  uint32_t length = 0;
  int8_t zone = 0;
  const uint8_t* payload = nullptr;
};

// False for a frame whose header announces more payload than was handed
// over, or more than a frame may carry: copying or recording it would read
// past the caller's bytes.
bool readFrame(const uint8_t* frame, uint32_t length, FrameView* view) {
  if (frame == nullptr || length < kHeaderSize) {
    return false;
  }
  // Fields are read at their offsets in StreamFrameHeader rather than through a cast, so the
  // caller's buffer need not be aligned.
  view->kind = frame[offsetof(StreamFrameHeader, kind)];
  view->time = readLe32(frame + offsetof(StreamFrameHeader, time));
  view->length = readLe32(frame + offsetof(StreamFrameHeader, length));
  view->zone = static_cast<int8_t>(frame[offsetof(StreamFrameHeader, zone)]);
  view->payload = frame + kHeaderSize;
  // The subtraction cannot wrap, because length is at least kHeaderSize here. With 1000 bytes
  // handed over and a header of h bytes, a payload of at most 1000 - h bytes passes.
  return view->length <= LUMVARA_FRAME_MAX_PAYLOAD && view->length <= length - kHeaderSize;
}

// A half turn is both mirrors together. Any other effect gives 0, which showPicture takes as no
// mirroring.
uint32_t mirrorFor(int32_t effect) {
  switch (effect) {
    case LUMVARA_EFFECT_MIRROR_LEFT_RIGHT:
      return gfx::kMirrorLeftRight;
    case LUMVARA_EFFECT_MIRROR_UP_DOWN:
      return gfx::kMirrorUpDown;
    case LUMVARA_EFFECT_HALF_TURN:
      return gfx::kMirrorLeftRight | gfx::kMirrorUpDown;
    default:
      return 0;
  }
}

bool validOsdIndex(int32_t index) { return index >= 0 && index < LUMVARA_OSD_ENTRY_COUNT; }

// Keeps `surface` at width x height, making a new one only when the size
// changes. False when no surface of that size can be made.
bool fitSurface(std::unique_ptr<gfx::Surface>& surface, int width, int height) {
  if (surface != nullptr && surface->width() == width && surface->height() == height) {
    return true;
  }
  // On failure the old surface is gone as well, so the next call tries again to make one.
  surface = gfx::Surface::Create(width, height);
  return surface != nullptr;
}

// Both kinds are JPEG: in Motion JPEG each picture stands on its own.
RecordPolicy jpegRecordPolicy() {
  RecordPolicy policy;
  policy.codec = CAviRecorder::kCodecMjpeg;
  policy.keyKind = LUMVARA_FRAME_KIND_JPEG;
  policy.otherKind = LUMVARA_FRAME_KIND_JPEG;
  return policy;
}

}  // namespace

CNetJpegStreamPlay::CNetJpegStreamPlay() : CNetJpegStreamPlay(JpegPlayerOptions{}) {}

// The tap learns the picture size through this callback, which reads the size showPicture stored
// last on the render thread; it is 0 x 0 before the first picture.
CNetJpegStreamPlay::CNetJpegStreamPlay(JpegPlayerOptions options)
    : options_(std::move(options)),
      recordTap_(jpegRecordPolicy(), options_.recorder, [this](int32_t* width, int32_t* height) {
        *width = pictureWidth_.load();
        *height = pictureHeight_.load();
      }) {}

CNetJpegStreamPlay::~CNetJpegStreamPlay() { stopPlay(); }

int CNetJpegStreamPlay::startPlay() {
  std::lock_guard<std::mutex> guard(playLock_);
  if (playing_.load()) {
    return 1;
  }
  // Repeated starts return 1 without doing anything.
  playing_.store(true);
  {
    std::lock_guard<std::mutex> queueGuard(queueLock_);
    // Dropped so that refreshLastPicture never shows a picture from the previous run.
    lastFrame_.reset();
  }
  // A size of zero makes viewLayout fail until a new picture has been drawn.
  pictureWidth_.store(0);
  pictureHeight_.store(0);
  // The render thread's decoder and surfaces last from one start to the
  // stop, so that a steady stream allocates nothing per picture.
  auto decoder = std::make_shared<JpegDecoder>();
  auto image = std::make_shared<BgrxImage>();
  auto buffers = std::make_shared<DrawBuffers>();
  // The lambda's shared pointers keep the decoder and buffers alive for as long as the worker
  // holds the callback.
  renderWorker_.start(options_.tickMs,
                      [this, decoder, image, buffers] { return renderStep(*decoder, *image, *buffers); });
  return 1;
}

int CNetJpegStreamPlay::stopPlay() {
  std::lock_guard<std::mutex> guard(playLock_);
  if (!playing_.load()) {
    return 1;
  }
  // The recording and the sound are stopped first. playing_ is cleared before the worker stops, so
  // the receive thread queues nothing new while the queue is being emptied.
  stoplocalrecord();
  closeSound();
  playing_.store(false);
  renderWorker_.stop();
  std::lock_guard<std::mutex> queueGuard(queueLock_);
  queue_.clear();
  lastFrame_.reset();
  return 1;
}

int CNetJpegStreamPlay::setPlayWnd(LumvaraWindow window) {
  window_.store(window);
  // setSink returns the previous sink, which is destroyed at the end of this statement, after
  // pictureLock_ has been released.
  setSink(SinkSlot::kWindow, video::MakeWindowSink(window));  // the previous sink goes here, outside the lock
  return 1;
}

LumvaraWindow CNetJpegStreamPlay::getPlayWnd() { return window_.load(); }

std::unique_ptr<video::VideoSink> CNetJpegStreamPlay::setSink(SinkSlot slot, std::unique_ptr<video::VideoSink> sink) {
  std::lock_guard<std::mutex> guard(pictureLock_);
  return sinks_.set(slot, std::move(sink));
}

void CNetJpegStreamPlay::tick() { renderWorker_.tick(); }

int CNetJpegStreamPlay::inputNetFrame(const uint8_t* frame, uint32_t length) {
  // Read before anything else, so that the stamp is the frame's arrival time.
  const double inputMillis = FrameInputClockMillis();
  FrameView view;
  if (!readFrame(frame, length, &view)) {
    return 0;
  }
  // This comes before the playing check, so frames are recorded even while the player is stopped.
  recordTap_.write(view.kind, view.payload, view.length);
  if (!playing_.load()) {
    return 0;
  }
  // The frame is decoded on the receive thread under queueLock_, the same lock closeSound and
  // openSound use to switch soundOn_ and reset adpcm_. adpcm_ carries over from frame to frame,
  // and a frame of any other length is accepted but not played.
  if (view.kind == LUMVARA_FRAME_KIND_ADPCM) {
    std::lock_guard<std::mutex> guard(queueLock_);
    if (view.length == static_cast<uint32_t>(kCameraAdpcmFrameBytes) && soundOn_.load()) {
      int16_t pcm[kCameraAdpcmFrameSamples];
      AdpcmDecodeBlock(&adpcm_, view.payload, kCameraAdpcmFrameBytes, pcm);
      waveOut_.QueueData(static_cast<int>(kAdpcmPcmBytes), reinterpret_cast<const uint8_t*>(pcm));
    }
    return 1;
  }
  if (view.kind == LUMVARA_FRAME_KIND_JPEG) {
    if (std::shared_ptr<StreamTap> tap = streamTap_.get()) {
      tap->offerJpeg(view.time, view.zone, {view.payload, view.length}, inputMillis);
    }
  }
  // Copied before the lock is taken: the receive thread never makes the
  // render thread wait for a half-megabyte copy.
  auto copy = std::make_shared<Frame>();
  // Kinds other than ADPCM are queued as well; dequeuePicture drops the ones that are not JPEG.
  copy->kind = view.kind;
  copy->time = view.time;
  copy->zone = view.zone;
  copy->inputMillis = inputMillis;
  copy->payload.assign(view.payload, view.payload + view.length);
  std::lock_guard<std::mutex> guard(queueLock_);
  if (queue_.size() >= kMaxQueuedFrames) {
    // Behind by more than a third of a second: start again from the
    // newest picture.
    queue_.clear();
  }
  // After a clear the queue holds only this frame.
  queue_.push_back(std::move(copy));
  return 1;
}

// Returns the oldest JPEG and discards any other frames in front of it. The JPEG is kept as
// lastFrame_ for refreshLastPicture.
CNetJpegStreamPlay::FramePtr CNetJpegStreamPlay::dequeuePicture() {
  std::lock_guard<std::mutex> guard(queueLock_);
  while (!queue_.empty()) {
    FramePtr frame = std::move(queue_.front());
    queue_.pop_front();
    if (frame->kind == LUMVARA_FRAME_KIND_JPEG) {
      lastFrame_ = frame;
      return frame;
    }
  }
  return nullptr;
}

bool CNetJpegStreamPlay::renderStep(JpegDecoder& decoder, BgrxImage& image, DrawBuffers& buffers) {
  FramePtr frame = dequeuePicture();
  bool windowLives = true;
  if (frame != nullptr) {
    // This counts frames taken from the queue, including any that later fail to decode.
    pictures_.fetch_add(1);
    // Served before decoding, so the capture file gets the camera's JPEG bytes unchanged, even
    // when they do not decode.
    serveCapture(*frame);
    // The window gone: nothing more can be shown until the player is
    // started again.
    windowLives = showPicture(*frame, decoder, image, buffers, true);
  }
  ticks_.fetch_add(1);
  return windowLives;
}

void CNetJpegStreamPlay::serveCapture(const Frame& frame) {
  std::lock_guard<std::mutex> guard(captureLock_);
  // Each request is answered once; capturePicture clears the pending flag when it returns.
  if (!capturePending_ || captureServed_) {
    return;
  }
  bool written = false;
  if (FILE* file = std::fopen(capturePath_.c_str(), "wb")) {
    written = std::fwrite(frame.payload.data(), 1, frame.payload.size(), file) == frame.payload.size();
    // fclose counts too, because buffered bytes may fail to reach the file only when it closes.
    written = std::fclose(file) == 0 && written;
  }
  captureServed_ = true;
  captureWritten_ = written;
  captureDone_.notify_all();
}

bool CNetJpegStreamPlay::showPicture(const Frame& frame, JpegDecoder& decoder, BgrxImage& image, DrawBuffers& buffers,
                                     bool fromRenderThread) {
  if (!decoder.decode(frame.payload.data(), frame.payload.size(), image)) {
    return true;  // an unreadable picture shows nothing; the next one may
  }
  const auto width = static_cast<int32_t>(image.width);
  const auto height = static_cast<int32_t>(image.height);
  if (fromRenderThread) {
    // The size the recorder is given. Only pictures taken from the queue
    // count: a refresh decoding the newest picture before the render
    // thread has would hide its size change from the recorder.
    const bool widthChanged = width != pictureWidth_.load();
    pictureWidth_.store(width);
    pictureHeight_.store(height);
    if (widthChanged) {
      recordTap_.restart();  // a new picture size needs a new file
    }
  }
  if (const uint32_t mirror = mirrorFor(renderEffect_.load())) {
    // The pixels are mirrored in place, four bytes per BGRX pixel in each row.
    gfx::MirrorPixels(image.pixels.data(), width, height, width * 4, mirror);
  }
  return drawPicture(image, frame, buffers);
}

bool CNetJpegStreamPlay::drawPicture(const BgrxImage& image, const Frame& frame, DrawBuffers& buffers) {
  // Until drawing has started, pictures are decoded but not drawn, and the window counts as alive.
  if (!drawingStarted()) {
    return true;
  }
  const auto width = static_cast<int>(image.width);
  const auto height = static_cast<int>(image.height);
  // Held for the whole draw: it guards sinks_, shownTime_, shownZone_ and serial_.
  std::lock_guard<std::mutex> guard(pictureLock_);
  video::VideoSink* sink = sinks_.primary();
  if (sink == nullptr) {
    return true;
  }
  gfx::Rect target;
  switch (sink->place(width, height, &target)) {
    case video::Placement::kGone:
      // A sink that is gone returns false, and renderStep passes that back to the worker.
      return false;
    case video::Placement::kHidden:
      return true;
    case video::Placement::kShown:
      break;
  }
  if (target.empty()) {
    return true;
  }
  if (!fitSurface(buffers.picture, width, height) || !fitSurface(buffers.offscreen, target.width(), target.height())) {
    return true;
  }
  int pitch = 0;
  uint8_t* pixels = buffers.picture->Lock(&pitch);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  // Copied row by row because the surface's pitch may be wider than width * 4.
  for (int y = 0; y < height; ++y) {
    std::memcpy(pixels + static_cast<size_t>(y) * pitch, image.pixels.data() + y * rowBytes, rowBytes);
  }
  buffers.picture->Unlock();

  // The entries are copied, so osdLock_ is held only for the copy and not while drawing.
  OsdEntries entries;
  {
    std::lock_guard<std::mutex> osdGuard(osdLock_);
    entries = entries_;
  }
  const gfx::Rect whole{0, 0, target.width(), target.height()};
  {
    // Picture and texts are composed off screen, at the target's size, so
    // the target never shows a picture without its texts.
    auto offscreen = gfx::DeviceContext::ForSurface(*buffers.offscreen);
    offscreen->StretchBlt(whole, *buffers.picture, gfx::Rect{0, 0, width, height});
    drawTexts(*offscreen, entries, frame.time, frame.zone, whole);
  }
  shownTime_ = frame.time;
  shownZone_ = frame.zone;
  video::ComposedPicture composed;
  composed.picture.layout = video::PictureLayout::kBgrx;
  composed.picture.width = buffers.offscreen->width();
  composed.picture.height = buffers.offscreen->height();
  composed.picture.planes[0] = buffers.offscreen->bits();
  composed.picture.strides[0] = buffers.offscreen->pitch();
  // For example, a 1280 x 720 BGRX surface with a pitch of 5120 gives 3686400 bytes.
  composed.picture.bytes = static_cast<size_t>(buffers.offscreen->pitch()) * buffers.offscreen->height();
  composed.picture.stamp.time = frame.time;
  composed.picture.stamp.zone = frame.zone;
  composed.picture.stamp.inputMillis = frame.inputMillis;
  composed.surface = buffers.offscreen.get();
  composed.source = whole;
  composed.destination = target;
  composed.serial = ++serial_;
  const bool shown = sink->show(composed);
  // Secondary sinks are placed at the composed size. What they return does not change the result;
  // only the primary sink's show decides it.
  sinks_.forEachSecondary([&](video::VideoSink& other) {
    gfx::Rect otherTarget;
    if (other.place(whole.width(), whole.height(), &otherTarget) == video::Placement::kShown && !otherTarget.empty()) {
      composed.destination = otherTarget;
      other.show(composed);
    }
  });
  if (!shown) {
    return false;
  }
  drawn_.fetch_add(1);
  return true;
}

void CNetJpegStreamPlay::drawTexts(gfx::DeviceContext& dc, const OsdEntries& entries, int64_t time, int8_t zone,
                                   const gfx::Rect& whole) {
  dc.SetBkMode(gfx::TRANSPARENT);
  OsdFrame osd;
  osd.time = time;
  osd.zone = zone;
  osd.boxWidth = whole.width();
  osd.boxHeight = whole.height();
  osd.pictureWidth = 0;  // the entry's own font, whatever the picture size
  osd.destinationWidth = whole.width();
  osd.heights = kWindowOsdBoxes;
  drawOsdEntries(dc, entries, osd);
}

// Draws only the texts, onto a layer the host supplies, stamped with the layout's time and zone.
void CNetJpegStreamPlay::drawTextLayer(gfx::Surface& layer, const ViewLayout& layout) {
  OsdEntries entries;
  {
    std::lock_guard<std::mutex> osdGuard(osdLock_);
    entries = entries_;
  }
  auto dc = gfx::DeviceContext::ForSurface(layer);
  drawTexts(*dc, entries, layout.time, layout.zone, gfx::Rect{0, 0, layer.width(), layer.height()});
}

std::string CNetJpegStreamPlay::textLayerKey(const ViewLayout& layout) {
  OsdEntries entries;
  {
    std::lock_guard<std::mutex> osdGuard(osdLock_);
    entries = entries_;
  }
  return osdLayerKey(entries, layout.time, layout.zone);
}

bool CNetJpegStreamPlay::viewLayout(const gfx::Rect& target, ViewLayout* layout) {
  const int32_t width = pictureWidth_.load();
  const int32_t height = pictureHeight_.load();
  // Fails until a picture has been drawn and its size is known.
  if (width <= 0 || height <= 0 || layout == nullptr || drawn_.load() == 0) {
    return false;
  }
  ViewLayout out;
  out.pictureWidth = width;
  out.pictureHeight = height;
  out.mirror = mirrorFor(renderEffect_.load());
  out.source = {0, 0, width, height};
  // This player does not crop, so the camera source is the whole picture.
  out.cameraSource = out.source;
  out.destination = target;
  out.textWidth = target.width();
  out.textHeight = target.height();
  out.textSource = {0, 0, target.width(), target.height()};
  {
    std::lock_guard<std::mutex> guard(pictureLock_);
    out.time = shownTime_;
    out.zone = shownZone_;
  }
  *layout = out;
  return true;
}

int CNetJpegStreamPlay::refreshLastPicture() {
  FramePtr frame;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    frame = lastFrame_;
  }
  // Returns 0 when there is no picture yet or no window.
  if (frame == nullptr || window_.load() == nullptr) {
    return 0;
  }
  // The window thread's own decoder and surfaces: the render thread may
  // be drawing the next picture at the same time. A time-stamp entry
  // shows the last picture's time again.
  JpegDecoder decoder;
  BgrxImage image;
  DrawBuffers buffers;
  // false leaves the recorded size untouched, as explained in showPicture.
  return showPicture(*frame, decoder, image, buffers, false) ? 1 : 0;
}

int CNetJpegStreamPlay::openSound() {
  std::lock_guard<std::mutex> guard(soundLock_);
  if (soundOn_.load()) {
    return 1;
  }
  // A failed open leaves the sound off and returns 0.
  if (waveOut_.Open() == 0) {
    return 0;
  }
  {
    std::lock_guard<std::mutex> queueGuard(queueLock_);
    // Reset under queueLock_, so the receive thread never decodes while the state is half reset;
    // the next frame starts from predictor 0.
    adpcm_.decPredictor = 0;
    adpcm_.decStepIndex = 0;
    soundOn_.store(true);
  }
  // The recording file restarts whenever the sound is switched on or off.
  recordTap_.restart();
  return 1;
}

int CNetJpegStreamPlay::closeSound() {
  std::lock_guard<std::mutex> guard(soundLock_);
  if (!soundOn_.load()) {
    return 1;
  }
  {
    // Under the queue lock, so no sound is queued after the output closed.
    std::lock_guard<std::mutex> queueGuard(queueLock_);
    soundOn_.store(false);
  }
  waveOut_.Close();
  recordTap_.restart();
  return 1;
}

int CNetJpegStreamPlay::setOsdString(int32_t index, const OsdStringRecord* record) {
  if (!validOsdIndex(index) || record == nullptr) {
    return 0;
  }
  std::lock_guard<std::mutex> guard(osdLock_);
  // The cast is safe because validOsdIndex has already kept index within the entry range.
  entries_.records[static_cast<size_t>(index)] = *record;
  entries_.on[static_cast<size_t>(index)] = true;
  return 1;
}

int CNetJpegStreamPlay::removeOsdstring(int32_t index) {
  if (!validOsdIndex(index)) {
    return 0;
  }
  std::lock_guard<std::mutex> guard(osdLock_);
  entries_.on[static_cast<size_t>(index)] = false;
  entries_.records[static_cast<size_t>(index)] = OsdStringRecord{};
  return 1;
}

int CNetJpegStreamPlay::capturePicture(const char* path) {
  if (path == nullptr) {
    return 0;
  }
  std::unique_lock<std::mutex> lock(captureLock_);
  // Only one capture may wait at a time; a second caller gets 0 at once.
  if (capturePending_) {
    return 0;
  }
  capturePending_ = true;
  captureServed_ = false;
  captureWritten_ = false;
  capturePath_ = path;
  // The wait ends when the render thread serves the next JPEG or after captureWaitMs. With no
  // frames arriving, for example while stopped, the result is 0.
  captureDone_.wait_for(lock, std::chrono::milliseconds(options_.captureWaitMs), [this] { return captureServed_; });
  // Withdrawn under the lock: a request that timed out is never served
  // afterwards.
  capturePending_ = false;
  capturePath_.clear();
  return captureServed_ && captureWritten_ ? 1 : 0;
}

// Not checked here; mirrorFor treats any unknown value as no mirroring, from the next picture on.
int CNetJpegStreamPlay::setRenderEffect(int32_t effect) {
  renderEffect_.store(effect);
  return 1;
}

int CNetJpegStreamPlay::startlocalrecord(LocalRecordRequest request) { return recordTap_.start(request); }

int CNetJpegStreamPlay::stoplocalrecord() { return recordTap_.stop(); }

int CNetJpegStreamPlay::getrecordstatus() { return recordTap_.recording() ? 1 : 0; }

size_t CNetJpegStreamPlay::queuedFrames() {
  std::lock_guard<std::mutex> guard(queueLock_);
  return queue_.size();
}

// The order is ticks, pictures taken, pictures drawn.
JpegPlayerCounters CNetJpegStreamPlay::counters() const { return {ticks_.load(), pictures_.load(), drawn_.load()}; }

bool CNetJpegStreamPlay::capturePending() {
  std::lock_guard<std::mutex> guard(captureLock_);
  return capturePending_;
}

std::string CNetJpegStreamPlay::recordFilePath() { return recordTap_.filePath(); }

}  // namespace lumvara

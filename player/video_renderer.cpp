/*
 * Turns each loaded I420 picture into what the primary sink shows, then passes the same result to
 * the secondary sinks. loadPicture checks the picture and, through prepareTarget, asks the primary
 * sink where it goes, rebuilding the BGRX surface when the place or size changes. presentPicture
 * then either hands sinks a plane picture with a deferred compose step and a cached text overlay,
 * or converts into the surface, serves a pending capture, mirrors and draws the texts. View
 * settings are atomics read at layout time, while texts and the capture request sit under
 * pictureLock_, which capture() waits on.
 */
#include "player/video_renderer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/gfx/blit.h"
#include "platform/gfx/device_context.h"
#include "player/bmp_image.h"
#include "player/i420_converter.h"

namespace lumvara {

namespace {

// Values outside the mirror range map to 0, so any other effect draws the picture unmirrored.
uint32_t mirrorFlags(int32_t effect) {
  if (effect < LUMVARA_EFFECT_MIRROR_LEFT_RIGHT || effect > LUMVARA_EFFECT_HALF_TURN) {
    return 0;
  }
  return static_cast<uint32_t>(effect);  // 1 left-right, 2 up-down, 3 both
}

// Guards every index into entries_.records and entries_.on.
bool validOsdIndex(int32_t index) { return index >= 0 && index < LUMVARA_OSD_ENTRY_COUNT; }

// Borrows the picture's three plane pointers; one chroma stride serves both Cb and Cr, so
// strides[2] is not read.
I420Planes planesOf(const video::Picture& picture) {
  I420Planes planes;
  planes.luma = picture.planes[0];
  planes.cb = picture.planes[1];
  planes.cr = picture.planes[2];
  planes.lumaStride = picture.strides[0];
  planes.chromaStride = picture.strides[1];
  planes.width = picture.width;
  planes.height = picture.height;
  return planes;
}

// What the texts are laid out for: the picture's stamp, the box the source
// rectangle gives and the width it is shown at.
OsdFrame osdFrameFor(const video::PictureStamp& stamp, int32_t pictureWidth, const gfx::Rect& source,
                     const gfx::Rect& destination) {
  OsdFrame frame;
  frame.time = stamp.time;
  frame.zone = stamp.zone;
  frame.boxWidth = source.width();
  frame.boxHeight = source.height();
  frame.pictureWidth = pictureWidth;
  frame.destinationWidth = destination.width();
  return frame;
}

// The composition after the conversion, the same for every path: the
// mirror, then the texts (null: none is on) over the mirrored picture.
void finishComposition(gfx::Surface& surface, uint32_t mirror, const OsdEntries* entries, const OsdFrame& frame) {
  if (mirror != 0) {
    gfx::MirrorBlit(surface, mirror);
  }
  if (entries != nullptr) {
    auto dc = gfx::DeviceContext::ForSurface(surface);
    drawOsdEntries(*dc, *entries, frame);
  }
}

// Copies an I420 picture's planes into `buffer`, packed, and lends it to
// the picture.
video::Picture copyPacked(const video::Picture& picture, video::LentBuffer& buffer) {
  // Writes rows without their stride padding: luma at full width and height, then each chroma
  // plane at half of both, so a 4×2 picture fills 8 + 2 + 2 bytes.
  uint8_t* out = buffer.data();
  for (int plane = 0; plane < 3; ++plane) {
    const int32_t width = plane == 0 ? picture.width : picture.width / 2;
    const int32_t height = plane == 0 ? picture.height : picture.height / 2;
    for (int32_t y = 0; y < height; ++y) {
      std::memcpy(out, picture.planes[plane] + static_cast<size_t>(y) * static_cast<size_t>(picture.strides[plane]),
                  static_cast<size_t>(width));
      out += width;
    }
  }
  return video::PackedI420Picture(buffer.Lend(), picture.width, picture.height, picture.stamp);
}

// How many plane buffers may be out at once: the one a window shows, the
// one waiting to be shown and the one being filled.
constexpr size_t kPlaneBuffers = 3;

}  // namespace

VideoRenderer::VideoRenderer() = default;

// Released under pictureLock_, the lock that layoutFor and the text calls also take.
VideoRenderer::~VideoRenderer() {
  std::lock_guard<std::mutex> guard(pictureLock_);
  release();
}

// Only losing the sink that prepareTarget bound to clears placedSink_; presentPicture then skips
// until the next prepareTarget binds a sink again.
std::unique_ptr<video::VideoSink> VideoRenderer::setSink(SinkSlot slot, std::unique_ptr<video::VideoSink> sink) {
  std::unique_ptr<video::VideoSink> previous = sinks_.set(slot, std::move(sink));
  if (previous != nullptr && previous.get() == placedSink_) {
    // The set-up belonged to the sink that leaves: the next picture binds
    // to the new primary sink. The pointer may be reused by a new sink, so
    // it is forgotten now.
    placedSink_ = nullptr;
  }
  return previous;
}

// Forgets the target so the next prepareTarget starts afresh: with width_ at 0 any nonzero size
// counts as changed, and the empty targetRect_ differs from any placed rect.
void VideoRenderer::release() {
  surface_.reset();
  placedSink_ = nullptr;
  targetRect_ = {};
  destinationRect_ = {};
  width_.store(0);
  height_.store(0);
  ++counters_.releases;
}

// Asks the primary sink to place a width×height picture; false when there is no sink, it declines
// or it gives an empty rect, and the picture is then not loaded.
bool VideoRenderer::prepareTarget(int32_t width, int32_t height) {
  video::VideoSink* sink = sinks_.primary();
  gfx::Rect rect;
  if (sink == nullptr || sink->place(width, height, &rect) != video::Placement::kShown || rect.empty()) {
    return false;
  }
  const bool sinkChanged = sink != placedSink_;
  placedSink_ = sink;

  const bool rectChanged = rect != targetRect_;
  if (rectChanged) {
    targetRect_ = rect;
    // Uncovered bars or margins must be repainted by the target's owner.
    if (keepProportion_.load() || viewAreaOn_.load()) {
      sink->repaintBackground();
    }
  }

  // A zero width leaves the known size alone; with keepProportion_ a new size can change the bars,
  // so the background is erased at the next presentation.
  const bool sizeChanged = width != 0 && (width != width_.load() || height != height_.load());
  if (sizeChanged) {
    width_.store(width);
    height_.store(height);
    if (keepProportion_.load()) {
      eraseRequest_.store(true);
    }
  }

  if (rectChanged) {
    // A new place on the target: everything drawn so far belongs to the
    // old one.
    surface_.reset();
    destinationRect_ = rect;
    ++counters_.displaySetups;
  }
  if (rectChanged || sinkChanged) {
    ++counters_.clipSetups;
  }
  // The surface is reused only when place and size are unchanged: 640×480 followed by 640×480 on
  // the same rect keeps it, while 1280×720 builds a new one.
  if (!rectChanged && !sizeChanged && surface_ != nullptr) {
    return true;
  }
  // Built from width_ and height_, not the arguments, so a call with zero width still gets the
  // last known size.
  surface_ = gfx::Surface::Create(width_.load(), height_.load());
  if (surface_ == nullptr) {
    // A failed allocation drops the whole set-up, so the next picture binds to the sink again.
    release();
    return false;
  }
  ++counters_.surfaceBuilds;
  return true;
}

bool VideoRenderer::loadPicture(const video::Picture& picture) {
  // Only non-empty I420 pictures of positive size are taken; the picture stays in loaded_ until
  // presentPicture empties it.
  if (!picture || picture.layout != video::PictureLayout::kI420 || picture.width <= 0 || picture.height <= 0) {
    return false;
  }
  if (!prepareTarget(picture.width, picture.height)) {
    return false;
  }
  stamp_ = picture.stamp;
  loaded_ = picture;
  return true;
}

// A file request is written at once; a buffer request is filled only when the surface still has
// the size capture() recorded, and otherwise stays pending.
bool VideoRenderer::serveCapture(const gfx::Surface& surface) {
  const auto width = static_cast<uint32_t>(surface.width());
  const auto height = static_cast<uint32_t>(surface.height());
  if (capture_.buffer == nullptr) {
    // A file that cannot be created leaves the request pending: the next
    // presentation tries again until the requester gives up.
    return writeBmpFile(capture_.path.c_str(), surface.bits(), surface.pitch(), width, height);
  }
  if (surface.width() != capture_.bufferWidth || surface.height() != capture_.bufferHeight) {
    return false;
  }
  writeBmpToBuffer(capture_.buffer, surface.bits(), surface.pitch(), width, height);
  return true;
}

// Returns before making a device context when no entry is on; the texts are laid out for the whole
// surface width.
void VideoRenderer::drawTexts(gfx::Surface& surface, const OsdEntries& entries, int64_t time, int8_t zone,
                              const gfx::Rect& source, const gfx::Rect& destination) {
  bool any = false;
  for (bool on : entries.on) {
    any = any || on;
  }
  if (!any) {
    return;
  }
  auto dc = gfx::DeviceContext::ForSurface(surface);
  OsdFrame frame;
  frame.time = time;
  frame.zone = zone;
  frame.boxWidth = source.width();
  frame.boxHeight = source.height();
  frame.pictureWidth = surface.width();
  frame.destinationWidth = destination.width();
  drawOsdEntries(*dc, entries, frame);
}

// Margins count only while the view area is on; the destination is the target itself, or the
// target fitted to the cropped source's proportion when keepProportion_ is set.
void VideoRenderer::layOut(int32_t width, int32_t height, const gfx::Rect& target, gfx::Rect* source,
                           gfx::Rect* destination, uint32_t* mirror) const {
  ViewMargins margins;
  if (viewAreaOn_.load()) {
    margins = {marginLeft_.load(), marginTop_.load(), marginRight_.load(), marginBottom_.load()};
  }
  *source = croppedSource(width, height, margins);
  *destination = target;
  if (keepProportion_.load()) {
    *destination = fitKeepingProportion(target, source->width(), source->height());
  }
  *mirror = mirrorFlags(renderEffect_.load());
}

// Reports the layout for the last set-up size; false until a picture has been set up, after
// release() zeroed the size, or for a null layout.
bool VideoRenderer::layoutFor(const gfx::Rect& target, ViewLayout* layout) {
  std::lock_guard<std::mutex> guard(pictureLock_);
  const int32_t width = width_.load();
  const int32_t height = height_.load();
  if (width <= 0 || height <= 0 || layout == nullptr) {
    return false;
  }
  ViewLayout out;
  out.pictureWidth = width;
  out.pictureHeight = height;
  layOut(width, height, target, &out.source, &out.destination, &out.mirror);
  out.cameraSource = unmirroredSource(out.source, width, height, out.mirror);
  out.textWidth = width;
  out.textHeight = height;
  out.textSource = out.source;
  out.time = stamp_.time;
  out.zone = stamp_.zone;
  *layout = out;
  return true;
}

// Copies the entries under the lock and draws outside it, so drawing does not hold back
// setOsdString or capture.
void VideoRenderer::drawTextLayer(gfx::Surface& layer, const ViewLayout& layout) {
  OsdEntries entries;
  {
    std::lock_guard<std::mutex> guard(pictureLock_);
    entries = entries_;
  }
  drawTexts(layer, entries, layout.time, layout.zone, layout.source, layout.destination);
}

// The key is built from a copy of the entries taken under the lock, together with the layout's
// time and zone.
std::string VideoRenderer::textLayerKey(const ViewLayout& layout) {
  OsdEntries entries;
  {
    std::lock_guard<std::mutex> guard(pictureLock_);
    entries = entries_;
  }
  return osdLayerKey(entries, layout.time, layout.zone);
}

bool VideoRenderer::anyTextOn() const {
  return std::any_of(entries_.on.begin(), entries_.on.end(), [](bool on) { return on; });
}

// True with no sinks as well; one sink that cannot show planes sends presentPicture down the
// converted-surface path.
bool VideoRenderer::everySinkShowsPlanes() const {
  bool all = true;
  sinks_.forEach([&](const video::VideoSink& sink) { all = all && sink.showsPlanes(); });
  return all;
}

// The cache is keyed on the texts version, the stamp's time and zone, the picture size and the
// layout widths; any change among them builds a new BGRA overlay.
video::Picture VideoRenderer::textOverlay(const gfx::Rect& source, const gfx::Rect& destination) {
  const int32_t width = loaded_.width;
  const int32_t height = loaded_.height;
  const OsdFrame frame = osdFrameFor(stamp_, width, source, destination);
  OverlayCache& cache = overlay_;
  if (cache.overlay && cache.textsVersion == textsVersion_ && cache.time == frame.time && cache.zone == frame.zone &&
      cache.width == width && cache.height == height && cache.boxWidth == frame.boxWidth &&
      cache.boxHeight == frame.boxHeight && cache.destinationWidth == frame.destinationWidth) {
    return cache.overlay;
  }
  // Cleared first, so a failed allocation returns an empty picture and leaves no stale overlay
  // behind.
  cache = OverlayCache{};
  // The texts drawn over black and over white: where the two agree the
  // text covers the picture; where they differ by d, the text lets
  // d / 255 of what lies below through. The black copy is the text's
  // colour times its cover.
  auto overBlack = gfx::Surface::Create(width, height);
  auto overWhite = gfx::Surface::Create(width, height);
  std::shared_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[static_cast<size_t>(width) * height * 4]);
  if (overBlack == nullptr || overWhite == nullptr || pixels == nullptr) {
    return {};
  }
  int whitePitch = 0;
  uint8_t* white = overWhite->Lock(&whitePitch);
  // Fills the whole pitch of every row so the white copy starts fully white.
  std::memset(white, 0xFF, static_cast<size_t>(whitePitch) * static_cast<size_t>(height));
  overWhite->Unlock();
  finishComposition(*overBlack, 0, &entries_, frame);
  finishComposition(*overWhite, 0, &entries_, frame);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* b = overBlack->bits() + static_cast<size_t>(y) * static_cast<size_t>(overBlack->pitch());
    const uint8_t* w = overWhite->bits() + static_cast<size_t>(y) * static_cast<size_t>(overWhite->pitch());
    uint8_t* out = pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x, b += 4, w += 4, out += 4) {
      int through = 0;
      for (int c = 0; c < 3; ++c) {
        // The largest channel difference between the two copies is the light the text lets
        // through; alpha is what remains as cover.
        through = std::max(through, w[c] - b[c]);
      }
      const int alpha = 255 - through;
      for (int c = 0; c < 3; ++c) {
        // Dividing by alpha undoes the cover in the black copy: white text at half cover gives b
        // 128 and w 255, so alpha is 128 and the colour is (128·255 + 64) / 128, capped at 255.
        out[c] = alpha == 0 ? 0 : static_cast<uint8_t>(std::min(255, (b[c] * 255 + alpha / 2) / alpha));
      }
      out[3] = static_cast<uint8_t>(alpha);
    }
  }
  video::Picture overlay;
  overlay.layout = video::PictureLayout::kBgra;
  overlay.width = width;
  overlay.height = height;
  overlay.planes[0] = pixels.get();
  overlay.strides[0] = width * 4;
  overlay.bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  // The aliasing constructor shares the array's ownership, so the pixels live as long as any copy
  // of the overlay.
  overlay.owner = std::shared_ptr<const void>(pixels, pixels.get());
  cache.textsVersion = textsVersion_;
  cache.time = frame.time;
  cache.zone = frame.zone;
  cache.width = width;
  cache.height = height;
  cache.boxWidth = frame.boxWidth;
  cache.boxHeight = frame.boxHeight;
  cache.destinationWidth = frame.destinationWidth;
  cache.overlay = overlay;
  return overlay;
}

// Builds what a plane-showing sink gets: the I420 planes, the mirror, the text overlay when any
// text is on, and a compose function that redoes conversion, mirror and texts on a fresh surface.
std::shared_ptr<const video::PlanePicture> VideoRenderer::planePicture(const gfx::Rect& source,
                                                                       const gfx::Rect& destination) {
  const video::Picture& picture = loaded_;
  if (picture.width % 2 != 0 || picture.height % 2 != 0) {
    return nullptr;  // chroma planes of odd pictures differ between layouts
  }
  const size_t lumaBytes = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  // Packed means the planes sit back to back without padding: for 640×480, Cb starts 307200 bytes
  // after luma and Cr 76800 bytes after Cb.
  const bool packed = picture.strides[0] == picture.width && picture.strides[1] == picture.width / 2 &&
                      picture.strides[2] == picture.width / 2 && picture.planes[1] == picture.planes[0] + lumaBytes &&
                      picture.planes[2] == picture.planes[1] + lumaBytes / 4;
  auto planes = std::make_shared<video::PlanePicture>();
  if (picture.fixed && packed) {
    planes->planes = picture;  // the player's own buffer, which stays as it is
  } else if (!copyToPlaneBuffer(picture, &planes->planes)) {
    return nullptr;
  }
  planes->mirror = mirrorFlags(renderEffect_.load());
  std::shared_ptr<const OsdEntries> entries;
  if (anyTextOn()) {
    planes->overlay = textOverlay(source, destination);
    entries = std::make_shared<const OsdEntries>(entries_);
  }
  // The function captures its own picture, mirror, entries pointer and frame, so running it later
  // reads nothing from the renderer.
  planes->compose = [picture = planes->planes, mirror = planes->mirror, entries,
                     frame = osdFrameFor(stamp_, picture.width, source, destination)]() {
    std::unique_ptr<gfx::Surface> surface = gfx::Surface::Create(picture.width, picture.height);
    if (surface == nullptr) {
      return surface;
    }
    int pitch = 0;
    uint8_t* pixels = surface->Lock(&pitch);
    convertI420ToBgrx(planesOf(picture), pixels, pitch);
    surface->Unlock();
    finishComposition(*surface, mirror, entries.get(), frame);
    return surface;
  };
  return planes;
}

// A new picture size drops every buffer, since each one was allocated at the old packed I420 size.
bool VideoRenderer::copyToPlaneBuffer(const video::Picture& picture, video::Picture* out) {
  const auto bytes = static_cast<size_t>(packedI420Size(picture.width, picture.height));
  if (bytes != planeBufferBytes_) {
    planeBuffers_.clear();
    planeBufferBytes_ = bytes;
  }
  video::LentBuffer* buffer = nullptr;
  for (auto& held : planeBuffers_) {
    // A buffer whose every loan is back (the pictures a sink kept are
    // gone) is written again.
    if (held.Free()) {
      buffer = &held;
      break;
    }
  }
  if (buffer == nullptr) {
    if (planeBuffers_.size() >= kPlaneBuffers) {
      // Every buffer is still held: sinks keep the pictures they show, so
      // the oldest is let go to them and a new one takes its place.
      planeBuffers_.erase(planeBuffers_.begin());
    }
    // A failed allocation makes planePicture return null, and presentPicture falls back to the
    // converted surface.
    video::LentBuffer fresh = video::LentBuffer::Allocate(bytes);
    if (!fresh) {
      return false;
    }
    planeBuffers_.push_back(std::move(fresh));
    buffer = &planeBuffers_.back();
  }
  *out = copyPacked(picture, *buffer);
  return true;
}

// Presents what loadPicture left in loaded_, or the surface as it stands when nothing was loaded.
void VideoRenderer::presentPicture() {
  video::VideoSink* sink = sinks_.primary();
  // A sink swapped in since the set-up gets nothing until prepareTarget binds it; the loaded
  // picture is dropped either way.
  if (surface_ == nullptr || sink == nullptr || sink != placedSink_) {
    loaded_ = {};
    return;
  }
  // The exchange consumes the erase request set by prepareTarget or the view settings, so the
  // background is repainted once.
  if (eraseRequest_.exchange(false)) {
    sink->repaintBackground();
  }

  gfx::Rect source;
  gfx::Rect destination;
  uint32_t mirror = 0;
  layOut(surface_->width(), surface_->height(), destinationRect_, &source, &destination, &mirror);

  video::ComposedPicture composed;
  composed.picture.stamp = stamp_;
  composed.source = source;
  composed.destination = destination;
  // The plane path needs a loaded picture, no pending capture (a capture reads the converted
  // surface) and every sink able to show planes.
  if (loaded_ && !capture_.pending && everySinkShowsPlanes()) {
    composed.planes = planePicture(source, destination);
  }
  if (composed.planes == nullptr) {
    if (loaded_) {
      int pitch = 0;
      uint8_t* pixels = surface_->Lock(&pitch);
      convertI420ToBgrx(planesOf(loaded_), pixels, pitch);
      surface_->Unlock();
    }
    // The snapshot is the whole converted picture: before crop, mirror and
    // texts.
    if (capture_.pending && serveCapture(*surface_)) {
      capture_.pending = false;
      capture_.served = true;
      captureDone_.notify_all();
    }
    finishComposition(*surface_, mirror, anyTextOn() ? &entries_ : nullptr,
                      osdFrameFor(stamp_, surface_->width(), source, destination));
    composed.picture.layout = video::PictureLayout::kBgrx;
    composed.picture.width = surface_->width();
    composed.picture.height = surface_->height();
    composed.picture.planes[0] = surface_->bits();
    composed.picture.strides[0] = surface_->pitch();
    composed.picture.bytes = static_cast<size_t>(surface_->pitch()) * static_cast<size_t>(surface_->height());
    composed.surface = surface_.get();
  }
  // The loaded planes belong to the player again.
  loaded_ = {};
  composed.serial = ++serial_;
  // A primary sink that refuses causes release(), so the next picture is placed anew; the
  // secondary sinks still get this one.
  const bool shown = sink->show(composed);
  presentations_.fetch_add(1);
  showOnSecondarySinks(composed);
  if (!shown) {
    release();
  }
}

// Takes composed by value, so each secondary sink's destination can be changed; each sink places
// the cropped source size on its own.
void VideoRenderer::showOnSecondarySinks(video::ComposedPicture composed) {
  sinks_.forEachSecondary([&](video::VideoSink& other) {
    gfx::Rect target;
    if (other.place(composed.source.width(), composed.source.height(), &target) != video::Placement::kShown ||
        target.empty()) {
      return;
    }
    composed.destination = keepProportion_.load()
                               ? fitKeepingProportion(target, composed.source.width(), composed.source.height())
                               : target;
    other.show(composed);
  });
}

// The margins take effect at the next layout, and the erase request has the next presentation
// repaint the uncovered area.
void VideoRenderer::adjustViewArea(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  marginLeft_.store(left);
  marginTop_.store(top);
  marginRight_.store(right);
  marginBottom_.store(bottom);
  viewAreaOn_.store(true);
  eraseRequest_.store(true);
}

void VideoRenderer::setRenderEffect(int32_t effect) { renderEffect_.store(effect); }

void VideoRenderer::renderActualProportion(int32_t flag) {
  keepProportion_.store(flag != 0);
  eraseRequest_.store(true);
}

// Returns 1 on success and 0 for an index outside the table; bumping textsVersion_ makes
// textOverlay rebuild its cached overlay.
int VideoRenderer::setOsdString(int32_t index, const OsdStringRecord& record) {
  if (!validOsdIndex(index)) {
    return 0;
  }
  std::lock_guard<std::mutex> guard(pictureLock_);
  entries_.records[static_cast<size_t>(index)] = record;
  entries_.on[static_cast<size_t>(index)] = true;
  ++textsVersion_;
  return 1;
}

// The record stays in place and only its flag goes off, while the version bump still invalidates
// the cached overlay.
int VideoRenderer::removeOsdstring(int32_t index) {
  if (!validOsdIndex(index)) {
    return 0;
  }
  std::lock_guard<std::mutex> guard(pictureLock_);
  entries_.on[static_cast<size_t>(index)] = false;
  ++textsVersion_;
  return 1;
}

// One request at a time: a second request while one is pending is refused, a path wins over a
// buffer when both are given, and the caller waits up to `wait` for a presentation to serve it.
CaptureResult VideoRenderer::capture(const char* path, uint8_t* buffer, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(pictureLock_);
  if (capture_.pending || (path == nullptr && buffer == nullptr)) {
    return CaptureResult::Refused;
  }
  capture_.pending = true;
  capture_.served = false;
  capture_.path = path != nullptr ? path : "";
  capture_.buffer = path != nullptr ? nullptr : buffer;
  capture_.bufferWidth = width_.load();
  capture_.bufferHeight = height_.load();
  // wait_for releases pictureLock_ while it waits, and the predicate guards against spurious
  // wakes.
  const bool served = captureDone_.wait_for(lock, wait, [this] { return capture_.served; });
  // Served or not, the request ends here, under the lock: a presentation
  // after this point finds nothing to serve.
  capture_ = CaptureRequest{};
  return served ? CaptureResult::Written : CaptureResult::TimedOut;
}

// Returns a copy taken under pictureLock_, so the counters are read together.
RendererCounters VideoRenderer::counters() {
  std::lock_guard<std::mutex> guard(pictureLock_);
  return counters_;
}

}  // namespace lumvara

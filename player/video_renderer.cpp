#include "player/video_renderer.h"

#include <utility>

#include "platform/gfx/blit.h"
#include "platform/gfx/device_context.h"
#include "player/bmp_image.h"
#include "player/i420_converter.h"

namespace lumvara {

namespace {

uint32_t mirrorFlags(int32_t effect) {
  if (effect < LUMVARA_EFFECT_MIRROR_LEFT_RIGHT || effect > LUMVARA_EFFECT_HALF_TURN) {
    return 0;
  }
  return static_cast<uint32_t>(effect);  // 1 left-right, 2 up-down, 3 both
}

bool validOsdIndex(int32_t index) { return index >= 0 && index < LUMVARA_OSD_ENTRY_COUNT; }

}  // namespace

VideoRenderer::VideoRenderer() = default;

VideoRenderer::~VideoRenderer() {
  std::lock_guard<std::mutex> guard(pictureLock_);
  release();
}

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

void VideoRenderer::release() {
  surface_.reset();
  placedSink_ = nullptr;
  targetRect_ = {};
  destinationRect_ = {};
  width_.store(0);
  height_.store(0);
  ++counters_.releases;
}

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
  if (!rectChanged && !sizeChanged && surface_ != nullptr) {
    return true;
  }
  surface_ = gfx::Surface::Create(width_.load(), height_.load());
  if (surface_ == nullptr) {
    release();
    return false;
  }
  ++counters_.surfaceBuilds;
  return true;
}

bool VideoRenderer::loadPicture(const video::Picture& picture) {
  if (!picture || picture.layout != video::PictureLayout::kI420 || picture.width <= 0 || picture.height <= 0) {
    return false;
  }
  if (!prepareTarget(picture.width, picture.height)) {
    return false;
  }
  stamp_ = picture.stamp;
  I420Planes planes;
  planes.luma = picture.planes[0];
  planes.cb = picture.planes[1];
  planes.cr = picture.planes[2];
  planes.lumaStride = picture.strides[0];
  planes.chromaStride = picture.strides[1];
  planes.width = picture.width;
  planes.height = picture.height;
  int pitch = 0;
  uint8_t* pixels = surface_->Lock(&pitch);
  convertI420ToBgrx(planes, pixels, pitch);
  surface_->Unlock();
  return true;
}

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

void VideoRenderer::drawTextLayer(gfx::Surface& layer, const ViewLayout& layout) {
  OsdEntries entries;
  {
    std::lock_guard<std::mutex> guard(pictureLock_);
    entries = entries_;
  }
  drawTexts(layer, entries, layout.time, layout.zone, layout.source, layout.destination);
}

std::string VideoRenderer::textLayerKey(const ViewLayout& layout) {
  OsdEntries entries;
  {
    std::lock_guard<std::mutex> guard(pictureLock_);
    entries = entries_;
  }
  return osdLayerKey(entries, layout.time, layout.zone);
}

void VideoRenderer::presentPicture() {
  video::VideoSink* sink = sinks_.primary();
  if (surface_ == nullptr || sink == nullptr || sink != placedSink_) {
    return;
  }
  if (eraseRequest_.exchange(false)) {
    sink->repaintBackground();
  }
  // The snapshot is the whole converted picture: before crop, mirror and
  // texts.
  if (capture_.pending && serveCapture(*surface_)) {
    capture_.pending = false;
    capture_.served = true;
    captureDone_.notify_all();
  }

  gfx::Rect source;
  gfx::Rect destination;
  uint32_t mirror = 0;
  layOut(surface_->width(), surface_->height(), destinationRect_, &source, &destination, &mirror);
  if (mirror != 0) {
    gfx::MirrorBlit(*surface_, mirror);
  }
  drawTexts(*surface_, entries_, stamp_.time, stamp_.zone, source, destination);

  video::ComposedPicture composed;
  composed.picture.layout = video::PictureLayout::kBgrx;
  composed.picture.width = surface_->width();
  composed.picture.height = surface_->height();
  composed.picture.planes[0] = surface_->bits();
  composed.picture.strides[0] = surface_->pitch();
  composed.picture.bytes = static_cast<size_t>(surface_->pitch()) * static_cast<size_t>(surface_->height());
  composed.picture.stamp = stamp_;
  composed.surface = surface_.get();
  composed.source = source;
  composed.destination = destination;
  composed.serial = ++serial_;
  const bool shown = sink->show(composed);
  presentations_.fetch_add(1);
  showOnSecondarySinks(composed);
  if (!shown) {
    release();
  }
}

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

int VideoRenderer::setOsdString(int32_t index, const OsdStringRecord& record) {
  if (!validOsdIndex(index)) {
    return 0;
  }
  std::lock_guard<std::mutex> guard(pictureLock_);
  entries_.records[static_cast<size_t>(index)] = record;
  entries_.on[static_cast<size_t>(index)] = true;
  return 1;
}

int VideoRenderer::removeOsdstring(int32_t index) {
  if (!validOsdIndex(index)) {
    return 0;
  }
  std::lock_guard<std::mutex> guard(pictureLock_);
  entries_.on[static_cast<size_t>(index)] = false;
  return 1;
}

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
  const bool served = captureDone_.wait_for(lock, wait, [this] { return capture_.served; });
  // Served or not, the request ends here, under the lock: a presentation
  // after this point finds nothing to serve.
  capture_ = CaptureRequest{};
  return served ? CaptureResult::Written : CaptureResult::TimedOut;
}

RendererCounters VideoRenderer::counters() {
  std::lock_guard<std::mutex> guard(pictureLock_);
  return counters_;
}

}  // namespace lumvara

/*
 * Keeps the newest composed BGRX picture a player presents and redraws it on request into memory
 * the host supplies. The player's sink calls place, which lays pictures out for the size the host
 * last rendered at, then show, which copies the source rectangle into a private surface and bumps
 * a serial. show then runs the update callback after leaving the picture lock. render clears the
 * host buffer and stretches that surface over the destination, rescaled to the host's current
 * size.
 */
#include "player/host_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/gfx/blit.h"

namespace lumvara {

namespace {

// Holding the shared_ptr keeps the buffer alive for as long as the player owns the sink.
class HostBufferSink final : public video::VideoSink {
 public:
  explicit HostBufferSink(std::shared_ptr<HostBuffer> buffer) : buffer_(std::move(buffer)) {}

  video::Placement place(int32_t pictureWidth, int32_t pictureHeight, gfx::Rect* target) override {
    return buffer_->place(pictureWidth, pictureHeight, target);
  }
  bool show(const video::ComposedPicture& picture) override { return buffer_->show(picture); }

 private:
  std::shared_ptr<HostBuffer> buffer_;
};

bool ValidBuffer(const uint8_t* buffer, int width, int height, int pitch) {
  return buffer != nullptr && width >= 1 && height >= 1 && width <= gfx::Surface::kMaxSide &&
         height <= gfx::Surface::kMaxSide && pitch >= width * 4;
}

// `rect` of a target of fromWidth x fromHeight, scaled to toWidth x toHeight.
gfx::Rect Scaled(const gfx::Rect& rect, int32_t fromWidth, int32_t fromHeight, int32_t toWidth, int32_t toHeight) {
  // Each edge is scaled on its own, with 64-bit intermediates and truncating division. A left edge
  // of 160 in a 640-wide target, rendered 1280 wide, becomes 160 * 1280 / 640 = 320.
  if (fromWidth == toWidth && fromHeight == toHeight) return rect;
  auto x = [&](int32_t v) { return static_cast<int32_t>(int64_t{v} * toWidth / fromWidth); };
  auto y = [&](int32_t v) { return static_cast<int32_t>(int64_t{v} * toHeight / fromHeight); };
  return gfx::Rect{x(rect.left), y(rect.top), x(rect.right), y(rect.bottom)};
}

}  // namespace

void ClearHostPixels(uint8_t* buffer, int width, int height, int pitch) {
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(buffer + static_cast<size_t>(y) * pitch);
    // Aligned rows are filled with whole 32-bit words. Unaligned rows are written byte by byte
    // through memcpy, as 0, 0, 0, 255.
    if (reinterpret_cast<uintptr_t>(row) % alignof(uint32_t) == 0) {
      std::fill(row, row + width, 0xFF000000u);
    } else {
      for (int x = 0; x < width; ++x) {
        const uint8_t black[4] = {0, 0, 0, 0xFF};
        std::memcpy(buffer + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4, black, 4);
      }
    }
  }
}

void MakeHostPixelsOpaque(uint8_t* buffer, int width, int height, int pitch) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = buffer + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < width; ++x) row[x * 4 + 3] = 0xFF;
  }
}

// Locking callbackMutex_ waits for any callback that show is running right now.
void HostBuffer::setUpdateCallback(UpdateCallback callback, void* context) {
  std::lock_guard<std::mutex> guard(callbackMutex_);
  callback_ = callback;
  callbackContext_ = context;
}

video::Placement HostBuffer::place(int32_t pictureWidth, int32_t pictureHeight, gfx::Rect* target) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Laid out for the size the host renders at; before its first render, for
  // the picture's own size.
  const int32_t width = renderedWidth_ > 0 ? renderedWidth_ : pictureWidth;
  const int32_t height = renderedHeight_ > 0 ? renderedHeight_ : pictureHeight;
  // The target is the whole rendered area at the origin. Its size is stored so that render can
  // rescale a destination laid out for it.
  if (width <= 0 || height <= 0) return video::Placement::kHidden;
  *target = gfx::Rect{0, 0, width, height};
  targetWidth_ = width;
  targetHeight_ = height;
  return video::Placement::kShown;
}

bool HostBuffer::show(const video::ComposedPicture& composed) {
  const gfx::Rect& source = composed.source;
  const video::Picture& pixels = composed.picture;
  // These bounds checks keep the row copies below inside planes[0].
  if (pixels.layout != video::PictureLayout::kBgrx || !pixels || source.empty() || source.left < 0 || source.top < 0 ||
      source.right > pixels.width || source.bottom > pixels.height) {
    return true;  // nothing this sink can show; the player goes on
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A failed allocation leaves picture_ null, so render returns kNoPicture until a later show
    // succeeds.
    if (picture_ == nullptr || picture_->width() != source.width() || picture_->height() != source.height()) {
      picture_ = gfx::Surface::Create(source.width(), source.height());
      if (picture_ == nullptr) return true;
    }
    int pitch = 0;
    uint8_t* out = picture_->Lock(&pitch);
    const size_t rowBytes = static_cast<size_t>(source.width()) * 4;
    for (int y = 0; y < source.height(); ++y) {
      // Rows are copied one at a time because the surface pitch and the picture stride can differ.
      std::memcpy(out + static_cast<size_t>(y) * pitch,
                  pixels.planes[0] + static_cast<size_t>(source.top + y) * pixels.strides[0] +
                      static_cast<size_t>(source.left) * 4,
                  rowBytes);
    }
    picture_->Unlock();
    destination_ = composed.destination;
    // The first picture makes the serial 1, so a host can spot a new picture by comparing serials.
    ++serial_;
    frameInputMillis_ = pixels.stamp.inputMillis;
  }
  // The picture lock is already released here, so a render on another thread is not blocked while
  // the callback runs.
  std::lock_guard<std::mutex> guard(callbackMutex_);
  if (callback_ != nullptr) callback_(callbackContext_);
  return true;
}

int HostBuffer::render(uint8_t* buffer, int width, int height, int pitch, bool alpha, HostRenderInfo* info) {
  if (!ValidBuffer(buffer, width, height, pitch)) return kBadArguments;
  std::lock_guard<std::mutex> guard(mutex_);
  // The next place lays pictures out for this size, so the layout follows the host's buffer after
  // a resize.
  renderedWidth_ = width;
  renderedHeight_ = height;
  // Clearing first leaves everything outside the destination opaque black. On kNoPicture, the
  // whole buffer ends up black.
  ClearHostPixels(buffer, width, height, pitch);
  HostRenderInfo shown;
  if (picture_ == nullptr || targetWidth_ <= 0 || targetHeight_ <= 0) {
    if (info != nullptr) *info = shown;
    return kNoPicture;
  }
  // destination_ was laid out for targetWidth_ x targetHeight_, which can differ from this buffer
  // until the next place.
  const gfx::Rect destination = Scaled(destination_, targetWidth_, targetHeight_, width, height);
  gfx::StretchBlitToPixels(*picture_, gfx::Rect{0, 0, picture_->width(), picture_->height()}, buffer, width, height,
                           pitch, destination);
  // This runs after the blit, so every pixel, drawn or cleared, ends with byte 3 at 255.
  if (alpha) MakeHostPixelsOpaque(buffer, width, height, pitch);
  shown.serial = serial_;
  shown.frameInputMillis = frameInputMillis_;
  shown.pictureWidth = picture_->width();
  shown.pictureHeight = picture_->height();
  if (info != nullptr) *info = shown;
  return kRendered;
}

std::unique_ptr<video::VideoSink> MakeHostBufferSink(std::shared_ptr<HostBuffer> buffer) {
  if (buffer == nullptr) return nullptr;
  return std::make_unique<HostBufferSink>(std::move(buffer));
}

}  // namespace lumvara

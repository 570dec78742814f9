#include "platform/video/picture.h"

#include <atomic>
#include <new>

#include "platform/video/video_sink.h"

namespace lumvara::video {

Picture PackedI420Picture(std::shared_ptr<const uint8_t[]> buffer, int32_t width, int32_t height,
                          const PictureStamp& stamp) {
  Picture picture;
  picture.layout = PictureLayout::kI420;
  picture.width = width;
  picture.height = height;
  const uint8_t* luma = buffer.get();
  const size_t lumaBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chromaBytes = static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
  picture.planes[0] = luma;
  picture.planes[1] = luma + lumaBytes;
  picture.planes[2] = luma + lumaBytes + chromaBytes;
  picture.strides[0] = width;
  picture.strides[1] = width / 2;
  picture.strides[2] = width / 2;
  picture.bytes = lumaBytes + 2 * chromaBytes;
  picture.stamp = stamp;
  picture.owner = std::shared_ptr<const void>(buffer, buffer.get());
  return picture;
}

LentBuffer LentBuffer::Allocate(size_t bytes) {
  LentBuffer buffer;
  auto slot = std::make_shared<Slot>();
  slot->bytes.reset(new (std::nothrow) uint8_t[bytes]);
  if (slot->bytes == nullptr) {
    return buffer;
  }
  buffer.slot_ = std::move(slot);
  return buffer;
}

std::shared_ptr<const uint8_t[]> LentBuffer::Lend() {
  if (!slot_) {
    return nullptr;
  }
  slot_->loans.fetch_add(1, std::memory_order_relaxed);
  return std::shared_ptr<const uint8_t[]>(
      slot_->bytes.get(), [slot = slot_](const uint8_t*) { slot->loans.fetch_sub(1, std::memory_order_release); });
}

Picture JpegPicture(std::shared_ptr<const void> owner, const uint8_t* jpeg, size_t bytes, const PictureStamp& stamp) {
  Picture picture;
  picture.layout = PictureLayout::kJpeg;
  picture.planes[0] = jpeg;
  picture.bytes = bytes;
  picture.stamp = stamp;
  picture.owner = std::move(owner);
  return picture;
}

namespace {

std::atomic<WindowSinkMaker> g_window_sink_maker{nullptr};

}  // namespace

void InstallWindowSinkMaker(WindowSinkMaker maker) { g_window_sink_maker.store(maker); }

std::unique_ptr<VideoSink> MakeWindowSink(LumvaraWindow window) {
  const WindowSinkMaker maker = g_window_sink_maker.load();
  if (window == nullptr || maker == nullptr) return nullptr;
  return maker(window);
}

}  // namespace lumvara::video

#pragma once
// Pictures as data: what a player decoded or received, with the stamps of
// the camera frame it came from. A picture owns (shares) its bytes, so it can
// be handed to another thread or kept as the last picture without a copy.
//
// Layouts:
//   kI420  three planes, luma width x height, each chroma (width / 2) x
//          (height / 2); rows `stride[i]` bytes apart.
//   kJpeg  the camera's JPEG bytes, unchanged (plane 0, `bytes` long).
//   kBgrx  32-bit pixels, bytes blue, green, red, unused (plane 0).
//   kBgra  32-bit pixels, bytes blue, green, red, alpha; colours not
//          multiplied by alpha (plane 0).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumvara::video {

// Where a picture came from, in time.
struct PictureStamp {
  int64_t time = 0;        // the camera's clock: seconds since 1970 (frame header)
  int8_t zone = 0;         // the camera's time zone in hours (frame header)
  double inputMillis = 0;  // when its frame reached the player: CLOCK_REALTIME ms, 0 unknown
};

enum class PictureLayout { kI420, kJpeg, kBgrx, kBgra };

struct Picture {
  PictureLayout layout = PictureLayout::kI420;
  int32_t width = 0;  // 0 for a JPEG picture not yet decoded
  int32_t height = 0;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int32_t strides[3] = {0, 0, 0};
  size_t bytes = 0;  // the JPEG's length; for the other layouts the planes' total
  PictureStamp stamp;
  // Keeps the planes alive for as long as any copy of the picture exists.
  std::shared_ptr<const void> owner;
  // The planes never change while `owner` lives: a consumer may keep the
  // picture past the call that handed it over without copying the planes.
  // False: the bytes are only good until that call returns.
  bool fixed = false;

  explicit operator bool() const { return planes[0] != nullptr; }
};

// A packed I420 picture in `buffer` (luma rows, then the two chroma planes,
// each row exactly as wide as its plane), sharing the buffer's ownership.
Picture PackedI420Picture(std::shared_ptr<const uint8_t[]> buffer, int32_t width, int32_t height,
                          const PictureStamp& stamp);

// A picture buffer its owner writes and lends out (pictures go to sinks
// without a copy). It is free to be written again once every copy it lent
// is gone. The last copy of each loan gives it back with a release store
// that Free() acquires, so everything a borrower read happened before the
// owner writes again (a shared pointer's use count gives no such order).
// One owner thread writes, lends and asks; borrowers anywhere.
class LentBuffer {
 public:
  LentBuffer() = default;
  // `bytes` bytes, not initialised (only the pages written become
  // resident); empty when the memory is not there.
  static LentBuffer Allocate(size_t bytes);

  explicit operator bool() const { return slot_ != nullptr; }
  uint8_t* data() const { return slot_ ? slot_->bytes.get() : nullptr; }
  // No loan is out: the owner may write.
  bool Free() const { return !slot_ || slot_->loans.load(std::memory_order_acquire) == 0; }
  // A loan of the bytes, given back when its last copy goes. The storage
  // lives as long as a loan does, even past the LentBuffer.
  std::shared_ptr<const uint8_t[]> Lend();

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;
    std::atomic<int> loans{0};
  };
  std::shared_ptr<Slot> slot_;
};

// A JPEG picture over `jpeg`, sharing its ownership.
Picture JpegPicture(std::shared_ptr<const void> owner, const uint8_t* jpeg, size_t bytes, const PictureStamp& stamp);

}  // namespace lumvara::video

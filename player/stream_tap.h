#pragma once
// The stream tap: a camera's coded pictures (access units) handed to a host
// as they reach a player, for hosts that decode video themselves. A host
// makes one tap and gives it to a player (or to a control, which gives it to
// every player it starts); the player offers each video frame it is given
// while it plays.
//
// H.264 and H.265 go out as Annex B with the parameter sets (H.265: video,
// sequence and picture; H.264: sequence and picture) in front of every key
// frame: the tap remembers the last ones it saw and puts them in front of a
// key frame that came without them, so a decoder can start at any key
// frame. Each unit says its codec, so a host that decodes only H.264 can
// tell an H.265 camera's frames apart. JPEG pictures go out unchanged.
//
// Threads: offer*() run on the camera client's receive thread; the others
// on any thread. One lock per tap is held while the receiver runs, so once
// close() returns the receiver is not running and never runs again.

#include <lumvara/device.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace lumvara {

enum class StreamCodec { kH264 = 1, kJpeg = 2, kH265 = 3 };

// One access unit as the receiver gets it; `data` is valid during the call.
struct AccessUnit {
  StreamCodec codec = StreamCodec::kH264;
  bool key = false;
  const uint8_t* data = nullptr;
  size_t size = 0;
  int width = 0;  // 0 while unknown
  int height = 0;
  uint32_t cameraTime = 0;  // the frame header's seconds since 1970 UTC
  int cameraZone = 0;       // hours
  double inputMillis = 0;   // FrameInputClockMillis when the frame reached the player
  uint64_t sequence = 0;    // from 1, one per unit handed out
};

class StreamTap {
 public:
  using Receiver = std::function<void(const AccessUnit&)>;

  explicit StreamTap(Receiver receiver) : receiver_(std::move(receiver)) {}
  StreamTap(const StreamTap&) = delete;
  StreamTap& operator=(const StreamTap&) = delete;

  // The receiver is never called again once this returns. Not from the
  // receiver itself.
  void close();
  // Another stream begins (a new player took the tap): the parameter sets
  // learned so far belong to the old one.
  void restart();

  // One H.264 frame (Annex B); `flaggedKey` when the camera's frame kind
  // says key frame.
  void offerH264(const StreamFrameHeader& header, std::span<const uint8_t> payload, double inputMillis,
                 bool flaggedKey);
  // One H.265 frame (Annex B); `flaggedKey` as for offerH264.
  void offerH265(const StreamFrameHeader& header, std::span<const uint8_t> payload, double inputMillis,
                 bool flaggedKey);
  // One JPEG picture; `time` and `zone` from its frame header.
  void offerJpeg(uint32_t time, int zone, std::span<const uint8_t> payload, double inputMillis);

  // The host reads the units and not the player's pictures: an H.264 or
  // H.265 player that offers to this tap decodes only what keeps its
  // picture current on demand (see CNetH264StreamPlay). Any thread.
  void setPicturesOnDemand(bool on) { picturesOnDemand_.store(on); }
  bool picturesOnDemand() const { return picturesOnDemand_.load(); }

 private:
  void deliver(AccessUnit& unit);
  void offerAnnexB(StreamCodec codec, const StreamFrameHeader& header, std::span<const uint8_t> payload,
                   double inputMillis, bool flaggedKey);

  std::atomic<bool> picturesOnDemand_{false};
  std::mutex lock_;
  Receiver receiver_;  // guarded by lock_; empty once closed
  // Guarded by lock_: each a whole NAL unit behind a 4-byte start code.
  std::vector<uint8_t> vps_;  // H.265 only
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
  StreamCodec paramCodec_ = StreamCodec::kH264;  // the codec the sets above belong to
  std::vector<uint8_t> out_;                     // a key frame with parameter sets put in front
  int width_ = 0;
  int height_ = 0;
  uint64_t sequence_ = 0;
};

// A player's place for a tap. Any thread.
class StreamTapSlot {
 public:
  // Puts `tap` (null empties the slot) and returns the previous one.
  std::shared_ptr<StreamTap> set(std::shared_ptr<StreamTap> tap) {
    if (tap != nullptr) tap->restart();
    std::lock_guard<std::mutex> guard(lock_);
    tap_.swap(tap);
    return tap;
  }
  std::shared_ptr<StreamTap> get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return tap_;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<StreamTap> tap_;
};

// The picture size an H.264 sequence parameter set gives (`nal` without its
// start code, header byte included); false when it cannot be read.
bool ReadH264PictureSize(std::span<const uint8_t> nal, int* width, int* height);
// The picture size a JPEG's frame header gives; false when none is found.
bool ReadJpegPictureSize(std::span<const uint8_t> jpeg, int* width, int* height);

}  // namespace lumvara

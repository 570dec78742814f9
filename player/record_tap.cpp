#include "player/record_tap.h"

#include <lumvara/device.h>

#include <utility>

#include "audio/g711.h"

namespace lumvara {

RecordTap::RecordTap(RecordPolicy policy, RecorderEnvironment environment, PictureSize pictureSize)
    : policy_(policy), pictureSize_(std::move(pictureSize)), recorder_(std::move(environment)) {}

RecordTap::~RecordTap() { stop(); }

int RecordTap::start(LocalRecordRequest request) {
  std::lock_guard<std::mutex> guard(lock_);
  if (recording_.load()) {
    return 1;
  }
  request_ = request;
  adpcm_ = AdpcmState{};
  int32_t width = 0;
  int32_t height = 0;
  pictureSize_(&width, &height);
  if (recorder_.Start(request_, height, width, policy_.codec) == 0) {
    return 0;
  }
  awaitsKeyFrame_ = policy_.startsWithKeyFrame;
  recording_.store(true);
  return 1;
}

int RecordTap::stop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (recording_.load()) {
    recording_.store(false);
    recorder_.Stop();
  }
  return 1;
}

void RecordTap::restart() {
  std::lock_guard<std::mutex> guard(lock_);
  if (recording_.load()) {
    restartLocked();
  }
}

void RecordTap::restartLocked() {
  // The recorder opens the next file.
  recorder_.Stop();
  int32_t width = 0;
  int32_t height = 0;
  pictureSize_(&width, &height);
  recorder_.Start(request_, height, width, policy_.codec);
  awaitsKeyFrame_ = policy_.startsWithKeyFrame;
}

void RecordTap::write(uint8_t kind, const uint8_t* payload, uint32_t length) {
  if (!recording_.load()) {
    return;  // the common case, without the lock
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (!recording_.load()) {
    return;
  }
  int written = 0;
  if (kind == policy_.keyKind || kind == policy_.otherKind) {
    // A file that must start with a key frame skips the frames before it:
    // nobody reading the file could decode them. The recorder's clock fills
    // the time they would have taken.
    if (kind != policy_.keyKind && awaitsKeyFrame_) {
      return;
    }
    awaitsKeyFrame_ = false;
    written = recorder_.WriteVideo(payload, length);
  } else if (kind == LUMVARA_FRAME_KIND_ADPCM && length == static_cast<uint32_t>(kCameraAdpcmFrameBytes)) {
    AdpcmState fresh{};
    AdpcmState& state = policy_.adpcmCarriesState ? adpcm_ : fresh;
    int16_t samples[kCameraAdpcmFrameSamples];
    AdpcmDecodeBlock(&state, payload, kCameraAdpcmFrameBytes, samples);
    written = recorder_.WriteAudio(samples, kCameraAdpcmFrameSamples);
  } else if (kind == LUMVARA_FRAME_KIND_ALAW && length == kCameraAlawFrameBytes) {
    // G.711 A-law (an RTSP camera's sound, or a camera sending A-law):
    // one sample a byte, recorded as the same 8 kHz PCM.
    int16_t samples[kCameraAlawFrameBytes];
    AlawExpandBlock(payload, kCameraAlawFrameBytes, samples);
    written = recorder_.WriteAudio(samples, kCameraAlawFrameBytes);
  } else {
    return;  // other kinds are not recorded
  }
  if (written == 0) {
    // The file is full, too old or short of space: go on in a new one.
    restartLocked();
  }
}

}  // namespace lumvara

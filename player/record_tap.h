#pragma once
// The recording tap both players share: while a recording runs, every frame
// given to the player is written to the AVI recorder, whether or not the
// player is playing; a full, old or short-of-space file goes on in a new one.
// What differs between the players is the policy: which codec, which frame
// kinds are video, whether a file must start with a key frame, and whether
// the camera's ADPCM state runs on from frame to frame.
//
// Threads: write() runs on the camera client's receive thread, the others
// on any thread; one lock guards the recorder, so start, stop, a new file
// and a write never interleave.

#include <lumvara/record.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "audio/adpcm.h"
#include "record/avi_recorder.h"

namespace lumvara {

struct RecordPolicy {
  int codec = CAviRecorder::kCodecH264;
  uint8_t keyKind = 0;              // the kind of a key frame
  uint8_t otherKind = 0;            // the kind of any other video frame (may equal keyKind)
  bool startsWithKeyFrame = false;  // each file begins at a key frame
  bool adpcmCarriesState = false;   // ADPCM frames decode with the state the last one left
};

class RecordTap {
 public:
  // The picture size each new file is made for, asked when it opens.
  using PictureSize = std::function<void(int32_t* width, int32_t* height)>;

  RecordTap(RecordPolicy policy, RecorderEnvironment environment, PictureSize pictureSize);
  ~RecordTap();
  RecordTap(const RecordTap&) = delete;
  RecordTap& operator=(const RecordTap&) = delete;

  // 1 when recording (also when it already was), 0 when the file cannot be
  // opened.
  int start(LocalRecordRequest request);
  // Always 1.
  int stop();
  bool recording() const { return recording_.load(); }
  // Goes on in a new file when recording (sound switched on or off, a new
  // picture size).
  void restart();
  // Writes one frame's payload when recording; other kinds than video and
  // well-formed ADPCM are not recorded.
  void write(uint8_t kind, const uint8_t* payload, uint32_t length);

  std::string filePath() { return recorder_.FilePath(); }
  CAviRecorder& recorder() { return recorder_; }

 private:
  void restartLocked();

  const RecordPolicy policy_;
  const PictureSize pictureSize_;
  std::mutex lock_;
  CAviRecorder recorder_;               // guarded by lock_
  std::atomic<bool> recording_{false};  // written under lock_
  LocalRecordRequest request_{};        // guarded by lock_
  AdpcmState adpcm_{};                  // guarded by lock_
  bool awaitsKeyFrame_ = false;         // guarded by lock_
};

}  // namespace lumvara

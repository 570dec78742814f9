#include "player/net_h264_stream_play.h"

#include <cstring>
#include <new>

#include "audio/g711.h"
#include "platform/log/log.h"
#include "platform/sync/tick.h"

namespace lumvara {

namespace {

constexpr uint8_t kKindKey = LUMVARA_FRAME_KIND_H264_KEY;
constexpr uint8_t kKindOther = LUMVARA_FRAME_KIND_H264;
constexpr uint8_t kKindH265Key = LUMVARA_FRAME_KIND_H265_KEY;
constexpr uint8_t kKindH265Other = LUMVARA_FRAME_KIND_H265;
constexpr uint8_t kKindAdpcm = LUMVARA_FRAME_KIND_ADPCM;
constexpr uint8_t kKindAlaw = LUMVARA_FRAME_KIND_ALAW;

// More frames than this waiting makes the decode thread pause briefly after
// a picture, so that a burst does not starve the receive side.
constexpr size_t kBacklogPause = 5;
constexpr uint32_t kBacklogPauseMs = 10;

// How long the audio thread sleeps when its queue is empty before it looks
// at its flags again; new frames wake it at once.
constexpr uint32_t kAudioIdleWaitMs = 100;

StreamFrameHeader headerOf(const uint8_t* block) {
  StreamFrameHeader header;
  std::memcpy(&header, block, sizeof header);
  return header;
}

const uint8_t* payloadOf(const uint8_t* block) { return block + sizeof(StreamFrameHeader); }

// H.264 from every camera; H.265 from RTSP cameras that send it. The
// decoder follows the coding of the frames, switching at a key frame.
bool isKeyKind(uint8_t kind) { return kind == kKindKey || kind == kKindH265Key; }
bool isVideoKind(uint8_t kind) {
  return kind == kKindKey || kind == kKindOther || kind == kKindH265Key || kind == kKindH265Other;
}
bool isH265Kind(uint8_t kind) { return kind == kKindH265Key || kind == kKindH265Other; }

// Recordings are AVI files of H.264 (or MJPEG, from the JPEG player); an
// H.265 camera is not recorded, and says so.
constexpr char kNoH265Recording[] =
    "player: an H.265 camera is not recorded: local recordings hold H.264 (or MJPEG) only\n";

bool isAudioFrame(const StreamFrameHeader& header, uint8_t kind, uint32_t length) {
  return header.kind == kind && header.length == length;
}

video::LentBuffer pictureBuffer() { return video::LentBuffer::Allocate(kPictureBufferBytes); }

H264DecoderAttributes decoderAttributes() {
  // 80 x 45 macroblocks (1280 x 720), 8 reference pictures.
  H264DecoderAttributes attributes;
  attributes.reserved0 = 0;
  attributes.reserved1 = 0;
  attributes.maxWidthMacroblocks = 80;
  attributes.maxHeightMacroblocks = 45;
  attributes.referencePictures = 8;
  attributes.reserved5 = 16;
  attributes.reserved6 = 0;
  attributes.reserved7 = 0;
  return attributes;
}

// Copies a decoded picture into `out` as packed I420: luma rows, then the
// second and the third plane, each row exactly as wide as the picture.
void copyPacked(const H264Picture& picture, uint8_t* out) {
  const uint32_t width = picture.width;
  const uint32_t height = picture.height;
  for (uint32_t row = 0; row < height; ++row) {
    std::memcpy(out, picture.luma + static_cast<size_t>(row) * picture.lumaStride, width);
    out += width;
  }
  for (const uint8_t* plane : {picture.chroma1, picture.chroma2}) {
    for (uint32_t row = 0; row < height / 2; ++row) {
      std::memcpy(out, plane + static_cast<size_t>(row) * picture.chromaStride, width / 2);
      out += width / 2;
    }
  }
}

RecordPolicy h264RecordPolicy() {
  RecordPolicy policy;
  policy.codec = CAviRecorder::kCodecH264;
  policy.keyKind = kKindKey;
  policy.otherKind = kKindOther;
  policy.startsWithKeyFrame = true;
  policy.adpcmCarriesState = true;
  return policy;
}

}  // namespace

CNetH264StreamPlay::CNetH264StreamPlay() : CNetH264StreamPlay(Options{}) {}

CNetH264StreamPlay::CNetH264StreamPlay(Options options)
    : options_(options), recordTap_(h264RecordPolicy(), RecorderEnvironment{}, [this](int32_t* width, int32_t* height) {
        *width = pictureWidth_.load();
        *height = pictureHeight_.load();
      }) {}

CNetH264StreamPlay::~CNetH264StreamPlay() {
  stopPlay();
  // Recording and sound may have been switched on while stopped; the
  // recording ends first so that closing the sound does not restart it.
  stoplocalrecord();
  closeSound();
  decodeWorker_.stop();
}

// --- start and stop ---------------------------------------------------------

int CNetH264StreamPlay::startPlay() {
  if (playing_.load()) {
    return 1;
  }
  keyFrameSeen_.store(false);
  waitingForKeyFrame_.store(false);
  pictureWidth_.store(0);
  pictureHeight_.store(0);

  decodeBuffer_ = pictureBuffer();
  {
    std::lock_guard<std::mutex> guard(renderer_.pictureLock());
    lastBuffer_ = pictureBuffer();
    lastPicture_ = {};
  }
  decoder_ = H264Decoder::create(decoderAttributes());
  if (!decodeBuffer_ || !lastBuffer_ || decoder_ == nullptr) {
    decoder_.reset();
    decodeBuffer_ = {};
    std::lock_guard<std::mutex> guard(renderer_.pictureLock());
    lastBuffer_ = {};
    return 0;
  }
  playing_.store(true);
  decodeWorker_.start(options_.tickTimer ? kDecodeTickMs : 0, [this] { return decodeStep(); });
  return 1;
}

int CNetH264StreamPlay::stopPlay() {
  if (!playing_.load()) {
    return 1;
  }
  stoplocalrecord();
  closeSound();
  playing_.store(false);
  decodeWorker_.stop();
  heldBack_.clear();
  heldBackCount_.store(0);
  {
    std::lock_guard<std::mutex> guard(catchUpLock_);
    catchUpAsked_.store(false);
    caughtUp_.notify_all();
  }
  // Zeroed once the decode thread is gone, so that its last picture
  // cannot set them again.
  pictureWidth_.store(0);
  pictureHeight_.store(0);
  {
    std::lock_guard<std::mutex> guard(renderer_.pictureLock());
    renderer_.release();
    lastPicture_ = {};
    lastBuffer_ = {};
  }
  joinAudioThread();
  decodeBuffer_ = {};
  decoder_.reset();
  flushVideoQueue();
  return 1;
}

// --- window and settings ----------------------------------------------------

int CNetH264StreamPlay::setPlayWnd(LumvaraWindow window) {
  std::unique_ptr<video::VideoSink> sink = video::MakeWindowSink(window);
  if (sink == nullptr) {
    return 0;
  }
  window_.store(window);
  setSink(SinkSlot::kWindow, std::move(sink));  // the previous sink goes here, outside the lock
  return 1;
}

LumvaraWindow CNetH264StreamPlay::getPlayWnd() { return window_.load(); }

std::unique_ptr<video::VideoSink> CNetH264StreamPlay::setSink(SinkSlot slot, std::unique_ptr<video::VideoSink> sink) {
  std::lock_guard<std::mutex> guard(renderer_.pictureLock());
  return renderer_.setSink(slot, std::move(sink));
}

int CNetH264StreamPlay::setOsdString(int32_t index, const OsdStringRecord* record) {
  if (record == nullptr) {
    return 0;
  }
  return renderer_.setOsdString(index, *record);
}

int CNetH264StreamPlay::removeOsdstring(int32_t index) { return renderer_.removeOsdstring(index); }

int CNetH264StreamPlay::adjustViewArea(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  renderer_.adjustViewArea(left, right, top, bottom);
  return 1;
}

int CNetH264StreamPlay::setRenderEffect(int32_t effect) {
  renderer_.setRenderEffect(effect);
  return 1;
}

int CNetH264StreamPlay::renderActualProportion(int32_t flag) {
  renderer_.renderActualProportion(flag);
  return 1;
}

// --- pictures ---------------------------------------------------------------

int CNetH264StreamPlay::refreshLastPicture() {
  if (pictureWidth_.load() == 0) {
    return 0;
  }
  std::lock_guard<std::mutex> guard(renderer_.pictureLock());
  // The last picture carries its own size and stamps, not those of a
  // picture the decode thread is copying out right now.
  if (!lastPicture_) {
    return 0;  // stopped meanwhile
  }
  if (renderer_.loadPicture(lastPicture_)) {
    renderer_.presentPicture();
  }
  return 1;
}

int CNetH264StreamPlay::capturePicture(const char* path) {
  if (!playing_.load() || path == nullptr) {
    return 0;
  }
  return renderer_.capture(path, nullptr) == CaptureResult::Written ? 1 : 0;
}

int CNetH264StreamPlay::capturePictureBuf(uint8_t* buffer) {
  if (!playing_.load() || buffer == nullptr) {
    return 0;
  }
  return renderer_.capture(nullptr, buffer) == CaptureResult::Written ? 1 : 0;
}

int CNetH264StreamPlay::getPlayPicSize(int32_t* width, int32_t* height) {
  if (!playing_.load() || width == nullptr || height == nullptr) {
    return 0;
  }
  *width = renderer_.width();
  *height = renderer_.height();
  return 1;
}

// --- frame input ------------------------------------------------------------

int CNetH264StreamPlay::inputNetFrame(const uint8_t* frame, uint32_t length) {
  // A frame must hold its header and the payload the header announces;
  // anything else is not read at all.
  if (frame == nullptr || length < sizeof(StreamFrameHeader) || length > kFrameBlockSize) {
    return 0;
  }
  const double inputMillis = FrameInputClockMillis();
  const StreamFrameHeader header = headerOf(frame);
  if (header.length > length - sizeof(StreamFrameHeader)) {
    return 0;
  }
  if (isVideoKind(header.kind)) {
    const bool h265 = isH265Kind(header.kind);
    h265Stream_.store(h265);
    if (h265 && recordTap_.recording()) {
      recordTap_.stop();
      logf(kNoH265Recording);
    }
  }
  recordTap_.write(header.kind, payloadOf(frame), header.length);
  if (!playing_.load()) {
    return 0;
  }
  if (header.kind == kKindAdpcm || header.kind == kKindAlaw) {
    const bool wellFormed = isAudioFrame(header, kKindAdpcm, kCameraAdpcmFrameBytes) ||
                            isAudioFrame(header, kKindAlaw, kCameraAlawFrameBytes);
    if (!wellFormed || !soundOn_.load()) {
      return 1;
    }
    FrameBlock block = pool_.copyOf(frame, length);
    if (block == nullptr) {
      return 1;
    }
    {
      std::lock_guard<std::mutex> guard(audioQueueLock_);
      audioQueue_.push_back(std::move(block));
    }
    audioWake_.set();
    return 1;
  }
  if (isVideoKind(header.kind)) {
    if (std::shared_ptr<StreamTap> tap = streamTap_.get()) {
      const std::span<const uint8_t> payload{payloadOf(frame), header.length};
      if (isH265Kind(header.kind)) {
        tap->offerH265(header, payload, inputMillis, header.kind == kKindH265Key);
      } else {
        tap->offerH264(header, payload, inputMillis, header.kind == kKindKey);
      }
    }
  }
  FrameBlock block = pool_.copyOf(frame, length, inputMillis);
  if (block != nullptr) {
    queueVideo(std::move(block));
  }
  return 1;
}

void CNetH264StreamPlay::queueVideo(FrameBlock block) {
  const bool key = isKeyKind(headerOf(block.get()).kind);
  FrameQueue dropped;  // freed after the lock is left
  std::lock_guard<std::mutex> guard(videoQueueLock_);
  const size_t queued = videoQueue_.size();
  if (waitingForKeyFrame_.load()) {
    if (!key || queued >= kVideoQueueWaitLimit) {
      return;  // `block` is freed on return
    }
    videoQueue_.push_back(std::move(block));
    waitingForKeyFrame_.store(false);
    return;
  }
  if (queued < kVideoQueueLimit) {
    videoQueue_.push_back(std::move(block));
    return;
  }
  if (!key) {
    waitingForKeyFrame_.store(true);
    keyFrameWaits_.fetch_add(1);
    return;
  }
  dropped.swap(videoQueue_);
  videoQueue_.push_back(std::move(block));
}

int CNetH264StreamPlay::getListFrameNum() {
  std::lock_guard<std::mutex> guard(videoQueueLock_);
  return static_cast<int>(videoQueue_.size());
}

void CNetH264StreamPlay::flushVideoQueue() {
  FrameQueue dropped;
  std::lock_guard<std::mutex> guard(videoQueueLock_);
  dropped.swap(videoQueue_);
}

std::vector<StreamFrameHeader> CNetH264StreamPlay::queuedVideoHeaders() {
  std::lock_guard<std::mutex> guard(videoQueueLock_);
  std::vector<StreamFrameHeader> headers;
  for (const FrameBlock& block : videoQueue_) {
    headers.push_back(headerOf(block.get()));
  }
  return headers;
}

size_t CNetH264StreamPlay::queuedAudioFrames() {
  std::lock_guard<std::mutex> guard(audioQueueLock_);
  return audioQueue_.size();
}

H264PlayTrace CNetH264StreamPlay::trace() const {
  H264PlayTrace trace;
  trace.framesTaken = framesTaken_.load();
  trace.picturesShown = picturesShown_.load();
  trace.lastTakenTime = lastTakenTime_.load();
  trace.lastShownTime = lastShownTime_.load();
  trace.audioFramesPlayed = audioFramesPlayed_.load();
  trace.keyFrameWaits = keyFrameWaits_.load();
  trace.framesHeldBack = static_cast<uint32_t>(heldBackCount_.load());
  return trace;
}

// --- decode thread ----------------------------------------------------------

void CNetH264StreamPlay::tick() { decodeWorker_.tick(); }

FrameBlock CNetH264StreamPlay::takeVideoFrame() {
  FrameQueue discarded;  // freed after the lock is left
  std::lock_guard<std::mutex> guard(videoQueueLock_);
  while (!videoQueue_.empty()) {
    FrameBlock block = std::move(videoQueue_.front());
    videoQueue_.pop_front();
    const uint8_t kind = headerOf(block.get()).kind;
    if (!isVideoKind(kind)) {
      discarded.push_back(std::move(block));
      continue;
    }
    if (!keyFrameSeen_.load()) {
      if (!isKeyKind(kind)) {
        discarded.push_back(std::move(block));
        continue;
      }
      keyFrameSeen_.store(true);
    }
    return block;
  }
  return FrameBlock(nullptr, FrameBlockReturn{&pool_});
}

bool CNetH264StreamPlay::picturesOnDemand() {
  const std::shared_ptr<StreamTap> tap = streamTap_.get();
  return tap != nullptr && tap->picturesOnDemand();
}

// One step of the decode thread: takes one frame and shows its picture, or,
// while pictures are made on demand and nobody asks for one, holds it back.
// False ends the thread: the picture does not fit the buffers, and no more
// pictures come until the player is started again.
bool CNetH264StreamPlay::decodeStep() {
  FrameBlock block = takeVideoFrame();
  const bool wanted = catchUpAsked_.load() || renderer_.capturePending() || !picturesOnDemand();
  if (block != nullptr && !wanted && !isKeyKind(headerOf(block.get()).kind) && heldBack_.size() < kHeldBackLimit) {
    const StreamFrameHeader header = headerOf(block.get());
    video::PictureStamp stamp;
    stamp.time = static_cast<int64_t>(header.time);
    stamp.zone = header.zone;
    stamp.inputMillis = FrameBlockPool::inputMillisOf(block.get());
    {
      std::lock_guard<std::mutex> guard(renderer_.pictureLock());
      renderer_.restamp(stamp);
      // A repaint of the last picture draws the newest time too.
      lastPicture_.stamp = stamp;
    }
    heldBack_.push_back(std::move(block));
    heldBackCount_.store(heldBack_.size());
    framesHeldBackTotal_.fetch_add(1);
  } else if (block != nullptr) {
    // A key frame starts anew: nothing before it is needed to decode it
    // or what follows.
    if (isKeyKind(headerOf(block.get()).kind)) {
      heldBack_.clear();
    }
    if (!decodeHeldBack() || !decodeFrame(block.get())) {
      return false;
    }
  } else if (wanted && !decodeHeldBack()) {
    return false;
  }
  block.reset();
  heldBackCount_.store(heldBack_.size());
  if (catchUpAsked_.load() && heldBack_.empty()) {
    std::lock_guard<std::mutex> guard(catchUpLock_);
    catchUpAsked_.store(false);
    caughtUp_.notify_all();
  }
  if (static_cast<size_t>(getListFrameNum()) > kBacklogPause) {
    sleepMs(kBacklogPauseMs);
  }
  return true;
}

// Decodes the held-back frames in order; false as decodeFrame.
bool CNetH264StreamPlay::decodeHeldBack() {
  FrameQueue frames;
  frames.swap(heldBack_);
  for (const FrameBlock& frame : frames) {
    if (!decodeFrame(frame.get())) {
      return false;
    }
  }
  return true;
}

bool CNetH264StreamPlay::demandPicture(std::chrono::milliseconds wait) {
  if (!playing_.load() || heldBackCount_.load() == 0) {
    return true;
  }
  std::unique_lock<std::mutex> lock(catchUpLock_);
  catchUpAsked_.store(true);
  decodeWorker_.tick();
  // The decode thread clears the request once it decoded and showed them.
  return caughtUp_.wait_for(lock, wait, [this] { return !catchUpAsked_.load() || !playing_.load(); });
}

// False only when the picture is too large for the picture buffers.
bool CNetH264StreamPlay::decodeFrame(const uint8_t* block) {
  const StreamFrameHeader header = headerOf(block);
  framesTaken_.fetch_add(1);
  lastTakenTime_.store(header.time);
  const VideoCodec codec = isH265Kind(header.kind) ? VideoCodec::kH265 : VideoCodec::kH264;
  if (decoder_ == nullptr || decoder_->codec() != codec) {
    // A decoder of the other coding starts at that coding's key frame.
    if (!isKeyKind(header.kind)) {
      return true;
    }
    decoder_ = H264Decoder::create(decoderAttributes(), codec);
    if (decoder_ == nullptr) {
      if (!reportedNoDecoder_) {
        logf("player: libavcodec cannot decode %s here; its pictures are not shown\n",
             codec == VideoCodec::kH265 ? "H.265" : "H.264");
      }
      reportedNoDecoder_ = true;
      return true;
    }
  }
  H264Picture picture;
  if (decoder_->decodeAccessUnit(payloadOf(block), header.length, picture) != 0 || picture.error != 0) {
    return true;  // the previous picture stays on screen
  }
  const uint64_t packedBytes = uint64_t{picture.width} * picture.height * 3 / 2;
  if (packedBytes > kPictureBufferBytes) {
    return false;
  }
  const auto width = static_cast<int32_t>(picture.width);
  const auto height = static_cast<int32_t>(picture.height);
  pictureWidth_.store(width);
  pictureHeight_.store(height);
  if (!decodeBuffer_.Free()) {
    // A window still shows the picture this buffer holds (pictures go to
    // it as planes, without a copy): the decode takes a buffer of its own.
    // The buffer is free once every loan of it is given back, and the
    // give-back orders the window's reads before this write.
    video::LentBuffer fresh = pictureBuffer();
    if (!fresh) {
      return true;  // the previous picture stays on screen
    }
    decodeBuffer_ = std::move(fresh);
  }
  copyPacked(picture, decodeBuffer_.data());

  video::PictureStamp stamp;
  stamp.time = static_cast<int64_t>(header.time);
  stamp.zone = header.zone;
  stamp.inputMillis = FrameBlockPool::inputMillisOf(block);

  std::lock_guard<std::mutex> guard(renderer_.pictureLock());
  // The new picture becomes the last picture; the old one's buffer takes
  // the next decode.
  std::swap(lastBuffer_, decodeBuffer_);
  lastPicture_ = video::PackedI420Picture(lastBuffer_.Lend(), width, height, stamp);
  // Nothing writes into the buffer while anyone else holds it (above).
  lastPicture_.fixed = true;
  if (renderer_.loadPicture(lastPicture_)) {
    renderer_.presentPicture();
    lastShownTime_.store(header.time);
    picturesShown_.fetch_add(1);
  }
  return true;
}

// --- sound ------------------------------------------------------------------

int CNetH264StreamPlay::openSound() {
  // The result is 0 whether or not the output opened; soundOn() tells.
  if (soundOn_.load()) {
    return 0;
  }
  if (soundOutput_.Open() == 0) {
    return 0;
  }
  playAdpcm_.decPredictor = 0;
  playAdpcm_.decStepIndex = 0;
  soundOn_.store(true);
  startAudioThread();
  recordTap_.restart();
  return 0;
}

int CNetH264StreamPlay::closeSound() {
  if (!soundOn_.load()) {
    return 1;
  }
  joinAudioThread();
  soundOutput_.Close();
  recordTap_.restart();
  flushVideoQueue();
  return 1;
}

void CNetH264StreamPlay::startAudioThread() {
  audioThread_ = std::thread([this] { audioLoop(); });
}

void CNetH264StreamPlay::joinAudioThread() {
  soundOn_.store(false);
  audioWake_.set();
  if (audioThread_.joinable()) {
    audioThread_.join();
  }
}

void CNetH264StreamPlay::audioLoop() {
  // Runs while sound is on, also before the player starts: frames are
  // queued only while playing, so it simply idles until then.
  while (soundOn_.load()) {
    FrameBlock block(nullptr, FrameBlockReturn{&pool_});
    {
      std::lock_guard<std::mutex> guard(audioQueueLock_);
      if (!audioQueue_.empty()) {
        block = std::move(audioQueue_.front());
        audioQueue_.pop_front();
      }
    }
    if (block == nullptr) {
      audioWake_.wait(kAudioIdleWaitMs);
      continue;
    }
    playAudioFrame(block.get());
  }
}

void CNetH264StreamPlay::playAudioFrame(const uint8_t* block) {
  const StreamFrameHeader header = headerOf(block);
  if (isAudioFrame(header, kKindAdpcm, kCameraAdpcmFrameBytes)) {
    int16_t samples[kCameraAdpcmFrameSamples];
    AdpcmDecodeBlock(&playAdpcm_, payloadOf(block), kCameraAdpcmFrameBytes, samples);
    soundOutput_.QueueData(sizeof samples, reinterpret_cast<const uint8_t*>(samples));
    audioFramesPlayed_.fetch_add(1);
  } else if (isAudioFrame(header, kKindAlaw, kCameraAlawFrameBytes)) {
    int16_t samples[kCameraAlawFrameBytes];
    AlawExpandBlock(payloadOf(block), kCameraAlawFrameBytes, samples);
    soundOutput_.QueueData(sizeof samples, reinterpret_cast<const uint8_t*>(samples));
    audioFramesPlayed_.fetch_add(1);
  }
}

// --- recording --------------------------------------------------------------

int CNetH264StreamPlay::startlocalrecord(LocalRecordRequest request) {
  if (h265Stream_.load()) {
    logf(kNoH265Recording);
    return 0;
  }
  return recordTap_.start(request);
}

int CNetH264StreamPlay::stoplocalrecord() { return recordTap_.stop(); }

int CNetH264StreamPlay::getrecordstatus() { return recordTap_.recording() ? 1 : 0; }

}  // namespace lumvara

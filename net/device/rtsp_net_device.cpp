/*
 * Implements a camera device over RTSP. One session thread opens the stream, reads frames, hands
 * them to the live and audio callbacks, and reconnects after failures or silence until stop_ is
 * set. startStream and startAudio share that thread: audio alone starts a session flagged
 * audio-only that stopAudio ends, while stopStream ends any session. liveLock_ serializes starting
 * and stopping, callbackLock_ guards the callback slots, and deliveryLock_ makes stopAudio wait
 * out a delivery in progress. Calls that need the camera's own protocol return 0 and log once per
 * kind.
 */
#include "net/device/rtsp_net_device.h"

#include <chrono>
#include <cstring>

#include "net/transport/stream_frame.h"
#include "platform/log/log.h"
#include "platform/sync/tick.h"

namespace lumvara {
namespace {

// The RTSP exchange up to PLAY must finish within this.
constexpr int kOpenTimeoutMs = 5000;
// After a session ends or an attempt fails, the next attempt starts this
// long after the last sign of life: so a stream that falls silent is
// reconnected 6 s after its last frame, and a failed attempt is repeated
// about every 6 s.
constexpr uint32_t kRetryAfterMs = kLiveSilenceMs + 1000;

// The calls that only the camera's own protocol answers, one bit each.
enum Unsupported : unsigned { kTalk = 1, kPtz = 2, kSettings = 4, kSdCard = 8 };

// Expects a single bit; any other value, kSdCard included, gives the SD-card text.
const char* UnsupportedText(unsigned what) {
  switch (what) {
    case kTalk:
      return "talk";
    case kPtz:
      return "pan/tilt control";
    case kSettings:
      return "camera settings (and the alias)";
    default:
      return "SD-card recordings";
  }
}

}  // namespace

CRtspNetDevice::CRtspNetDevice(RtspAddress address, RtspTransport transport)
    : address_(std::move(address)), transport_(transport) {}

// Stopping here joins the session thread, so it never runs against a destroyed object.
CRtspNetDevice::~CRtspNetDevice() { stopStream(); }

int CRtspNetDevice::setEventCallback(DeviceEventCallback callback, void* context) {
  std::lock_guard<std::mutex> guard(callbackLock_);
  eventCallback_ = callback;
  eventContext_ = context;
  return 1;
}

int CRtspNetDevice::startStream(int streamId, DeviceDataCallback callback, void* context) {
  (void)streamId;
  // Joins any running session first, because assigning a new thread to a still-joinable
  // std::thread calls std::terminate.
  stopStream();
  std::lock_guard<std::mutex> guard(liveLock_);
  {
    std::lock_guard<std::mutex> callbacks(callbackLock_);
    live_ = {callback, context};
  }
  startSession(false);
  return 1;
}

int CRtspNetDevice::stopStream() {
  std::lock_guard<std::mutex> guard(liveLock_);
  stopSession();
  std::lock_guard<std::mutex> callbacks(callbackLock_);
  live_ = {};
  return 1;
}

void CRtspNetDevice::startSession(bool forAudio) {
  // The flag is cleared before the thread starts, so the new loop does not exit at once on a flag
  // left by the last stop.
  stop_.store(false);
  audioOnlySession_ = forAudio;
  session_ = std::thread([this] { sessionLoop(); });
}

void CRtspNetDevice::stopSession() {
  {
    // Setting the flag under pauseLock_ means a thread in pause cannot check stop_ and then miss
    // this notify before it waits.
    std::lock_guard<std::mutex> pauseGuard(pauseLock_);
    stop_.store(true);
  }
  pauseWake_.notify_all();
  // Every call of the session thread is interrupted by the stop flag, so
  // this join is short; afterwards no callback runs.
  if (session_.joinable()) session_.join();
  // Cleared so that a later stopAudio does not end a session it did not start.
  audioOnlySession_ = false;
}

int CRtspNetDevice::startAudio(int streamId, DeviceDataCallback callback, void* context) {
  (void)streamId;
  {
    std::lock_guard<std::mutex> callbacks(callbackLock_);
    audio_ = {callback, context};
    // A null callback leaves audio off, so the read loop stops asking the session for audio.
    audioOn_.store(callback != nullptr);
  }
  // Audio comes with the session; without a live stream it gets one of its own.
  std::lock_guard<std::mutex> guard(liveLock_);
  // An existing session is reused; readSession passes audioOn_ on each read, so a running live
  // session picks up audio too.
  if (!session_.joinable()) startSession(true);
  return 1;
}

int CRtspNetDevice::stopAudio() {
  // audioOn_ drops first so reads stop requesting audio; the slot is then cleared under
  // deliveryLock_, so no audio callback runs after this block.
  audioOn_.store(false);
  {
    std::lock_guard<std::mutex> delivery(deliveryLock_);
    std::lock_guard<std::mutex> callbacks(callbackLock_);
    audio_ = {};
  }
  std::lock_guard<std::mutex> guard(liveLock_);
  // Only a session started for audio is stopped; a live stream session keeps running.
  if (audioOnlySession_) stopSession();
  return 1;
}

void CRtspNetDevice::raiseEvent(int code) {
  // The callback is copied under the lock and called outside it, so a handler may call
  // setEventCallback without deadlocking on callbackLock_.
  DeviceEventCallback callback;
  void* context;
  {
    std::lock_guard<std::mutex> guard(callbackLock_);
    callback = eventCallback_;
    context = eventContext_;
  }
  if (callback != nullptr) callback(code, context);
}

// Returns true once `ms` have passed since sinceTick and false when stopped; each wakeup
// recomputes the rest, e.g. sinceTick 1000 ms ago with ms 6000 waits up to 5000 ms.
bool CRtspNetDevice::pause(uint32_t sinceTick, uint32_t ms) {
  std::unique_lock<std::mutex> lock(pauseLock_);
  while (!stop_.load()) {
    const uint32_t waited = ticksSince(sinceTick);
    if (waited >= ms) return true;
    pauseWake_.wait_for(lock, std::chrono::milliseconds(ms - waited));
  }
  return false;
}

void CRtspNetDevice::sessionLoop() {
  // The session shares stop_, so its blocking calls end when a stop is requested.
  RtspSession session(stop_);
  uint32_t lastLife = tickCount();
  bool firstAttempt = true;
  RtspOpenResult lastResult = RtspOpenResult::kOpened;
  while (!stop_.load()) {
    // Every attempt after the first waits until kRetryAfterMs after lastLife; a false result means
    // stop and ends the loop.
    if (!firstAttempt && !pause(lastLife, kRetryAfterMs)) break;
    firstAttempt = false;
    raiseEvent(LUMVARA_EVENT_CONNECTING);
    const RtspOpenResult result = session.open(address_, transport_, kOpenTimeoutMs);
    // A stop during open ends the loop without reporting a result event.
    if (result == RtspOpenResult::kStopped || stop_.load()) break;
    // Each finished attempt restarts the retry timer; for an opened session readSession replaces
    // it with the time of the last frame.
    lastLife = tickCount();
    switch (result) {
      case RtspOpenResult::kOpened:
        raiseEvent(LUMVARA_EVENT_CONNECTED);
        logf("rtsp: %s: playing %s\n", address_.loggable.c_str(), session.description().c_str());
        lastLife = readSession(session);
        break;
      case RtspOpenResult::kLoginRefused: {
        // The request reached the camera, which refused the credentials.
        raiseEvent(LUMVARA_EVENT_CONNECTED);
        // Logged only when the refusal is new, not on each retry.
        if (lastResult != result) logf("rtsp: %s: the camera refused the login\n", address_.loggable.c_str());
        bool heard;
        {
          std::lock_guard<std::mutex> guard(callbackLock_);
          heard = eventCallback_ != nullptr;
        }
        raiseEvent(LUMVARA_EVENT_LOGIN_REFUSED);
        // Nobody hears the refusal: stop retrying with credentials that fail.
        if (!heard) pause(lastLife, UINT32_MAX);  // until stop
        break;
      }
      default:
        raiseEvent(LUMVARA_EVENT_CONNECT_FAILED);
        break;
    }
    lastResult = result;
  }
  session.close();
}

uint32_t CRtspNetDevice::readSession(RtspSession& session) {
  const auto sink = [this](uint8_t kind, uint32_t time, const uint8_t* payload, size_t length) {
    deliver(kind, time, payload, length);
  };
  uint32_t lastPacket = tickCount();
  RtspReadResult result;
  // Reads continue while each read yields a frame within kLiveSilenceMs; audioOn_ is read afresh
  // each time, so audio changes apply on the next read.
  while ((result = session.read(audioOn_.load(), static_cast<int>(kLiveSilenceMs), sink)) == RtspReadResult::kFrame) {
    lastPacket = tickCount();
  }
  // Only silence is logged; other endings close quietly.
  if (result == RtspReadResult::kSilent) {
    logf("rtsp: %s: no frame for %u ms; reconnecting\n", address_.loggable.c_str(), kLiveSilenceMs);
  }
  session.close();
  // The last frame's time (or the session start, if none came) becomes lastLife, so a silent
  // stream is retried 6 s after its last frame.
  return lastPacket;
}

void CRtspNetDevice::deliver(uint8_t kind, uint32_t time, const uint8_t* payload, size_t length) {
  // A-law frames go to the audio slot; every other kind goes to the live slot.
  const bool isAudio = kind == FrameKind::Alaw;
  std::lock_guard<std::mutex> delivery(deliveryLock_);
  Slot slot;
  {
    std::lock_guard<std::mutex> callbacks(callbackLock_);
    slot = isAudio ? audio_ : live_;
  }
  if (slot.callback == nullptr) return;
  // frame_ is reused for each frame, so the pointer the callback receives is valid only during
  // that call.
  frame_.resize(kFrameHeaderSize + length);
  writeFrameHeader(frame_.data(), kind, time, 0, static_cast<uint32_t>(length));
  std::memcpy(frame_.data() + kFrameHeaderSize, payload, length);
  slot.callback(frame_.data(), static_cast<int>(frame_.size()), slot.context);
}

int CRtspNetDevice::refuse(unsigned what) {
  // fetch_or sets the bit and returns the old bits, so only the first refusal of each kind logs:
  // the first ptz logs, later ones do not.
  if ((refused_.fetch_or(what) & what) == 0) {
    logf("rtsp: %s: %s is not available: RTSP carries only the camera's stream\n", address_.loggable.c_str(),
         UnsupportedText(what));
  }
  // Every refused call returns 0.
  return 0;
}

int CRtspNetDevice::startTalk() { return refuse(kTalk); }
int CRtspNetDevice::sendTalkData(const char*, int) { return refuse(kTalk); }
int CRtspNetDevice::ptz(int) { return refuse(kPtz); }
int CRtspNetDevice::recordFileSearchList(int, int, int, int, int, int, int, int, int, int, int, int, RecordFileCallback,
                                         void*) {
  return refuse(kSdCard);
}
int CRtspNetDevice::recordFileStart(const char*, DeviceDataCallback, void*) { return refuse(kSdCard); }
int CRtspNetDevice::recordFileSetPos(int) { return refuse(kSdCard); }
int CRtspNetDevice::setParamCallback(ParamDataCallback, ParamResultCallback, void*) { return refuse(kSettings); }
int CRtspNetDevice::setNetwork(int, const char*, int) { return refuse(kSettings); }
int CRtspNetDevice::getNetwork(int) { return refuse(kSettings); }

}  // namespace lumvara

#pragma once
// CRtspNetDevice: a camera reached over RTSP (libavformat's client, through
// RtspSession), behind the same device interface as the cameras that speak
// their own HTTP/CGI protocol. It gives the live stream (H.264 or H.265
// video) and the camera's audio as the players take them, with the same
// events: 0 before each connection attempt, 100 once the camera accepted
// the session, 101 when it could not be reached, 1 when it refused the login
// (RTSP 401).
// More than 5 s without a frame ends the session and a new one starts.
//
// RTSP carries only the stream: talk, pan/tilt, camera settings, SD-card
// recordings and the alias are the camera's own protocol. Those calls return
// their failure results and the device says why once in the log.
//
// Threads: the session thread, from startStream to stopStream, connects,
// reads, reconnects, raises the events and calls the data callbacks. Every
// wait of it ends at once on stop, so stopStream and destruction return
// within a second even when the camera has vanished. Callers must not stop
// the stream or destroy the device from inside a callback.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "net/device/net_device.h"
#include "net/rtsp/rtsp_address.h"
#include "net/rtsp/rtsp_session.h"

namespace lumvara {

class CRtspNetDevice : public CNetDevice {
 public:
  CRtspNetDevice(RtspAddress address, RtspTransport transport);
  ~CRtspNetDevice() override;
  CRtspNetDevice(const CRtspNetDevice&) = delete;
  CRtspNetDevice& operator=(const CRtspNetDevice&) = delete;

  // The stream id is not used: the URL names the camera's stream.
  int startStream(int streamId, DeviceDataCallback callback, void* context) override;
  int stopStream() override;
  // Camera audio comes with the live stream's session: while audio is on,
  // its A-law frames go to `callback`. Without a live stream, startAudio
  // starts a session of its own (stopAudio ends it); stopStream ends the
  // session and with it the audio. Returns 1.
  int startAudio(int streamId, DeviceDataCallback callback, void* context) override;
  int stopAudio() override;
  int setEventCallback(DeviceEventCallback callback, void* context) override;

  // The camera's own protocol only: each returns 0 and logs why, once.
  int startTalk() override;
  int sendTalkData(const char* data, int length) override;
  int ptz(int code) override;
  int recordFileSearchList(int startYear, int startMonth, int startDay, int startHour, int startMinute, int startSecond,
                           int endYear, int endMonth, int endDay, int endHour, int endMinute, int endSecond,
                           RecordFileCallback callback, void* context) override;
  int recordFileStart(const char* fileName, DeviceDataCallback callback, void* context) override;
  int recordFileSetPos(int offset) override;
  int setParamCallback(ParamDataCallback dataCallback, ParamResultCallback resultCallback, void* context) override;
  int setNetwork(int code, const char* payload, int length) override;
  int getNetwork(int code) override;
  // Nothing to stop: 1, silently (hosts stop these as a matter of course).
  int stopTalk() override { return 1; }
  int recordFileStop() override { return 1; }

 private:
  struct Slot {
    DeviceDataCallback callback = nullptr;
    void* context = nullptr;
  };
  // Under liveLock_.
  void startSession(bool forAudio);
  void stopSession();
  void sessionLoop();
  // Reads until the session ends; the tick of its last packet.
  uint32_t readSession(RtspSession& session);
  // Waits until `ms` have passed since `sinceTick` or stop; false on stop.
  bool pause(uint32_t sinceTick, uint32_t ms);
  void raiseEvent(int code);
  void deliver(uint8_t kind, uint32_t time, const uint8_t* payload, size_t length);
  // Logs, once per kind of call, that the camera cannot answer it; 0.
  int refuse(unsigned what);

  const RtspAddress address_;
  const RtspTransport transport_;

  std::mutex liveLock_;  // serialises starting and stopping the session
  std::thread session_;
  bool audioOnlySession_ = false;  // under liveLock_
  std::atomic<bool> stop_{false};
  std::mutex pauseLock_;
  std::condition_variable pauseWake_;

  // Callback slots: copied under callbackLock_. Data callbacks run under
  // deliveryLock_, so once stopAudio has cleared the audio slot no audio
  // callback is running or will run.
  std::mutex callbackLock_;
  std::mutex deliveryLock_;
  DeviceEventCallback eventCallback_ = nullptr;
  void* eventContext_ = nullptr;
  Slot live_;
  Slot audio_;
  std::atomic<bool> audioOn_{false};
  std::vector<uint8_t> frame_;  // session thread only

  std::atomic<unsigned> refused_{0};
};

}  // namespace lumvara

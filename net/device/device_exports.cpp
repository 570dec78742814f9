// The exported device calls. Each one checks its handle against the
// live-device list first and refuses anything that is not a live device.

#include <lumvara/device.h>

#include "net/device/device_factory.h"
#include "net/device/live_device_list.h"
#include "net/device/net_device.h"

#include <memory>

namespace {

using lumvara::CNetDevice;

// No exception may cross the C boundary: a call that fails to get memory or
// a thread reports failure instead.
template <typename Call>
int guarded(Call&& call) noexcept {
  // Wraps the device calls that return int; any exception, such as a failed allocation or thread
  // start, becomes 0.
  try {
    return call();
  } catch (...) {
    return 0;
  }
}

// The device behind a handle, or null when the handle is not live.
CNetDevice* liveDevice(void* handle) {
  // The handle is cast only after the live-device list reports it, and it is never dereferenced
  // before that check.
  if (!lumvara::isLiveDevice(handle)) return nullptr;
  return static_cast<CNetDevice*>(handle);
}

}  // namespace

extern "C" {

// Nothing to set up; always reports success, as device_net_work_deInit does.
LUMVARA_API int device_net_work_init(void) { return 1; }

LUMVARA_API int device_net_work_deInit(void) { return 1; }

// Builds the device from the record alone (no separate address); a null from the factory or any
// exception gives null.
LUMVARA_API void* device_net_work_createInstance(DeviceConnectInfo info) {
  try {
    auto device = lumvara::CreateNetDevice(info);
    if (!device) return nullptr;
    // If adding to the list throws, the unique_ptr still owns the device, so the catch frees it
    // and returns null.
    lumvara::addLiveDevice(device.get());
    // From here the live-device list holds it; destroyInstance frees it.
    return device.release();
  } catch (...) {
    return nullptr;
  }
}

LUMVARA_API int device_net_work_destroyInstance(void* handle) {
  CNetDevice* device = liveDevice(handle);
  if (device == nullptr) return 0;
  // Only the caller that takes the device out of the list destroys it.
  if (!lumvara::removeLiveDevice(device)) return 0;
  // The stream is stopped explicitly while the object is still whole, before the destructor runs.
  device->stopStream();
  delete device;
  // A second destroy with the same handle fails at liveDevice or removeLiveDevice and returns 0.
  return 1;
}

LUMVARA_API int device_net_work_startStream(void* handle, int stream_id, DeviceDataCallback callback, void* context) {
  CNetDevice* device = liveDevice(handle);
  // Like every forwarding call below: 0 for a non-live handle, else the device's own result, with
  // exceptions turned into 0.
  return device ? guarded([&] { return device->startStream(stream_id, callback, context); }) : 0;
}

LUMVARA_API int device_net_work_stopStream(void* handle) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->stopStream(); }) : 0;
}

LUMVARA_API int device_net_work_startAudio(void* handle, int stream_id, DeviceDataCallback callback, void* context) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->startAudio(stream_id, callback, context); }) : 0;
}

LUMVARA_API int device_net_work_stopAudio(void* handle) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->stopAudio(); }) : 0;
}

LUMVARA_API int device_net_work_startTalk(void* handle) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->startTalk(); }) : 0;
}

LUMVARA_API int device_net_work_stopTalk(void* handle) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->stopTalk(); }) : 0;
}

LUMVARA_API int device_net_work_sendTalkData(void* handle, const char* data, int length) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->sendTalkData(data, length); }) : 0;
}

// Not wrapped in guarded, and it returns 1 whatever the device's setEventCallback returns.
LUMVARA_API int device_net_work_set_event_callback(void* handle, DeviceEventCallback callback, void* context) {
  CNetDevice* device = liveDevice(handle);
  if (device == nullptr) return 0;
  device->setEventCallback(callback, context);
  return 1;
}

// The code is passed through unchecked; an RTSP device answers 0 for every call here and in the
// settings, talk and SD-card calls.
LUMVARA_API int device_net_work_ptz(void* handle, int code) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->ptz(code); }) : 0;
}

LUMVARA_API int device_net_work_param_callback(void* handle, ParamDataCallback data_callback,
                                               ParamResultCallback result_callback, void* context) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->setParamCallback(data_callback, result_callback, context); }) : 0;
}

// Payload and length are forwarded unchecked; the device decides what a code means.
LUMVARA_API int device_net_work_set_network(void* handle, int code, const char* payload, int length) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->setNetwork(code, payload, length); }) : 0;
}

LUMVARA_API int device_net_work_get_network(void* handle, int code) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->getNetwork(code); }) : 0;
}

// The twelve date and time fields are passed through as given; no range or order check happens
// here.
LUMVARA_API int device_record_file_search_list(void* handle, int start_year, int start_month, int start_day,
                                               int start_hour, int start_minute, int start_second, int end_year,
                                               int end_month, int end_day, int end_hour, int end_minute, int end_second,
                                               RecordFileCallback callback, void* context) {
  CNetDevice* device = liveDevice(handle);
  if (device == nullptr) return 0;
  return guarded([&] {
    return device->recordFileSearchList(start_year, start_month, start_day, start_hour, start_minute, start_second,
                                        end_year, end_month, end_day, end_hour, end_minute, end_second, callback,
                                        context);
  });
}

LUMVARA_API int device_record_file_start(void* handle, const char* file_name, DeviceDataCallback callback,
                                         void* context) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->recordFileStart(file_name, callback, context); }) : 0;
}

LUMVARA_API int device_record_file_stop(void* handle) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->recordFileStop(); }) : 0;
}

// The offset is forwarded unchanged.
LUMVARA_API int device_record_file_set_pos(void* handle, int offset) {
  CNetDevice* device = liveDevice(handle);
  return device ? guarded([&] { return device->recordFileSetPos(offset); }) : 0;
}

}  // extern "C"

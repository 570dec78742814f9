// The exported device calls. Each one checks its handle against the
// live-device list first and refuses anything that is not a live device;
// each gives 0 (null) for failure, also when memory or a thread runs out.

#include <lumvara/device.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "lib/abi/guarded.h"
#include "lib/abi/live_device_list.h"
#include "net/device/device_factory.h"
#include "net/device/net_device.h"

namespace {

using lumvara::CNetDevice;
using lumvara::abi::Guarded;

// The device behind a handle, or null when the handle is not live.
CNetDevice* liveDevice(void* handle) {
  // The live list is checked before the cast, so a stale or foreign pointer is never dereferenced.
  if (!lumvara::isLiveDevice(handle)) return nullptr;
  return static_cast<CNetDevice*>(handle);
}

// Runs `call` on the device behind `handle`: its result, or 0 for a handle
// that is not live or when the call throws.
template <typename Call>
int OnLiveDevice(void* handle, Call&& call) noexcept {
  // A throw from `call` becomes 0, so a thrown failure and a device call that returns 0 look the
  // same to the caller.
  return Guarded(0, [&] {
    CNetDevice* device = liveDevice(handle);
    return device ? call(*device) : 0;
  });
}

}  // namespace

extern "C" {

// Nothing needs setting up process-wide here, so both calls just report success.
LUMVARA_API int device_net_work_init(void) { return 1; }

LUMVARA_API int device_net_work_deInit(void) { return 1; }

LUMVARA_API void* device_net_work_createInstance(DeviceConnectInfo info) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    // An empty result means the device could not be made from `info`, and the caller gets null.
    auto device = lumvara::CreateNetDevice(info);
    if (!device) return nullptr;
    // Registered while the unique pointer still owns it: if registering throws, the device is
    // freed and Guarded returns null.
    lumvara::addLiveDevice(device.get());
    // From here the live-device list holds it; destroyInstance frees it.
    return device.release();
  });
}

LUMVARA_API void* device_net_work_createInstanceAt(DeviceConnectInfo info, const char* address) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    // At most LUMVARA_CAMERA_ADDRESS_MAX + 1 bytes are scanned, so an unterminated text is never
    // read further, and the extra byte lets an overlong address show a length above the maximum. A
    // null address becomes an empty view.
    const std::string_view text = address == nullptr
                                      ? std::string_view{}
                                      : std::string_view(address, strnlen(address, LUMVARA_CAMERA_ADDRESS_MAX + 1));
    auto device = lumvara::CreateNetDevice(info, text);
    if (!device) return nullptr;
    // Same ownership order as device_net_work_createInstance: listed first, released only after.
    lumvara::addLiveDevice(device.get());
    return device.release();
  });
}

LUMVARA_API int device_net_work_destroyInstance(void* handle) {
  // If two threads destroy the same handle, only the one whose removal succeeds deletes the
  // device; the other gets 0.
  return OnLiveDevice(handle, [](CNetDevice& device) {
    // Only the caller that takes the device out of the list destroys it.
    if (!lumvara::removeLiveDevice(&device)) return 0;
    // Once out of the list the device goes whatever happens while it stops.
    std::unique_ptr<CNetDevice> owned(&device);
    // Stopping gets its own guard, so a throw from stopStream still ends in the unique pointer
    // deleting the device and in 1.
    Guarded(0, [&] { return owned->stopStream(); });
    return 1;
  });
}

LUMVARA_API int device_net_work_startStream(void* handle, int stream_id, DeviceDataCallback callback, void* context) {
  // The device's own result is passed through unchanged; a handle that is not live gives 0.
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.startStream(stream_id, callback, context); });
}

LUMVARA_API int device_net_work_stopStream(void* handle) {
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.stopStream(); });
}

LUMVARA_API int device_net_work_startAudio(void* handle, int stream_id, DeviceDataCallback callback, void* context) {
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.startAudio(stream_id, callback, context); });
}

LUMVARA_API int device_net_work_stopAudio(void* handle) {
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.stopAudio(); });
}

LUMVARA_API int device_net_work_startTalk(void* handle) {
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.startTalk(); });
}

LUMVARA_API int device_net_work_stopTalk(void* handle) {
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.stopTalk(); });
}

LUMVARA_API int device_net_work_sendTalkData(void* handle, const char* data, int length) {
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.sendTalkData(data, length); });
}

LUMVARA_API int device_net_work_set_event_callback(void* handle, DeviceEventCallback callback, void* context) {
  return OnLiveDevice(handle, [&](CNetDevice& device) {
    // For a live device this always reports 1, whatever the callback, including null.
    device.setEventCallback(callback, context);
    return 1;
  });
}

LUMVARA_API int device_net_work_ptz(void* handle, int code) {
  // The PTZ code goes to the device as given; this layer checks only the handle.
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.ptz(code); });
}

LUMVARA_API int device_net_work_param_callback(void* handle, ParamDataCallback data_callback,
                                               ParamResultCallback result_callback, void* context) {
  // Both callbacks and the context are handed over together in one call.
  return OnLiveDevice(
      handle, [&](CNetDevice& device) { return device.setParamCallback(data_callback, result_callback, context); });
}

LUMVARA_API int device_net_work_set_network(void* handle, int code, const char* payload, int length) {
  // The payload pointer and its length go to the device unchecked; this layer checks only the
  // handle.
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.setNetwork(code, payload, length); });
}

LUMVARA_API int device_net_work_get_network(void* handle, int code) {
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.getNetwork(code); });
}

LUMVARA_API int device_record_file_search_list(void* handle, int start_year, int start_month, int start_day,
                                               int start_hour, int start_minute, int start_second, int end_year,
                                               int end_month, int end_day, int end_hour, int end_minute, int end_second,
                                               RecordFileCallback callback, void* context) {
  return OnLiveDevice(handle, [&](CNetDevice& device) {
    // The twelve date and time parts are forwarded as separate integers, in this order, with no
    // range checks here.
    return device.recordFileSearchList(start_year, start_month, start_day, start_hour, start_minute, start_second,
                                       end_year, end_month, end_day, end_hour, end_minute, end_second, callback,
                                       context);
  });
}

LUMVARA_API int device_record_file_start(void* handle, const char* file_name, DeviceDataCallback callback,
                                         void* context) {
  // The file name goes to the device as given, null included.
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.recordFileStart(file_name, callback, context); });
}

LUMVARA_API int device_record_file_stop(void* handle) {
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.recordFileStop(); });
}

LUMVARA_API int device_record_file_set_pos(void* handle, int offset) {
  // The offset goes to the device as given; its unit and range are the device's to check.
  return OnLiveDevice(handle, [&](CNetDevice& device) { return device.recordFileSetPos(offset); });
}

}  // extern "C"

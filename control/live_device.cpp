// Camera devices the control creates. Kept apart from the player headers:
// the device's transport layer and the player interface each name their own
// frame block size.
#include <memory>

#include "control/lumvara_ctrl.h"
#include "net/device/device_factory.h"
#include "platform/log/log.h"

namespace lumvara::control {

static_assert(kCameraAddressText == kCameraAddressMaxBytes, "the control keeps every address a device takes");

std::unique_ptr<CNetDevice> CreateCameraDevice(const DeviceConnectInfo& info, const std::string& address) {
  try {
    // An "rtsp://" address gets an RTSP camera, any other host a camera
    // that speaks its own protocol.
    return CreateNetDevice(info, address);
  } catch (...) {
    logf("control: the camera device cannot be created");
    return nullptr;
  }
}

}  // namespace lumvara::control

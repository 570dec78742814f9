#include "net/device/device_factory.h"

#include <cstring>
#include <string>

#include "net/device/rtsp_net_device.h"
#include "net/device/tcp_net_device.h"
#include "platform/log/log.h"

namespace lumvara {
namespace {

// A field of the record up to its NUL or its end.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

std::unique_ptr<CNetDevice> CreateNetDevice(const DeviceConnectInfo& info) {
  const std::string host = FieldText(info.host, sizeof info.host);
  if (!IsRtspAddress(host)) return std::make_unique<CTcpNetDevice>(info);
  auto address =
      MakeRtspAddress(host, FieldText(info.user, sizeof info.user), FieldText(info.pwd, sizeof info.pwd), info.port);
  if (!address) {
    logf("rtsp: %s: not a usable RTSP address\n", LoggableCameraAddress(host).c_str());
    return nullptr;
  }
  return std::make_unique<CRtspNetDevice>(std::move(*address), RtspTransportFromEnvironment());
}

}  // namespace lumvara

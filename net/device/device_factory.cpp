/*
 * Chooses and builds the device for a camera record. A caller-given address overrides the record's
 * host. An RTSP host gets an RTSP device with the credentials and port folded into its address,
 * while any other host gets the TCP device, with a caller-given host copied into a copy of the
 * record. An overlong address or host, or an unusable RTSP address, yields null with a log line.
 */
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

// With an empty address, the record's own host is used.
std::unique_ptr<CNetDevice> CreateNetDevice(const DeviceConnectInfo& info) { return CreateNetDevice(info, {}); }

std::unique_ptr<CNetDevice> CreateNetDevice(const DeviceConnectInfo& info, std::string_view address) {
  if (address.size() > kCameraAddressMaxBytes) {
    logf("device: a camera address of %zu bytes is longer than %zu\n", address.size(), kCameraAddressMaxBytes);
    return nullptr;
  }
  // FieldText stops at the field's size, so a host field filled to the end with no NUL is still
  // read safely.
  const std::string host = address.empty() ? FieldText(info.host, sizeof info.host) : std::string(address);
  if (!IsRtspAddress(host)) {
    if (address.empty()) return std::make_unique<CTcpNetDevice>(info);
    // A camera of its own HTTP/CGI protocol keeps its host in the record.
    DeviceConnectInfo withHost = info;
    // The host must leave a byte for the NUL, so a host of sizeof host bytes or more is refused.
    if (host.size() >= sizeof withHost.host) {
      logf("device: a camera host name of %zu bytes is longer than %zu\n", host.size(), sizeof withHost.host - 1);
      return nullptr;
    }
    // The whole field is zeroed first, so the copied name ends in NUL and no bytes of the record's
    // old host remain.
    std::memset(withHost.host, 0, sizeof withHost.host);
    std::memcpy(withHost.host, host.data(), host.size());
    return std::make_unique<CTcpNetDevice>(withHost);
  }
  auto rtsp =
      MakeRtspAddress(host, FieldText(info.user, sizeof info.user), FieldText(info.pwd, sizeof info.pwd), info.port);
  if (!rtsp) {
    logf("rtsp: %s: not a usable RTSP address\n", LoggableCameraAddress(host).c_str());
    return nullptr;
  }
  return std::make_unique<CRtspNetDevice>(std::move(*rtsp), RtspTransportFromEnvironment());
}

}  // namespace lumvara

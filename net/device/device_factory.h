#pragma once
// Which device a camera gets: an RTSP camera when its host is an "rtsp://"
// address, else a camera that speaks its own HTTP/CGI protocol.

#include <lumvara/device.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "net/device/net_device.h"

namespace lumvara {

// The device for `info`; not yet in the live-device list. For an RTSP
// address, `user` and `pwd` (when `user` is set) go into the request and
// `port` replaces the URL's port unless it is 0; LUMVARA_RTSP_TRANSPORT=udp
// asks for RTP over UDP. Null when an RTSP address cannot be used. Throws
// what construction throws (memory, threads).
std::unique_ptr<CNetDevice> CreateNetDevice(const DeviceConnectInfo& info);

// The longest camera address a device is made for: an RTSP URL with its path
// and query, which the record's 64-byte host field cannot hold.
inline constexpr size_t kCameraAddressMaxBytes = LUMVARA_CAMERA_ADDRESS_MAX;

// As above, with `address` instead of the record's host when it is not
// empty. Null (and a log line) when it is longer than kCameraAddressMaxBytes.
std::unique_ptr<CNetDevice> CreateNetDevice(const DeviceConnectInfo& info, std::string_view address);

}  // namespace lumvara

#pragma once
// Which device a camera gets: an RTSP camera when its host is an "rtsp://"
// address, else a camera that speaks its own HTTP/CGI protocol.

#include <lumvara/device.h>

#include <memory>

#include "net/device/net_device.h"

namespace lumvara {

// The device for `info`; not yet in the live-device list. For an RTSP
// address, `user` and `pwd` (when `user` is set) go into the request and
// `port` replaces the URL's port unless it is 0; LUMVARA_RTSP_TRANSPORT=udp
// asks for RTP over UDP. Null when an RTSP address cannot be used. Throws
// what construction throws (memory, threads).
std::unique_ptr<CNetDevice> CreateNetDevice(const DeviceConnectInfo& info);

}  // namespace lumvara

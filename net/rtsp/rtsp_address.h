#pragma once
// RTSP camera addresses: "rtsp://[user:pwd@]host[:port]/path". The URL that
// goes into the request carries the credentials in its userinfo,
// percent-encoded; the one that goes into log lines and file names carries
// none.

#include <optional>
#include <string>
#include <string_view>

namespace lumvara {

struct RtspAddress {
  std::string url;       // for the request: credentials in the userinfo
  std::string loggable;  // the same without userinfo
};

// Whether `text` is meant as an RTSP address: it starts with "rtsp://" in
// any case.
bool IsRtspAddress(std::string_view text);

// The request URL for `text`. A non-empty `user` replaces the URL's own
// userinfo (user and password percent-encoded); an empty one keeps it as
// the caller wrote it. `port` 1..65535 replaces the URL's port, 0 keeps it
// (554 when it has none). Nullopt when `text` is no RTSP address, has no
// host, a bad port, or holds spaces or control characters (which would
// break the request lines).
std::optional<RtspAddress> MakeRtspAddress(std::string_view text, std::string_view user, std::string_view pwd,
                                           int port);

// `text` without the userinfo of an RTSP address; other texts unchanged.
std::string LoggableCameraAddress(std::string_view text);

// Every byte but the unreserved ones (letters, digits, "-._~") as %XX.
std::string PercentEncode(std::string_view text);

}  // namespace lumvara

#include "net/rtsp/rtsp_address.h"

#include <cctype>
#include <cstdio>

namespace lumvara {
namespace {

constexpr std::string_view kScheme = "rtsp://";
constexpr int kDefaultRtspPort = 554;

struct UrlParts {
  std::string_view userinfo;  // without the '@'
  bool hasUserinfo = false;
  std::string_view host;  // brackets of an IPv6 literal included
  std::string_view port;  // digits, or empty
  std::string_view rest;  // path, query and fragment, from the first '/', '?' or '#'
};

// Control bytes, space and DEL count as unprintable; bytes above 0x7F pass.
bool Unprintable(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return true;
  }
  return false;
}

std::optional<UrlParts> SplitUrl(std::string_view text) {
  if (!IsRtspAddress(text)) return std::nullopt;
  UrlParts parts;
  std::string_view rest = text.substr(kScheme.size());
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  parts.rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  // A password may hold an unencoded '@': the host follows the last one.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at);
    parts.hasUserinfo = true;
    authority = authority.substr(at + 1);
  }
  size_t portColon = std::string_view::npos;
  // An IPv6 literal holds colons of its own, so the only port colon is the one right after ']';
  // anything else after the bracket fails. Otherwise the last colon splits host and port, and
  // "cam:" gives an empty port.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      portColon = close + 1;
    }
  } else {
    portColon = authority.rfind(':');
  }
  parts.host = authority.substr(0, portColon);
  if (portColon != std::string_view::npos) parts.port = authority.substr(portColon + 1);
  if (parts.host.empty() || parts.host == "[]") return std::nullopt;
  // At most five digits keeps std::stoi in MakeRtspAddress from overflowing; the range check is
  // done there. An empty port passes.
  if (parts.port.size() > 5 || parts.port.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return parts;
}

}  // namespace

bool IsRtspAddress(std::string_view text) {
  if (text.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
  }
  return true;
}

std::string PercentEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Unreserved characters stay; every other byte, UTF-8 bytes included, becomes %XX, so '@'
    // becomes "%40" and ':' becomes "%3A", and a password cannot break the userinfo.
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

std::optional<RtspAddress> MakeRtspAddress(std::string_view text, std::string_view user, std::string_view pwd,
                                           int port) {
  // A port argument of 0 means that the URL's port, or 554, is used.
  if (port < 0 || port > 65535 || Unprintable(text)) return std::nullopt;
  const auto parts = SplitUrl(text);
  if (!parts) return std::nullopt;
  int urlPort = kDefaultRtspPort;
  if (!parts->port.empty()) urlPort = std::stoi(std::string(parts->port));
  // An explicit ":0" in the URL fails even when a port argument would replace it.
  if (urlPort < 1 || urlPort > 65535) return std::nullopt;
  const int usedPort = port != 0 ? port : urlPort;

  // The scheme is written in lower case: libavformat recognises only that.
  std::string hostPart = std::string(parts->host) + ":" + std::to_string(usedPort) + std::string(parts->rest);
  RtspAddress address;
  address.loggable = std::string(kScheme) + hostPart;
  std::string userinfo;
  // With an empty user, a password argument is ignored and the URL's userinfo is copied as
  // written, without encoding.
  if (!user.empty()) {
    userinfo = PercentEncode(user) + ":" + PercentEncode(pwd) + "@";
  } else if (parts->hasUserinfo) {
    userinfo = std::string(parts->userinfo) + "@";
  }
  address.url = std::string(kScheme) + userinfo + hostPart;
  return address;
}

std::string LoggableCameraAddress(std::string_view text) {
  // Text without the rtsp scheme comes back unchanged.
  if (!IsRtspAddress(text)) return std::string(text);
  const auto parts = SplitUrl(text);
  if (!parts) return std::string(kScheme) + "?";
  std::string out = std::string(kScheme) + std::string(parts->host);
  if (!parts->port.empty()) out += ":" + std::string(parts->port);
  return out + std::string(parts->rest);
}

}  // namespace lumvara

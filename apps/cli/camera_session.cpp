/*
 * Wraps one device instance of the C API for one command and turns its callbacks into blocking
 * waits. Callbacks append events and store the latest record and result per code under one mutex,
 * then wake one condition variable that the waits block on with a time-out. The result callback
 * has no context, so it reaches the session through a global pointer set by listenForParams. Free
 * helpers parse and check the target text before a session is made.
 */
#include "apps/cli/camera_session.h"

#include <lumvara/device.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>

namespace lumvara::cli {

namespace {

// The result callback carries no context; the one session that listens
// for parameters is reached through this pointer.
std::atomic<CameraSession*> gParamSession{nullptr};

// The connect record's text fields are 64 bytes; 63 is the longest text that keeps a terminating
// zero.
constexpr size_t kTextField = 64;

}  // namespace

bool isRtspAddress(const std::string& text) {
  constexpr char kScheme[] = "rtsp://";
  if (text.size() < sizeof kScheme - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kScheme; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
  }
  return true;
}

std::string shownAddress(const CameraTarget& target) {
  if (target.port != 0) return target.host + ":" + std::to_string(target.port);
  // An RTSP address without the credentials it may hold.
  const size_t authority = target.host.find("//") + 2;
  const size_t at = target.host.find('@', authority);
  const size_t pathStart = target.host.find('/', authority);
  if (at == std::string::npos || (pathStart != std::string::npos && at > pathStart)) return target.host;
  return target.host.substr(0, authority) + target.host.substr(at + 1);
}

bool parseHostPort(const std::string& text, CameraTarget& target, std::string& error) {
  if (isRtspAddress(text)) {
    // The library reads host and port out of the URL itself.
    target.host = text;
    target.port = 0;
    return true;
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    error = "expected HOST:PORT, got '" + text + "'";
    return false;
  }
  const std::string portText = text.substr(colon + 1);
  if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5) {
    error = "port must be a number, got '" + portText + "'";
    return false;
  }
  const int port = std::stoi(portText);
  if (port < 1 || port > 65535) {
    error = "port must lie in 1..65535, got " + portText;
    return false;
  }
  target.host = text.substr(0, colon);
  target.port = port;
  return true;
}

bool checkTargetFields(const CameraTarget& target, std::string& error) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"host", &target.host}, {"user", &target.user}, {"password", &target.pwd}};
  for (const auto& [name, value] : fields) {
    // An RTSP address goes to the device apart from the record's 64-byte
    // host field, so its path and query may be longer.
    const bool address = value == &target.host && isRtspAddress(target.host);
    const size_t limit = address ? LUMVARA_CAMERA_ADDRESS_MAX : kTextField - 1;
    if (value->size() > limit) {
      error = std::string(name) + " is longer than " + std::to_string(limit) + " bytes";
      return false;
    }
    if (value->find_first_of("\r\n") != std::string::npos) {
      error = std::string(name) + " holds a line break";
      return false;
    }
  }
  return true;
}

// The record is zeroed and each text is copied up to size-1 bytes, so a long text is cut but stays
// terminated. this is the event context, which is why copying is deleted.
CameraSession::CameraSession(const CameraTarget& target) {
  DeviceConnectInfo info;
  std::memset(&info, 0, sizeof info);
  std::strncpy(info.user, target.user.c_str(), sizeof info.user - 1);
  std::strncpy(info.pwd, target.pwd.c_str(), sizeof info.pwd - 1);
  std::strncpy(info.host, target.host.c_str(), sizeof info.host - 1);
  info.port = target.port;
  handle_ = isRtspAddress(target.host) ? device_net_work_createInstanceAt(info, target.host.c_str())
                                       : device_net_work_createInstance(info);
  if (handle_ != nullptr) {
    device_net_work_set_event_callback(handle_, onEvent, this);
  }
}

// compare_exchange clears the global only while it points at this session, so a later session's
// registration survives.
CameraSession::~CameraSession() {
  if (handle_ != nullptr) {
    device_net_work_destroyInstance(handle_);
  }
  CameraSession* self = this;
  gParamSession.compare_exchange_strong(self, nullptr);
}

// Events are never removed, which lets the waits match events seen before they began.
int CameraSession::onEvent(int event, void* context) {
  auto* self = static_cast<CameraSession*>(context);
  {
    std::lock_guard guard(self->lock_);
    self->events_.push_back(event);
  }
  self->changed_.notify_all();
  return 0;
}

// The predicate runs before any blocking, so an event already seen returns at once; when several
// match, the earliest to arrive wins.
int CameraSession::waitForEvent(std::initializer_list<int> codes, int timeoutMs) {
  std::unique_lock guard(lock_);
  int found = -1;
  changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    for (const int event : events_) {
      if (std::find(codes.begin(), codes.end(), event) != codes.end()) {
        found = event;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool CameraSession::sawEvent(int code) {
  std::lock_guard guard(lock_);
  return std::find(events_.begin(), events_.end(), code) != events_.end();
}

// The global is set before the callbacks are registered, so a result that arrives at once finds
// this session; only the latest session to listen gets results.
void CameraSession::listenForParams() {
  gParamSession = this;
  device_net_work_param_callback(handle_, onParamData, onParamResult, this);
}

// Each report replaces the earlier record for its code; a negative size stores an empty record.
int CameraSession::onParamData(int code, const void* record, int size, void* context) {
  auto* self = static_cast<CameraSession*>(context);
  const auto* bytes = static_cast<const uint8_t*>(record);
  {
    std::lock_guard guard(self->lock_);
    self->records_[code].assign(bytes, bytes + (size > 0 ? size : 0));
  }
  self->changed_.notify_all();
  return 0;
}

int CameraSession::onParamResult(int code, int result) {
  CameraSession* self = gParamSession.load();
  if (self == nullptr) {
    return 0;
  }
  {
    std::lock_guard guard(self->lock_);
    self->results_[code] = result;
  }
  self->changed_.notify_all();
  return 0;
}

// The stored record stays after the wait, so a second wait for the same code returns it at once
// unless forgetRecord ran.
bool CameraSession::waitForRecord(int code, std::vector<uint8_t>& record, int timeoutMs) {
  std::unique_lock guard(lock_);
  if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return records_.count(code) > 0; })) {
    return false;
  }
  record = records_[code];
  return true;
}

bool CameraSession::waitForResult(int code, int& result, int timeoutMs) {
  std::unique_lock guard(lock_);
  if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return results_.count(code) > 0; })) {
    return false;
  }
  result = results_[code];
  return true;
}

void CameraSession::forgetRecord(int code) {
  std::lock_guard guard(lock_);
  records_.erase(code);
}

}  // namespace lumvara::cli

// live, params, ptz, alias and reboot: the commands that drive one camera.

#include <lumvara/device.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/cli/commands.h"
#include "apps/cli/param_fields.h"
#include "apps/cli/stream_writer.h"
#include "apps/cli/wav_writer.h"

namespace lumvara::cli {

namespace {

// Long enough for a name lookup, a 3 s connect bound and a slow answer.
constexpr int kAnswerTimeoutMs = 10000;
// Bounds runLive's wait for the connect outcome; if neither event comes in time, waitForEvent
// gives -1 and the command ends as unreachable.
constexpr int kConnectOutcomeTimeoutMs = 15000;

std::string where(const CameraTarget& target) { return shownAddress(target); }

// Used when a record or result wait times out; a lost request and a silent camera look the same
// here, so both get kExitUnreachable.
int noAnswer(const CameraTarget& target) {
  return fail(kExitUnreachable, "no answer from " + where(target) + " (unreachable, or the request failed)");
}

const char* refusalText(int event) {
  switch (event) {
    case LUMVARA_EVENT_LOGIN_REFUSED:
      return "login refused: user or password wrong";
    case LUMVARA_EVENT_TOO_MANY_USERS:
      return "refused: the camera's connection limit is reached";
    case LUMVARA_EVENT_REQUEST_ERROR:
      return "refused: request type error";
    default:
      return "refused";
  }
}

// Accepts exactly the ranges that runPtz's error message lists: 7 and 11 pass, while 8, 24 and 30
// fail.
bool isControlCode(int code) {
  return (code >= 0 && code <= 7) || code == 11 || (code >= 25 && code <= 29) || (code >= 90 && code <= 95);
}

// Indents by two spaces and keeps non-ASCII as is; invalid UTF-8 from camera texts is replaced by
// U+FFFD instead of making dump throw.
std::string jsonText(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Waits for a quick read to come back: commands run one at a time, so once
// its answer is in, every command queued before it has been sent.
bool drainCommands(CameraSession& session) {
  // Drops any record already stored under this code, so only an answer arriving after this read
  // ends the wait; callers must have called listenForParams first.
  session.forgetRecord(LUMVARA_CMD_SET_MAIL);
  device_net_work_get_network(session.handle(), LUMVARA_CMD_GET_MISC);
  std::vector<uint8_t> record;
  return session.waitForRecord(LUMVARA_CMD_SET_MAIL, record, kAnswerTimeoutMs);
}

}  // namespace

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "lumvara-cli: %s\n", message.c_str());
  return code;
}

// Opens the output before touching the camera so that a bad path fails fast. Starts the stream,
// waits for the connect outcome, then polls for refusals until the deadline. A refusal outranks a
// write failure, which outranks getting no frames.
int runLive(const LiveOptions& options) {
  if (options.seconds <= 0 || options.seconds > 86400) {
    return fail(kExitBadInput, "--seconds must lie in (0, 86400]");
  }
  // false selects payload mode: the file gets a bare elementary stream that begins at the first
  // key frame.
  StreamWriter writer(options.out, false);
  if (!writer.opened()) {
    return fail(kExitFailure, "cannot create " + options.out + ": " + std::strerror(errno));
  }
  CameraSession session(options.target);
  if (!session.valid()) {
    return fail(kExitFailure, "cannot create the camera device");
  }
  // Frames now arrive in StreamWriter::onFrame on a receive thread with the writer as context, so
  // the writer must outlive the stream.
  device_net_work_startStream(session.handle(), options.stream, StreamWriter::onFrame, &writer);
  const int outcome =
      session.waitForEvent({LUMVARA_EVENT_CONNECTED, LUMVARA_EVENT_CONNECT_FAILED}, kConnectOutcomeTimeoutMs);
  if (outcome != LUMVARA_EVENT_CONNECTED) {
    device_net_work_stopStream(session.handle());
    return fail(kExitUnreachable, "cannot connect to " + where(options.target));
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
  int refusal = -1;
  while (std::chrono::steady_clock::now() < end) {
    // Short 50 ms waits let the loop recheck the clock, so the run overshoots the deadline by
    // about one slice at most; waits also match earlier events, so no refusal is missed.
    refusal = session.waitForEvent(
        {LUMVARA_EVENT_LOGIN_REFUSED, LUMVARA_EVENT_TOO_MANY_USERS, LUMVARA_EVENT_REQUEST_ERROR}, 50);
    if (refusal >= 0) {
      break;
    }
  }
  // No data callback runs after stopStream returns, so the file is ours.
  device_net_work_stopStream(session.handle());
  // The close status is kept here rather than checked, so a refusal is reported ahead of a write
  // failure.
  const bool written = writer.close();
  if (refusal >= 0) {
    return fail(kExitRefused, refusalText(refusal));
  }
  if (!written) {
    return fail(kExitFailure, "writing " + options.out + " failed");
  }
  if (session.sawEvent(LUMVARA_EVENT_VIDEO_LOSS)) {
    std::fprintf(stderr, "lumvara-cli: the camera reported video loss\n");
  }
  std::printf("frames=%llu keyframes=%llu bytes=%llu\n", static_cast<unsigned long long>(writer.frames()),
              static_cast<unsigned long long>(writer.keyFrames()), static_cast<unsigned long long>(writer.bytes()));
  // Counts only the frames written, which in payload mode begin at the first key frame, so a
  // stream without a key frame ends as a failure.
  if (writer.frames() == 0) {
    return fail(kExitFailure, "no video arrived");
  }
  return kExitOk;
}

// Unlike runLive there is no connect event to wait for: startAudio's return value decides, the
// whole span is slept through, and refusals are not watched.
int runAudio(const AudioOptions& options) {
  if (options.seconds <= 0 || options.seconds > 86400) {
    return fail(kExitBadInput, "--seconds must lie in (0, 86400]");
  }
  WavWriter writer(options.out);
  if (!writer.opened()) {
    return fail(kExitFailure, "cannot create " + options.out + ": " + std::strerror(errno));
  }
  CameraSession session(options.target);
  if (!session.valid()) {
    return fail(kExitFailure, "cannot create the camera device");
  }
  if (device_net_work_startAudio(session.handle(), options.stream, WavWriter::onFrame, &writer) != 1) {
    return fail(kExitUnreachable, "cannot connect to " + where(options.target));
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  // No data callback runs after stopAudio returns, so the file is ours.
  device_net_work_stopAudio(session.handle());
  if (!writer.close()) {
    return fail(kExitFailure, "writing " + options.out + " failed");
  }
  std::printf("samples=%llu\n", static_cast<unsigned long long>(writer.alawSamples()));
  // When only IMA ADPCM frames came, that specific reason is given instead of the generic one
  // below.
  if (writer.alawSamples() == 0 && writer.adpcmFrames() > 0) {
    return fail(kExitFailure, "the camera sends IMA ADPCM audio, which cannot be written as WAV");
  }
  if (writer.alawSamples() == 0) {
    return fail(kExitFailure, "no audio arrived");
  }
  return kExitOk;
}

// A negative getCode marks an unreadable group. The answer is awaited under reportCode, not
// getCode, and listenForParams comes before the request so that an early answer is not lost.
int runParamsGet(const ParamsOptions& options) {
  const ParamGroup* group = findParamGroup(options.group);
  if (group == nullptr || group->getCode < 0) {
    return fail(kExitBadInput, "cannot read '" + options.group + "'");
  }
  CameraSession session(options.target);
  if (!session.valid()) {
    return fail(kExitFailure, "cannot create the camera device");
  }
  session.listenForParams();
  device_net_work_get_network(session.handle(), group->getCode);
  std::vector<uint8_t> record;
  if (!session.waitForRecord(group->reportCode, record, kAnswerTimeoutMs)) {
    return noAnswer(options.target);
  }
  // A group with no fields is read as a Wi-Fi scan result and printed by the scan formatters.
  const bool scan = group->fields.empty();
  if (options.json) {
    std::printf("%s\n", jsonText(scan ? wifiScanToJson(record) : recordToJson(*group, record)).c_str());
  } else {
    std::printf("%s", (scan ? formatWifiScan(record) : formatRecord(*group, record)).c_str());
  }
  return kExitOk;
}

// Every assignment is first applied to a zeroed record, so bad input fails before any connection
// is made. For a readable group, the camera's record then replaces that one.
int runParamsSet(const ParamsOptions& options) {
  const ParamGroup* group = findParamGroup(options.group);
  if (group == nullptr || group->setCode < 0) {
    return fail(kExitBadInput, "cannot write '" + options.group + "'");
  }
  if (options.assignments.empty()) {
    return fail(kExitBadInput, "nothing to set: give FIELD=VALUE");
  }
  std::vector<uint8_t> record(group->recordSize, 0);
  std::string error;
  for (const auto& assignment : options.assignments) {
    if (!applyAssignment(*group, record, assignment, error)) {
      return fail(kExitBadInput, error);
    }
  }
  CameraSession session(options.target);
  if (!session.valid()) {
    return fail(kExitFailure, "cannot create the camera device");
  }
  session.listenForParams();
  // Fields not given keep the camera's current values.
  if (group->getCode >= 0) {
    device_net_work_get_network(session.handle(), group->getCode);
    if (!session.waitForRecord(group->reportCode, record, kAnswerTimeoutMs)) {
      return noAnswer(options.target);
    }
    // Gives the record the size the group declares: for example, a 40-byte answer for an 80-byte
    // group gets 40 zero bytes appended.
    record.resize(group->recordSize, 0);
    for (const auto& assignment : options.assignments) {
      // waitForRecord replaced the whole record, so the assignments go on again; their errors are
      // ignored because each already passed on the zeroed record.
      applyAssignment(*group, record, assignment, error);
    }
  }
  // Anything but 1 means the request was not taken; the camera's own verdict comes later through
  // waitForResult.
  if (device_net_work_set_network(session.handle(), group->setCode, reinterpret_cast<const char*>(record.data()),
                                  static_cast<int>(record.size())) != 1) {
    return fail(kExitFailure, "the device refused the request");
  }
  int result = -1;
  if (!session.waitForResult(group->setCode, result, kAnswerTimeoutMs)) {
    return noAnswer(options.target);
  }
  if (result != 0) {
    return fail(kExitRefused, "the camera refused the settings");
  }
  std::printf("accepted\n");
  return kExitOk;
}

// The code is checked before connecting. The ptz request has no answer of its own, so the read in
// drainCommands stands in for one; "sent" does not mean the camera moved.
int runPtz(const CameraTarget& target, int code) {
  if (!isControlCode(code)) {
    return fail(kExitBadInput, "not a camera control code: " + std::to_string(code) + " (0-7, 11, 25-29, 90-95)");
  }
  CameraSession session(target);
  if (!session.valid()) {
    return fail(kExitFailure, "cannot create the camera device");
  }
  session.listenForParams();
  device_net_work_ptz(session.handle(), code);
  if (!drainCommands(session)) {
    return noAnswer(target);
  }
  std::printf("sent\n");
  return kExitOk;
}

int runAlias(const CameraTarget& target, const std::string& name) {
  // The limits are in bytes: the 64-byte payload is zero-filled, so a 63-byte name still ends with
  // a zero byte.
  if (name.empty() || name.size() >= 64 || name.find_first_of("\r\n") != std::string::npos) {
    return fail(kExitBadInput, "the alias must be 1 to 63 bytes without line breaks");
  }
  CameraSession session(target);
  if (!session.valid()) {
    return fail(kExitFailure, "cannot create the camera device");
  }
  session.listenForParams();
  char payload[64] = {};
  std::memcpy(payload, name.data(), name.size());
  device_net_work_set_network(session.handle(), LUMVARA_CMD_SET_ALIAS, payload, sizeof payload);
  int result = -1;
  if (!session.waitForResult(LUMVARA_CMD_SET_ALIAS, result, kAnswerTimeoutMs)) {
    return noAnswer(target);
  }
  if (result != 0) {
    return fail(kExitRefused, "the camera refused the alias");
  }
  std::printf("accepted\n");
  return kExitOk;
}

int runReboot(const CameraTarget& target) {
  CameraSession session(target);
  if (!session.valid()) {
    return fail(kExitFailure, "cannot create the camera device");
  }
  session.listenForParams();
  // A read first proves the camera answers; the reboot request itself has
  // no answer worth reading.
  if (!drainCommands(session)) {
    return noAnswer(target);
  }
  device_net_work_get_network(session.handle(), LUMVARA_CMD_REBOOT);
  // Keeps the session, and with it the device instance, alive for 1.5 s after queueing; the
  // destructor destroys the instance as soon as this function returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::printf("reboot requested\n");
  return kExitOk;
}

}  // namespace lumvara::cli

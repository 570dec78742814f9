// FFmpeg's messages into logf().
#include "platform/log/ffmpeg_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/log/log.h"

namespace lumvara {
namespace {

constexpr size_t kLineBytes = 1024;

// FFmpeg may send one line in several calls (the prefix goes only on its
// first part): each thread gathers its line until the line break.
struct PendingLine {
  std::string text;
  int printPrefix = 1;
};

// A decoder fed a damaged stream may say the same thing for every picture:
// a line equal to the one before is counted instead of logged, and the
// count is told before the next different line.
struct Repeats {
  std::mutex lock;
  std::string lastLine;
  unsigned long count = 0;
};

void LogOnceInARow(const std::string& line) {
  // Never destroyed: an FFmpeg thread may still log while the process exits.
  static Repeats* const repeats = new Repeats;
  std::lock_guard lock(repeats->lock);
  if (line == repeats->lastLine) {
    ++repeats->count;
    return;
  }
  if (repeats->count > 0) logf("ffmpeg: the message before came %lu more times\n", repeats->count);
  repeats->count = 0;
  repeats->lastLine = line;
  logf("ffmpeg: %s\n", line.c_str());
}

void OnFfmpegMessage(void* object, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  thread_local PendingLine pending;
  char part[kLineBytes];
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(object, level, format, copy, part, sizeof part, &pending.printPrefix);
  va_end(copy);
  pending.text += part;
  const bool ended = !pending.text.empty() && pending.text.back() == '\n';
  if (!ended && pending.text.size() < kLineBytes) return;
  const std::string line = FfmpegLogLine(pending.text.c_str());
  pending.text.clear();
  if (!line.empty()) LogOnceInARow(line);
}

}  // namespace

std::string FfmpegLogLine(const char* text) {
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // "[h264 @ 0x55d0c0a8b000] ..." names the object by its address, which
  // says nothing to a reader: "[h264] ...".
  if (!line.empty() && line[0] == '[') {
    const size_t at = line.find(" @ 0x");
    const size_t close = line.find(']');
    if (at != std::string::npos && close != std::string::npos && at < close) line.erase(at, close - at);
  }
  // An address's credentials: "rtsp://user:password@host/..." ->
  // "rtsp://***@host/...". The last '@' before the address ends counts, so
  // that a password holding '@' or '/' is never shown in part (an '@' in a
  // path hides that path's start too, which costs nothing).
  for (size_t scheme = line.find("://"); scheme != std::string::npos; scheme = line.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    const size_t end = std::min(line.find_first_of(" \t'\"", start), line.size());
    const size_t at = line.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start && at < end) line.replace(start, at - start, "***");
  }
  return line;
}

void RouteFfmpegMessages() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&OnFfmpegMessage); });
}

}  // namespace lumvara

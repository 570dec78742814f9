#include "platform/log/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace lumvara {
namespace {

void writeToStdout(const char* text, void*) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

struct LogSink {
  std::mutex lock;
  LumvaraLogHandler handler = writeToStdout;
  void* context = nullptr;
};

LogSink& sink() {
  static LogSink instance;
  return instance;
}

struct SaidOnce {
  std::mutex lock;
  std::set<std::string> texts;
};

SaidOnce& saidOnce() {
  static SaidOnce instance;
  return instance;
}

void deliver(const char* text) {
  LogSink& s = sink();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.handler) s.handler(text, s.context);
}

}  // namespace

void logf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  deliver(text);
}

void logOnce(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  {
    SaidOnce& said = saidOnce();
    std::lock_guard<std::mutex> guard(said.lock);
    if (!said.texts.insert(text).second) return;
  }
  deliver(text);
}

void ForgetLoggedOnce() {
  SaidOnce& said = saidOnce();
  std::lock_guard<std::mutex> guard(said.lock);
  said.texts.clear();
}

void SetLogHandler(LumvaraLogHandler handler, void* context) {
  auto& s = sink();
  std::lock_guard<std::mutex> guard(s.lock);
  s.handler = handler;
  s.context = context;
}

void ResetLogHandler() { SetLogHandler(writeToStdout, nullptr); }

}  // namespace lumvara

#pragma once
// Collects every line the library logs while a test runs, for tests that
// check what reached the log (install `Handler` with `&lines` as context).

#include <mutex>
#include <string>

namespace lumvara::test {

struct LogLines {
  std::mutex lock;
  std::string text;
  static void Handler(const char* line, void* context) {
    auto* self = static_cast<LogLines*>(context);
    std::lock_guard<std::mutex> guard(self->lock);
    self->text += line;
  }
  std::string Text() {
    std::lock_guard<std::mutex> guard(lock);
    return text;
  }
};

}  // namespace lumvara::test

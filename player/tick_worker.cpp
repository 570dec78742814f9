/*
 * Runs the pacing worker: start arms a timer that sets the auto-reset event while running, and the
 * thread takes one work step per wake until stopped or the work returns false.
 */
#include "player/tick_worker.h"

#include <utility>

#include "platform/sync/thread_priority.h"

namespace lumvara {

void TickWorker::start(uint32_t periodMs, Work work) {
  if (running_.load()) {
    return;
  }
  event_.reset();
  work_ = std::move(work);
  running_.store(true);
  if (periodMs > 0) {
    timer_.start(periodMs, [this] {
      if (running_.load()) {
        event_.set();
      }
    });
  }
  thread_ = std::thread([this] { run(); });
}

void TickWorker::stop() {
  timer_.stop();
  running_.store(false);
  // Wakes a waiting thread so it sees running_ false and returns.
  event_.set();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void TickWorker::run() {
  setCurrentThreadPriority(ThreadPriority::TimeCritical);
  for (;;) {
    event_.waitForever();
    if (!running_.load() || !work_()) {
      return;
    }
  }
}

}  // namespace lumvara

#pragma once
// The pacing tick and the worker thread it releases, shared by both players:
// each tick (a periodic timer, or tick() from a test) wakes the worker once
// to do one step of its work (take a frame, decode or draw it). The worker
// runs ahead of ordinary threads where the system allows it, since pictures
// are due on the tick.
//
// Threads: start and stop from the player's controlling thread, one at a
// time; tick from any thread; the work runs on the worker thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/sync/event.h"
#include "platform/sync/periodic_timer.h"

namespace lumvara {

class TickWorker {
 public:
  // One tick's work; false ends the worker until it is started again.
  using Work = std::function<bool()>;

  TickWorker() = default;
  ~TickWorker() { stop(); }
  TickWorker(const TickWorker&) = delete;
  TickWorker& operator=(const TickWorker&) = delete;

  // Starts the worker and, for a period above 0 ms, the periodic tick.
  void start(uint32_t periodMs, Work work);
  // Ends the tick and the worker and waits for the worker's step in
  // progress. Nothing runs the work afterwards.
  void stop();
  // Releases one step now, as the timer does.
  void tick() { event_.set(); }

 private:
  void run();

  std::atomic<bool> running_{false};
  Work work_;  // set before the thread starts, read only by it
  PeriodicTimer timer_;
  Event event_{Event::Reset::Auto};
  std::thread thread_;
};

}  // namespace lumvara

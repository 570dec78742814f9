// The render API: what it costs a host to take pictures into its own buffer.
//   1. Rendering a 1280 x 720 composed picture into a host buffer, for a
//      player (its host-buffer sink) and for a control (its window), per
//      render.
//   2. Camera frame to picture in the host buffer: a 25 fps 1280 x 720
//      stream into a player; the host renders when the update callback
//      says a picture is ready; the delay from the frame's input to the end
//      of that render (median, p99).
//   3. Sixteen players at 640 x 360, 25 fps each, shown only through render
//      contexts (no window): pictures per second of each, resident memory
//      per player.
//
//   render_api_bench [seconds]   (default 10)

#include <lumvara/control.h>
#include <lumvara/render.h>
#include <lumvara/window.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/player/h264_player_bench_support.h"

namespace lumvara::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock milliseconds since the epoch rather than the steady Clock, because latency subtracts
// the render info's frame_input_time from this value.
double nowMillis() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Signals the host thread that a picture is ready.
struct Doorbell {
  std::mutex mutex;
  std::condition_variable rung;
  bool ready = false;
  // Static and taking a void pointer, so it can be registered as a C update callback with the bell
  // as its context; a single bell can serve many players.
  static void Ring(void* context) {
    auto* bell = static_cast<Doorbell*>(context);
    {
      // The flag is set under the lock and the notify is sent after the lock is released, so a
      // waiter that checks ready under the lock cannot miss a ring.
      std::lock_guard<std::mutex> guard(bell->mutex);
      bell->ready = true;
    }
    bell->rung.notify_one();
  }
  // True if rung within limit, false on timeout; ready is cleared in both cases, so several rings
  // before one wait collapse into a single wake.
  bool Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    const bool ok = rung.wait_for(lock, limit, [this] { return ready; });
    ready = false;
    return ok;
  }
};

// A player created through the C API, fed from a thread of its own at 25 fps.
struct Seat {
  LumvaraPlayer player = nullptr;
  LumvaraRenderContext render = nullptr;
  std::thread feeder;
};

// The frames are sent in a loop, frame n going in at start plus 40 ms times n, until feeding is
// cleared; input times are kept only for the first inputTimes->size() frames.
void feed(LumvaraPlayer player, const std::vector<std::vector<uint8_t>>& frames, std::atomic<bool>& feeding,
          Clock::time_point start, std::vector<double>* inputTimes = nullptr) {
  for (uint64_t n = 0; feeding.load(); ++n) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * n);
    const auto& frame = frames[n % frames.size()];
    if (inputTimes != nullptr && n < inputTimes->size()) (*inputTimes)[n] = nowMillis();
    x_player_inputNetFrame(player, frame.data(), static_cast<int>(frame.size()));
  }
}

// Feeding stops once the first picture is ready, or after 5 s, so all 200 renders reuse the same
// stored picture and time only the render itself; the bell's result is not checked.
void renderCost(const std::vector<std::vector<uint8_t>>& frames720) {
  std::vector<uint8_t> buffer(1280 * 720 * 4);
  // A player's picture.
  LumvaraPlayer player = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
  LumvaraRenderContext render = lumvara_render_context_create_for_player(player);
  Doorbell bell;
  lumvara_render_context_set_update_callback(render, &Doorbell::Ring, &bell);
  x_player_startPlay(player);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] { feed(player, frames720, feeding, Clock::now()); });
  bell.Wait(std::chrono::seconds(5));
  feeding.store(false);
  feeder.join();
  const int rounds = 200;
  auto start = Clock::now();
  // The total for 200 rounds is divided by the round count to give the cost of one render.
  for (int i = 0; i < rounds; ++i) {
    lumvara_render_context_render(render, buffer.data(), 1280, 720, 1280 * 4, LUMVARA_RENDER_FORMAT_BGRX, nullptr);
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
  std::printf("player picture 1280x720 into a 1280x720 host buffer: %.2f ms per render\n", ms);
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    // The same buffer is used again with a 640 x 360 size and a stride of 640 * 4, so the 1280 x
    // 720 picture is drawn smaller and in BGRA.
    lumvara_render_context_render(render, buffer.data(), 640, 360, 640 * 4, LUMVARA_RENDER_FORMAT_BGRA, nullptr);
  }
  ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
  std::printf("player picture 1280x720 into a 640x360 BGRA host buffer: %.2f ms per render\n", ms);
  lumvara_render_context_free(render);
  x_player_destroyPlayInstance(player);

  // A control's picture (its window; what it shows costs the same).
  LumvaraWindow top = lumvara_window_create(LUMVARA_WINDOW_HEADLESS, nullptr, 1280, 720);
  LumvaraControl control = lumvara_control_create(LUMVARA_CONTROL_PROGID, top, 0, 0, 1280, 720);
  // On failure the top window is destroyed before returning, since nothing else frees it.
  if (control == nullptr) {
    std::printf("control: cannot be created\n");
    lumvara_window_destroy(top);
    return;
  }
  lumvara_window_pump(0);
  LumvaraRenderContext controlRender = lumvara_render_context_create_for_control(control);
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    lumvara_render_context_render(controlRender, buffer.data(), 1280, 720, 1280 * 4, LUMVARA_RENDER_FORMAT_BGRX,
                                  nullptr);
  }
  ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
  std::printf("control picture 1280x720 into a 1280x720 host buffer: %.2f ms per render\n", ms);
  lumvara_render_context_free(controlRender);
  lumvara_control_destroy(control);
  lumvara_window_destroy(top);
}

// Each ring triggers a render; the delay is now minus the input time the render info reports for
// the picture drawn.
void latency(const std::vector<std::vector<uint8_t>>& frames720, int seconds) {
  std::vector<uint8_t> buffer(1280 * 720 * 4);
  LumvaraPlayer player = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
  LumvaraRenderContext render = lumvara_render_context_create_for_player(player);
  Doorbell bell;
  lumvara_render_context_set_update_callback(render, &Doorbell::Ring, &bell);
  x_player_startPlay(player);
  std::vector<double> inputTimes(frames720.size(), 0);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] { feed(player, frames720, feeding, Clock::now(), &inputTimes); });
  std::vector<double> delays;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  unsigned long long lastSerial = 0;
  while (Clock::now() < end) {
    // The 200 ms timeout lets the loop recheck the deadline when no picture arrives.
    if (!bell.Wait(std::chrono::milliseconds(200))) continue;
    LumvaraRenderInfo info{};
    lumvara_render_context_render(render, buffer.data(), 1280, 720, 1280 * 4, LUMVARA_RENDER_FORMAT_BGRX, &info);
    // A serial that has not changed means the same picture as last time, and an input time of zero
    // means none was reported; neither is counted.
    if (info.serial != lastSerial && info.frame_input_time > 0) {
      lastSerial = info.serial;
      delays.push_back(nowMillis() - info.frame_input_time);
    }
  }
  feeding.store(false);
  feeder.join();
  lumvara_render_context_free(render);
  x_player_destroyPlayInstance(player);
  std::printf(
      "camera frame -> picture in the host buffer, 1280x720 at 25 fps, %zu pictures: median %.1f ms "
      "(goal <= 20), p99 %.1f ms\n",
      delays.size(), percentile(delays, 0.5), percentile(delays, 0.99));
}

// All players share one bell, so a ring from any player wakes the host thread, which then renders
// every player and counts only new pictures.
void sixteen(int players, int seconds) {
  const auto frames = patternFrames(250, 640, 360);
  const double baseMB = residentMB();
  std::vector<Seat> seats(static_cast<size_t>(players));
  // Each counter sits behind a unique_ptr because std::atomic can be neither copied nor moved,
  // which a growing vector would need.
  std::vector<std::unique_ptr<std::atomic<uint64_t>>> rendered;
  Doorbell bell;
  for (Seat& seat : seats) {
    seat.player = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
    seat.render = lumvara_render_context_create_for_player(seat.player);
    lumvara_render_context_set_update_callback(seat.render, &Doorbell::Ring, &bell);
    x_player_startPlay(seat.player);
    rendered.push_back(std::make_unique<std::atomic<uint64_t>>(0));
  }
  std::atomic<bool> feeding{true};
  const auto start = Clock::now();
  for (int i = 0; i < players; ++i) {
    // Integer milliseconds spread the starts over one 40 ms period: with 16 players, player 1
    // starts 2 ms late and player 15 starts 37 ms late (600 / 16, truncated).
    const auto offset = std::chrono::milliseconds(40) * i / players;
    seats[static_cast<size_t>(i)].feeder = std::thread(
        [&, offset, player = seats[static_cast<size_t>(i)].player] { feed(player, frames, feeding, start + offset); });
  }
  // One host thread renders every new picture into a 320 x 180 tile, as a
  // grid would.
  std::atomic<bool> hosting{true};
  std::thread host([&] {
    std::vector<uint8_t> tile(320 * 180 * 4);
    std::vector<unsigned long long> last(seats.size(), 0);
    while (hosting.load()) {
      // The wait result is ignored; every player is rendered even on a timeout, so a missed ring
      // costs at most 100 ms.
      bell.Wait(std::chrono::milliseconds(100));
      for (size_t i = 0; i < seats.size(); ++i) {
        LumvaraRenderInfo info{};
        lumvara_render_context_render(seats[i].render, tile.data(), 320, 180, 320 * 4, LUMVARA_RENDER_FORMAT_BGRX,
                                      &info);
        // A picture counts as rendered only when its serial changes, so renders of an unchanged
        // picture are not counted.
        if (info.serial != last[i]) {
          last[i] = info.serial;
          rendered[i]->fetch_add(1);
        }
      }
    }
  });
  // The counters are read after the warm-up, so pictures from before the first key frames are left
  // out of the rate.
  std::this_thread::sleep_for(std::chrono::seconds(2));  // first key frames, buffers
  std::vector<uint64_t> before;
  for (auto& count : rendered) before.push_back(count->load());
  const double cpuBefore = cpuSeconds();
  const auto measureStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(Clock::now() - measureStart).count();
  const double cpu = cpuSeconds() - cpuBefore;
  const double totalMB = residentMB();
  double slowest = 1e9;
  for (size_t i = 0; i < seats.size(); ++i) {
    const double fps = static_cast<double>(rendered[i]->load() - before[i]) / elapsed;
    slowest = std::min(slowest, fps);
  }
  std::printf(
      "%d players 640x360 at 25 fps through render contexts (no windows), rendered into 320x180 tiles: "
      "slowest %.1f pictures/s (goal >= 24), CPU %.1f %% of one core per player, %.1f MB resident per player "
      "(goal <= 30)\n",
      players, slowest, 100.0 * cpu / elapsed / players, (totalMB - baseMB) / players);
  // The host thread stops first, then the feeders, and only after both are joined are the contexts
  // and players freed, so no render or input reaches a freed player.
  hosting.store(false);
  host.join();
  feeding.store(false);
  for (Seat& seat : seats) seat.feeder.join();
  for (Seat& seat : seats) {
    lumvara_render_context_free(seat.render);
    x_player_destroyPlayInstance(seat.player);
  }
}

}  // namespace
}  // namespace lumvara::bench

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  // Encoded once and shared by renderCost and latency; sixteen encodes its own 640 x 360 frames.
  const auto frames720 = lumvara::bench::patternFrames(250, 1280, 720);
  if (frames720.size() != 250) {
    std::printf("no H.264 encoder\n");
    return 1;
  }
  lumvara::bench::renderCost(frames720);
  lumvara::bench::latency(frames720, seconds);
  lumvara::bench::sixteen(16, seconds);
  return 0;
}

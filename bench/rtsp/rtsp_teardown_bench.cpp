// device_net_work_destroyInstance of an RTSP camera whose server stopped
// answering (its process frozen: connections open, nothing comes back),
// mid-stream and during the RTSP exchange. The bound to hold is 1 s.
#include <benchmark/benchmark.h>
#include <lumvara/device.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "rtsp/rtsp_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Incremented from the device's callbacks and read by WaitFor polls on the benchmark thread, hence
// atomic; both callbacks return 0.
struct Counters {
  std::atomic<int> frames{0};
  std::atomic<int> events{0};
  static int OnFrame(const unsigned char*, int, void* context) {
    ++static_cast<Counters*>(context)->frames;
    return 0;
  }
  static int OnEvent(int, void* context) {
    ++static_cast<Counters*>(context)->events;
    return 0;
  }
};

// Polls every 5 ms; the condition is tested before the deadline, so it can still succeed on the
// last check, and false means it never held.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The URL goes into the host field, truncated to leave a memset zero as terminator; the event
// callback is set before the stream starts so events from its start reach the counters.
void* StartDevice(const std::string& url, Counters& counters) {
  DeviceConnectInfo info;
  std::memset(&info, 0, sizeof info);
  std::strncpy(info.host, url.c_str(), sizeof info.host - 1);
  void* device = device_net_work_createInstance(info);
  device_net_work_set_event_callback(device, &Counters::OnEvent, &counters);
  device_net_work_startStream(device, 0, &Counters::OnFrame, &counters);
  return device;
}

// Only the destroy call is timed; with UseManualTime this becomes the iteration's time, so server
// start-up and waiting are left out.
void TimeDestroy(benchmark::State& state, void* device) {
  const auto begin = Clock::now();
  device_net_work_destroyInstance(device);
  state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
}

void BM_DestroyWhileServerHangsMidStream(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh server per iteration, since each one is frozen before its device is destroyed.
    rtsp_test::RtspTestServer server;
    if (!server.Start("alaw")) return state.SkipWithError("no test RTSP server");
    Counters counters;
    void* device = StartDevice(server.Url(), counters);
    if (!WaitFor([&] { return counters.frames >= 5; }, std::chrono::seconds(15))) {
      return state.SkipWithError("no frames");
    }
    server.Freeze();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the silence
    TimeDestroy(state, device);
  }
}
BENCHMARK(BM_DestroyWhileServerHangsMidStream)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_DestroyWhileServerHangsDuringSetup(benchmark::State& state) {
  rtsp_test::RtspTestServer server;
  if (!server.Start("alaw")) return state.SkipWithError("no test RTSP server");
  // Frozen before any iteration, so every device connects to a server that never answers; the wait
  // below ignores its result, and destroy is timed either way.
  server.Freeze();
  for (auto _ : state) {
    Counters counters;
    void* device = StartDevice(server.Url(), counters);
    WaitFor([&] { return counters.events >= 1; }, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the exchange
    TimeDestroy(state, device);
  }
}
BENCHMARK(BM_DestroyWhileServerHangsDuringSetup)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

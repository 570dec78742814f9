// Camera frame to picture in a host buffer, for RTSP cameras beside the
// simulator's own protocol, in one run and on one clip: a 640 x 360 moving
// pattern at 25 pictures a second, a key frame every second, made with
// ffmpeg. The simulator plays the clip's H.264 access units over its own
// protocol; the test RTSP server (tests/rtsp, GStreamer) serves the same
// clip, and an H.265 encoding of it. Each camera goes through the exported
// device calls into a player, whose render context rings the host thread;
// the host renders the picture into a 640 x 360 buffer and takes the delay
// from the frame's input to the player (the render API's frame_input_time)
// to the end of that render: median and p99. The delay from a camera's clock
// to the client is not in it: the cameras here are on the same machine.
//
//   rtsp_picture_bench [seconds]   (default 10, per camera)

#include <lumvara/device.h>
#include <lumvara/log.h>
#include <lumvara/player.h>
#include <lumvara/render.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/camsim/camera_simulator.h"
#include "rtsp/rtsp_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double nowMillis() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Signals the host thread that a picture is ready.
struct Doorbell {
  std::mutex mutex;
  std::condition_variable rung;
  bool ready = false;
  static void Ring(void* context) {
    auto* bell = static_cast<Doorbell*>(context);
    {
      std::lock_guard<std::mutex> guard(bell->mutex);
      bell->ready = true;
    }
    bell->rung.notify_one();
  }
  bool Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    const bool ok = rung.wait_for(lock, limit, [this] { return ready; });
    ready = false;
    return ok;
  }
};

int ToPlayer(const unsigned char* frame, int length, void* context) {
  x_player_inputNetFrame(static_cast<LumvaraPlayer>(context), frame, length);
  return 0;
}

struct Figures {
  size_t pictures = 0;
  double median = 0;
  double p99 = 0;
};

// Plays the camera at `host` into a player for `seconds` after its first
// picture and measures every new picture.
Figures Measure(const std::string& host, int port, const char* user, const char* pwd, int seconds) {
  DeviceConnectInfo info;
  std::memset(&info, 0, sizeof info);
  std::snprintf(info.user, sizeof info.user, "%s", user);
  std::snprintf(info.pwd, sizeof info.pwd, "%s", pwd);
  info.port = port;
  LumvaraPlayer player = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
  LumvaraRenderContext render = lumvara_render_context_create_for_player(player);
  Doorbell bell;
  lumvara_render_context_set_update_callback(render, &Doorbell::Ring, &bell);
  x_player_startPlay(player);
  void* device = device_net_work_createInstanceAt(info, host.c_str());
  Figures figures;
  if (device == nullptr) {
    lumvara_render_context_free(render);
    x_player_destroyPlayInstance(player);
    return figures;
  }
  device_net_work_startStream(device, 10, &ToPlayer, player);
  std::vector<uint8_t> buffer(640 * 360 * 4);
  std::vector<double> delays;
  unsigned long long lastSerial = 0;
  // The first picture (connection, first key frame) is not counted; the
  // measured time starts with it.
  auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    if (!bell.Wait(std::chrono::milliseconds(200))) continue;
    LumvaraRenderInfo shown{};
    lumvara_render_context_render(render, buffer.data(), 640, 360, 640 * 4, LUMVARA_RENDER_FORMAT_BGRX, &shown);
    if (shown.serial == lastSerial || shown.frame_input_time <= 0) continue;
    const double delay = nowMillis() - shown.frame_input_time;
    if (lastSerial == 0) {
      end = Clock::now() + std::chrono::seconds(seconds);
    } else {
      delays.push_back(delay);
    }
    lastSerial = shown.serial;
  }
  device_net_work_destroyInstance(device);
  lumvara_render_context_free(render);
  x_player_destroyPlayInstance(player);
  figures.pictures = delays.size();
  figures.median = percentile(delays, 0.5);
  figures.p99 = percentile(delays, 0.99);
  return figures;
}

void Print(const char* camera, const Figures& f) {
  if (f.pictures == 0) {
    std::printf("%-44s no pictures\n", camera);
    return;
  }
  std::printf("%-44s %5zu pictures: median %5.1f ms, p99 %5.1f ms\n", camera, f.pictures, f.median, f.p99);
}

int Run(int seconds) {
  if (!rtsp_test::ServerAvailable()) {
    std::printf("GStreamer's RTSP server for python3 is missing (scripts/setup)\n");
    return 1;
  }
  rtsp_test::ClipFolder folder;
  std::filesystem::create_directories(folder.path);
  const std::string h264 = (folder.path / "h264.mkv").string();
  const std::string h265 = (folder.path / "h265.mkv").string();
  const std::string annexB = (folder.path / "h264.h264").string();
  const std::string clipSeconds = std::to_string(seconds + 30);
  for (const auto& [path, video] : {std::pair{h264, "h264"}, std::pair{h265, "h265"}}) {
    if (rtsp_test::RunProgram({rtsp_test::kPython, RTSP_TEST_SERVER, "--make", "--media", path, "--audio", "none",
                               "--video", video, "--seconds", clipSeconds, "--size", "640x360", "--rate", "25"}) != 0) {
      std::printf("ffmpeg cannot make the %s clip\n", video);
      return 1;
    }
  }
  // The simulator plays the same H.264 access units.
  if (rtsp_test::RunProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", h264, "-map", "0:v", "-c",
                             "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264", annexB}) != 0) {
    std::printf("ffmpeg cannot extract the H.264 stream\n");
    return 1;
  }

  std::printf("camera frame -> picture in a 640x360 host buffer, 640x360 at 25 fps, %d s each (one run):\n", seconds);
  {
    lumvara::camsim::SimulatorOptions options;
    options.width = 640;
    options.height = 360;
    options.fps = 25;
    options.live_file = annexB;
    lumvara::camsim::CameraSimulator simulator(options);
    if (!simulator.start()) {
      std::printf("the simulator cannot start: %s\n", simulator.lastError().c_str());
      return 1;
    }
    Print("simulator, the cameras' own protocol, H.264", Measure("127.0.0.1", simulator.port(), "admin", "", seconds));
  }
  for (const auto& [clip, name] :
       {std::pair{h264, "RTSP camera, H.264 (RTP over TCP)"}, std::pair{h265, "RTSP camera, H.265 (RTP over TCP)"}}) {
    rtsp_test::RtspTestServer server;
    if (!server.StartClip(clip, std::strstr(name, "H.265") != nullptr ? "h265" : "h264")) {
      std::printf("%s: the test RTSP server does not start\n", name);
      continue;
    }
    Print(name, Measure(server.Url(), 0, "", "", seconds));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  // The figures only; the library's log lines (sessions opened) are not.
  lumvara_set_log_handler(nullptr, nullptr);
  return Run(seconds);
}

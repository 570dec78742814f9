// The MJPEG player's inputNetFrame with frames of every kind, in a headless
// window, sound on the file backend; the fuzzer drives the render tick and
// the window-side calls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "compat/winsys/message_loop.h"
#include "compat/winsys/window.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/player_fuzz_input.h"
#include "fuzz/player_fuzz_window.h"
#include "player/net_jpeg_stream_play.h"

namespace {

using namespace lumvara;

// Waits until the render thread has served one more tick.
void waitForTick(CNetJpegStreamPlay& player, uint64_t ticksBefore) {
  // Five seconds without the render thread serving the tick fails the check, so an input that
  // stalls it is kept as a crash.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (player.counters().ticks == ticksBefore) {
    FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const winsys::HWND window = fuzz::playerFuzzWindow();
  // The window is shared across inputs, so each input starts again at 320x180 whatever size an
  // earlier resize call left.
  winsys::MoveWindow(window, 0, 0, 320, 180, false);
  JpegPlayerOptions options;
  // With no tick period the render thread runs only when tick() asks it to.
  options.tickMs = 0;  // the input says when the render thread runs
  {
    CNetJpegStreamPlay player(options);
    player.setPlayWnd(window);
    FUZZ_CHECK(player.startPlay() == 1);
    fuzz::StepReader reader(data, size);
    for (fuzz::Step step = reader.next(); step.kind != fuzz::Step::Kind::End; step = reader.next()) {
      switch (step.kind) {
        case fuzz::Step::Kind::Frame:
          player.inputNetFrame(step.frame.get(), step.length);
          // However many frames an input feeds, the queue must stay within kMaxQueuedFrames.
          FUZZ_CHECK(player.queuedFrames() <= CNetJpegStreamPlay::kMaxQueuedFrames);
          break;
        case fuzz::Step::Kind::Tick: {
          // The count is read before tick(), so a tick the thread serves before waitForTick starts
          // still counts as served.
          const uint64_t ticks = player.counters().ticks;
          player.tick();
          waitForTick(player, ticks);
          break;
        }
        case fuzz::Step::Kind::Call: {
          const int32_t a = step.argument;
          // Any call number maps to one of six calls; for example, call 10 gives 10 % 6 = 4,
          // openSound.
          switch (step.call % 6) {
            case 0:
              player.setRenderEffect(a & 7);
              break;
            case 1:
              player.refreshLastPicture();
              break;
            case 2:
              FUZZ_CHECK(player.stopPlay() == 1);
              FUZZ_CHECK(player.startPlay() == 1);
              break;
            case 3:
              // Width is 1 plus the low 9 bits and height 1 plus the next 9 bits, so each is 1 to
              // 512; for example, a = 0x201 gives 2 by 2.
              winsys::MoveWindow(window, 0, 0, 1 + (a & 0x1FF), 1 + ((a >> 9) & 0x1FF), true);
              break;
            case 4:
              FUZZ_CHECK(player.openSound() == 1);
              break;
            default:
              player.closeSound();
              break;
          }
          break;
        }
        case fuzz::Step::Kind::End:
          break;
      }
    }
    FUZZ_CHECK(player.stopPlay() == 1);
  }
  winsys::PumpMessages(0);
  return 0;
}

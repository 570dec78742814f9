// The render API through a control: the composed picture (video, focus
// frame, refusal text) drawn into a host's buffer, the update callback, and
// the contract around creating and freeing a context.
#include <lumvara/render.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "control/live_fixture.h"

namespace control_test {
namespace {

using namespace std::chrono_literals;

void Updated(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

double NowMillis() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class ControlRenderTest : public LiveControlTest {
 protected:
  void TearDown() override {
    if (context_ != nullptr) lumvara_render_context_free(context_);
    LiveControlTest::TearDown();
  }

  // Renders at `width` x `height`, rows exactly `width` x 4 bytes.
  std::vector<uint8_t> Render(int width, int height, LumvaraRenderInfo* info = nullptr, int* result = nullptr) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    const int rc = lumvara_render_context_render(context_, pixels.data(), width, height, width * 4,
                                                 LUMVARA_RENDER_FORMAT_BGRX, info);
    if (result != nullptr) *result = rc;
    return pixels;
  }

  LumvaraRenderContext context_ = nullptr;
  std::atomic<int> updates_{0};
};

// The picture the host renders at the window's size is the window's own,
// byte for byte in colour, whatever the control drew: the refusal text here.
// At another size it is that picture scaled.
TEST_F(ControlRenderTest, RendersTheControlsOwnPictureAtAnySize) {
  context_ = lumvara_render_context_create_for_control(control_);
  ASSERT_NE(context_, nullptr);
  ASSERT_EQ(lumvara_render_context_set_update_callback(context_, &Updated, &updates_), 1);
  EXPECT_EQ(Play("wrong"), 0);
  const Region area{kAreaLeft, kAreaTop, kAreaRight, kAreaBottom};
  auto yellow = [](uint32_t rgb) { return (rgb >> 16 & 0xFF) > 200 && (rgb >> 8 & 0xFF) > 200 && (rgb & 0xFF) < 60; };
  ASSERT_TRUE(PumpUntil([&] { return Count(area, yellow) > 30; }, 5s));
  EXPECT_GT(updates_.load(), 0) << "drawing the text announced a picture";
  Pump(100);

  int w = 0;
  int h = 0;
  const auto window = Pixels(top_, &w, &h);
  LumvaraRenderInfo info{};
  int rc = 0;
  const auto rendered = Render(kWindowWidth, kWindowHeight, &info, &rc);
  ASSERT_EQ(rc, LUMVARA_RENDER_OK);
  EXPECT_GT(info.serial, 0u);
  EXPECT_EQ(info.picture_width, kWindowWidth);
  EXPECT_EQ(info.picture_height, kWindowHeight);
  EXPECT_EQ(info.frame_input_time, 0.0) << "no camera frame was shown";
  int yellowRendered = 0;
  for (int y = 0; y < kWindowHeight; ++y) {
    for (int x = 0; x < kWindowWidth; ++x) {
      ASSERT_EQ(Pixel(rendered, kWindowWidth, x, y), Pixel(window, w, x, y)) << x << "," << y;
      if (yellow(Pixel(rendered, kWindowWidth, x, y))) ++yellowRendered;
    }
  }
  EXPECT_GT(yellowRendered, 30);

  // Nothing new was drawn: the same serial.
  LumvaraRenderInfo again{};
  Render(kWindowWidth, kWindowHeight, &again);
  EXPECT_EQ(again.serial, info.serial);

  // Half the size: the text is still there, scaled (thin strokes blend
  // with the black around them).
  const auto half = Render(kWindowWidth / 2, kWindowHeight / 2, nullptr, &rc);
  ASSERT_EQ(rc, LUMVARA_RENDER_OK);
  auto yellowish = [](uint32_t rgb) { return (rgb >> 16 & 0xFF) > 80 && (rgb >> 8 & 0xFF) > 80 && (rgb & 0xFF) < 40; };
  int yellowHalf = 0;
  for (int y = 0; y < kWindowHeight / 2; ++y) {
    for (int x = 0; x < kWindowWidth / 2; ++x) {
      if (yellowish(Pixel(half, kWindowWidth / 2, x, y))) ++yellowHalf;
    }
  }
  EXPECT_GT(yellowHalf, 5);
}

// Live pictures: the callback announces them, the serial moves and the
// frame-input time is that of a camera frame that reached the player.
TEST_F(ControlRenderTest, LivePicturesMoveTheSerialAndCarryTheirFrameTime) {
  context_ = lumvara_render_context_create_for_control(control_);
  ASSERT_NE(context_, nullptr);
  ASSERT_EQ(lumvara_render_context_set_update_callback(context_, &Updated, &updates_), 1);
  const double started = NowMillis();
  EXPECT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  LumvaraRenderInfo first{};
  ASSERT_TRUE(PumpUntil(
      [&] {
        Render(kWindowWidth, kWindowHeight, &first);
        return first.frame_input_time > 0;
      },
      5s));
  EXPECT_GE(first.frame_input_time, started);
  EXPECT_LE(first.frame_input_time, NowMillis());
  const int heard = updates_.load();
  LumvaraRenderInfo later{};
  ASSERT_TRUE(PumpUntil(
      [&] {
        Render(kWindowWidth, kWindowHeight, &later);
        return later.frame_input_time > first.frame_input_time && updates_.load() > heard;
      },
      5s));
  EXPECT_GT(later.serial, first.serial);
}

// The focus frame drawn after a click is in the host's picture.
TEST_F(ControlRenderTest, FocusFrameAfterAClickIsInThePicture) {
  context_ = lumvara_render_context_create_for_control(control_);
  ASSERT_NE(context_, nullptr);
  lumvara_window_send_mouse(top_, 100, 100, 1, 1);
  auto red = [](uint32_t rgb) { return rgb == kRed; };
  ASSERT_TRUE(PumpUntil(
      [&] {
        const auto pixels = Render(kWindowWidth, kWindowHeight);
        return red(Pixel(pixels, kWindowWidth, 0, kWindowHeight / 2)) &&
               red(Pixel(pixels, kWindowWidth, kWindowWidth / 2, 0));
      },
      5s));
}

TEST_F(ControlRenderTest, ContextsAreRefusedForBadControlsAndOtherThreads) {
  EXPECT_EQ(lumvara_render_context_create_for_control(nullptr), nullptr);
  EXPECT_EQ(lumvara_render_context_create_for_control(reinterpret_cast<LumvaraControl>(0x1234)), nullptr);
  LumvaraRenderContext fromOtherThread = reinterpret_cast<LumvaraRenderContext>(0x1);
  std::thread([&] { fromOtherThread = lumvara_render_context_create_for_control(control_); }).join();
  EXPECT_EQ(fromOtherThread, nullptr);
}

// Freed while the camera's pictures keep coming: no callback afterwards.
TEST_F(ControlRenderTest, NoCallbackAfterFree) {
  context_ = lumvara_render_context_create_for_control(control_);
  ASSERT_NE(context_, nullptr);
  lumvara_render_context_set_update_callback(context_, &Updated, &updates_);
  EXPECT_EQ(Play(), 0);
  ASSERT_TRUE(PumpUntil([&] { return updates_.load() >= 3; }, 5s));
  lumvara_render_context_free(context_);
  context_ = nullptr;
  const int heard = updates_.load();
  Pump(300);  // pictures keep coming; proves that nothing more is announced
  EXPECT_EQ(updates_.load(), heard);
}

}  // namespace
}  // namespace control_test

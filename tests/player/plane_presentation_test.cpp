// Pictures handed to a window as planes: a window whose presenter shows video
// layers gets the I420 picture, its mirror and its text overlay instead of
// converted pixels, and whoever reads or draws over the window's pixels
// finds exactly the pixels a window without video layers holds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "compat/winsys/message_loop.h"
#include "compat/winsys/presenter.h"
#include "compat/winsys/window.h"
#include "compat/winsys/window_canvas.h"
#include "compat/gdi/window_dc.h"
#include "platform/gfx/device_context.h"
#include "player/picture_fixtures.h"
#include "player/video_renderer.h"
#include "tests/wait_until.h"

namespace lumvara {
namespace {

// Shows video layers; remembers the last one it was given. Its window's
// thread (the test's) presents.
class LayerPresenter final : public winsys::Presenter {
 public:
  struct Seen {
    int plainPresents = 0;
    int videoPresents = 0;
    std::shared_ptr<const video::PlanePicture> picture;
    winsys::Rect source;
    winsys::Rect destination;
  };
  explicit LayerPresenter(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  const char* name() const override { return "layers"; }
  bool Open(const winsys::Rect&, const std::string&, uint32_t) override { return true; }
  void Move(const winsys::Rect&) override {}
  void SetTitle(const std::string&) override {}
  void SetVisible(bool) override {}
  void SetTopmost(bool) override {}
  void Present(const uint8_t*, int, int, int) override { ++seen_->plainPresents; }
  bool presents_from_any_thread() const override { return false; }
  bool ShowsVideoLayers() const override { return true; }
  void PresentWithVideo(const uint8_t*, int, int, int, bool, const winsys::VideoLayer& video) override {
    ++seen_->videoPresents;
    seen_->picture = video.picture;
    seen_->source = video.source;
    seen_->destination = video.destination;
  }
  bool ReadBack(std::vector<uint8_t>*, int*, int*) const override { return false; }
  void PollEvents(winsys::InputSink&, int* wake_ms) override { *wake_ms = -1; }
  std::unique_ptr<Presenter> CreateSibling() const override { return nullptr; }

 private:
  std::shared_ptr<Seen> seen_;
};

// A picture with detail everywhere, so that any difference in scaling or
// conversion shows.
std::vector<uint8_t> texturedPicture(int width, int height) {
  std::vector<uint8_t> packed(static_cast<size_t>(width) * height * 3 / 2);
  uint8_t* luma = packed.data();
  uint8_t* cb = luma + static_cast<size_t>(width) * height;
  uint8_t* cr = cb + static_cast<size_t>(width / 2) * (height / 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) luma[y * width + x] = static_cast<uint8_t>(x * 7 + y * 3 + (x * y) % 13);
  }
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      cb[y * (width / 2) + x] = static_cast<uint8_t>(64 + x * 2);
      cr[y * (width / 2) + x] = static_cast<uint8_t>(200 - y * 3);
    }
  }
  return packed;
}

OsdStringRecord textEntry(int32_t position, const char* text) {
  OsdStringRecord entry{};
  std::strcpy(entry.faceName, "DejaVu Sans");
  std::strcpy(entry.text, text);
  entry.fontHeight = 24;
  entry.green = 255;
  entry.position = position;
  return entry;
}

struct Case {
  const char* name;
  int32_t effect;
  bool margins;
  bool keepProportion;
  bool texts;
  uint32_t mirror;     // what the layer's picture must say
  bool fixed = false;  // the picture's planes never change: handed over, not copied
};

const Case kCases[] = {
    {"Plain", LUMVARA_EFFECT_NONE, false, false, false, 0},
    {"MirroredLeftRight", LUMVARA_EFFECT_MIRROR_LEFT_RIGHT, false, false, false, 1},
    {"HalfTurnCroppedWithTexts", LUMVARA_EFFECT_HALF_TURN, true, false, true, 3},
    {"UpDownInBarsWithTexts", LUMVARA_EFFECT_MIRROR_UP_DOWN, false, true, true, 2},
    {"FixedPlanesWithTexts", LUMVARA_EFFECT_NONE, false, false, true, 0, true},
};

class PlanePresentation : public ::testing::TestWithParam<Case> {};

// Sets a renderer up as the case says.
void configure(VideoRenderer& renderer, const Case& c) {
  renderer.setRenderEffect(c.effect);
  if (c.margins) renderer.adjustViewArea(20, 8, 6, 14);
  renderer.renderActualProportion(c.keepProportion ? 1 : 0);
  if (c.texts) {
    renderer.setOsdString(0, textEntry(LUMVARA_OSD_TOP_LEFT, "Gate 3"));
    renderer.setOsdString(1, textEntry(LUMVARA_OSD_BOTTOM_RIGHT, "12:34:56"));
  }
}

void present(VideoRenderer& renderer, winsys::HWND window, const video::Picture& picture) {
  std::lock_guard<std::mutex> guard(renderer.pictureLock());
  if (renderer.window() != window) renderer.setSink(SinkSlot::kWindow, video::MakeWindowSink(window));
  ASSERT_TRUE(renderer.loadPicture(picture));
  renderer.presentPicture();
}

// Runs the window's loop until `condition` holds (its presenter presents
// from it).
template <typename Condition>
bool pumpUntil(Condition condition) {
  return test::waitUntil(
      [&] {
        winsys::PumpMessages(5);
        return condition();
      },
      std::chrono::seconds(5));
}

std::vector<uint8_t> pixelsOf(winsys::HWND window) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(winsys::ReadWindowPixels(window, &out, nullptr, nullptr));
  return out;
}

TEST_P(PlanePresentation, LayerWindowGetsPlanesAndReadersGetTheComposedPixels) {
  const Case& c = GetParam();
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  const auto packed = texturedPicture(kWidth, kHeight);
  video::Picture picture = test::i420Picture(packed, kWidth, kHeight);
  picture.fixed = c.fixed;

  // The reference: a window whose presenter takes pixels only.
  test::HeadlessWindow reference(0, 0, 300, 200);
  auto seen = std::make_shared<LayerPresenter::Seen>();
  winsys::WindowDesc desc;
  desc.style = winsys::WS_VISIBLE | winsys::WS_POPUP;
  desc.rect = {0, 0, 300, 200};
  winsys::HWND layered = winsys::CreateWindow(desc, std::make_unique<LayerPresenter>(seen));
  ASSERT_NE(layered, nullptr);
  ASSERT_TRUE(winsys::PresentsVideoLayers(layered));
  // Both windows painted and shown once before the pictures come.
  ASSERT_TRUE(pumpUntil([&] { return seen->plainPresents >= 1; }));
  winsys::PumpMessages(0);

  VideoRenderer referenceRenderer;
  configure(referenceRenderer, c);
  VideoRenderer renderer;
  configure(renderer, c);
  // The first picture asks for the background to be painted around it
  // (the settings changed); the second is shown on the painted window.
  const int plainBefore = seen->plainPresents;
  present(referenceRenderer, reference.handle(), picture);
  present(renderer, layered, picture);
  ASSERT_TRUE(pumpUntil([&] { return seen->plainPresents > plainBefore; }));
  winsys::PumpMessages(0);
  present(referenceRenderer, reference.handle(), picture);
  const uint64_t changesBefore = winsys::FramebufferChanges(layered);
  present(renderer, layered, picture);
  EXPECT_GT(winsys::FramebufferChanges(layered), changesBefore);
  ASSERT_TRUE(pumpUntil([&] { return seen->videoPresents >= 1; }));
  ASSERT_NE(seen->picture, nullptr);
  const video::PlanePicture& planes = *seen->picture;
  EXPECT_EQ(planes.mirror, c.mirror);
  ASSERT_EQ(planes.planes.layout, video::PictureLayout::kI420);
  ASSERT_EQ(planes.planes.width, kWidth);
  ASSERT_EQ(planes.planes.height, kHeight);
  EXPECT_EQ(std::memcmp(planes.planes.planes[0], packed.data(), packed.size()), 0);
  // Fixed planes are shared; others are copied, since the player writes
  // its next picture into them.
  EXPECT_EQ(planes.planes.planes[0] == picture.planes[0], c.fixed);
  EXPECT_EQ(static_cast<bool>(planes.overlay), c.texts);
  if (c.texts) {
    ASSERT_EQ(planes.overlay.layout, video::PictureLayout::kBgra);
    // Clear away from the texts, covered somewhere on them.
    const uint8_t* overlay = planes.overlay.planes[0];
    const size_t middle = (static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2) * 4;
    EXPECT_EQ(overlay[middle + 3], 0);
    bool covered = false;
    for (size_t i = 3; i < planes.overlay.bytes && !covered; i += 4) covered = overlay[i] == 255;
    EXPECT_TRUE(covered);
  }
  EXPECT_FALSE(seen->destination.empty());

  // Readers find the pixels the reference window holds, bit for bit.
  EXPECT_EQ(pixelsOf(layered), pixelsOf(reference.handle()));
  winsys::DestroyWindow(layered);
}

// Takes the framebuffer's pixels only, from any thread, as the headless
// presenter did before it kept pictures as video layers.
class PixelPresenter final : public winsys::Presenter {
 public:
  const char* name() const override { return "pixels"; }
  bool Open(const winsys::Rect&, const std::string&, uint32_t) override { return true; }
  void Move(const winsys::Rect&) override {}
  void SetTitle(const std::string&) override {}
  void SetVisible(bool) override {}
  void SetTopmost(bool) override {}
  void Present(const uint8_t* pixels, int pitch, int width, int height) override {
    shown_.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      std::memcpy(shown_.data() + static_cast<size_t>(y) * width * 4, pixels + static_cast<size_t>(y) * pitch,
                  static_cast<size_t>(width) * 4);
    }
    width_ = width;
    height_ = height;
  }
  bool presents_from_any_thread() const override { return true; }
  bool ReadBack(std::vector<uint8_t>* out, int* width, int* height) const override {
    if (shown_.empty()) return false;
    *out = shown_;
    if (width) *width = width_;
    if (height) *height = height_;
    return true;
  }
  void PollEvents(winsys::InputSink&, int* wake_ms) override { *wake_ms = -1; }
  std::unique_ptr<Presenter> CreateSibling() const override { return nullptr; }

 private:
  std::vector<uint8_t> shown_;
  int width_ = 0;
  int height_ = 0;
};

// A headless window nobody reads keeps the picture as planes until read;
// what readers get, and what its presenter shows, is bit for bit what a
// window that takes pixels only holds.
TEST_P(PlanePresentation, HeadlessWindowKeepsPlanesUntilRead) {
  const Case& c = GetParam();
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  const auto packed = texturedPicture(kWidth, kHeight);
  video::Picture picture = test::i420Picture(packed, kWidth, kHeight);
  picture.fixed = c.fixed;
  winsys::WindowDesc desc;
  desc.style = winsys::WS_VISIBLE | winsys::WS_POPUP;
  desc.rect = {0, 0, 300, 200};
  winsys::HWND plain = winsys::CreateWindow(desc, std::make_unique<PixelPresenter>());
  ASSERT_NE(plain, nullptr);
  ASSERT_FALSE(winsys::PresentsVideoLayers(plain));

  for (const bool presentedFirst : {false, true}) {
    test::HeadlessWindow headless(0, 0, 300, 200);
    ASSERT_TRUE(winsys::PresentsVideoLayers(headless.handle()));
    VideoRenderer headlessRenderer;
    configure(headlessRenderer, c);
    VideoRenderer plainRenderer;
    configure(plainRenderer, c);
    for (int i = 0; i < 2; ++i) {
      present(headlessRenderer, headless.handle(), picture);
      present(plainRenderer, plain, picture);
      winsys::PumpMessages(0);
    }
    std::vector<uint8_t> shown;
    std::vector<uint8_t> expected;
    if (presentedFirst) {
      // Read through the presenter first: it composes the layer itself.
      ASSERT_TRUE(winsys::ReadPresentedPixels(headless.handle(), &shown, nullptr, nullptr));
      ASSERT_TRUE(winsys::ReadPresentedPixels(plain, &expected, nullptr, nullptr));
      EXPECT_EQ(shown, expected);
      EXPECT_EQ(pixelsOf(headless.handle()), pixelsOf(plain));
    } else {
      EXPECT_EQ(pixelsOf(headless.handle()), pixelsOf(plain));
      ASSERT_TRUE(winsys::ReadPresentedPixels(headless.handle(), &shown, nullptr, nullptr));
      ASSERT_TRUE(winsys::ReadPresentedPixels(plain, &expected, nullptr, nullptr));
      EXPECT_EQ(shown, expected);
    }
    // Read: the next pictures come as pixels, until some go unread.
    EXPECT_FALSE(winsys::PresentsVideoLayers(headless.handle()));
    for (int i = 0; i < 8; ++i) present(headlessRenderer, headless.handle(), picture);
    EXPECT_TRUE(winsys::PresentsVideoLayers(headless.handle()));
  }
  winsys::DestroyWindow(plain);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanePresentation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// Drawing over the picture lands on the composed pixels: afterwards the
// window holds the picture with the drawing on it, as one without layers.
TEST(PlanePresentation, DrawingOverThePictureComposesItFirst) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  const auto packed = texturedPicture(kWidth, kHeight);
  const video::Picture picture = test::i420Picture(packed, kWidth, kHeight);
  auto seen = std::make_shared<LayerPresenter::Seen>();
  winsys::WindowDesc desc;
  desc.style = winsys::WS_VISIBLE | winsys::WS_POPUP;
  desc.rect = {0, 0, 300, 200};
  winsys::HWND layered = winsys::CreateWindow(desc, std::make_unique<LayerPresenter>(seen));
  ASSERT_NE(layered, nullptr);
  test::HeadlessWindow reference(0, 0, 300, 200);
  ASSERT_TRUE(pumpUntil([&] { return seen->plainPresents >= 1; }));
  winsys::PumpMessages(0);
  const int plainBefore = seen->plainPresents;

  for (winsys::HWND window : {reference.handle(), layered}) {
    VideoRenderer renderer;
    present(renderer, window, picture);
    auto dc = gfx::DeviceContext::ForWindow(window);
    ASSERT_NE(dc, nullptr);
    dc->FrameRect({10, 10, 120, 90}, 0x0000FF);
  }
  // The frame was drawn after the picture: the presenter shows plain pixels.
  EXPECT_TRUE(pumpUntil([&] { return seen->plainPresents > plainBefore; }));
  EXPECT_EQ(seen->videoPresents, 0);
  EXPECT_EQ(pixelsOf(layered), pixelsOf(reference.handle()));
  winsys::DestroyWindow(layered);
}

}  // namespace
}  // namespace lumvara

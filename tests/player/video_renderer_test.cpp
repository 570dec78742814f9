/*
 * Checks that VideoRenderer draws I420 pictures into headless windows: scaling to the window,
 * child windows, aspect bars, margin crops, mirror effects, which setup steps rerun, hidden or
 * destroyed windows, on-screen text entries, settings changed from another thread, and snapshots
 * to a file or a buffer. Each drawing goes through show(), which takes the picture lock, points
 * the window sink at the target, loads the picture and presents it, as the player does. Expected
 * snapshots come from the same converter and BMP writer the renderer uses, so they are compared
 * byte for byte. Snapshot tests keep a Presenting thread running, because a capture request is
 * served only when a picture is presented.
 */
#include "player/video_renderer.h"

#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "player/bmp_image.h"
#include "player/i420_converter.h"
#include "player/picture_fixtures.h"
#include "player/test_files.h"
#include "tests/wait_until.h"

namespace lumvara {
namespace {

using test::Colour;
using test::HeadlessWindow;

// Shows the renderer's pictures in `window` from now on: its window sink,
// as the player's setPlayWnd gives it. Under the picture lock.
void useWindow(VideoRenderer& renderer, winsys::HWND window) {
  // The sink is replaced only when the window differs, so repeated shows into one window keep the
  // sink they already have.
  if (renderer.window() != window) {
    renderer.setSink(SinkSlot::kWindow, video::MakeWindowSink(window));
  }
}

// Loads and presents one picture under the picture lock, as the player does.
bool show(VideoRenderer& renderer, const video::Picture& picture, winsys::HWND window) {
  // The lock covers the sink change, the load and the present together, so a Presenting thread and
  // the test thread never interleave inside one presentation.
  std::lock_guard<std::mutex> guard(renderer.pictureLock());
  useWindow(renderer, window);
  // The tests below expect loadPicture to fail for a hidden or destroyed window; show then
  // presents nothing and returns false.
  if (!renderer.loadPicture(picture)) {
    return false;
  }
  renderer.presentPicture();
  return true;
}

// Wraps raw packed I420 bytes of the given size in a picture and shows it.
bool show(VideoRenderer& renderer, const std::vector<uint8_t>& picture, int width, int height, winsys::HWND window) {
  return show(renderer, test::i420Picture(picture, width, height), window);
}

// The picture converted as the renderer converts it: the expected snapshot.
std::vector<uint8_t> converted(const std::vector<uint8_t>& picture, int width, int height) {
  // Four bytes per pixel with a stride of width * 4; a 640x360 picture gives 921600 bytes.
  std::vector<uint8_t> bgrx(static_cast<size_t>(width) * height * 4);
  convertI420ToBgrx(packedI420(picture.data(), width, height), bgrx.data(), width * 4);
  return bgrx;
}

// A BMP image of the picture, rows bottom first.
std::vector<uint8_t> expectedBmp(const std::vector<uint8_t>& picture, int width, int height) {
  const auto bgrx = converted(picture, width, height);
  // For 1280x720 the snapshot file below is 3686454 bytes: a 54-byte header plus 1280 * 720 * 4
  // pixel bytes.
  std::vector<uint8_t> bmp(bmpImageSize(width, height));
  writeBmpToBuffer(bmp.data(), bgrx.data(), width * 4, width, height);
  return bmp;
}

// A 1280x720 picture in a 640x360 window is halved, so each quadrant's centre lands at (160, 90),
// (480, 90), (160, 270) or (480, 270). The renderer reports the picture's size, not the window's.
TEST(VideoRenderer, StretchesPictureOverTheWindow) {
  HeadlessWindow window(0, 0, 640, 360);
  ASSERT_NE(window.handle(), nullptr);
  VideoRenderer renderer;
  const auto picture = test::quadrantPicture(1280, 720);
  ASSERT_TRUE(show(renderer, picture, 1280, 720, window.handle()));
  EXPECT_EQ(window.colourAt(160, 90), Colour::Red);
  EXPECT_EQ(window.colourAt(480, 90), Colour::Green);
  EXPECT_EQ(window.colourAt(160, 270), Colour::Blue);
  EXPECT_EQ(window.colourAt(480, 270), Colour::White);
  EXPECT_EQ(renderer.width(), 1280);
  EXPECT_EQ(renderer.height(), 720);
}

// The player's window is usually a child: the picture fills the child's
// area of its top-level window and nothing outside it.
TEST(VideoRenderer, DrawsIntoChildWindowOnly) {
  HeadlessWindow top(100, 100, 640, 480);
  winsys::WindowDesc desc;
  desc.parent = top.handle();
  desc.style = winsys::WS_VISIBLE | winsys::WS_CHILD;
  // Left, top, right, bottom: a 320x180 child, so the halved 640x360 picture puts its quadrant
  // centres at 80 and 240 across and 45 and 135 down from the child's corner.
  desc.rect = {50, 40, 370, 220};
  winsys::HWND child = winsys::CreateWindow(desc);
  ASSERT_NE(child, nullptr);
  VideoRenderer renderer;
  const auto picture = test::quadrantPicture(640, 360);
  ASSERT_TRUE(show(renderer, picture, 640, 360, child));
  EXPECT_EQ(top.colourAt(50 + 80, 40 + 45), Colour::Red);
  EXPECT_EQ(top.colourAt(50 + 240, 40 + 45), Colour::Green);
  EXPECT_EQ(top.colourAt(50 + 80, 40 + 135), Colour::Blue);
  EXPECT_EQ(top.colourAt(50 + 240, 40 + 135), Colour::White);
  // 49 is the column just left of the child and 220 the row just below it, since the right and
  // bottom edges are exclusive.
  for (const winsys::Point outside : {winsys::Point{10, 10}, winsys::Point{400, 100}, winsys::Point{200, 300},
                                      winsys::Point{49, 100}, winsys::Point{200, 220}}) {
    EXPECT_EQ(top.colourAt(outside.x, outside.y), Colour::Black) << outside.x << "," << outside.y;
  }
  winsys::DestroyWindow(child);
}

TEST(VideoRenderer, KeepProportionLeavesBarsAboveAndBelow) {
  HeadlessWindow window(0, 0, 640, 480);
  VideoRenderer renderer;
  // Keeping the proportion, 1280x720 scaled to the 640-pixel width is 640x360; the 480-pixel
  // window leaves (480 - 360) / 2 = 60 black rows above and below.
  renderer.renderActualProportion(1);
  const auto picture = test::quadrantPicture(1280, 720);
  ASSERT_TRUE(show(renderer, picture, 1280, 720, window.handle()));
  // t = 360, p = 60: rows 60 ... 419 hold the picture.
  EXPECT_EQ(window.colourAt(160, 30), Colour::Black);
  EXPECT_EQ(window.colourAt(160, 70), Colour::Red);
  EXPECT_EQ(window.colourAt(480, 410), Colour::White);
  EXPECT_EQ(window.colourAt(480, 450), Colour::Black);
}

TEST(VideoRenderer, MarginsCropThePicture) {
  HeadlessWindow window(0, 0, 320, 180);
  VideoRenderer renderer;
  // Only the right half and the top half remain: all green.
  renderer.adjustViewArea(640, 0, 0, 360);
  const auto picture = test::quadrantPicture(1280, 720);
  ASSERT_TRUE(show(renderer, picture, 1280, 720, window.handle()));
  // Points near every edge show that the green part fills the whole window rather than a quarter
  // of it.
  for (int x : {10, 160, 310}) {
    for (int y : {10, 90, 170}) {
      EXPECT_EQ(window.colourAt(x, y), Colour::Green) << x << "," << y;
    }
  }
}

// One effect value and the colour expected in each quadrant of the window after drawing with it.
struct EffectCase {
  int32_t effect;
  Colour topLeft, topRight, bottomLeft, bottomRight;
};

class RenderEffect : public ::testing::TestWithParam<EffectCase> {};

TEST_P(RenderEffect, MirrorsAsAsked) {
  const EffectCase c = GetParam();
  HeadlessWindow window(0, 0, 320, 180);
  VideoRenderer renderer;
  renderer.setRenderEffect(c.effect);
  const auto picture = test::quadrantPicture(640, 360);
  ASSERT_TRUE(show(renderer, picture, 640, 360, window.handle()));
  EXPECT_EQ(window.colourAt(80, 45), c.topLeft);
  EXPECT_EQ(window.colourAt(240, 45), c.topRight);
  EXPECT_EQ(window.colourAt(80, 135), c.bottomLeft);
  EXPECT_EQ(window.colourAt(240, 135), c.bottomRight);
}

// Per these cases, 1 swaps left and right, 2 swaps top and bottom, 3 swaps both, and 4 and -1 draw
// the picture unmirrored, as 0 does.
INSTANTIATE_TEST_SUITE_P(Effects, RenderEffect,
                         ::testing::Values(EffectCase{0, Colour::Red, Colour::Green, Colour::Blue, Colour::White},
                                           EffectCase{1, Colour::Green, Colour::Red, Colour::White, Colour::Blue},
                                           EffectCase{2, Colour::Blue, Colour::White, Colour::Red, Colour::Green},
                                           EffectCase{3, Colour::White, Colour::Blue, Colour::Green, Colour::Red},
                                           EffectCase{4, Colour::Red, Colour::Green, Colour::Blue, Colour::White},
                                           EffectCase{-1, Colour::Red, Colour::Green, Colour::Blue, Colour::White}),
                         [](const auto& c) {
                           // Test names may hold only letters, digits and underscores, so -1
                           // becomes "effectMinus1".
                           return c.param.effect < 0 ? "effectMinus" + std::to_string(-c.param.effect)
                                                     : "effect" + std::to_string(c.param.effect);
                         });

TEST(VideoRenderer, RebuildsOnlyWhatAChangeNeeds) {
  HeadlessWindow first(100, 100, 320, 180);
  // Both windows have the same position and size, so switching between them changes only which
  // window is clipped to.
  HeadlessWindow second(100, 100, 320, 180);
  VideoRenderer renderer;
  const auto small = test::quadrantPicture(640, 360);
  const auto large = test::quadrantPicture(1280, 720);

  ASSERT_TRUE(show(renderer, small, 640, 360, first.handle()));
  RendererCounters c = renderer.counters();
  EXPECT_EQ(c.displaySetups, 1u);
  EXPECT_EQ(c.clipSetups, 1u);
  EXPECT_EQ(c.surfaceBuilds, 1u);

  // The same window, rectangle and size: nothing is rebuilt.
  ASSERT_TRUE(show(renderer, small, 640, 360, first.handle()));
  c = renderer.counters();
  EXPECT_EQ(c.displaySetups, 1u);
  EXPECT_EQ(c.clipSetups, 1u);
  EXPECT_EQ(c.surfaceBuilds, 1u);

  // Another window with the same rectangle: only the clipping follows it.
  ASSERT_TRUE(show(renderer, small, 640, 360, second.handle()));
  c = renderer.counters();
  EXPECT_EQ(c.displaySetups, 1u);
  EXPECT_EQ(c.clipSetups, 2u);
  EXPECT_EQ(c.surfaceBuilds, 1u);

  // Moving the window without resizing rebuilds everything.
  ASSERT_TRUE(winsys::MoveWindow(second.handle(), 150, 120, 320, 180, false));
  ASSERT_TRUE(show(renderer, small, 640, 360, second.handle()));
  c = renderer.counters();
  EXPECT_EQ(c.displaySetups, 2u);
  EXPECT_EQ(c.clipSetups, 3u);
  EXPECT_EQ(c.surfaceBuilds, 2u);
  // After the rebuild the picture is still drawn at the right place.
  EXPECT_EQ(second.colourAt(80, 45), Colour::Red);

  // A new picture size rebuilds the surface only.
  ASSERT_TRUE(show(renderer, large, 1280, 720, second.handle()));
  c = renderer.counters();
  EXPECT_EQ(c.displaySetups, 2u);
  EXPECT_EQ(c.clipSetups, 3u);
  EXPECT_EQ(c.surfaceBuilds, 3u);
  EXPECT_EQ(renderer.width(), 1280);
}

TEST(VideoRenderer, HiddenWindowDrawsNothingAndSnapshotsTimeOut) {
  HeadlessWindow window(0, 0, 320, 180);
  winsys::ShowWindow(window.handle(), winsys::SW_HIDE);
  VideoRenderer renderer;
  const auto picture = test::quadrantPicture(640, 360);
  // Kept to prove that the failed show leaves every pixel of the hidden window untouched.
  const auto before = window.pixels();
  EXPECT_FALSE(show(renderer, picture, 640, 360, window.handle()));
  EXPECT_EQ(window.pixels(), before);

  std::atomic<bool> stop{false};
  // Presentations keep coming during the capture, but each load fails on the hidden window, so
  // none can serve the request.
  std::thread presenter([&] {
    while (!stop.load()) {
      show(renderer, picture, 640, 360, window.handle());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The 0x5A fill is a sentinel: any byte the capture wrote would show up as a different value.
  std::vector<uint8_t> buffer(bmpImageSize(640, 360), 0x5A);
  // A null path asks for the image in the buffer only; with no picture presented the request times
  // out.
  EXPECT_EQ(renderer.capture(nullptr, buffer.data()), CaptureResult::TimedOut);
  stop.store(true);
  presenter.join();
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 0x5A; }));
}

TEST(VideoRenderer, DeadWindowFailsAndNextWindowStartsAfresh) {
  VideoRenderer renderer;
  const auto picture = test::quadrantPicture(640, 360);
  winsys::HWND dead = nullptr;
  {
    HeadlessWindow gone(0, 0, 320, 180);
    dead = gone.handle();
    ASSERT_TRUE(show(renderer, picture, 640, 360, dead));
  }
  EXPECT_FALSE(show(renderer, picture, 640, 360, dead));
  HeadlessWindow window(0, 0, 320, 180);
  // A fresh window after the failure draws normally, so the failure left nothing behind that
  // blocks later shows.
  ASSERT_TRUE(show(renderer, picture, 640, 360, window.handle()));
  EXPECT_EQ(window.colourAt(80, 45), Colour::Red);
}

// A flat dark-grey picture, so that text on it stands out.
std::vector<uint8_t> greyPicture(int width, int height) {
  // The Y plane, the first width * height bytes, is set to 40; the chroma bytes stay at 128, the
  // neutral value, so the picture is a flat dark grey.
  std::vector<uint8_t> picture(packedI420Size(width, height), 128);
  std::fill(picture.begin(), picture.begin() + static_cast<ptrdiff_t>(width) * height, 40);
  return picture;
}

// Only green is 255, which makes the text bright green; hasBrightPixel looks for exactly that
// channel.
OsdStringRecord osdEntry(int32_t position, int32_t mode, const char* text) {
  OsdStringRecord entry{};
  std::strcpy(entry.faceName, "DejaVu Sans");
  std::strcpy(entry.text, text);
  entry.fontHeight = 24;
  entry.green = 255;
  entry.mode = mode;
  entry.position = position;
  return entry;
}

// The window's pixels after presenting a grey picture of the window's size
// with one text entry at a frame time.
std::vector<uint8_t> presentWithEntry(const OsdStringRecord& entry, int64_t time, int8_t zone,
                                      const ViewMargins& margins = {}) {
  // A new window and renderer for each call keep one result from affecting the next, so two calls
  // can be compared pixel for pixel.
  HeadlessWindow window(0, 0, 640, 360);
  VideoRenderer renderer;
  // Margins are applied only when at least one is non-zero, so the default leaves the view area as
  // the renderer starts.
  if (margins.left != 0 || margins.top != 0 || margins.right != 0 || margins.bottom != 0) {
    renderer.adjustViewArea(margins.left, margins.right, margins.top, margins.bottom);
  }
  renderer.setOsdString(5, entry);
  const auto picture = greyPicture(640, 360);
  std::lock_guard<std::mutex> guard(renderer.pictureLock());
  useWindow(renderer, window.handle());
  // The stamp carries the frame time and the zone; the pixels are returned even when loading
  // fails.
  if (renderer.loadPicture(test::i420Picture(picture, 640, 360, video::PictureStamp{time, zone, 0}))) {
    renderer.presentPicture();
  }
  return window.pixels();
}

// A zone byte and the date-and-time text it should produce.
struct StampCase {
  int8_t zone;
  const char* shown;
};

class TimeStampEntry : public ::testing::TestWithParam<StampCase> {};

// A time-stamp entry draws exactly what a plain entry with the expected
// text draws: the frame time less the zone in hours, read as UTC.
TEST_P(TimeStampEntry, DrawsFrameTimeLessZoneHours) {
  const StampCase c = GetParam();
  const int64_t frameTime = 1709647629;  // 2024-03-05 14:07:09 UTC
  // Mode 1 appends the frame time to the entry's text; the same entry in mode 0 with the full text
  // written out must draw the same pixels.
  const auto stamped = presentWithEntry(osdEntry(LUMVARA_OSD_BOTTOM_RIGHT, 1, "Cam "), frameTime, c.zone);
  const std::string plain = std::string("Cam ") + c.shown;
  const auto expected = presentWithEntry(osdEntry(LUMVARA_OSD_BOTTOM_RIGHT, 0, plain.c_str()), 0, 0);
  EXPECT_EQ(stamped, expected);
  // A different text must draw differently, so the equality above cannot pass merely because no
  // text was drawn.
  const auto other = presentWithEntry(osdEntry(LUMVARA_OSD_BOTTOM_RIGHT, 0, "Cam 2000-01-01 00:00:00"), 0, 0);
  EXPECT_NE(stamped, other);
}

// 0xF8 is -8 as an int8_t: 14:07:09 less -8 hours is 22:07:09, and with zone 8 it is 06:07:09.
INSTANTIATE_TEST_SUITE_P(Zones, TimeStampEntry,
                         ::testing::Values(StampCase{0, "2024-03-05 14:07:09"},
                                           StampCase{static_cast<int8_t>(0xF8), "2024-03-05 22:07:09"},
                                           StampCase{8, "2024-03-05 06:07:09"}),
                         [](const auto& stamp) {
                           return stamp.param.zone < 0 ? "zoneMinus" + std::to_string(-stamp.param.zone)
                                                       : "zone" + std::to_string(stamp.param.zone);
                         });

// Scans rows top up to but not including bottom of a BGRX image; byte 1 of each pixel is green,
// and a value above 150 marks the green text or a green or white part of the picture, never the
// dark grey.
bool hasBrightPixel(const std::vector<uint8_t>& pixels, int width, int top, int bottom) {
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      if (p[1] > 150) {
        return true;
      }
    }
  }
  return false;
}

// Boxes are measured from the picture's own corner: with a left margin of
// 200, a top-left entry lies in the cropped-off part and is not seen.
TEST(OnScreenDisplayInRenderer, TopLeftEntryIsCutOffByLeftMargin) {
  const OsdStringRecord entry = osdEntry(LUMVARA_OSD_TOP_LEFT, 0, "ABC");
  const auto uncropped = presentWithEntry(entry, 0, 0);
  // The top 60 rows hold a top-left entry of 24-pixel text when nothing is cropped.
  EXPECT_TRUE(hasBrightPixel(uncropped, 640, 0, 60));
  const auto cropped = presentWithEntry(entry, 0, 0, ViewMargins{200, 0, 0, 0});
  EXPECT_FALSE(hasBrightPixel(cropped, 640, 0, 60));
}

TEST(OnScreenDisplayInRenderer, EntrySwitchedOffAndOnShowsTheNewRecord) {
  HeadlessWindow window(0, 0, 640, 360);
  VideoRenderer renderer;
  const auto picture = greyPicture(640, 360);
  renderer.setOsdString(0, osdEntry(LUMVARA_OSD_TOP_LEFT, 0, "first"));
  ASSERT_TRUE(show(renderer, picture, 640, 360, window.handle()));
  EXPECT_TRUE(hasBrightPixel(window.pixels(), 640, 0, 60));
  // The return value 1 reports that the entry was removed.
  EXPECT_EQ(renderer.removeOsdstring(0), 1);
  ASSERT_TRUE(show(renderer, picture, 640, 360, window.handle()));
  // The whole window is checked, so the removed entry is drawn nowhere.
  EXPECT_FALSE(hasBrightPixel(window.pixels(), 640, 0, 360));
  // Reusing index 0 with a new position shows the new record: text at the bottom and none at the
  // top.
  renderer.setOsdString(0, osdEntry(LUMVARA_OSD_BOTTOM_LEFT, 0, "second"));
  ASSERT_TRUE(show(renderer, picture, 640, 360, window.handle()));
  const auto pixels = window.pixels();
  EXPECT_FALSE(hasBrightPixel(pixels, 640, 0, 60));
  EXPECT_TRUE(hasBrightPixel(pixels, 640, 300, 360));
}

TEST(OnScreenDisplayInRenderer, IndicesOutsideZeroToFifteenAreRefused) {
  VideoRenderer renderer;
  const OsdStringRecord entry = osdEntry(LUMVARA_OSD_TOP_LEFT, 0, "x");
  // Indices 0 to 15 are accepted and return 1; anything outside returns 0.
  EXPECT_EQ(renderer.setOsdString(16, entry), 0);
  EXPECT_EQ(renderer.setOsdString(-1, entry), 0);
  EXPECT_EQ(renderer.setOsdString(15, entry), 1);
  EXPECT_EQ(renderer.removeOsdstring(16), 0);
  EXPECT_EQ(renderer.removeOsdstring(-1), 0);
  EXPECT_EQ(renderer.removeOsdstring(15), 1);
}

// Presents the picture every few milliseconds on its own thread, as the
// decode thread does, while a test makes snapshot requests.
class Presenting {
 public:
  Presenting(VideoRenderer& renderer, const std::vector<uint8_t>& picture, int width, int height, winsys::HWND window)
      : thread_([&, width, height, window] {
          while (!stop_.load()) {
            show(renderer, picture, width, height, window);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~Presenting() {
    stop_.store(true);
    thread_.join();
  }

 private:
  // Declared before thread_, so it is initialised before the thread starts and reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Presenting the last picture again (it carries its own frame time) shows
// the same time stamp.
TEST(OnScreenDisplayInRenderer, RepeatedPresentationShowsTheSameTime) {
  HeadlessWindow window(0, 0, 640, 360);
  VideoRenderer renderer;
  // Mode 1 with empty text draws the time alone.
  renderer.setOsdString(2, osdEntry(LUMVARA_OSD_TOP_RIGHT, 1, ""));
  const auto bytes = greyPicture(640, 360);
  const video::Picture picture = test::i420Picture(bytes, 640, 360, video::PictureStamp{1709647629, 0, 0});
  ASSERT_TRUE(show(renderer, picture, window.handle()));
  const auto first = window.pixels();
  ASSERT_TRUE(show(renderer, picture, window.handle()));
  // Identical pixels from two presentations show that the stamp comes from the picture, not from
  // the clock at presentation.
  EXPECT_EQ(window.pixels(), first);
}

// The settings changes of one pass of SettingsChangeWhilePresenting.
void changeSettings(VideoRenderer& renderer, int i) {
  // Every change depends only on i, so replaying the same i in the same order reproduces the same
  // settings. Every third pass removes the entry it has just set.
  renderer.setOsdString(i % 16, osdEntry(10 + i % 5, i % 2, "changing"));
  renderer.setRenderEffect(i % 4);
  renderer.adjustViewArea(i, i, i, i);
  renderer.renderActualProportion(i % 2);
  if (i % 3 == 0) {
    renderer.removeOsdstring(i % 16);
  }
}

// Settings and text entries change from another thread while pictures are
// presented (the thread checker watches the hand-over); afterwards the
// renderer draws exactly what a renderer given the same changes at rest
// draws, so no change was lost or torn.
TEST(OnScreenDisplayInRenderer, SettingsChangeWhilePresenting) {
  constexpr int kChanges = 40;
  HeadlessWindow window(0, 0, 320, 180);
  VideoRenderer renderer;
  const auto picture = test::quadrantPicture(640, 360);
  {
    Presenting presenting(renderer, picture, 640, 360, window.handle());
    for (int i = 0; i < kChanges; ++i) {
      changeSettings(renderer, i);
      // Before the first presentation the size reads 0; afterwards 640x360. Any other value would
      // be a size read halfway through a change.
      const int32_t width = renderer.width();
      const int32_t height = renderer.height();
      EXPECT_TRUE(width == 0 || width == 640) << width;
      EXPECT_TRUE(height == 0 || height == 360) << height;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_EQ(renderer.width(), 640);
  EXPECT_EQ(renderer.height(), 360);

  // Receives the same 40 changes with nothing presenting, as the reference for the final state.
  VideoRenderer atRest;
  for (int i = 0; i < kChanges; ++i) {
    changeSettings(atRest, i);
  }
  HeadlessWindow changed(0, 0, 320, 180);
  HeadlessWindow reference(0, 0, 320, 180);
  ASSERT_TRUE(show(renderer, picture, 640, 360, changed.handle()));
  ASSERT_TRUE(show(atRest, picture, 640, 360, reference.handle()));
  const auto pixels = changed.pixels();
  EXPECT_EQ(pixels, reference.pixels());
  // The quadrant picture has green and white parts, so some bright pixel shows that the picture
  // was drawn at all.
  EXPECT_TRUE(hasBrightPixel(pixels, 320, 0, 180)) << "the picture was drawn";
}

// Crop, mirror and text are all set, yet the file must equal the plain conversion of the whole
// 1280x720 picture.
TEST(Snapshot, FileIsWholePictureBottomUpReadableByImageMagick) {
  HeadlessWindow window(0, 0, 640, 360);
  VideoRenderer renderer;
  const auto picture = test::quadrantPicture(1280, 720);
  // Crop, mirror and text must not reach the snapshot.
  renderer.adjustViewArea(100, 50, 20, 30);
  renderer.setRenderEffect(3);
  OsdStringRecord entry{};
  std::strcpy(entry.text, "SNAPSHOT TEXT");
  entry.fontHeight = 40;
  entry.position = LUMVARA_OSD_CENTRE;
  entry.green = 255;
  renderer.setOsdString(0, entry);

  test::TempDir dir;
  const std::string path = dir.path() + "/snap.bmp";
  {
    Presenting presenting(renderer, picture, 1280, 720, window.handle());
    // Capture blocks until the presenting thread serves the request.
    EXPECT_EQ(renderer.capture(path.c_str(), nullptr), CaptureResult::Written);
  }
  ASSERT_EQ(std::filesystem::file_size(path), 3686454u);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, expectedBmp(picture, 1280, 720));
  // The first stored row is the picture's bottom row: blue then white.
  EXPECT_EQ(test::classify(&file[54]), Colour::Blue);
  EXPECT_EQ(test::classify(&file[54 + 1279 * 4]), Colour::White);

  std::vector<uint8_t> rgb;
  // The image read back is RGB, three bytes per pixel with the top row first; the comparison below
  // swaps it against BGRX.
  ASSERT_TRUE(test::readWithImageMagick(path, 1280, 720, &rgb));
  const auto bgrx = converted(picture, 1280, 720);
  // Steps of 37 rows and 53 columns sample points spread over all four quadrants.
  for (int y = 0; y < 720; y += 37) {
    for (int x = 0; x < 1280; x += 53) {
      const uint8_t* want = &bgrx[(static_cast<size_t>(y) * 1280 + x) * 4];
      const uint8_t* got = &rgb[(static_cast<size_t>(y) * 1280 + x) * 3];
      ASSERT_EQ(got[0], want[2]) << x << "," << y;
      ASSERT_EQ(got[1], want[1]) << x << "," << y;
      ASSERT_EQ(got[2], want[0]) << x << "," << y;
    }
  }
}

TEST(Snapshot, BufferHoldsTheBmpImage) {
  HeadlessWindow window(0, 0, 320, 180);
  VideoRenderer renderer;
  renderer.setRenderEffect(1);
  const auto picture = test::quadrantPicture(640, 360);
  // 16 extra bytes past the image must keep their 0x5A fill, so the capture writes no more than
  // bmpImageSize.
  std::vector<uint8_t> buffer(bmpImageSize(640, 360) + 16, 0x5A);
  {
    Presenting presenting(renderer, picture, 640, 360, window.handle());
    // Waits until a picture has been presented, so the renderer reports the size the buffer was
    // made for.
    while (renderer.width() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(renderer.capture(nullptr, buffer.data()), CaptureResult::Written);
  }
  const auto expected = expectedBmp(picture, 640, 360);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
  EXPECT_TRUE(std::all_of(buffer.end() - 16, buffer.end(), [](uint8_t v) { return v == 0x5A; }));
}

TEST(Snapshot, SecondRequestWhilePendingIsRefused) {
  HeadlessWindow window(0, 0, 320, 180);
  VideoRenderer renderer;
  test::TempDir dir;
  const std::string firstPath = dir.path() + "/first.bmp";
  const std::string secondPath = dir.path() + "/second.bmp";
  // The first request waits up to 10 s, so it stays pending until the show below.
  std::thread first([&] {
    EXPECT_EQ(renderer.capture(firstPath.c_str(), nullptr, std::chrono::seconds(10)), CaptureResult::Written);
  });
  ASSERT_TRUE(test::waitUntil([&] { return renderer.capturePending(); }, std::chrono::seconds(5)));
  // Returns at once with Refused, and the second path is never written.
  EXPECT_EQ(renderer.capture(secondPath.c_str(), nullptr), CaptureResult::Refused);
  // The next presentation serves the first request, which then ends.
  const auto picture = test::quadrantPicture(64, 36);
  ASSERT_TRUE(show(renderer, picture, 64, 36, window.handle()));
  first.join();
  EXPECT_FALSE(renderer.capturePending());
  // The 64x36 picture serves the first request, so its file has that picture's BMP size.
  EXPECT_EQ(std::filesystem::file_size(firstPath), bmpImageSize(64, 36));
  EXPECT_FALSE(std::filesystem::exists(secondPath));
  // Once withdrawn, a new request is accepted (and times out: nothing presents).
  EXPECT_EQ(renderer.capture(secondPath.c_str(), nullptr, std::chrono::milliseconds(20)), CaptureResult::TimedOut);
}

TEST(Snapshot, UnwritablePathTimesOutAfterTheWaitAndLeavesNoFile) {
  HeadlessWindow window(0, 0, 320, 180);
  VideoRenderer renderer;
  const auto picture = test::quadrantPicture(640, 360);
  test::TempDir dir;
  // The folders do not exist, so the file cannot be created.
  const std::string path = dir.path() + "/no/such/folder/snap.bmp";
  Presenting presenting(renderer, picture, 640, 360, window.handle());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(renderer.capture(path.c_str(), nullptr), CaptureResult::TimedOut);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The capture waits its full default time, about 200 ms, with slack below for timer rounding,
  // and reports TimedOut rather than an error.
  EXPECT_GE(waited, std::chrono::milliseconds(195));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Snapshot, WithdrawnRequestNeverWritesTheBuffer) {
  HeadlessWindow window(0, 0, 320, 180);
  VideoRenderer renderer;
  const auto picture = test::quadrantPicture(640, 360);
  std::vector<uint8_t> buffer(bmpImageSize(640, 360), 0x5A);
  // The 20 ms wait ends with nothing presented, and the request is withdrawn.
  EXPECT_EQ(renderer.capture(nullptr, buffer.data(), std::chrono::milliseconds(20)), CaptureResult::TimedOut);
  // This later presentation must not fill the buffer of the withdrawn request.
  ASSERT_TRUE(show(renderer, picture, 640, 360, window.handle()));
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 0x5A; }));
}

// The buffer was sized for the picture the renderer reported; a larger
// picture arriving meanwhile must not be written into it. The request stays
// pending through the larger pictures and is served by the next picture of
// its size.
TEST(Snapshot, BufferIsNotFilledFromPictureOfAnotherSize) {
  // Sentinel bytes past the 64x36 image; a 640x360 image written into the buffer would overrun
  // into them.
  constexpr size_t kGuard = 64;
  HeadlessWindow window(0, 0, 320, 180);
  VideoRenderer renderer;
  const auto small = test::quadrantPicture(64, 36);
  const auto large = test::quadrantPicture(640, 360);
  // Makes the renderer report 64x36 before the buffer is sized for it.
  ASSERT_TRUE(show(renderer, small, 64, 36, window.handle()));
  std::vector<uint8_t> buffer(bmpImageSize(64, 36) + kGuard, 0x5A);
  std::thread requester(
      [&] { EXPECT_EQ(renderer.capture(nullptr, buffer.data(), std::chrono::seconds(10)), CaptureResult::Written); });
  // The larger pictures come only once the request is in place.
  ASSERT_TRUE(test::waitUntil([&] { return renderer.capturePending(); }, std::chrono::seconds(5)));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(show(renderer, large, 640, 360, window.handle()));
  }
  EXPECT_TRUE(renderer.capturePending()) << "a larger picture served the request";
  ASSERT_TRUE(show(renderer, small, 64, 36, window.handle()));
  requester.join();
  const auto expected = expectedBmp(small, 64, 36);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
  EXPECT_TRUE(std::all_of(buffer.end() - kGuard, buffer.end(), [](uint8_t v) { return v == 0x5A; }));
}

}  // namespace
}  // namespace lumvara

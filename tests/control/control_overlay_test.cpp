// The control's overlay through the render API: the transparent layer and
// the view geometry a host that decodes the camera's video itself draws
// with, checked against the control's own composed picture.
#include <lumvara/render.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "compat/winsys/message_loop.h"
#include "control/hosted_control.h"
#include "control/live_fixture.h"
#include "control/video_view_dlg.h"
#include "lib/abi/live_controls.h"
#include "platform/gfx/blit.h"
#include "player/bmp_image.h"
#include "player/net_h264_stream_play.h"

namespace control_test {
namespace {

using lumvara::camsim::ConnectionScript;

// Video frames the camera sends before it goes silent, leaving the last
// picture on screen.
constexpr uint32_t kFramesBeforeSilence = 12;

class ControlOverlayTest : public LiveControlTest {
 protected:
  void TearDown() override {
    if (context_ != nullptr) lumvara_render_context_free(context_);
    LiveControlTest::TearDown();
  }

  void StartContext() {
    context_ = lumvara_render_context_create_for_control(control_);
    ASSERT_NE(context_, nullptr);
  }

  lumvara::control::CLumvaraCtrl& Ctrl() { return lumvara::abi::LiveControl(control_)->ctrl; }
  lumvara::CNetH264StreamPlay* Player() { return dynamic_cast<lumvara::CNetH264StreamPlay*>(Ctrl().Player()); }

  // The camera stops sending after a few frames; waits until the player has
  // shown the last one.
  void PlayUntilFrozen() {
    ConnectionScript script;
    script.cgi = "livestream.cgi";
    script.action = ConnectionScript::Action::kSilence;
    script.after_frames = kFramesBeforeSilence;
    simulator_->scriptConnection(script);
    ASSERT_EQ(Play(), 0);
    ASSERT_TRUE(WaitForPictures());
    ASSERT_TRUE(PumpUntil(
        [&] {
          lumvara::CNetH264StreamPlay* player = Player();
          return player != nullptr && player->getListFrameNum() == 0 &&
                 player->trace().framesTaken >= kFramesBeforeSilence;
        },
        10s));
  }

  // Premultiplied BGRA overlay at the view's size, and what it says.
  std::vector<uint8_t> Overlay(LumvaraOverlayInfo* info, int format = LUMVARA_RENDER_FORMAT_BGRA_PREMULTIPLIED) {
    EXPECT_EQ(lumvara_render_context_render_overlay(context_, nullptr, 0, 0, 0, format, info), LUMVARA_RENDER_OK);
    const int w = info->geometry.view_width;
    const int h = info->geometry.view_height;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    EXPECT_EQ(lumvara_render_context_render_overlay(context_, pixels.data(), w, h, w * 4, format, info),
              LUMVARA_RENDER_OK);
    return pixels;
  }

  std::vector<uint8_t> Composed() {
    std::vector<uint8_t> pixels(static_cast<size_t>(kWindowWidth) * kWindowHeight * 4);
    EXPECT_EQ(lumvara_render_context_render(context_, pixels.data(), kWindowWidth, kWindowHeight, kWindowWidth * 4,
                                            LUMVARA_RENDER_FORMAT_BGRX, nullptr),
              LUMVARA_RENDER_OK);
    return pixels;
  }

  // The camera's picture as the player decoded it (no cut, mirror or
  // texts): a snapshot served by a redraw of the last picture.
  std::vector<uint8_t> DecodedPicture(int* width, int* height) {
    lumvara::CNetH264StreamPlay* player = Player();
    int32_t w = 0;
    int32_t h = 0;
    EXPECT_EQ(player->getPlayPicSize(&w, &h), 1);
    std::vector<uint8_t> bmp(lumvara::bmpImageSize(w, h));
    std::atomic<int> served{-1};
    std::thread taker([&] { served = player->capturePictureBuf(bmp.data()); });
    EXPECT_TRUE(PumpUntil(
        [&] {
          if (player->renderer().capturePending()) {
            lumvara::winsys::InvalidateRect(Ctrl().m_pVideoView->videoWindow(), nullptr, true);
          }
          return served.load() >= 0;
        },
        5s));
    taker.join();
    EXPECT_EQ(served.load(), 1);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {  // the image's rows bottom first
      std::memcpy(pixels.data() + static_cast<size_t>(y) * w * 4,
                  bmp.data() + lumvara::kBmpHeadersSize + static_cast<size_t>(h - 1 - y) * w * 4,
                  static_cast<size_t>(w) * 4);
    }
    *width = w;
    *height = h;
    return pixels;
  }

  LumvaraRenderContext context_ = nullptr;
};

// The view a host composes: black, the decoded picture placed by the
// geometry, the overlay over both.
std::vector<uint8_t> ComposeView(const std::vector<uint8_t>& picture, int pictureWidth, int pictureHeight,
                                 const std::vector<uint8_t>& overlay, const LumvaraViewGeometry& g) {
  const int w = g.view_width;
  const int h = g.view_height;
  std::vector<uint8_t> view(static_cast<size_t>(w) * h * 4, 0);
  if (g.has_video) {
    auto cut = lumvara::gfx::Surface::Create(g.source_width, g.source_height);
    int pitch = 0;
    uint8_t* pixels = cut->Lock(&pitch);
    for (int y = 0; y < g.source_height; ++y) {
      std::memcpy(pixels + static_cast<size_t>(y) * pitch,
                  picture.data() + (static_cast<size_t>(g.source_y + y) * pictureWidth + g.source_x) * 4,
                  static_cast<size_t>(g.source_width) * 4);
    }
    cut->Unlock();
    lumvara::gfx::MirrorBlit(*cut, static_cast<uint32_t>(g.mirror));
    lumvara::gfx::StretchBlitToPixels(*cut, {0, 0, g.source_width, g.source_height}, view.data(), w, h, w * 4,
                                      {g.destination_x, g.destination_y, g.destination_x + g.destination_width,
                                       g.destination_y + g.destination_height});
  }
  (void)pictureHeight;
  for (size_t i = 0; i < view.size(); i += 4) {
    const int alpha = overlay[i + 3];
    for (int c = 0; c < 3; ++c) {
      view[i + c] = static_cast<uint8_t>(std::min(255, overlay[i + c] + (view[i + c] * (255 - alpha) + 127) / 255));
    }
    view[i + 3] = 0;
  }
  return view;
}

struct Difference {
  int largest = 0;
  double mean = 0;
  int over = 0;  // channels more than 24 apart
};

Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Difference d;
  long total = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const int diff = std::abs(a[i] - b[i]);
    d.largest = std::max(d.largest, diff);
    total += diff;
    if (diff > 24) ++d.over;
  }
  d.mean = static_cast<double>(total) / (a.size() / 4 * 3);
  return d;
}

struct ComposeCase {
  const char* name;
  int flip;  // SetFlip: LUMVARA_EFFECT_*
};

class ControlOverlayComposeTest : public ControlOverlayTest, public ::testing::WithParamInterface<ComposeCase> {};

// The overlay over the decoded picture, placed by the geometry, gives the
// control's own picture: on-screen text, time stamp and the focus frame
// after a click, plain and mirrored. Text edges blend slightly differently
// when the texts are stretched apart from the picture: every channel within
// 24 of the control's picture on all but a few pixels' worth, a mean under 1.
TEST_P(ControlOverlayComposeTest, OverlayOverThePictureIsTheControlsPicture) {
  StartContext();
  ASSERT_NO_FATAL_FAILURE(PlayUntilFrozen());
  EXPECT_EQ(Call("SetFlip", {GetParam().flip}), 0);
  EXPECT_EQ(Call("SetOsd", {"Overlay 12"}), 0);
  lumvara_window_send_mouse(top_, 100, 100, 1, 1);
  int w = 0;
  int h = 0;
  // The snapshot's redraw also brings the window up to date with the texts
  // and the flip.
  const std::vector<uint8_t> picture = DecodedPicture(&w, &h);
  ASSERT_EQ(w, 640);
  Pump(50);

  LumvaraOverlayInfo info{};
  const std::vector<uint8_t> overlay = Overlay(&info);
  const LumvaraViewGeometry& g = info.geometry;
  ASSERT_EQ(g.view_width, kWindowWidth);
  ASSERT_EQ(g.view_height, kWindowHeight);
  ASSERT_EQ(g.has_video, 1);
  EXPECT_EQ(g.mirror, GetParam().flip);
  EXPECT_EQ(g.picture_width, 640);
  EXPECT_EQ(g.picture_height, 360);
  EXPECT_EQ((std::array{g.destination_x, g.destination_y, g.destination_width, g.destination_height}),
            (std::array{kAreaLeft, kAreaTop, kAreaRight - kAreaLeft, kAreaBottom - kAreaTop}));
  // The focus frame is opaque red in the overlay.
  EXPECT_EQ(overlay[(150 * kWindowWidth + 0) * 4 + 3], 255);
  EXPECT_EQ(overlay[(150 * kWindowWidth + 0) * 4 + 2], 255);
  int textPixels = 0;
  for (size_t i = 3; i < overlay.size(); i += 4) textPixels += overlay[i] > 0 ? 1 : 0;
  EXPECT_GT(textPixels, 2 * (kWindowWidth + kWindowHeight) + 200) << "frame and texts";

  const std::vector<uint8_t> composed = Composed();
  const Difference d = Compare(ComposeView(picture, w, h, overlay, g), composed);
  std::printf("overlay over picture vs control's picture: mean %.3f, largest %d, channels over 24: %d\n", d.mean,
              d.largest, d.over);
  EXPECT_LT(d.mean, 1.0);
  EXPECT_LT(d.over, 60) << "largest " << d.largest;
  // Without the overlay the two are far apart: the comparison sees it.
  const std::vector<uint8_t> clear(overlay.size(), 0);
  EXPECT_GT(Compare(ComposeView(picture, w, h, clear, g), composed).over, 1000);
}

INSTANTIATE_TEST_SUITE_P(Flips, ControlOverlayComposeTest,
                         ::testing::Values(ComposeCase{"Plain", LUMVARA_EFFECT_NONE},
                                           ComposeCase{"MirrorLeftRight", LUMVARA_EFFECT_MIRROR_LEFT_RIGHT},
                                           ComposeCase{"HalfTurn", LUMVARA_EFFECT_HALF_TURN}),
                         [](const auto& param) { return std::string(param.param.name); });

// New pictures alone leave the serial; a text, the focus frame and a new
// setting move it.
TEST_F(ControlOverlayTest, SerialMovesOnlyWithTheOverlay) {
  StartContext();
  ASSERT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  LumvaraOverlayInfo first{};
  ASSERT_TRUE(PumpUntil(
      [&] {
        Overlay(&first);
        return first.geometry.has_video == 1;
      },
      5s));
  const uint64_t shown = Player()->presentations();
  LumvaraOverlayInfo later{};
  ASSERT_TRUE(PumpUntil(
      [&] {
        Overlay(&later);
        return Player()->presentations() > shown + 5;
      },
      5s));
  EXPECT_EQ(later.serial, first.serial) << "only the video moved";

  EXPECT_EQ(Call("SetOsd", {"Gate 3"}), 0);
  LumvaraOverlayInfo texts{};
  Overlay(&texts);
  EXPECT_NE(texts.serial, later.serial);

  lumvara_window_send_mouse(top_, 100, 100, 1, 1);
  Pump(20);
  LumvaraOverlayInfo focused{};
  Overlay(&focused);
  EXPECT_NE(focused.serial, texts.serial);
}

// Mirror, cut and proportion become the geometry: the cut is given in the
// camera's picture, the destination keeps the cut's proportions.
TEST_F(ControlOverlayTest, GeometryFollowsMirrorCutAndProportion) {
  StartContext();
  ASSERT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  lumvara::CNetH264StreamPlay* player = Player();
  player->setRenderEffect(LUMVARA_EFFECT_MIRROR_LEFT_RIGHT);
  player->adjustViewArea(40, 0, 20, 0);  // left, right, top, bottom
  player->renderActualProportion(1);
  LumvaraOverlayInfo info{};
  Overlay(&info);
  const LumvaraViewGeometry& g = info.geometry;
  ASSERT_EQ(g.has_video, 1);
  EXPECT_EQ(g.mirror, LUMVARA_EFFECT_MIRROR_LEFT_RIGHT);
  // 40 pixels cut from the left of the mirrored picture are its camera
  // picture's right 40.
  EXPECT_EQ((std::array{g.source_x, g.source_y, g.source_width, g.source_height}), (std::array{0, 20, 600, 340}));
  // 600 x 340 in the 398 x 298 video area: full width, 225 high, centred.
  EXPECT_EQ((std::array{g.destination_x, g.destination_y, g.destination_width, g.destination_height}),
            (std::array{1, 37, 398, 226}));

  player->setRenderEffect(LUMVARA_EFFECT_MIRROR_UP_DOWN);
  player->renderActualProportion(0);
  Overlay(&info);
  EXPECT_EQ((std::array{g.source_x, g.source_y, g.source_width, g.source_height}), (std::array{40, 0, 600, 340}));
  EXPECT_EQ((std::array{g.destination_x, g.destination_y, g.destination_width, g.destination_height}),
            (std::array{1, 1, 398, 298}));
}

// A refusal text: the message area covers the video area, opaque, and the
// overlay alone is the control's picture. Other threads, players' contexts,
// wrong sizes and formats are refused.
TEST_F(ControlOverlayTest, RefusalTextCoversTheVideoAndCallsAreChecked) {
  StartContext();
  EXPECT_EQ(Play("wrong"), 0);
  auto yellow = [](uint32_t rgb) { return (rgb >> 16 & 0xFF) > 200 && (rgb >> 8 & 0xFF) > 200 && (rgb & 0xFF) < 60; };
  ASSERT_TRUE(PumpUntil([&] { return Count({kAreaLeft, kAreaTop, kAreaRight, kAreaBottom}, yellow) > 30; }, 5s));
  Pump(50);
  LumvaraOverlayInfo info{};
  const std::vector<uint8_t> overlay = Overlay(&info);
  EXPECT_EQ(info.geometry.has_video, 0);
  EXPECT_NE(info.serial, 0u);
  for (size_t i = 3; i < overlay.size(); i += 4) ASSERT_EQ(overlay[i], 255) << "opaque everywhere, pixel " << i / 4;
  LumvaraViewGeometry none{};
  none.view_width = kWindowWidth;
  none.view_height = kWindowHeight;
  EXPECT_EQ(Compare(ComposeView({}, 0, 0, overlay, none), Composed()).largest, 0);

  // Straight RGBA: the same opaque pixels, red first.
  LumvaraOverlayInfo again{};
  const std::vector<uint8_t> rgba = Overlay(&again, LUMVARA_RENDER_FORMAT_RGBA);
  EXPECT_EQ(again.serial, info.serial);
  EXPECT_EQ(rgba[0], overlay[2]);
  EXPECT_EQ(rgba[2], overlay[0]);

  std::vector<uint8_t> buffer(static_cast<size_t>(kWindowWidth) * kWindowHeight * 4);
  int fromOtherThread = 0;
  std::thread([&] {
    fromOtherThread = lumvara_render_context_render_overlay(context_, buffer.data(), kWindowWidth, kWindowHeight,
                                                            kWindowWidth * 4, LUMVARA_RENDER_FORMAT_RGBA, nullptr);
  }).join();
  EXPECT_EQ(fromOtherThread, LUMVARA_RENDER_BAD_ARGUMENT);
  EXPECT_EQ(lumvara_render_context_render_overlay(context_, buffer.data(), kWindowWidth - 1, kWindowHeight,
                                                  kWindowWidth * 4, LUMVARA_RENDER_FORMAT_RGBA, nullptr),
            LUMVARA_RENDER_BAD_ARGUMENT);
  EXPECT_EQ(lumvara_render_context_render_overlay(context_, buffer.data(), kWindowWidth, kWindowHeight,
                                                  kWindowWidth * 4, LUMVARA_RENDER_FORMAT_BGRX, nullptr),
            LUMVARA_RENDER_BAD_ARGUMENT);
  EXPECT_EQ(lumvara_render_context_render_overlay(nullptr, buffer.data(), kWindowWidth, kWindowHeight, kWindowWidth * 4,
                                                  LUMVARA_RENDER_FORMAT_RGBA, nullptr),
            LUMVARA_RENDER_BAD_ARGUMENT);
}

// Once the control is gone its context draws no overlay and says so.
TEST_F(ControlOverlayTest, NoOverlayOnceTheControlIsGone) {
  StartContext();
  LumvaraOverlayInfo info{};
  Overlay(&info);
  EXPECT_NE(info.serial, 0u);
  ASSERT_EQ(lumvara_control_destroy(control_), 1);
  control_ = nullptr;
  std::vector<uint8_t> buffer(static_cast<size_t>(kWindowWidth) * kWindowHeight * 4, 7);
  EXPECT_EQ(lumvara_render_context_render_overlay(context_, buffer.data(), kWindowWidth, kWindowHeight,
                                                  kWindowWidth * 4, LUMVARA_RENDER_FORMAT_RGBA, &info),
            LUMVARA_RENDER_NO_PICTURE);
  EXPECT_EQ(info.serial, 0u);
  EXPECT_EQ(buffer[0], 7) << "nothing drawn";
}

// MJPEG SD playback: the player writes its texts at the window's size; the
// overlay has them there too. Where the overlay is opaque (the texts'
// cores, the frame) the control's picture is the overlay's colour.
TEST_F(ControlOverlayTest, MjpegPlaybackTextsAreInTheOverlay) {
  constexpr char kName[] = "20261209130000_000.mjpeg";
  simulator_->setRecordings({lumvara::camsim::Recording{kName, std::time(nullptr) - 1800, 75, true}});
  StartContext();
  ASSERT_EQ(Call("SdRecordFilePlay", {kUser, kPwd, "127.0.0.1", static_cast<int>(simulator_->port()), kName, 3}), 0);
  EXPECT_EQ(Call("SetOsd", {"Gate 7"}), 0);
  int opaque = 0;
  int mismatched = -1;
  ASSERT_TRUE(PumpUntil(
      [&] {
        LumvaraOverlayInfo info{};
        const std::vector<uint8_t> overlay = Overlay(&info);
        if (info.geometry.has_video != 1) return false;
        const std::vector<uint8_t> composed = Composed();
        opaque = 0;
        mismatched = 0;
        for (int y = 1; y < kWindowHeight - 1; ++y) {
          for (int x = 1; x < kWindowWidth - 1; ++x) {
            const size_t i = (static_cast<size_t>(y) * kWindowWidth + x) * 4;
            if (overlay[i + 3] != 255) continue;
            ++opaque;
            for (int c = 0; c < 3; ++c) mismatched += overlay[i + c] != composed[i + c] ? 1 : 0;
          }
        }
        return opaque > 40 && mismatched == 0;
      },
      10s))
      << opaque << " opaque text pixels, " << mismatched << " channels unlike the control's picture";
}

}  // namespace
}  // namespace control_test

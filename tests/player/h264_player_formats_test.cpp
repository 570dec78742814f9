// An H.264 stream in another layout than 8-bit 4:2:0 (here 4:4:4, as some
// encoders code RGB sources) shows its picture. Only the exported player and
// window calls are used, so the test holds however pictures reach windows.

#include <lumvara/player.h>
#include <lumvara/window.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "h264/test_encoder.h"
#include "player/h264_player_support.h"
#include "player/picture_fixtures.h"

namespace lumvara {
namespace {

struct StreamCase {
  const char* name;
  const char* pixelFormat;
  int width;
  int height;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

// The quadrants' colours at their centres in the window's pixels.
bool showsQuadrants(LumvaraWindow window, int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  int shownWidth = 0;
  int shownHeight = 0;
  if (lumvara_window_read_pixels(window, pixels.data(), static_cast<long>(pixels.size()), 0, &shownWidth,
                                 &shownHeight) != static_cast<long>(pixels.size()) ||
      shownWidth != width || shownHeight != height) {
    return false;
  }
  const int points[][2] = {{width / 4, height / 4},
                           {width * 3 / 4, height / 4},
                           {width / 4, height * 3 / 4},
                           {width * 3 / 4, height * 3 / 4}};
  for (const auto& point : points) {
    const uint8_t* pixel = pixels.data() + (static_cast<size_t>(point[1]) * width + point[0]) * 4;
    if (test::classify(pixel) != test::quadrantColour(point[0], point[1], width, height)) {
      return false;
    }
  }
  return true;
}

class H264PlayerShowsStream : public ::testing::TestWithParam<StreamCase> {};

// Frames go in at about 25 a second until the window shows the picture's
// four colours, or the deadline passes.
TEST_P(H264PlayerShowsStream, InItsWindow) {
  const StreamCase& c = GetParam();
  const auto units = test::encodeQuadrants({"libx264", c.pixelFormat}, c.width, c.height, 5);
  ASSERT_EQ(units.size(), 5u) << "libx264 does not encode " << c.pixelFormat;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i < units.size(); ++i) {
    frames.push_back(
        test::streamFrame(LUMVARA_FRAME_KIND_H264_KEY, units[i].bytes, 1700000000 + static_cast<uint32_t>(i)));
  }

  LumvaraWindow window = lumvara_window_create(LUMVARA_WINDOW_HEADLESS, "h264 formats", c.width, c.height);
  ASSERT_NE(window, nullptr);
  LumvaraPlayer player = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(x_player_setPlayWnd(player, window), 1);
  ASSERT_EQ(x_player_startPlay(player), 1);

  size_t next = 0;
  const bool shown = test::waitFor(
      [&] {
        const auto& frame = frames[next++ % frames.size()];
        x_player_inputNetFrame(player, frame.data(), static_cast<int>(frame.size()));
        lumvara_window_pump(40);
        return showsQuadrants(window, c.width, c.height);
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(shown) << "the window never showed the stream's colours";
  int width = 0;
  int height = 0;
  EXPECT_EQ(x_player_getPlayPicSize(player, &width, &height), 1);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);

  EXPECT_EQ(x_player_destroyPlayInstance(player), 1);
  EXPECT_EQ(lumvara_window_destroy(window), 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, H264PlayerShowsStream,
                         ::testing::Values(StreamCase{"yuv444p", "yuv444p", 320, 240},
                                           StreamCase{"yuv444p_odd_size", "yuv444p", 321, 241}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace lumvara

// The H.264 player with H.265 frames (from RTSP cameras that send them): the
// decoder follows the coding of the frames, switching at a key frame of the
// other coding, and an H.265 stream is not recorded.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.h"
#include "log_lines.h"
#include "player/h264_player_support.h"
#include "player/net_h264_stream_play.h"
#include "player/picture_fixtures.h"

namespace lumvara {
namespace {

// These tests run without a sound server: the output never opens.
const bool noSoundServer = [] {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/lumvara/pulse/native", 1);
  return true;
}();

using namespace std::chrono_literals;
using test::streamFrame;
using test::waitFor;

// Stream frames of an H.265 clip: 320 x 240, `count` pictures, a key frame
// every 5, made by ffmpeg's libx265 and read back access unit by access unit
// with libavformat's raw H.265 demuxer. Empty when ffmpeg cannot make it.
std::vector<std::vector<uint8_t>> H265Frames(int count) {
  const auto path = std::filesystem::temp_directory_path() / ("lumvara-h265-" + std::to_string(::getpid()) + ".hevc");
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " + std::to_string(count) +
      " -c:v libx265 -preset ultrafast -tune zerolatency -x265-params log-level=error:keyint=5:min-keyint=5 "
      "-pix_fmt yuv420p -f hevc '" +
      path.string() + "' 2>&1";
  std::vector<std::vector<uint8_t>> frames;
  if (!test::run(make).empty()) return frames;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), av_find_input_format("hevc"), nullptr) == 0) {
    AVPacket* packet = av_packet_alloc();
    while (packet != nullptr && av_read_frame(format, packet) >= 0) {
      const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      frames.push_back(streamFrame(key ? LUMVARA_FRAME_KIND_H265_KEY : LUMVARA_FRAME_KIND_H265,
                                   std::vector<uint8_t>(packet->data, packet->data + packet->size),
                                   2000000000 + static_cast<uint32_t>(frames.size())));
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
  }
  std::filesystem::remove(path);
  return frames;
}

// Gives one frame, about 25 a second as a camera does.
void Feed(CNetH264StreamPlay& player, const std::vector<uint8_t>& frame) {
  player.inputNetFrame(frame.data(), static_cast<uint32_t>(frame.size()));
  std::this_thread::sleep_for(40ms);
}

uint32_t TimeOf(const std::vector<uint8_t>& frame) {
  StreamFrameHeader header;
  std::memcpy(&header, frame.data(), sizeof header);
  return header.time;
}

bool PictureSizeIs(CNetH264StreamPlay& player, int32_t width, int32_t height) {
  int32_t w = 0;
  int32_t h = 0;
  return player.getPlayPicSize(&w, &h) == 1 && w == width && h == height;
}

using lumvara::test::LogLines;

class H265Player : public ::testing::Test {
 protected:
  void SetUp() override {
    h265_ = H265Frames(10);
    if (h265_.empty()) GTEST_SKIP() << "ffmpeg with libx265 is missing (scripts/setup)";
    ASSERT_EQ(h265_.front()[offsetof(StreamFrameHeader, kind)], LUMVARA_FRAME_KIND_H265_KEY);
    h264_ = test::patternFrames(10, 640, 360, 5);
    ASSERT_EQ(h264_.size(), 10u) << "no H.264 encoder";
    SetLogHandler(&LogLines::Handler, &log_);
  }
  void TearDown() override { ResetLogHandler(); }

  std::vector<std::vector<uint8_t>> h265_;
  std::vector<std::vector<uint8_t>> h264_;
  LogLines log_;
};

TEST_F(H265Player, DecoderFollowsTheCodingOfTheFramesFromKeyFrameToKeyFrame) {
  test::HeadlessWindow window(0, 0, 640, 360);
  CNetH264StreamPlay player;
  ASSERT_EQ(player.setPlayWnd(window.handle()), 1);
  ASSERT_EQ(player.startPlay(), 1);
  // H.264 first, at 640 x 360.
  for (size_t i = 0; i < 3; ++i) Feed(player, h264_[i]);
  ASSERT_TRUE(waitFor([&] { return player.trace().picturesShown == 3; }));
  EXPECT_TRUE(PictureSizeIs(player, 640, 360));
  // The camera sends H.265 now (a new session after reconfiguration): its
  // pictures, at 320 x 240, replace the H.264 ones.
  for (const auto& frame : h265_) Feed(player, frame);
  ASSERT_TRUE(waitFor([&] { return player.trace().picturesShown == 3 + h265_.size(); }))
      << player.trace().picturesShown;
  EXPECT_TRUE(PictureSizeIs(player, 320, 240));
  EXPECT_EQ(player.trace().lastShownTime, TimeOf(h265_.back()));
  // Back to H.264: a frame that is no key frame cannot start the H.264
  // decoder and is skipped; the next key frame is shown.
  Feed(player, h264_[3]);
  Feed(player, h264_[5]);
  ASSERT_TRUE(waitFor([&] { return player.trace().framesTaken == 5 + h265_.size(); }));
  ASSERT_TRUE(waitFor([&] { return player.trace().picturesShown == 4 + h265_.size(); }));
  EXPECT_EQ(player.trace().lastShownTime, TimeOf(h264_[5]));
  EXPECT_TRUE(PictureSizeIs(player, 640, 360));
}

TEST_F(H265Player, RecordingIsRefusedAndEndedByH265Frames) {
  const auto root = std::filesystem::temp_directory_path() / ("h265-record-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  LocalRecordRequest request{};
  std::strncpy(request.rootPath, root.c_str(), sizeof request.rootPath - 1);
  std::strcpy(request.cameraName, "cam");
  CNetH264StreamPlay player;

  // A recording of an H.264 stream ends when the frames turn to H.265.
  ASSERT_EQ(player.startlocalrecord(request), 1);
  for (size_t i = 0; i < 3; ++i) Feed(player, h264_[i]);
  EXPECT_EQ(player.getrecordstatus(), 1);
  Feed(player, h265_[0]);
  EXPECT_EQ(player.getrecordstatus(), 0);
  // While the frames are H.265, no recording starts.
  EXPECT_EQ(player.startlocalrecord(request), 0);
  EXPECT_EQ(player.getrecordstatus(), 0);
  size_t said = 0;
  const std::string text = log_.Text();
  for (size_t at = text.find("H.265 camera is not recorded"); at != std::string::npos;
       at = text.find("H.265 camera is not recorded", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 2u) << text;
  // H.264 again: recording works as before.
  Feed(player, h264_[5]);
  EXPECT_EQ(player.startlocalrecord(request), 1);
  EXPECT_EQ(player.stoplocalrecord(), 1);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace lumvara

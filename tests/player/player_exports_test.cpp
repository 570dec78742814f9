// The exported x_player_ calls: creation by type, the live-player check in
// front of every call, the drawing-layer token.

#include <lumvara/player.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/abi/live_player_list.h"
#include "player/drawing_token.h"
#include "player/h264_player_support.h"
#include "player/picture_fixtures.h"

namespace lumvara {
namespace {

// Runs during static initialisation, before any test. It overwrites any existing PULSE_SERVER with
// a socket path that does not exist, so sound calls cannot reach a real server.
const bool noSoundServer = [] {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/lumvara/pulse/native", 1);
  return true;
}();

// name labels a failing expectation; call returns long so every export's result, integer or
// converted pointer, can be compared with one value.
struct HandleCall {
  const char* name;
  std::function<long(LumvaraPlayer)> call;
};

// Every call that takes a handle, except create and destroy.
std::vector<HandleCall> handleCalls(LumvaraWindow window, const std::vector<uint8_t>& frame, uint8_t* buffer) {
  // frame is captured by reference and must outlive the returned list; window and buffer are
  // captured by value.
  return {
      {"startPlay", [](LumvaraPlayer p) { return x_player_startPlay(p); }},
      {"stopPlay", [](LumvaraPlayer p) { return x_player_stopPlay(p); }},
      {"inputNetFrame",
       [&frame](LumvaraPlayer p) { return x_player_inputNetFrame(p, frame.data(), static_cast<int>(frame.size())); }},
      {"getListFrameNum", [](LumvaraPlayer p) { return x_player_getListFrameNum(p); }},
      {"setPlayWnd", [window](LumvaraPlayer p) { return x_player_setPlayWnd(p, window); }},
      {"getPlayWnd", [](LumvaraPlayer p) { return x_player_getPlayWnd(p) != nullptr ? 1L : 0L; }},
      {"refreshLastPicture", [](LumvaraPlayer p) { return x_player_refreshLastPicture(p); }},
      {"openSound", [](LumvaraPlayer p) { return x_player_openSound(p); }},
      {"closeSound", [](LumvaraPlayer p) { return x_player_closeSound(p); }},
      {"startlocalrecord",
       [](LumvaraPlayer p) {
         // The request is filled in, so a refusal can come only from the handle.
         LocalRecordRequest request{};
         std::strcpy(request.rootPath, "/tmp");
         std::strcpy(request.cameraName, "never");
         return x_player_startlocalrecord(p, request);
       }},
      {"stoplocalrecord", [](LumvaraPlayer p) { return x_player_stoplocalrecord(p); }},
      {"getrecordstatus", [](LumvaraPlayer p) { return x_player_getrecordstatus(p); }},
      {"capturePicture", [](LumvaraPlayer p) { return x_player_capturePicture(p, "/tmp/never-written.bmp"); }},
      {"capturePictureBuf", [buffer](LumvaraPlayer p) { return x_player_capturePictureBuf(p, buffer); }},
      {"getPlayPicSize",
       [](LumvaraPlayer p) {
         int width = 0;
         int height = 0;
         return x_player_getPlayPicSize(p, &width, &height);
       }},
      {"setOsdString",
       [](LumvaraPlayer p) {
         // A zeroed record at index 0, which a live player accepts, so a refusal here comes from
         // the handle alone.
         OsdStringRecord record{};
         return x_player_setOsdString(p, 0, &record);
       }},
      {"removeOsdstring", [](LumvaraPlayer p) { return x_player_removeOsdstring(p, 0); }},
      {"adjustViewArea", [](LumvaraPlayer p) { return x_player_adjustViewArea(p, 1, 1, 1, 1); }},
      {"setRenderEffect", [](LumvaraPlayer p) { return x_player_setRenderEffect(p, 1); }},
      {"renderActualProportion", [](LumvaraPlayer p) { return x_player_renderActualProportion(p, 1); }},
  };
}

class PlayerExports : public ::testing::Test {
 protected:
  // buffer_ starts as 64 bytes of 0xAB, so any write by a capture call shows up afterwards.
  test::HeadlessWindow window_{0, 0, 64, 36};
  std::vector<uint8_t> frame_ = test::streamFrame(LUMVARA_FRAME_KIND_H264_KEY, std::vector<uint8_t>(16));
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(64, 0xAB);
};

TEST_F(PlayerExports, CreatesByType) {
  // Type values the library does not accept, here 2 and -1, give null instead of a player.
  EXPECT_EQ(x_player_createPlayInstance(2), nullptr);
  EXPECT_EQ(x_player_createPlayInstance(-1), nullptr);
  LumvaraPlayer h264 = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
  ASSERT_NE(h264, nullptr);
  EXPECT_EQ(isLivePlayer(h264), 1);
  LumvaraPlayer mjpeg = x_player_createPlayInstance(LUMVARA_PLAYER_MJPEG);
  ASSERT_NE(mjpeg, nullptr);
  EXPECT_NE(mjpeg, h264);
  EXPECT_EQ(isLivePlayer(mjpeg), 1);
  // A freshly created player holds no queued frames.
  EXPECT_EQ(x_player_getListFrameNum(mjpeg), 0);
  EXPECT_EQ(x_player_destroyPlayInstance(h264), 1);
  EXPECT_EQ(x_player_destroyPlayInstance(mjpeg), 1);
}

TEST_F(PlayerExports, EveryCallOnADeadHandleIsRefused) {
  LumvaraPlayer destroyedH264 = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
  LumvaraPlayer destroyedMjpeg = x_player_createPlayInstance(LUMVARA_PLAYER_MJPEG);
  ASSERT_NE(destroyedH264, nullptr);
  ASSERT_NE(destroyedMjpeg, nullptr);
  ASSERT_EQ(x_player_destroyPlayInstance(destroyedH264), 1);
  ASSERT_EQ(x_player_destroyPlayInstance(destroyedMjpeg), 1);
  int notAPlayer = 0;
  // Besides destroyed players, an address that never came from create and null must be refused the
  // same way.
  const LumvaraPlayer dead[] = {destroyedH264, destroyedMjpeg, &notAPlayer, nullptr};
  for (LumvaraPlayer handle : dead) {
    for (const HandleCall& c : handleCalls(window_.handle(), frame_, buffer_.data())) {
      EXPECT_EQ(c.call(handle), 0) << c.name;
    }
    // Destroying a dead handle is refused too, so a second destroy returns 0.
    EXPECT_EQ(x_player_destroyPlayInstance(handle), 0);
  }
  // Every byte still 0xAB proves capturePictureBuf wrote nothing through any dead handle.
  for (uint8_t b : buffer_) {
    ASSERT_EQ(b, 0xAB);
  }
}

TEST_F(PlayerExports, ForwardsToALivePlayer) {
  LumvaraPlayer player = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(x_player_inputNetFrame(player, frame_.data(), static_cast<int>(frame_.size())), 0) << "stopped";
  // A negative length is refused.
  EXPECT_EQ(x_player_inputNetFrame(player, frame_.data(), -1), 0);
  EXPECT_EQ(x_player_setPlayWnd(player, window_.handle()), 1);
  // A null window is refused and the earlier window stays set, as the next check reads it back.
  EXPECT_EQ(x_player_setPlayWnd(player, nullptr), 0);
  EXPECT_EQ(x_player_getPlayWnd(player), window_.handle());
  EXPECT_EQ(x_player_startPlay(player), 1);
  EXPECT_EQ(x_player_inputNetFrame(player, frame_.data(), static_cast<int>(frame_.size())), 1);
  // OSD slots run from 0 to 15: slot 15 is accepted, slot 16 is refused, and so is a null record.
  EXPECT_EQ(x_player_setOsdString(player, 16, nullptr), 0);
  OsdStringRecord record{};
  EXPECT_EQ(x_player_setOsdString(player, 15, &record), 1);
  EXPECT_EQ(x_player_setOsdString(player, 16, &record), 0);
  EXPECT_EQ(x_player_removeOsdstring(player, -1), 0);
  EXPECT_EQ(x_player_setRenderEffect(player, LUMVARA_EFFECT_HALF_TURN), 1);
  EXPECT_EQ(x_player_adjustViewArea(player, 0, 0, 0, 0), 1);
  EXPECT_EQ(x_player_renderActualProportion(player, 1), 1);
  EXPECT_EQ(x_player_openSound(player), 0) << "the H.264 player reports 0 for sound";
  EXPECT_EQ(x_player_closeSound(player), 1);
  // Seeding with -1 shows the call does write the width, 0 while no picture has been decoded.
  int width = -1;
  int height = -1;
  EXPECT_EQ(x_player_getPlayPicSize(player, &width, &height), 1);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(x_player_stopPlay(player), 1);
  EXPECT_EQ(x_player_getListFrameNum(player), 0);
  // Once stopped, capturing is refused and the buffer keeps its 0xAB fill.
  EXPECT_EQ(x_player_capturePictureBuf(player, buffer_.data()), 0) << "stopped";
  EXPECT_EQ(buffer_[0], 0xAB);
  EXPECT_EQ(x_player_destroyPlayInstance(player), 1);
  EXPECT_EQ(x_player_destroyPlayInstance(player), 0);
}

// Start-ups are counted: two inits need two uninits before drawing stops, and an extra uninit does
// not push the count below zero, so one later init starts drawing again.
TEST_F(PlayerExports, InitAndUninitBalanceTheDrawingToken) {
  ASSERT_FALSE(drawingStarted());
  EXPECT_EQ(x_player_initPlayLib(), 1);
  EXPECT_EQ(x_player_initPlayLib(), 1);
  EXPECT_EQ(x_player_uninitPlayLib(), 1);
  EXPECT_TRUE(drawingStarted()) << "one start-up is still open";
  EXPECT_EQ(x_player_uninitPlayLib(), 1);
  EXPECT_FALSE(drawingStarted());
  EXPECT_EQ(x_player_uninitPlayLib(), 1) << "an unbalanced shut-down is harmless";
  EXPECT_FALSE(drawingStarted());
  EXPECT_EQ(x_player_initPlayLib(), 1);
  EXPECT_TRUE(drawingStarted()) << "and does not eat the next start-up";
  EXPECT_EQ(x_player_uninitPlayLib(), 1);
}

}  // namespace
}  // namespace lumvara

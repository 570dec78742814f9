// The H.264 player's sound against the private test sound server: what it
// plays is recorded from the output's monitor.

#include "player/net_h264_stream_play.h"

#include <lumvara/device.h>
#include <lumvara/player.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "apps/camsim/camera_simulator.h"
#include "audio/pulse_test_support.h"
#include "player/h264_player_support.h"

namespace lumvara {
namespace {

using namespace std::chrono_literals;
using test::streamFrame;
using test::waitFor;

// inputNetFrame takes the length as uint32_t; the frames built here are a few hundred bytes, so
// the narrowing keeps every length.
uint32_t sizeOf(const std::vector<uint8_t>& frame) { return static_cast<uint32_t>(frame.size()); }

class H264PlayerSound : public ::testing::Test {
 protected:
  // Resets the test mixer before each test of this fixture, so counts such as `before` below are
  // taken against a fresh mixer rather than what an earlier test left.
  void SetUp() override { test::ResetTestMixer(); }
};

TEST_F(H264PlayerSound, OpenReportsZeroYetSoundIsOn) {
  CNetH264StreamPlay player;
  ASSERT_EQ(player.startPlay(), 1);
  // Counted after startPlay, so the difference below measures only the stream that openSound adds.
  const int before = test::CountPulseObjects("sink-inputs");
  // openSound reports 0 even though it succeeds; soundOn and the new sink input are what show the
  // sound is on.
  EXPECT_EQ(player.openSound(), 0);
  EXPECT_TRUE(player.soundOn());
  EXPECT_EQ(test::CountPulseObjects("sink-inputs"), before + 1);
  // A second openSound also returns 0 and must not add a second sink input, as the next check
  // shows.
  EXPECT_EQ(player.openSound(), 0) << "already on";
  EXPECT_EQ(test::CountPulseObjects("sink-inputs"), before + 1) << "opened once";
  EXPECT_EQ(player.closeSound(), 1);
  EXPECT_FALSE(player.soundOn());
  EXPECT_EQ(test::CountPulseObjects("sink-inputs"), before);
}

TEST_F(H264PlayerSound, OnlyWellFormedAudioFramesArePlayed) {
  CNetH264StreamPlay player;
  ASSERT_EQ(player.startPlay(), 1);
  player.openSound();
  ASSERT_TRUE(player.soundOn());
  // Only the exact sizes are played: ADPCM at 512 bytes and A-law at 960. Lengths one byte off
  // either way, or the other kind's size, are still accepted with result 1 but never played.
  const struct {
    uint8_t kind;
    size_t length;
    bool played;
  } cases[] = {
      {LUMVARA_FRAME_KIND_ADPCM, 511, false}, {LUMVARA_FRAME_KIND_ADPCM, 513, false},
      {LUMVARA_FRAME_KIND_ADPCM, 960, false}, {LUMVARA_FRAME_KIND_ALAW, 959, false},
      {LUMVARA_FRAME_KIND_ALAW, 961, false},  {LUMVARA_FRAME_KIND_ALAW, 512, false},
      {LUMVARA_FRAME_KIND_ADPCM, 512, true},  {LUMVARA_FRAME_KIND_ALAW, 960, true},
  };
  // Counts the rows marked played, which is 2 for this table.
  uint32_t expected = 0;
  for (const auto& c : cases) {
    const auto frame = streamFrame(c.kind, std::vector<uint8_t>(c.length, 0x55));
    EXPECT_EQ(player.inputNetFrame(frame.data(), sizeOf(frame)), 1);
    expected += c.played ? 1 : 0;
  }
  EXPECT_EQ(player.getListFrameNum(), 0) << "audio never goes to the video queue";
  // Wait for the count to reach `expected`, then sleep and check again: a malformed frame played
  // late would only show up after the wait.
  ASSERT_TRUE(waitFor([&] { return player.trace().audioFramesPlayed == expected; }));
  std::this_thread::sleep_for(100ms);  // nothing more comes
  EXPECT_EQ(player.trace().audioFramesPlayed, expected);

  // Sound off: audio frames are dropped.
  EXPECT_EQ(player.closeSound(), 1);
  const auto frame = streamFrame(LUMVARA_FRAME_KIND_ALAW, std::vector<uint8_t>(960));
  EXPECT_EQ(player.inputNetFrame(frame.data(), sizeOf(frame)), 1);
  EXPECT_EQ(player.queuedAudioFrames(), 0u);
}

TEST_F(H264PlayerSound, CloseSoundEmptiesTheVideoQueue) {
  CNetH264StreamPlay::Options options;
  // With the tick timer off nothing is taken from the queue, so the three frames stay queued until
  // closeSound clears them.
  options.tickTimer = false;
  CNetH264StreamPlay player(options);
  ASSERT_EQ(player.startPlay(), 1);
  player.openSound();
  ASSERT_TRUE(player.soundOn());
  // One key frame followed by two others: below ten frames the queue policy keeps all three.
  for (uint8_t kind : {LUMVARA_FRAME_KIND_H264_KEY, LUMVARA_FRAME_KIND_H264, LUMVARA_FRAME_KIND_H264}) {
    const auto frame = streamFrame(kind, std::vector<uint8_t>(32));
    player.inputNetFrame(frame.data(), sizeOf(frame));
  }
  EXPECT_EQ(player.getListFrameNum(), 3);
  EXPECT_EQ(player.closeSound(), 1);
  EXPECT_EQ(player.getListFrameNum(), 0);
}

// openSound before startPlay is remembered; the frame plays once started, and stopPlay turns the
// sound off.
TEST_F(H264PlayerSound, SoundSwitchedOnBeforeStartPlaysOnceStarted) {
  CNetH264StreamPlay player;
  player.openSound();
  ASSERT_TRUE(player.soundOn());
  ASSERT_EQ(player.startPlay(), 1);
  const auto frame = streamFrame(LUMVARA_FRAME_KIND_ALAW, std::vector<uint8_t>(960, 0x55));
  EXPECT_EQ(player.inputNetFrame(frame.data(), sizeOf(frame)), 1);
  EXPECT_TRUE(waitFor([&] { return player.trace().audioFramesPlayed == 1; }));
  EXPECT_EQ(player.stopPlay(), 1);
  EXPECT_FALSE(player.soundOn()) << "stopping ends the sound";
}

TEST_F(H264PlayerSound, SwitchingSoundRestartsTheRecordingIntoANewFile) {
  // The process id in the folder name keeps concurrent runs from sharing a folder.
  const auto root = std::filesystem::temp_directory_path() / ("h264-sound-record-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  LocalRecordRequest request{};
  // Copies at most size-1 bytes, so the last byte stays zero from the value-initialised request
  // even for a long path.
  std::strncpy(request.rootPath, root.c_str(), sizeof request.rootPath - 1);
  std::strcpy(request.cameraName, "cam");
  CNetH264StreamPlay player;
  ASSERT_EQ(player.startPlay(), 1);
  ASSERT_EQ(player.startlocalrecord(request), 1);
  const std::string first = player.recorder().FilePath();
  std::this_thread::sleep_for(5ms);  // file names carry milliseconds
  player.openSound();
  ASSERT_TRUE(player.soundOn());
  const std::string second = player.recorder().FilePath();
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
  std::this_thread::sleep_for(5ms);  // the next file needs a later name too
  // Closing the sound also moves the recording to a new file, and recording carries on until
  // stopPlay ends it.
  EXPECT_EQ(player.closeSound(), 1);
  EXPECT_NE(player.recorder().FilePath(), second);
  EXPECT_EQ(player.getrecordstatus(), 1);
  player.stopPlay();
  EXPECT_EQ(player.getrecordstatus(), 0);
  std::filesystem::remove_all(root);
}

// Hands each audio frame the device delivers to the player; the player's result is dropped and 0
// is returned.
int toPlayer(const unsigned char* frame, int length, void* player) {
  x_player_inputNetFrame(player, frame, length);
  return 0;
}

// Dominant frequency of a stretch of samples, from the median distance
// between its upward zero crossings: a gap where the output ran dry (a busy
// machine) is one long distance among hundreds and does not move it.
double crossingFrequency(const std::vector<int16_t>& samples, size_t from, size_t count) {
  std::vector<size_t> periods;
  // Zero means no crossing seen yet; a crossing can never be at index 0 because the scan starts at
  // from + 1.
  size_t last = 0;
  for (size_t i = from + 1; i < from + count; ++i) {
    // An upward crossing is a negative sample followed by a non-negative one.
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      // The first crossing only sets `last`; each later one adds the distance in samples since the
      // previous.
      if (last != 0) periods.push_back(i - last);
      last = i;
    }
  }
  if (periods.empty()) return 0.0;
  // Partially sorts so the middle element is the median; with an even count this is the upper of
  // the two middle values.
  std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2), periods.end());
  // Divides the sample rate by the median period: a 1000 Hz tone at 8000 samples a second crosses
  // every 8 samples, giving 8000 / 8 = 1000.
  return 8000.0 / static_cast<double>(periods[periods.size() / 2]);
}

// A simulated camera sends a 1000 Hz tone; the player's output is recorded from the speaker
// monitor and the tone's frequency is measured there.
TEST_F(H264PlayerSound, CameraToneReachesTheOutput) {
  test::SourceRecorder recorder("speaker.monitor");
  ASSERT_TRUE(recorder.ok());
  camsim::SimulatorOptions options;
  options.pwd = "secret";
  options.tone_hz = 1000;
  camsim::CameraSimulator simulator(options);
  ASSERT_TRUE(simulator.start()) << simulator.lastError();
  DeviceConnectInfo info{};
  std::strcpy(info.user, "admin");
  std::strcpy(info.pwd, "secret");
  std::strcpy(info.host, "127.0.0.1");
  info.port = simulator.port();
  void* device = device_net_work_createInstance(info);
  ASSERT_NE(device, nullptr);
  LumvaraPlayer player = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(x_player_startPlay(player), 1);
  EXPECT_EQ(x_player_openSound(player), 0);
  ASSERT_EQ(device_net_work_startAudio(device, 10, toPlayer, player), 1);

  // Half a second of tone once it is heard.
  long at = -1;
  // Waits until a sample louder than 2000 appears and 4400 samples follow it: 400 are skipped as
  // the onset, then 4000 samples, half a second at 8000 a second, are measured.
  const bool heard = waitFor(
      [&] {
        const auto samples = recorder.Samples();
        at = test::FirstLoud(samples, 2000);
        return at >= 0 && samples.size() >= static_cast<size_t>(at) + 4000 + 400;
      },
      8s);
  // Torn down before the assertion on `heard`, so the device, player and simulator are released
  // even when the tone never came.
  device_net_work_destroyInstance(device);
  EXPECT_EQ(x_player_destroyPlayInstance(player), 1);
  simulator.stop();
  ASSERT_TRUE(heard) << "the camera's tone never reached the output";
  const auto samples = recorder.Samples();
  // Measured from 400 samples past the onset; 60 Hz either side of 1000 is accepted.
  EXPECT_NEAR(crossingFrequency(samples, static_cast<size_t>(at) + 400, 4000), 1000.0, 60.0);
}

}  // namespace
}  // namespace lumvara

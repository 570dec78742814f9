// An RTSP camera through the hosting API: the test RTSP server on 127.0.0.1
// plays into the control's headless window, its sound into the file sound
// backend and its pictures into a local recording; a wrong password shows
// the same refusal as the camera's own protocol. An H.265 camera plays and
// is not recorded; an address longer than a device record's host field
// plays whole.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "control/control_fixture.h"
#include "log_lines.h"
#include "platform/log/log.h"
#include "rtsp/rtsp_test_server.h"

namespace control_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The loudest sample of a 16-bit WAV file so far (0 when it has none).
int LoudestSample(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t kWavHeader = 44;
  int loudest = 0;
  for (size_t i = kWavHeader; i + 1 < bytes.size(); i += 2) {
    const auto sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
  }
  return loudest;
}

class RtspControlTest : public ControlTest {
 protected:
  void SetUp() override {
    if (!rtsp_test::ServerAvailable()) GTEST_SKIP() << "GStreamer's RTSP server for python3 is missing (scripts/setup)";
    ControlTest::SetUp();
  }
  void BeforeCreate() override {
    // Camera sound goes to a file; set before the control starts threads.
    ::setenv("LUMVARA_AUDIO", "file", 1);
    ::setenv("LUMVARA_AUDIO_OUT", (dir_ / "speaker-%d.wav").c_str(), 1);
    std::vector<std::string> options = {"--user", rtsp_test::kUser, "--pwd", rtsp_test::kPwd};
    options.insert(options.end(), extraOptions_.begin(), extraOptions_.end());
    ASSERT_TRUE(server_.Start("alaw", options, video_));
  }
  void TearDown() override {
    ControlTest::TearDown();
    server_.Kill();
    ::unsetenv("LUMVARA_AUDIO");
    ::unsetenv("LUMVARA_AUDIO_OUT");
  }

  int32_t Play(const char* pwd = rtsp_test::kPwd) {
    // Port 0: the URL's own.
    return Call("PlayVideo", {rtsp_test::kUser, pwd, server_.Url() + query_, 0, 0, 0});
  }

  bool WaitForPictures() {
    return PumpUntil([&] { return Colours({kAreaLeft, kAreaTop, kAreaRight, kAreaBottom}) > 50; }, 15s);
  }

  rtsp_test::RtspTestServer server_;
  // What the camera serves, set by the fixtures below before SetUp.
  std::string video_ = "h264";
  std::vector<std::string> extraOptions_;
  std::string query_;
};

using lumvara::test::LogLines;

// An H.265 camera, with the log kept.
class RtspH265ControlTest : public RtspControlTest {
 protected:
  RtspH265ControlTest() { video_ = "h265"; }
  void SetUp() override {
    lumvara::SetLogHandler(&LogLines::Handler, &log_);
    RtspControlTest::SetUp();
  }
  void TearDown() override {
    RtspControlTest::TearDown();
    lumvara::ResetLogHandler();
  }
  LogLines log_;
};

// A camera whose address (path and query) is far longer than the 64-byte
// host field of a device's record.
class RtspLongAddressControlTest : public RtspControlTest {
 protected:
  RtspLongAddressControlTest() {
    std::string path = "/streaming/site-north/building-7";
    for (int i = 0; path.size() < 300; ++i) path += "/segment-" + std::to_string(i);
    extraOptions_ = {"--path", path};
    query_ = "?channel=1&subtype=0&token=" + std::string(200, 'k');
  }
};

TEST_F(RtspControlTest, LiveViewShowsMovingPicturesAndPlaysTheCameraSound) {
  EXPECT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  // The pattern moves: the window changes while the stream plays.
  int w = 0;
  int h = 0;
  const auto first = Pixels(top_, &w, &h);
  EXPECT_TRUE(PumpUntil([&] { return Pixels(top_, &w, &h) != first; }, 5s));
  // As with the camera's own protocol: "connecting" once, nothing else.
  EXPECT_EQ(CountNotify(2), 1);
  EXPECT_EQ(Events().size(), 1u);

  EXPECT_EQ(Call("OpenSound"), 0);
  EXPECT_EQ(GetLong("SoundState"), 1);
  const fs::path speaker = dir_ / "speaker-1.wav";
  // The clip's tone (an eighth of full scale, 4096) reaches the speaker file.
  EXPECT_TRUE(PumpUntil([&] { return LoudestSample(speaker) > 3000; }, 10s)) << LoudestSample(speaker);
  EXPECT_EQ(Call("CloseSound"), 0);
}

TEST_F(RtspControlTest, LocalRecordingOfAnRtspCameraDecodes) {
  EXPECT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  EXPECT_EQ(Call("StartRecord"), 0);
  // <home>/RecordFiles/<day>/<camera tag>/<file>.avi; the tag is the
  // address without credentials.
  const fs::path records = dir_ / "home" / "RecordFiles";
  ASSERT_TRUE(PumpUntil(
      [&] {
        const auto files = FilesUnder(records, ".avi");
        std::error_code ec;
        return !files.empty() && fs::file_size(files[0], ec) > 100000;
      },
      15s));
  EXPECT_EQ(Call("StopRecord"), 0);
  const auto files = FilesUnder(records, ".avi");
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    EXPECT_EQ(file.parent_path().filename(), "rtsp___127_0_0_1_" + std::to_string(server_.port()) + "_live");
    int status = 0;
    const std::string errors = RunCommand("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null -", &status);
    EXPECT_EQ(status, 0) << file;
    EXPECT_EQ(errors, "") << file;
  }
}

// The samples of a 16-bit WAV file.
std::vector<int16_t> WavSamples(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t kWavHeader = 44;
  std::vector<int16_t> samples;
  for (size_t i = kWavHeader; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  return samples;
}

// A tone's frequency at 8 kHz from the median distance between upward zero
// crossings (0 when there are none).
double ToneFrequency(const std::vector<int16_t>& samples) {
  std::vector<size_t> periods;
  size_t last = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (last != 0) periods.push_back(i - last);
      last = i;
    }
  }
  if (periods.empty()) return 0;
  std::sort(periods.begin(), periods.end());
  return 8000.0 / static_cast<double>(periods[periods.size() / 2]);
}

// With sound on, a local recording carries the camera's sound (G.711 A-law
// over RTSP, recorded as 8 kHz PCM): the test camera's 440 Hz tone.
TEST_F(RtspControlTest, LocalRecordingWithSoundOnCarriesTheCameraSound) {
  EXPECT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  EXPECT_EQ(Call("OpenSound"), 0);
  EXPECT_EQ(Call("StartRecord"), 0);
  Pump(3500);  // a recording of a known length
  EXPECT_EQ(Call("StopRecord"), 0);
  const auto files = FilesUnder(dir_ / "home" / "RecordFiles", ".avi");
  ASSERT_EQ(files.size(), 1u);
  const fs::path wav = dir_ / "recorded.wav";
  int status = 0;
  const std::string errors = RunCommand(
      "ffmpeg -nostdin -v error -i '" + files[0].string() + "' -map 0:a:0 -c:a pcm_s16le -f wav '" + wav.string() + "'",
      &status);
  ASSERT_EQ(status, 0) << errors;
  const std::vector<int16_t> samples = WavSamples(wav);
  EXPECT_GT(samples.size(), 2u * 8000u) << "seconds of sound: " << samples.size() / 8000.0;
  EXPECT_GT(LoudestSample(wav), 3000);
  EXPECT_NEAR(ToneFrequency(samples), 440.0, 30.0);
}

TEST_F(RtspControlTest, WrongPasswordShowsTheRefusalText) {
  EXPECT_EQ(Play("wrong"), 0);
  auto yellow = [](uint32_t rgb) { return (rgb >> 16 & 0xFF) > 200 && (rgb >> 8 & 0xFF) > 200 && (rgb & 0xFF) < 60; };
  const Region area{kAreaLeft, kAreaTop, kAreaRight, kAreaBottom};
  ASSERT_TRUE(PumpUntil([&] { return Count(area, yellow) > 30; }, 10s));
  EXPECT_EQ(CountNotify(2), 1);
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(RtspH265ControlTest, LiveViewShowsMovingPicturesAndRecordingIsRefused) {
  EXPECT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures()) << log_.Text();
  int w = 0;
  int h = 0;
  const auto first = Pixels(top_, &w, &h);
  EXPECT_TRUE(PumpUntil([&] { return Pixels(top_, &w, &h) != first; }, 5s));
  // Recording an H.265 camera is refused at once with a log line; no file
  // is made, and RecordState says no recording runs.
  EXPECT_EQ(Call("StartRecord"), 0);
  EXPECT_NE(log_.Text().find("H.265 camera is not recorded"), std::string::npos) << log_.Text();
  EXPECT_EQ(GetLong("RecordState"), 0);
  EXPECT_EQ(Call("StopRecord"), 0);
  // Asked for before the first frame (the new player does not know the
  // codec yet), the recording stops at the first H.265 frame, and
  // RecordState follows.
  EXPECT_EQ(Call("StopVideo"), 0);
  EXPECT_EQ(Play(), 0);
  EXPECT_EQ(Call("StartRecord"), 0);
  EXPECT_TRUE(PumpUntil([&] { return GetLong("RecordState") == 0; }, 5s));
  ASSERT_TRUE(WaitForPictures());
  EXPECT_EQ(GetLong("RecordState"), 0);
  EXPECT_EQ(Call("StopRecord"), 0);
  EXPECT_TRUE(FilesUnder(dir_ / "home" / "RecordFiles", ".avi").empty());
}

TEST_F(RtspLongAddressControlTest, LongAddressPlaysAndNamesFilesWithinTheFolderEntryLimit) {
  const std::string address = server_.Url() + query_;
  ASSERT_GT(address.size(), 500u);
  EXPECT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  // The recording's folder is named by the camera tag, cut to fit a folder
  // entry.
  EXPECT_EQ(Call("StartRecord"), 0);
  const fs::path records = dir_ / "home" / "RecordFiles";
  fs::path file;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const auto files = FilesUnder(records, ".avi");
        std::error_code ec;
        if (files.empty() || fs::file_size(files[0], ec) <= 100000) return false;
        file = files[0];
        return true;
      },
      15s));
  EXPECT_EQ(Call("StopRecord"), 0);
  const std::string tag = file.parent_path().filename().string();
  EXPECT_EQ(tag.size(), 200u);
  EXPECT_EQ(tag.rfind("rtsp___127_0_0_1_" + std::to_string(server_.port()) + "_streaming_site-north", 0), 0u) << tag;
}

}  // namespace
}  // namespace control_test

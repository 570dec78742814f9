// Media commands through the hosting API during live view from the camera
// simulator: snapshots, local recording, the camera's alias, user text.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "control/live_fixture.h"

namespace control_test {
namespace {

namespace fs = std::filesystem;

// Adds to the live fixture only a way to name the home folder that ControlTest::SetUp creates and
// sets as HOME for each test.
class MediaTest : public LiveControlTest {
 protected:
  fs::path Home() const { return dir_ / "home"; }
};

TEST_F(MediaTest, CapturePicWritesANamedBitmapIntoTheSettingsFolder) {
  ASSERT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  EXPECT_EQ(Call("CapturePic"), 0);
  std::vector<fs::path> shots;
  // The assignment inside the condition keeps the last listing, so once the loop ends `shots`
  // already holds the files it found while the control's window was pumped.
  ASSERT_TRUE(PumpUntil([&] { return !(shots = FilesUnder(Home(), ".bmp")).empty(); }, 5s));
  ASSERT_EQ(shots.size(), 1u);
  // The snapshot lies directly in the home folder, in no subfolder.
  EXPECT_EQ(shots[0].parent_path(), Home());
  // <tag>-YYYYMMDD_HHMMSS_<milliseconds, not padded>.bmp
  EXPECT_TRUE(
      std::regex_match(shots[0].filename().string(), std::regex(R"(127_0_0_1-20\d{6}_\d{6}_(0|[1-9]\d{0,2})\.bmp)")))
      << shots[0];
  int status = 0;
  // RunCommand gives pclose's status, which is 0 when the command succeeded; the output is the
  // width and height separated by a space.
  const std::string size = RunCommand("identify -format '%w %h' '" + shots[0].string() + "'", &status);
  EXPECT_EQ(status, 0) << size;
  // This is the camera picture's own size, not the 400 x 300 window's.
  EXPECT_EQ(size, "640 360");
}

TEST_F(MediaTest, CapturePicFollowsTheFolderInTheSettingsFileNotTheProperty) {
  ASSERT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  const fs::path other = dir_ / "shots";
  fs::create_directories(other);
  // The property is shown back only; the file decides.
  EXPECT_EQ(Put("RecFilePath", (dir_ / "ignored").string()), LUMVARA_S_OK);
  {
    // The stream truncates the settings file, so it holds only this section when CapturePic reads
    // it.
    std::ofstream ini(ini_);
    ini << "[PATH]\nSETPATH=" << other.string() << "\n";
  }
  EXPECT_EQ(Call("CapturePic"), 0);
  EXPECT_TRUE(PumpUntil([&] { return FilesUnder(other, ".bmp").size() == 1; }, 5s));
  EXPECT_TRUE(FilesUnder(Home(), ".bmp").empty());
  // No folder at all: refused before anything is asked of the player.
  {
    std::ofstream ini(ini_);
    // An empty SETPATH leaves no folder, so both commands below must give -1 and the record state
    // must stay 0.
    ini << "[PATH]\nSETPATH=\n";
  }
  EXPECT_EQ(Call("CapturePic"), -1);
  EXPECT_EQ(Call("StartRecord"), -1);
  EXPECT_EQ(GetLong("RecordState"), 0);
}

TEST_F(MediaTest, StartRecordWritesAviFilesThatDecode) {
  ASSERT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  // Limits written from script reach the recording (the recorder applies
  // its own minimums).
  EXPECT_EQ(Put("RecFileLen", 10), LUMVARA_S_OK);
  // Small limits like these let the recorder's own minimums decide the file sizes.
  EXPECT_EQ(Put("RecTimeLen", 1), LUMVARA_S_OK);
  EXPECT_EQ(Call("StartRecord"), 0);
  EXPECT_EQ(GetLong("RecordState"), 1);
  // <folder>/RecordFiles/<day>/<camera tag>/<file>.avi
  const fs::path records = Home() / "RecordFiles";
  // The first file must pass 100000 bytes within 10 seconds before the recording is stopped.
  ASSERT_TRUE(PumpUntil(
      [&] {
        const auto files = FilesUnder(records, ".avi");
        std::error_code ec;
        return !files.empty() && fs::file_size(files[0], ec) > 100000;
      },
      10s));
  EXPECT_EQ(Call("StopRecord"), 0);
  EXPECT_EQ(GetLong("RecordState"), 0);
  const auto files = FilesUnder(records, ".avi");
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    EXPECT_EQ(file.parent_path().filename(), "127_0_0_1") << file;
    int status = 0;
    // ffmpeg decodes the whole file to null output; RunCommand merges its error stream into the
    // text, so any complaint fails the test.
    const std::string errors = RunCommand("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null -", &status);
    EXPECT_EQ(status, 0) << file;
    EXPECT_EQ(errors, "") << file;
  }
}

TEST_F(MediaTest, StopVideoStopsARecording) {
  ASSERT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  EXPECT_EQ(Call("StartRecord"), 0);
  // A file begins at the next key frame; one shorter than 32 KiB is not kept.
  ASSERT_TRUE(PumpUntil(
      [&] {
        const auto files = FilesUnder(Home() / "RecordFiles", ".avi");
        std::error_code ec;
        // Waiting past 65536 bytes keeps the file well above the 32 KiB minimum, so it is still
        // there after the stop.
        return !files.empty() && fs::file_size(files[0], ec) > 65536;
      },
      10s));
  EXPECT_EQ(Call("StopVideo"), 0);
  EXPECT_EQ(GetLong("RecordState"), 0);
  const auto files = FilesUnder(Home() / "RecordFiles", ".avi");
  // Exactly one file must remain once StopVideo has ended the recording.
  ASSERT_EQ(files.size(), 1u);
  int status = 0;
  const std::string errors = RunCommand("ffprobe -v error '" + files[0].string() + "'", &status);
  EXPECT_EQ(status, 0) << errors;
}

TEST_F(MediaTest, SetAliasSendsAtMostSixtyThreeBytes) {
  ASSERT_EQ(Play(), 0);
  // SetAlias is called only after at least one notify event of type 2 has been heard.
  ASSERT_TRUE(PumpUntil([&] { return CountNotify(2) >= 1; }, 5s));
  EXPECT_EQ(Call("SetAlias", {std::string(100, 'a')}), 0);
  // The 100 bytes are cut to 63, and " HTTP/1.1" right after them proves that no 64th byte was
  // sent.
  const std::string expected = "alias=" + std::string(63, 'a') + " HTTP/1.1";
  ASSERT_TRUE(simulator_->waitForRequest(expected, 5s));
  EXPECT_FALSE(simulator_->waitForRequest(std::string(64, 'a'), 0ms));
  EXPECT_TRUE(PumpUntil([&] { return simulator_->param("alias") == std::string(63, 'a'); }, 5s));

  // Two-byte characters: cut before the one that would not fit whole.
  std::string wide;
  // 40 two-byte characters make 80 bytes; 63 bytes hold 31 whole characters (62 bytes) plus half
  // of the 32nd, so that half is dropped.
  for (int i = 0; i < 40; ++i) wide += "\xC3\xA9";  // é
  std::string cut;
  for (int i = 0; i < 31; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(Call("SetAlias", {wide}), 0);
  EXPECT_TRUE(simulator_->waitForRequest("alias=" + cut + " HTTP/1.1", 5s));
}

TEST_F(MediaTest, OpenSoundAsksForAudioStreamTwo) {
  ASSERT_EQ(Call("PlayVideo", {kUser, kPwd, "127.0.0.1", static_cast<int>(simulator_->port()), 10, 5}), 0);
  EXPECT_EQ(Call("OpenSound"), 0);
  EXPECT_EQ(GetLong("SoundState"), 1);
  EXPECT_TRUE(simulator_->waitForRequest("audiostream.cgi", 5s));
  bool streamTwo = false;
  // Any single audiostream.cgi request in the log that carries streamid=2 is enough.
  for (const std::string& line : simulator_->requestLog()) {
    if (line.find("audiostream.cgi") != std::string::npos && line.find("streamid=2") != std::string::npos) {
      streamTwo = true;
    }
  }
  EXPECT_TRUE(streamTwo);
  EXPECT_EQ(Call("CloseSound"), 0);
  EXPECT_EQ(GetLong("SoundState"), 0);
}

TEST_F(MediaTest, UserTextIsDrawnOverTheVideoAndRemoved) {
  ASSERT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  // Black text at the top left of the picture (softened by the scaling).
  const Region topLeft{kAreaLeft, kAreaTop, kWindowWidth / 2, kWindowHeight / 4};
  auto black = [](uint32_t rgb) { return (rgb >> 16 & 0xFF) < 50 && (rgb >> 8 & 0xFF) < 50 && (rgb & 0xFF) < 50; };
  // The dark pixels the picture already has are the baseline that the text and its removal are
  // measured against.
  const int before = Count(topLeft, black);
  EXPECT_EQ(Call("SetOsd", {"HELLO OSD TEXT"}), 0);
  EXPECT_TRUE(PumpUntil([&] { return Count(topLeft, black) > before + 40; }, 5s));
  EXPECT_EQ(Call("RemoveOsd"), 0);
  // Up to 5 dark pixels over the baseline are allowed once the text is removed.
  EXPECT_TRUE(PumpUntil([&] { return Count(topLeft, black) <= before + 5; }, 5s));
}

}  // namespace
}  // namespace control_test

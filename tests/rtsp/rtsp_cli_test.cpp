// lumvara-cli against the test RTSP server: the live command writes an
// Annex B file that ffprobe reads (H.264, and H.265 from a camera with a long
// address); a wrong password ends as a refusal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "rtsp/rtsp_test_server.h"

namespace rtsp_test {
namespace {

// exitCode stays -1 when popen fails or the child ends by a signal; out holds only stdout, so
// callers append 2>&1 to capture errors too.
struct RunResult {
  int exitCode = -1;
  std::string out;
};

RunResult RunShell(const std::string& command) {
  RunResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) result.out += buffer;
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class RtspCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServerAvailable()) GTEST_SKIP() << "GStreamer's RTSP server for python3 is missing (scripts/setup)";
    // The pid in the name keeps test processes running at once from writing the same file.
    out_ = std::filesystem::temp_directory_path() / ("lumvara-rtsp-cli-" + std::to_string(::getpid()) + ".h264");
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a missing file, after a skip or an early failure, from
    // throwing.
    std::filesystem::remove(out_, ignored);
  }
  RunResult Live(const char* pwd, const std::string& query = "") {
    // Single quotes keep the shell from reading the query's ? and & characters.
    return RunShell(std::string(LUMVARA_CLI_PATH) + " live '" + server_.Url() + query + "' --user " + kUser +
                    " --pwd '" + pwd + "' --seconds 3 --out " + out_.string());
  }
  // ffprobe's codec and size of the file, and whether every picture decodes.
  void ExpectFileReads(const std::string& codec) {
    const RunResult probe = RunShell("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                                     out_.string() + "' 2>&1");
    EXPECT_EQ(probe.exitCode, 0);
    // csv=p=0 prints bare values, so a good file gives exactly "h264,320,240" and a newline.
    EXPECT_EQ(probe.out, codec + ",320,240\n");
    // -f null decodes every frame and discards it; with -v error, empty output means no picture
    // failed. -nostdin keeps ffmpeg off the test's stdin.
    const RunResult decode = RunShell("ffmpeg -nostdin -v error -i '" + out_.string() + "' -f null - 2>&1");
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.out, "");
  }

  RtspTestServer server_;
  std::filesystem::path out_;
};

TEST_F(RtspCliTest, LiveWritesAnH264FileThatFfprobeReads) {
  ASSERT_TRUE(server_.Start("alaw", {"--user", kUser, "--pwd", kPwd}));
  const RunResult live = Live(kPwd);
  ASSERT_EQ(live.exitCode, 0) << live.out;
  EXPECT_NE(live.out.find("frames="), std::string::npos) << live.out;
  // Every picture of it decodes.
  ExpectFileReads("h264");
}

TEST_F(RtspCliTest, LongAddressOfAnH265CameraWritesAnH265File) {
  std::string path = "/streaming/site-north/building-7";
  // Appends "/segment-0", "/segment-1" and so on until the path reaches 300 characters.
  for (int i = 0; path.size() < 300; ++i) path += "/segment-" + std::to_string(i);
  ASSERT_TRUE(server_.Start("none", {"--user", kUser, "--pwd", kPwd, "--path", path}, "h265"));
  // 200 'k' characters push the whole address past 500 characters.
  const RunResult live = Live(kPwd, "?channel=1&subtype=0&token=" + std::string(200, 'k'));
  ASSERT_EQ(live.exitCode, 0) << live.out;
  ExpectFileReads("hevc");
}

TEST_F(RtspCliTest, WrongPasswordIsRefused) {
  ASSERT_TRUE(server_.Start("alaw", {"--user", kUser, "--pwd", kPwd}));
  const RunResult live = Live("wrong");
  EXPECT_EQ(live.exitCode, 4) << live.out;
}

}  // namespace
}  // namespace rtsp_test

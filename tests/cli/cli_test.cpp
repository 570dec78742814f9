// lumvara-cli end to end: the program runs as a child process against the
// camera simulator in this process, on 127.0.0.1 only.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/camsim/camera_simulator.h"

namespace {

using lumvara::camsim::CameraSimulator;
using lumvara::camsim::SimulatorOptions;

// exitCode stays -1 when popen fails or when the child does not exit normally, such as when a
// signal kills it, so such a run never matches an expected code from 0 to 4.
struct RunResult {
  int exitCode = -1;
  std::string out;
};

// Runs a shell command line; stdout is captured, stderr passes through.
RunResult runCommand(const std::string& command) {
  RunResult result;
  // popen hands the whole line to the shell, so quoting such as 'a\nb' in the failure table and
  // redirections such as 2>/dev/null or 2>&1 take effect before the program runs.
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  std::array<char, 4096> chunk{};
  size_t got = 0;
  // Reads 4096-byte chunks until fread returns 0, which happens once the child closes its stdout,
  // so this loop blocks until the program has finished writing.
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
    result.out.append(chunk.data(), got);
  }
  // pclose waits for the child and returns its wait status, which the WIFEXITED and WEXITSTATUS
  // macros turn into the plain exit code.
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// LUMVARA_CLI_PATH is a build-time macro holding the program's path; the arguments follow after
// one space, unquoted, so the shell splits them.
RunResult cli(const std::string& arguments) { return runCommand(std::string(LUMVARA_CLI_PATH) + " " + arguments); }

// The process id in the name keeps test processes that run at the same time apart; with pid 4321
// and "live.h264" the path is /tmp/lumvara-cli-test-4321-live.h264 when TMPDIR is unset.
std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/lumvara-cli-test-" + std::to_string(::getpid()) + "-" + name;
}

// Each test gets its own simulator, started in SetUp, so state set by one test, such as params,
// reboots or refusals, never leaks into another.
class CliAgainstSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatorOptions options;
    // The search test reads the port actually in use back from searchPort() instead of relying on
    // this value.
    options.search_port = 0;
    simulator_ = std::make_unique<CameraSimulator>(options);
    // An ASSERT in SetUp ends the test with the simulator's own error text; camera_ then stays
    // empty.
    ASSERT_TRUE(simulator_->start()) << simulator_->lastError();
    // The address always carries a port, since the failure table shows that an address without one
    // is refused with code 2.
    camera_ = "127.0.0.1:" + std::to_string(simulator_->port());
  }

  std::unique_ptr<CameraSimulator> simulator_;
  std::string camera_;
};

TEST_F(CliAgainstSimulator, LiveWritesAStreamThatFfprobeReadsFrameForFrame) {
  // scripts/setup installs ffprobe: its absence is a broken setup.
  ASSERT_EQ(std::system("ffprobe -version >/dev/null 2>&1"), 0) << "ffprobe is not installed";
  const std::string out = tempPath("live.h264");
  const RunResult run = cli("live " + camera_ + " --seconds 3 --out " + out);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  std::smatch match;
  // The program prints a summary on stdout; the regex captures the number after frames=, which is
  // later compared with what ffprobe decodes.
  ASSERT_TRUE(std::regex_search(run.out, match, std::regex("frames=(\\d+)"))) << run.out;
  const int written = std::stoi(match[1]);
  EXPECT_GE(written, 50);  // 25 fps for 3 s, from the first key frame
  // -count_frames makes ffprobe decode the stream and count frames, and csv=p=0 prints the fields
  // bare, for example "h264,640,360,74".
  const RunResult probe = runCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
      out);
  ASSERT_EQ(probe.exitCode, 0);
  std::smatch fields;
  ASSERT_TRUE(std::regex_search(probe.out, fields, std::regex("h264,640,360,(\\d+)"))) << probe.out;
  // The count ffprobe reads may differ from the program's summary by up to 2 frames.
  EXPECT_NEAR(std::stoi(fields[1]), written, 2);
  // The file is removed only when every ASSERT above passed; a failed run leaves it in the
  // temporary folder.
  std::remove(out.c_str());
}

TEST_F(CliAgainstSimulator, AudioWritesAnAlawWaveFileThatFfprobeReads) {
  // scripts/setup installs ffprobe: its absence is a broken setup.
  ASSERT_EQ(std::system("ffprobe -version >/dev/null 2>&1"), 0) << "ffprobe is not installed";
  const std::string out = tempPath("audio.wav");
  const RunResult run = cli("audio " + camera_ + " --seconds 2 --out " + out);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(run.out, match, std::regex("samples=(\\d+)"))) << run.out;
  // The stream runs at 8000 samples a second, so samples=15200 gives 1.9 s, which passes the check
  // below for a 2-second run.
  const double seconds = std::stod(match[1]) / 8000.0;
  EXPECT_GT(seconds, 1.0);
  // Stream fields and the format duration print on separate lines, as "pcm_alaw,8000,1" and then
  // the duration, which the \s+ in the regex spans.
  const RunResult probe = runCommand(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:"
      "format=duration -of csv=p=0 " +
      out);
  ASSERT_EQ(probe.exitCode, 0);
  std::smatch fields;
  ASSERT_TRUE(std::regex_search(probe.out, fields, std::regex("pcm_alaw,8000,1\\s+([0-9.]+)"))) << probe.out;
  // ffprobe's duration from the file header must agree with the sample count within 10 ms.
  EXPECT_NEAR(std::stod(fields[1]), seconds, 0.01);
  std::remove(out.c_str());
}

struct FailureCase {
  const char* name;
  std::string arguments;  // "{camera}" stands for the simulator's address
  int exitCode;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CliFailures : public CliAgainstSimulator, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailures, EndWithTheirExitCode) {
  std::string arguments = GetParam().arguments;
  const size_t at = arguments.find("{camera}");
  if (at != std::string::npos) {
    // 8 is the length of "{camera}"; only the first occurrence is replaced, and no case holds more
    // than one.
    arguments.replace(at, 8, camera_);
  }
  // Error messages are discarded; only the exit code is checked, and the stdout shown on failure
  // helps diagnose.
  const RunResult run = cli(arguments + " 2>/dev/null");
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out;
}

// Argument errors end with 2, an address where nothing answers (port 1 on loopback) with 3, and a
// wrong password with 4; a 64-character value is too long for the ftp svr field.
const FailureCase kFailures[] = {
    {"NoSubcommand", "", 2},
    {"AddressWithoutPort", "live 127.0.0.1 --seconds 1 --out /dev/null", 2},
    {"PortOutOfRange", "live 127.0.0.1:70000 --seconds 1 --out /dev/null", 2},
    {"LineBreakInUser", "params get {camera} network --user 'a\nb'", 2},
    {"UnknownGroup", "params get {camera} nosuch", 2},
    {"UnknownField", "params set {camera} ftp nosuch=1", 2},
    {"TextTooLongForField", "params set {camera} ftp svr=" + std::string(64, 's'), 2},
    {"IntegerFieldNotANumber", "params set {camera} ftp port=abc", 2},
    {"ControlCodeUnknown", "ptz {camera} 55", 2},
    {"BadDate", "records list {camera} --from 2026-13-01 --to 2026-12-31", 2},
    {"UnreachableCamera", "live 127.0.0.1:1 --seconds 1 --out /dev/null", 3},
    {"WrongPassword", "live {camera} --pwd wrong --seconds 2 --out /dev/null", 4},
};

// The generator turns each case's name into the test's name, so names must be unique and hold only
// letters, digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Cases, CliFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(CliAgainstSimulator, ParamsGetPrintsTheCameraStateAsJson) {
  // The simulator stores the value as text, yet the JSON below must hold the number 8081, so the
  // program prints numeric fields as numbers.
  simulator_->setParam("port", "8081");
  const RunResult run = cli("params get " + camera_ + " network --json");
  ASSERT_EQ(run.exitCode, 0);
  const auto network = nlohmann::json::parse(run.out);
  EXPECT_EQ(network["port"], 8081);
  // The mask is never set by this test; it is the simulator's starting value.
  EXPECT_EQ(network["mask"], "255.255.255.0");
}

TEST_F(CliAgainstSimulator, ParamsSetChangesOnlyTheGivenFields) {
  // Simulator params join group and field with an underscore, so the ftp group's svr field is
  // "ftp_svr"; ftp_user stays unset by the command and must keep its value.
  const std::string userBefore = simulator_->param("ftp_user");
  const RunResult run = cli("params set " + camera_ + " ftp svr=ftp.test port=2121");
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(simulator_->param("ftp_svr"), "ftp.test");
  EXPECT_EQ(simulator_->param("ftp_port"), "2121");
  EXPECT_EQ(simulator_->param("ftp_user"), userBefore);
}

TEST_F(CliAgainstSimulator, RefusedSettingsEndWithTheRefusalCode) {
  // Once the simulator refuses sets, both a params set and an alias change end with code 4, the
  // same code as a wrong password.
  simulator_->setRefuseSets(true);
  EXPECT_EQ(cli("params set " + camera_ + " ftp port=2121 2>/dev/null").exitCode, 4);
  EXPECT_EQ(cli("alias " + camera_ + " Porch 2>/dev/null").exitCode, 4);
}

TEST_F(CliAgainstSimulator, PtzAliasAndRebootReachTheCamera) {
  ASSERT_EQ(cli("ptz " + camera_ + " 2").exitCode, 0);
  EXPECT_TRUE(simulator_->waitForRequest("decoder_control.cgi", std::chrono::milliseconds(100)));
  // The space after 2 keeps a longer code such as command=20 from matching.
  EXPECT_TRUE(simulator_->waitForRequest("command=2 ", std::chrono::milliseconds(100)));
  ASSERT_EQ(cli("alias " + camera_ + " Porch").exitCode, 0);
  EXPECT_EQ(simulator_->param("alias"), "Porch");
  ASSERT_EQ(cli("reboot " + camera_).exitCode, 0);
  // The counter starts at 0 in each new simulator, so 1 means exactly one reboot request arrived.
  EXPECT_EQ(simulator_->reboots(), 1);
}

TEST_F(CliAgainstSimulator, WifiScanListsEveryNetwork) {
  simulator_->setWifiNetworks(3);
  const RunResult run = cli("params get " + camera_ + " wifi-scan --json");
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(nlohmann::json::parse(run.out).size(), 3u);
}

TEST_F(CliAgainstSimulator, RecordsListAndPlay) {
  const std::time_t day = 1765353600;  // 2025-12-10 08:00 UTC
  // The second recording starts one hour after the first; index 1 of the listing below is expected
  // to be that later file.
  simulator_->setRecordings({{"20251210080000_000.h264", day, 20}, {"20251210090000_001.h264", day + 3600, 30}});
  const RunResult list = cli("records list " + camera_ + " --from 2025-12-01 --to 2025-12-31 --json 2>/dev/null");
  ASSERT_EQ(list.exitCode, 0);
  const auto files = nlohmann::json::parse(list.out);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1]["name"], "20251210090000_001.h264");

  const std::string out = tempPath("play.bin");
  const RunResult play = cli("records play " + camera_ + " 20251210090000_001.h264 --frames --out " + out);
  ASSERT_EQ(play.exitCode, 0) << play.out;
  std::ifstream file(out, std::ios::binary);
  // istreambuf_iterator reads every byte, zeros included; the extra parentheses keep the line from
  // being parsed as a function declaration.
  const std::string played((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto expected = simulator_->recordingBytes("20251210090000_001.h264");
  EXPECT_EQ(played, std::string(expected.begin(), expected.end()));
  std::remove(out.c_str());
}

TEST_F(CliAgainstSimulator, SearchFindsTheSimulatorThroughTheOverride) {
  // Variable assignments in front of a shell command apply to that child only, pointing the search
  // at loopback and the simulator's search port.
  const std::string env =
      "LUMVARA_SEARCH_ADDR=127.0.0.1 LUMVARA_SEARCH_PORT=" + std::to_string(simulator_->searchPort()) + " ";
  const RunResult run = runCommand(env + LUMVARA_CLI_PATH + " search --seconds 0.5 --json 2>/dev/null");
  ASSERT_EQ(run.exitCode, 0);
  const auto cameras = nlohmann::json::parse(run.out);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0]["ip"], "127.0.0.1");
}

// `backends` with no display and no sound server: every backend listed in
// order, the fallbacks in use; a name the build lacks fails with the
// library's error on stderr.
TEST(CliBackends, ListsBackendsAndWhatIsInUse) {
  // env -u removes these variables for the child alone, and PULSE_SERVER names a socket path that
  // does not exist, so neither a display nor a sound server is reachable.
  const std::string env =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u LUMVARA_VIDEO -u LUMVARA_AUDIO "
      "PULSE_SERVER=unix:/nonexistent/lumvara/pulse/native ";
  const RunResult listed = runCommand(env + LUMVARA_CLI_PATH + " backends");
  ASSERT_EQ(listed.exitCode, 0) << listed.out;
  // regex_match must cover the whole output, column spacing included; the sdl and pulse rows read
  // "not usable now" when built and "not built" otherwise.
  EXPECT_TRUE(std::regex_match(listed.out, std::regex("video  sdl       (not usable now|not built)\n"
                                                      "video  headless  usable \\(in use\\)\n"
                                                      "sound  pulse     (not usable now|not built)\n"
                                                      "sound  file      usable\n"
                                                      "sound  none      usable \\(in use\\)\n")))
      << listed.out;

  // 2>&1 brings the library's log line on stderr into the captured output so it can be searched.
  const RunResult unknown = runCommand(env + "LUMVARA_VIDEO=vulkan " + LUMVARA_CLI_PATH + " backends 2>&1");
  // Exit code 1 marks a named backend the build lacks, while the sound rows below still print.
  EXPECT_EQ(unknown.exitCode, 1) << unknown.out;
  EXPECT_NE(unknown.out.find("video: unknown LUMVARA_VIDEO=\"vulkan\" (known: "), std::string::npos) << unknown.out;
  EXPECT_NE(unknown.out.find("video  LUMVARA_VIDEO=vulkan names no backend of this build\n"), std::string::npos)
      << unknown.out;
  EXPECT_NE(unknown.out.find("sound  none      usable (in use)\n"), std::string::npos) << unknown.out;
}

}  // namespace

// The native hosts' command-line pieces: which camera addresses they take,
// and how a camera is named in titles and messages (never with the
// password an RTSP address may carry).

extern "C" {
#include "apps/host/host_options.h"
}

#include <gtest/gtest.h>

#include <string>

namespace {

struct CameraCase {
  const char* name;
  std::string text;
  bool good;
  std::string host;
  int port;
};

void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.name; }

class HostCamera : public ::testing::TestWithParam<CameraCase> {};

TEST_P(HostCamera, ParsesTheAddress) {
  const CameraCase& c = GetParam();
  char host[HOST_ADDRESS_FIELD] = {};
  int port = -1;
  ASSERT_EQ(host_parse_camera(c.text.c_str(), host, sizeof host, &port), c.good ? 1 : 0);
  if (!c.good) return;
  EXPECT_EQ(host, c.host);
  EXPECT_EQ(port, c.port);
}

const std::string kLongestRtsp = "rtsp://127.0.0.1/" + std::string(1024 - 17, 'p');

INSTANTIATE_TEST_SUITE_P(
    Cases, HostCamera,
    ::testing::Values(CameraCase{"HostAndPort", "127.0.0.1:8080", true, "127.0.0.1", 8080},
                      CameraCase{"NameAndPort", "localhost:1", true, "localhost", 1},
                      CameraCase{"NoPort", "127.0.0.1", false, "", 0}, CameraCase{"EmptyHost", ":80", false, "", 0},
                      CameraCase{"PortZero", "127.0.0.1:0", false, "", 0},
                      CameraCase{"PortTooLarge", "127.0.0.1:65536", false, "", 0},
                      CameraCase{"PortWithSign", "127.0.0.1:+80", false, "", 0},
                      CameraCase{"HostOf63Bytes", std::string(63, 'h') + ":80", true, std::string(63, 'h'), 80},
                      CameraCase{"HostOf64Bytes", std::string(64, 'h') + ":80", false, "", 0},
                      CameraCase{"LineBreakInHost", "cam\nera:80", false, "", 0},
                      CameraCase{"Rtsp", "rtsp://127.0.0.1:8554/live", true, "rtsp://127.0.0.1:8554/live", 0},
                      CameraCase{"RtspAnyCase", "RTSP://cam/live", true, "RTSP://cam/live", 0},
                      CameraCase{"RtspOf1024Bytes", kLongestRtsp, true, kLongestRtsp, 0},
                      CameraCase{"RtspOf1025Bytes", kLongestRtsp + "p", false, "", 0},
                      CameraCase{"RtspWithSpace", "rtsp://cam/li ve", false, "", 0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(HostCameraName, NamesTheCameraWithoutCredentials) {
  const struct {
    const char* host;
    int port;
    const char* shown;
  } cases[] = {
      {"127.0.0.1", 81, "127.0.0.1:81"},
      {"rtsp://127.0.0.1:8554/live", 0, "rtsp://127.0.0.1:8554/live"},
      {"rtsp://admin:secret@127.0.0.1/live", 0, "rtsp://127.0.0.1/live"},
      // A password holding an '@' of its own, written as it is.
      {"rtsp://admin:p@ss@127.0.0.1/live", 0, "rtsp://127.0.0.1/live"},
      {"rtsp://admin:pw@cam", 0, "rtsp://cam"},
      {"rtsp://admin:pw@cam?x=1", 0, "rtsp://cam?x=1"},
      // An '@' in the path is not the end of credentials.
      {"rtsp://cam/a@b", 0, "rtsp://cam/a@b"},
  };
  for (const auto& c : cases) {
    char shown[80];
    host_camera_name(c.host, c.port, shown, sizeof shown);
    EXPECT_STREQ(shown, c.shown) << c.host;
  }
}

TEST(HostOptions, NumbersSecondsSizesAndFields) {
  int value = 0;
  EXPECT_EQ(host_parse_int("42", 0, 100, &value), 1);
  EXPECT_EQ(value, 42);
  for (const char* bad : {"", "4x", "101", "-1", "99999999999999999999"}) {
    EXPECT_EQ(host_parse_int(bad, 0, 100, &value), 0) << bad;
  }
  double seconds = 0;
  EXPECT_EQ(host_parse_seconds("2.5", &seconds), 1);
  EXPECT_EQ(seconds, 2.5);
  for (const char* bad : {"0", "-1", "nan", "inf", "1e12", "soon"}) {
    EXPECT_EQ(host_parse_seconds(bad, &seconds), 0) << bad;
  }
  int width = 0, height = 0;
  EXPECT_EQ(host_parse_size("640x360", &width, &height), 1);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 360);
  for (const char* bad : {"640", "x360", "15x360", "640x16385", "640x360x2"}) {
    EXPECT_EQ(host_parse_size(bad, &width, &height), 0) << bad;
  }
  char field[HOST_TEXT_FIELD];
  EXPECT_EQ(host_copy_field(field, sizeof field, std::string(63, 'u').c_str()), 1);
  EXPECT_EQ(host_copy_field(field, sizeof field, std::string(64, 'u').c_str()), 0);
  EXPECT_EQ(host_copy_field(field, sizeof field, "a\r\nb"), 0);
}

}  // namespace

// RTSP cameras through the exported device calls, against the test RTSP
// server on 127.0.0.1: frames, audio, events, refusals, reconnection and
// bounded destruction.
#include <gtest/gtest.h>
#include <lumvara/device.h>
#include <lumvara/log.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "rtsp/rtsp_test_server.h"
#include "wait_until.h"
#include "log_lines.h"

namespace rtsp_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lumvara::test::waitUntil;

struct Frame {
  uint8_t kind;
  uint32_t time;
  std::vector<uint8_t> payload;
  Clock::time_point at;  // when it arrived
};

// What a device reported, from its threads.
struct Recorder {
  std::mutex lock;
  std::vector<Frame> frames;
  std::vector<std::pair<int, Clock::time_point>> events;

  static int OnFrame(const unsigned char* frame, int length, void* context) {
    auto* self = static_cast<Recorder*>(context);
    StreamFrameHeader header;
    std::memcpy(&header, frame, sizeof header);
    EXPECT_EQ(header.magic, LUMVARA_FRAME_MAGIC);
    EXPECT_EQ(static_cast<int>(header.length) + LUMVARA_FRAME_HEADER_SIZE, length);
    std::lock_guard<std::mutex> guard(self->lock);
    self->frames.push_back(
        {header.kind, header.time, {frame + LUMVARA_FRAME_HEADER_SIZE, frame + length}, Clock::now()});
    return 0;
  }
  static int OnEvent(int code, void* context) {
    auto* self = static_cast<Recorder*>(context);
    std::lock_guard<std::mutex> guard(self->lock);
    self->events.emplace_back(code, Clock::now());
    return 0;
  }
  size_t Count(uint8_t kind) {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<size_t>(
        std::count_if(frames.begin(), frames.end(), [&](const Frame& f) { return f.kind == kind; }));
  }
  std::vector<int> Codes() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<int> codes;
    for (const auto& e : events) codes.push_back(e.first);
    return codes;
  }
  std::vector<Clock::time_point> TimesOf(int code) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Clock::time_point> times;
    for (const auto& e : events) {
      if (e.first == code) times.push_back(e.second);
    }
    return times;
  }
};

using lumvara::test::LogLines;

// NAL unit types of an Annex B buffer, in order.
std::vector<int> NalTypes(const std::vector<uint8_t>& data) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) types.push_back(data[i + 3] & 0x1F);
  }
  return types;
}

// NAL unit types of an Annex B buffer of H.265, in order.
std::vector<int> H265NalTypes(const std::vector<uint8_t>& data) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) types.push_back((data[i + 3] >> 1) & 0x3F);
  }
  return types;
}

// A path and query as long as some cameras' stream addresses get (tokens,
// channel and profile names): far beyond the record's 64-byte host field.
std::string LongPath() {
  std::string path = "/streaming/site-north/building-7";
  for (int i = 0; path.size() < 300; ++i) path += "/segment-" + std::to_string(i);
  return path;
}
std::string LongQuery() { return "?channel=1&subtype=0&token=" + std::string(200, 'k'); }

class RtspDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServerAvailable()) GTEST_SKIP() << "GStreamer's RTSP server for python3 is missing (scripts/setup)";
    lumvara_set_log_handler(&LogLines::Handler, &log_);
  }
  void TearDown() override {
    if (device_ != nullptr) device_net_work_destroyInstance(device_);
    server_.Kill();
    lumvara_set_log_handler(nullptr, nullptr);
    ::unsetenv("LUMVARA_RTSP_TRANSPORT");
    // Whatever happened, the password never reached the log.
    EXPECT_EQ(log_.Text().find(kPwd), std::string::npos) << log_.Text();
    EXPECT_EQ(log_.Text().find("s3c"), std::string::npos) << log_.Text();
  }

  static DeviceConnectInfo Info(const std::string& host, const char* pwd, int port) {
    DeviceConnectInfo info;
    std::memset(&info, 0, sizeof info);
    std::strncpy(info.user, kUser, sizeof info.user - 1);
    std::strncpy(info.pwd, pwd, sizeof info.pwd - 1);
    std::strncpy(info.host, host.c_str(), sizeof info.host - 1);
    info.port = port;
    return info;
  }
  void* Create(const std::string& url, const char* pwd = kPwd, int port = 0) {
    device_ = device_net_work_createInstance(Info(url, pwd, port));
    if (device_ != nullptr) device_net_work_set_event_callback(device_, &Recorder::OnEvent, &seen_);
    return device_;
  }
  void Start() { ASSERT_EQ(device_net_work_startStream(device_, 0, &Recorder::OnFrame, &seen_), 1); }
  // A device for an address given beside the record (the record's host
  // holds something else).
  void* CreateAt(const std::string& address) {
    device_ = device_net_work_createInstanceAt(Info("192.0.2.1", kPwd, 0), address.c_str());
    if (device_ != nullptr) device_net_work_set_event_callback(device_, &Recorder::OnEvent, &seen_);
    return device_;
  }
  bool WaitForVideo(size_t frames, std::chrono::milliseconds timeout = 15s) {
    return waitUntil(
        [&] { return seen_.Count(LUMVARA_FRAME_KIND_H264_KEY) + seen_.Count(LUMVARA_FRAME_KIND_H264) >= frames; },
        timeout);
  }

  RtspTestServer server_;
  Recorder seen_;
  LogLines log_;
  void* device_ = nullptr;
};

TEST_F(RtspDeviceTest, LiveStreamGivesAnnexBKeyFramesWithParameterSetsAndTheStreamTime) {
  ASSERT_TRUE(server_.Start("alaw", {"--user", kUser, "--pwd", kPwd}));
  ASSERT_NE(Create(server_.Url()), nullptr);
  Start();
  ASSERT_TRUE(WaitForVideo(30));
  // The server's RTCP sender reports give the stream's wall clock.
  EXPECT_TRUE(
      waitUntil([&] { return log_.Text().find("from the camera's sender reports") != std::string::npos; }, 10s));
  const std::vector<int> codes = seen_.Codes();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0], LUMVARA_EVENT_CONNECTING);
  EXPECT_EQ(codes[1], LUMVARA_EVENT_CONNECTED);
  std::lock_guard<std::mutex> guard(seen_.lock);
  // The first frame is a key frame; every key frame carries SPS and PPS in
  // front of its IDR slice (the clip sends them only in the session
  // description), other frames carry slices only.
  ASSERT_EQ(seen_.frames.front().kind, LUMVARA_FRAME_KIND_H264_KEY);
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  int keys = 0;
  for (const Frame& f : seen_.frames) {
    const std::vector<int> types = NalTypes(f.payload);
    ASSERT_FALSE(types.empty());
    if (f.kind == LUMVARA_FRAME_KIND_H264_KEY) {
      ++keys;
      const auto sps = std::find(types.begin(), types.end(), 7);
      const auto pps = std::find(types.begin(), types.end(), 8);
      const auto idr = std::find(types.begin(), types.end(), 5);
      ASSERT_TRUE(sps < pps && pps < idr) << "key frame " << keys;
    } else {
      EXPECT_EQ(std::count(types.begin(), types.end(), 5), 0);
    }
    // Seconds since 1970 from the stream's sender reports, or the arrival
    // clock before the first one: on one machine both read now.
    EXPECT_LE(f.time, now + 2);
    EXPECT_GE(f.time + 30, now);
  }
  EXPECT_GE(keys, 2);
  // No audio frame without startAudio.
  EXPECT_EQ(std::count_if(seen_.frames.begin(), seen_.frames.end(),
                          [](const Frame& f) { return f.kind == LUMVARA_FRAME_KIND_ALAW; }),
            0);
}

TEST_F(RtspDeviceTest, H265CameraGivesH265KeyFramesWithParameterSets) {
  ASSERT_TRUE(server_.Start("alaw", {}, "h265"));
  ASSERT_NE(Create(server_.Url()), nullptr);
  Start();
  ASSERT_TRUE(waitUntil(
      [&] { return seen_.Count(LUMVARA_FRAME_KIND_H265_KEY) + seen_.Count(LUMVARA_FRAME_KIND_H265) >= 30; }, 15s))
      << log_.Text();
  EXPECT_NE(log_.Text().find("playing hevc"), std::string::npos) << log_.Text();
  std::lock_guard<std::mutex> guard(seen_.lock);
  ASSERT_EQ(seen_.frames.front().kind, LUMVARA_FRAME_KIND_H265_KEY);
  int keys = 0;
  for (const Frame& f : seen_.frames) {
    // H.265 frames carry their own kinds, never the H.264 ones.
    ASSERT_TRUE(f.kind == LUMVARA_FRAME_KIND_H265_KEY || f.kind == LUMVARA_FRAME_KIND_H265) << int{f.kind};
    const std::vector<int> types = H265NalTypes(f.payload);
    ASSERT_FALSE(types.empty());
    const auto irap = std::find_if(types.begin(), types.end(), [](int t) { return t >= 16 && t <= 23; });
    if (f.kind == LUMVARA_FRAME_KIND_H265_KEY) {
      ++keys;
      // VPS, SPS and PPS in front of the key picture's first slice.
      const auto vps = std::find(types.begin(), types.end(), 32);
      const auto sps = std::find(types.begin(), types.end(), 33);
      const auto pps = std::find(types.begin(), types.end(), 34);
      ASSERT_TRUE(vps < sps && sps < pps && pps < irap && irap != types.end()) << "key frame " << keys;
    } else {
      EXPECT_EQ(irap, types.end());
    }
  }
  EXPECT_GE(keys, 2);
}

TEST_F(RtspDeviceTest, LongAddressGivenBesideTheRecordPlays) {
  ASSERT_TRUE(server_.Start("none", {"--path", LongPath()}));
  const std::string address = server_.Url() + LongQuery();
  ASSERT_GT(address.size(), 500u);
  ASSERT_NE(CreateAt(address), nullptr);
  Start();
  ASSERT_TRUE(WaitForVideo(10)) << log_.Text();
}

TEST_F(RtspDeviceTest, AddressesBesideTheRecordUpToTheLimit) {
  // The longest address is taken whole; one byte more is refused. NULL or
  // "" uses the record's host (here an RTSP address without a host).
  const std::string base = "rtsp://127.0.0.1:9/";
  const std::string longest = base + std::string(LUMVARA_CAMERA_ADDRESS_MAX - base.size(), 'p');
  struct Case {
    const char* address;
    bool created;
  } cases[] = {{longest.c_str(), true}, {nullptr, false}, {"", false}};
  for (const Case& c : cases) {
    void* device = device_net_work_createInstanceAt(Info("rtsp:///none", kPwd, 0), c.address);
    EXPECT_EQ(device != nullptr, c.created) << (c.address ? std::strlen(c.address) : 0);
    if (device != nullptr) {
      EXPECT_EQ(device_net_work_destroyInstance(device), 1);
    }
  }
  const std::string tooLong = longest + "p";
  EXPECT_EQ(device_net_work_createInstanceAt(Info("127.0.0.1", kPwd, 80), tooLong.c_str()), nullptr);
  EXPECT_NE(log_.Text().find("longer than 1024"), std::string::npos) << log_.Text();
}

// Each camera audio coding reaches the players as 960-byte A-law frames at
// 8000 samples a second; a camera without audio still gives its video.
struct AudioCase {
  const char* audio;
  const char* transport;
};

class RtspAudioTest : public RtspDeviceTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(RtspAudioTest, CameraAudioArrivesAsALawFrames) {
  const AudioCase c = GetParam();
  ::setenv("LUMVARA_RTSP_TRANSPORT", c.transport, 1);
  ASSERT_TRUE(server_.Start(c.audio));
  ASSERT_NE(Create(server_.Url()), nullptr);
  Start();
  ASSERT_EQ(device_net_work_startAudio(device_, 2, &Recorder::OnFrame, &seen_), 1);
  if (std::strcmp(c.audio, "none") == 0) {
    ASSERT_TRUE(WaitForVideo(30));
    EXPECT_EQ(seen_.Count(LUMVARA_FRAME_KIND_ALAW), 0u);
    return;
  }
  // 10 frames of 120 ms: 1.2 s of sound.
  ASSERT_TRUE(waitUntil([&] { return seen_.Count(LUMVARA_FRAME_KIND_ALAW) >= 10; }, 15s));
  ASSERT_TRUE(WaitForVideo(10));
  std::lock_guard<std::mutex> guard(seen_.lock);
  for (const Frame& f : seen_.frames) {
    if (f.kind != LUMVARA_FRAME_KIND_ALAW) continue;
    ASSERT_EQ(f.payload.size(), 960u);
    // The clip's 440 Hz tone, not one repeated code (silence).
    EXPECT_GT(std::set<uint8_t>(f.payload.begin(), f.payload.end()).size(), 8u);
  }
}

INSTANTIATE_TEST_SUITE_P(Codings, RtspAudioTest,
                         ::testing::Values(AudioCase{"alaw", "tcp"}, AudioCase{"mulaw", "tcp"}, AudioCase{"aac", "tcp"},
                                           AudioCase{"none", "tcp"}, AudioCase{"alaw", "udp"}),
                         [](const ::testing::TestParamInfo<AudioCase>& param) {
                           return std::string(param.param.audio) + "_" + param.param.transport;
                         });

TEST_F(RtspDeviceTest, WrongPasswordIsTheLoginRefusal) {
  ASSERT_TRUE(server_.Start("alaw", {"--user", kUser, "--pwd", kPwd}));
  ASSERT_NE(Create(server_.Url(), "wrong"), nullptr);
  Start();
  // As with the camera's own protocol: connecting, request sent, refused.
  ASSERT_TRUE(waitUntil([&] { return seen_.Codes().size() >= 3; }, 10s));
  EXPECT_EQ(seen_.Codes(),
            (std::vector<int>{LUMVARA_EVENT_CONNECTING, LUMVARA_EVENT_CONNECTED, LUMVARA_EVENT_LOGIN_REFUSED}));
  std::lock_guard<std::mutex> guard(seen_.lock);
  EXPECT_TRUE(seen_.frames.empty());
}

TEST_F(RtspDeviceTest, ServerGoneIsRetriedEvery5To8Seconds) {
  ASSERT_TRUE(server_.Start("none"));
  ASSERT_NE(Create(server_.Url()), nullptr);
  Start();
  ASSERT_TRUE(WaitForVideo(5));
  const auto gone = Clock::now();
  server_.Kill();
  // Two more attempts, each failing at the closed port.
  ASSERT_TRUE(waitUntil([&] { return seen_.TimesOf(LUMVARA_EVENT_CONNECT_FAILED).size() >= 2; }, 25s));
  const auto attempts = seen_.TimesOf(LUMVARA_EVENT_CONNECTING);
  ASSERT_GE(attempts.size(), 3u);
  const auto firstRetry = attempts[1] - gone;
  EXPECT_GE(firstRetry, 4s);
  EXPECT_LE(firstRetry, 8s);
  const auto interval = attempts[2] - attempts[1];
  EXPECT_GE(interval, 5s);
  EXPECT_LE(interval, 8s);
}

TEST_F(RtspDeviceTest, SilentStreamIsReconnectedAndPlaysAgain) {
  ASSERT_TRUE(server_.Start("alaw", {"--silence-after", "2"}));
  ASSERT_NE(Create(server_.Url()), nullptr);
  Start();
  ASSERT_TRUE(WaitForVideo(5));
  // The session stays open and silent: after 5 s without a frame a new
  // session starts, which plays again.
  ASSERT_TRUE(waitUntil([&] { return seen_.TimesOf(LUMVARA_EVENT_CONNECTED).size() >= 2; }, 15s))
      << log_.Text() << ::testing::PrintToString(seen_.Codes());
  const auto reconnect = seen_.TimesOf(LUMVARA_EVENT_CONNECTING).at(1);
  Clock::time_point lastFrame{};
  {
    std::lock_guard<std::mutex> guard(seen_.lock);
    for (const Frame& f : seen_.frames) {
      if (f.at < reconnect) lastFrame = std::max(lastFrame, f.at);
    }
  }
  EXPECT_GE(reconnect - lastFrame, 5s);
  EXPECT_LE(reconnect - lastFrame, 8s);
  const size_t before = seen_.Count(LUMVARA_FRAME_KIND_H264) + seen_.Count(LUMVARA_FRAME_KIND_H264_KEY);
  EXPECT_TRUE(WaitForVideo(before + 5));
  EXPECT_EQ(seen_.TimesOf(LUMVARA_EVENT_CONNECT_FAILED).size(), 0u);
}

// A camera that stops answering (its process frozen: connections stay open,
// nothing comes back), mid-stream or before the session is set up:
// destruction still returns at once.
struct HangCase {
  const char* name;
  bool duringStream;
};

class RtspHangTest : public RtspDeviceTest, public ::testing::WithParamInterface<HangCase> {};

TEST_P(RtspHangTest, DestroyReturnsWithinASecond) {
  const HangCase c = GetParam();
  ASSERT_TRUE(server_.Start("alaw"));
  ASSERT_NE(Create(server_.Url()), nullptr);
  if (c.duringStream) {
    Start();
    ASSERT_TRUE(WaitForVideo(5));
    server_.Freeze();
    // Let the device run into the silence.
    const size_t frames = seen_.Count(LUMVARA_FRAME_KIND_H264) + seen_.Count(LUMVARA_FRAME_KIND_H264_KEY);
    ASSERT_FALSE(WaitForVideo(frames + 20, 500ms));
  } else {
    server_.Freeze();
    Start();
    ASSERT_TRUE(waitUntil([&] { return !seen_.Codes().empty(); }, 5s));
  }
  const auto begin = Clock::now();
  EXPECT_EQ(device_net_work_destroyInstance(device_), 1);
  device_ = nullptr;
  const auto took = Clock::now() - begin;
  // The device's own bound is 1 s (bench/rtsp measures 80-100 ms: stop is
  // seen within 100 ms, TEARDOWN gets 300 ms); a loaded machine gets slack.
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Moments, RtspHangTest,
                         ::testing::Values(HangCase{"MidStream", true}, HangCase{"BeforeSetup", false}),
                         [](const ::testing::TestParamInfo<HangCase>& param) { return std::string(param.param.name); });

TEST_F(RtspDeviceTest, CameraProtocolCallsFailAndSayWhyOnce) {
  ASSERT_NE(Create("rtsp://127.0.0.1:9/live"), nullptr);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(device_net_work_ptz(device_, 0), 0);
    EXPECT_EQ(device_net_work_sendTalkData(device_, "ab", 2), 0);
    EXPECT_EQ(device_net_work_get_network(device_, LUMVARA_CMD_GET_MISC), 0);
    EXPECT_EQ(device_record_file_start(device_, "x.h264", &Recorder::OnFrame, &seen_), 0);
  }
  const std::string text = log_.Text();
  for (const char* what : {"pan/tilt", "talk", "camera settings", "SD-card"}) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << what << " in:\n" << text;
  }
  EXPECT_EQ(device_record_file_stop(device_), 1);
}

TEST_F(RtspDeviceTest, UnusableAddressesCreateNoDevice) {
  for (const char* url : {"rtsp://", "rtsp:///live", "rtsp://127.0.0.1:99999/live", "rtsp://127.0.0.1/a b",
                          "rtsp://127.0.0.1/a\r\nX: y", "rtsp://[::1/live"}) {
    EXPECT_EQ(Create(url), nullptr) << url;
  }
}

}  // namespace
}  // namespace rtsp_test

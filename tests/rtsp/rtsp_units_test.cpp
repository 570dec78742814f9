// The pieces of the RTSP camera client that need no camera: addresses and
// their credentials, H.264 and H.265 access units for the players, frame times, and
// camera audio turned into the players' A-law frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "audio/g711.h"
#include "net/rtsp/camera_audio_converter.h"
#include "net/rtsp/h264_access_unit.h"
#include "net/rtsp/h265_access_unit.h"
#include "net/rtsp/rtsp_address.h"
#include "net/rtsp/rtsp_session.h"

namespace lumvara {
namespace {

struct AddressCase {
  const char* text;
  const char* user;
  const char* pwd;
  int port;
  const char* url;  // nullptr: refused
  const char* loggable;
};

class RtspAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(RtspAddressTest, BuildsTheRequestUrlAndOneWithoutCredentials) {
  const AddressCase c = GetParam();
  const auto address = MakeRtspAddress(c.text, c.user, c.pwd, c.port);
  if (c.url == nullptr) {
    EXPECT_FALSE(address.has_value());
    return;
  }
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(address->url, c.url);
  EXPECT_EQ(address->loggable, c.loggable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtspAddressTest,
    ::testing::Values(AddressCase{"rtsp://10.0.0.2/live", "admin", "pw", 0, "rtsp://admin:pw@10.0.0.2:554/live",
                                  "rtsp://10.0.0.2:554/live"},
                      // Every reserved character of the credentials is percent-encoded.
                      AddressCase{"RTSP://cam:8554/a/b?c=1", "ad min", "s3c:r@t/#%", 0,
                                  "rtsp://ad%20min:s3c%3Ar%40t%2F%23%25@cam:8554/a/b?c=1", "rtsp://cam:8554/a/b?c=1"},
                      // A port argument replaces the URL's; no user keeps the URL's own userinfo.
                      AddressCase{"rtsp://u:p%40@cam:8554/live", "", "ignored", 10554, "rtsp://u:p%40@cam:10554/live",
                                  "rtsp://cam:10554/live"},
                      AddressCase{"rtsp://[::1]:8554/live", "", "", 0, "rtsp://[::1]:8554/live",
                                  "rtsp://[::1]:8554/live"},
                      AddressCase{"rtsp://cam", "", "", 0, "rtsp://cam:554", "rtsp://cam:554"},
                      AddressCase{"http://cam/live", "", "", 0, nullptr, nullptr},
                      AddressCase{"rtsp://", "", "", 0, nullptr, nullptr},
                      AddressCase{"rtsp://:554/live", "", "", 0, nullptr, nullptr},
                      AddressCase{"rtsp://cam:0/live", "", "", 0, nullptr, nullptr},
                      AddressCase{"rtsp://cam:70000/live", "", "", 0, nullptr, nullptr},
                      AddressCase{"rtsp://cam/live", "", "", 70000, nullptr, nullptr},
                      AddressCase{"rtsp://cam/a b", "", "", 0, nullptr, nullptr},
                      // A line break would start a request header of the caller's choosing.
                      AddressCase{"rtsp://cam/live\r\nX-Injected: 1", "", "", 0, nullptr, nullptr}));

TEST(RtspAddress, LoggableFormDropsTheUserinfoAndLeavesOtherHostsAlone) {
  EXPECT_EQ(LoggableCameraAddress("rtsp://admin:secret@10.0.0.2:554/live"), "rtsp://10.0.0.2:554/live");
  EXPECT_EQ(LoggableCameraAddress("rtsp://10.0.0.2/live"), "rtsp://10.0.0.2/live");
  EXPECT_EQ(LoggableCameraAddress("192.168.1.9"), "192.168.1.9");
  EXPECT_TRUE(IsRtspAddress("Rtsp://x"));
  EXPECT_FALSE(IsRtspAddress("rtsp:/x"));
}

// Annex B helpers.
std::vector<uint8_t> Nal(uint8_t header, std::vector<uint8_t> body = {0x42, 0x17}) {
  std::vector<uint8_t> nal = {0, 0, 0, 1, header};
  for (uint8_t b : body) nal.push_back(b);
  return nal;
}
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) {
    for (uint8_t b : p) all.push_back(b);
  }
  return all;
}
std::vector<int> Types(const std::vector<uint8_t>& data) {
  std::vector<int> types;
  ForEachNal(data, [&](std::span<const uint8_t> nal) { types.push_back(nal[0] & 0x1F); });
  return types;
}

constexpr uint8_t kSps = 0x67;
constexpr uint8_t kPps = 0x68;
constexpr uint8_t kIdr = 0x65;
constexpr uint8_t kSlice = 0x41;

TEST(H264AccessUnits, KeyFramesGetTheParameterSetsOfTheAnnexBExtradata) {
  H264AccessUnits units;
  const auto extradata = Join({Nal(kSps), Nal(kPps)});
  units.learnExtradata(extradata);
  std::vector<uint8_t> out;
  EXPECT_TRUE(units.prepare(Nal(kIdr), false, out));
  EXPECT_EQ(out, Join({Nal(kSps), Nal(kPps), Nal(kIdr)}));
  EXPECT_FALSE(units.prepare(Nal(kSlice), false, out));
  EXPECT_EQ(out, Nal(kSlice));
  // A recovery point the demuxer flags as key gets them too.
  EXPECT_TRUE(units.prepare(Nal(kSlice), true, out));
  EXPECT_EQ(Types(out), (std::vector<int>{7, 8, 1}));
}

TEST(H264AccessUnits, KeyFramesGetTheParameterSetsOfAnAvcCRecord) {
  // version 1, profile, compatibility, level, 4-byte lengths; 1 SPS; 1 PPS.
  const std::vector<uint8_t> avcc = {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 3, kSps, 0x42, 0x17, 1, 0, 3, kPps, 0x42, 0x17};
  H264AccessUnits units;
  units.learnExtradata(avcc);
  std::vector<uint8_t> out;
  EXPECT_TRUE(units.prepare(Nal(kIdr), false, out));
  EXPECT_EQ(out, Join({Nal(kSps), Nal(kPps), Nal(kIdr)}));
}

TEST(H264AccessUnits, InBandParameterSetsAreKeptAndNotRepeated) {
  H264AccessUnits units;
  std::vector<uint8_t> out;
  // No parameter sets known: the key frame goes as it is.
  EXPECT_TRUE(units.prepare(Nal(kIdr), false, out));
  EXPECT_EQ(out, Nal(kIdr));
  // A key frame that carries its own is left alone, and they are learnt.
  const auto full = Join({Nal(kSps, {1}), Nal(kPps, {2}), Nal(kIdr)});
  EXPECT_TRUE(units.prepare(full, false, out));
  EXPECT_EQ(out, full);
  EXPECT_TRUE(units.prepare(Nal(kIdr), false, out));
  EXPECT_EQ(out, full);
}

// An H.265 NAL unit of `type` (two header bytes: the type, then layer 0 and
// temporal id 1).
std::vector<uint8_t> H265Nal(uint8_t type, uint8_t body = 0x42) {
  return Nal(static_cast<uint8_t>(type << 1), {0x01, body});
}

TEST(H265AccessUnits, KeyPicturesGetVpsSpsAndPpsOnceEach) {
  constexpr uint8_t kVps = 32, kSps265 = 33, kPps265 = 34, kIdrWRadl = 19, kCra = 21, kTrail = 1;
  H265AccessUnits units;
  units.learnExtradata(Join({H265Nal(kVps), H265Nal(kSps265), H265Nal(kPps265)}));
  std::vector<uint8_t> out;
  // IDR and CRA pictures are key frames and get the sets in front.
  for (uint8_t key : {kIdrWRadl, kCra}) {
    EXPECT_TRUE(units.prepare(H265Nal(key), false, out));
    EXPECT_EQ(out, Join({H265Nal(kVps), H265Nal(kSps265), H265Nal(kPps265), H265Nal(key)}));
  }
  EXPECT_FALSE(units.prepare(H265Nal(kTrail), false, out));
  EXPECT_EQ(out, H265Nal(kTrail));
  // Sets the stream carries itself are learnt and not repeated.
  const auto inBand = Join({H265Nal(kVps, 7), H265Nal(kSps265, 7), H265Nal(kPps265, 7), H265Nal(kIdrWRadl)});
  EXPECT_TRUE(units.prepare(inBand, false, out));
  EXPECT_EQ(out, inBand);
  EXPECT_TRUE(units.prepare(H265Nal(kCra), false, out));
  EXPECT_EQ(out, Join({H265Nal(kVps, 7), H265Nal(kSps265, 7), H265Nal(kPps265, 7), H265Nal(kCra)}));
}

TEST(RtspFrameTime, StreamClockWhenItHasOneElseArrival) {
  constexpr int64_t kNoTime = AV_NOPTS_VALUE;
  const int64_t arrival = 1'800'000'000;
  // Sender report wall time of pts 0, plus the packet's pts.
  EXPECT_EQ(FrameTimeSeconds(1'700'000'000'000'000, 2'500'000, arrival), 1'700'000'002u);
  EXPECT_EQ(FrameTimeSeconds(kNoTime, 2'500'000, arrival), arrival);
  EXPECT_EQ(FrameTimeSeconds(0, 2'500'000, arrival), arrival);
  EXPECT_EQ(FrameTimeSeconds(1'700'000'000'000'000, kNoTime, arrival), arrival);
  // A time the header cannot hold (past 2106) is not used.
  EXPECT_EQ(FrameTimeSeconds(int64_t{5'000'000'000} * 1'000'000, 0, arrival), arrival);
}

// Camera audio: a tone coded as the camera sends it comes out as 960-byte
// A-law frames at 8000 Hz whose samples follow the tone.
struct AudioCodingCase {
  AVCodecID codec;
  int rate;
  int channels;
};

class CameraAudioConverterTest : public ::testing::TestWithParam<AudioCodingCase> {};

TEST_P(CameraAudioConverterTest, ToneBecomesALawFramesAt8000Hz) {
  const AudioCodingCase c = GetParam();
  // Encode one second of a 500 Hz tone with libavcodec as the camera would.
  const AVCodec* encoderCodec = avcodec_find_encoder(c.codec);
  ASSERT_NE(encoderCodec, nullptr);
  AVCodecContext* encoder = avcodec_alloc_context3(encoderCodec);
  encoder->sample_fmt = c.codec == AV_CODEC_ID_AAC ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  encoder->sample_rate = c.rate;
  av_channel_layout_default(&encoder->ch_layout, c.channels);
  encoder->bit_rate = 64000;
  ASSERT_EQ(avcodec_open2(encoder, encoderCodec, nullptr), 0);
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  avcodec_parameters_from_context(parameters, encoder);

  CameraAudioConverter converter;
  ASSERT_TRUE(converter.open(*parameters));
  std::vector<std::vector<uint8_t>> frames;
  const auto sink = [&](const uint8_t* alaw, size_t length) { frames.emplace_back(alaw, alaw + length); };

  const int chunk = encoder->frame_size > 0 ? encoder->frame_size : 160;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  int64_t sample = 0;
  for (int64_t produced = 0; produced < c.rate * 2; produced += chunk) {
    av_frame_unref(frame);
    frame->format = encoder->sample_fmt;
    frame->sample_rate = c.rate;
    av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
    frame->nb_samples = chunk;
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    for (int i = 0; i < chunk; ++i, ++sample) {
      const double value = 0.5 * std::sin(2 * M_PI * 500.0 * static_cast<double>(sample) / c.rate);
      for (int ch = 0; ch < c.channels; ++ch) {
        if (encoder->sample_fmt == AV_SAMPLE_FMT_FLTP) {
          reinterpret_cast<float*>(frame->data[ch])[i] = static_cast<float>(value);
        } else {
          reinterpret_cast<int16_t*>(frame->data[0])[i * c.channels + ch] = static_cast<int16_t>(value * 32767);
        }
      }
    }
    frame->pts = produced;
    ASSERT_EQ(avcodec_send_frame(encoder, frame), 0);
    while (avcodec_receive_packet(encoder, packet) == 0) {
      converter.convert(*packet, sink);
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_parameters_free(&parameters);
  avcodec_free_context(&encoder);

  // Two seconds in: at least 1.5 s out (the AAC coder holds some back),
  // 960 samples a frame.
  ASSERT_GE(frames.size(), 12u);
  ASSERT_LE(frames.size(), 17u);
  // The tone in the middle: loud, and crossing zero about 1000 times a second.
  const auto& middle = frames[frames.size() / 2];
  ASSERT_EQ(middle.size(), kAlawFrameSamples);
  int peak = 0;
  int crossings = 0;
  int previous = AlawExpand(middle[0]);
  for (uint8_t code : middle) {
    const int value = AlawExpand(code);
    peak = std::max(peak, std::abs(value));
    if ((value >= 0) != (previous >= 0)) ++crossings;
    previous = value;
  }
  EXPECT_GT(peak, 10000);
  EXPECT_LT(peak, 20000);
  // 120 ms of 500 Hz: 120 crossings.
  EXPECT_NEAR(crossings, 120, 12);
}

INSTANTIATE_TEST_SUITE_P(Codings, CameraAudioConverterTest,
                         ::testing::Values(AudioCodingCase{AV_CODEC_ID_PCM_ALAW, 8000, 1},
                                           AudioCodingCase{AV_CODEC_ID_PCM_MULAW, 8000, 1},
                                           AudioCodingCase{AV_CODEC_ID_AAC, 16000, 2},
                                           AudioCodingCase{AV_CODEC_ID_PCM_S16LE, 44100, 2}),
                         [](const ::testing::TestParamInfo<AudioCodingCase>& param) {
                           return std::string(avcodec_get_name(param.param.codec));
                         });

}  // namespace
}  // namespace lumvara

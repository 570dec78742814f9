// Stream taps: the camera's access units as a host receives them, through
// the tap itself and through the public API on real players.

#include <lumvara/player.h>
#include <lumvara/stream.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/stream_tap.h"

namespace lumvara {
namespace {

const bool noSoundServer = [] {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/lumvara/pulse/native", 1);
  return true;
}();

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Parameter sets and slices as an encoder writes them (x264, baseline).
const std::vector<uint8_t> kSps360 = FromHex("6742c01ed900a02ff97011000003000100000300320f162e48");
const std::vector<uint8_t> kPps = {0x68, 0xce, 0x3c, 0x80};
const std::vector<uint8_t> kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};
const std::vector<uint8_t> kSlice = {0x41, 0x9a, 0x02, 0x04};
// H.265 NAL units: two-byte headers (type in bits 1-6 of the first byte)
// and a few payload bytes; the tap reads only the headers.
const std::vector<uint8_t> kHevcVps = {0x40, 0x01, 0x0c, 0x01};
const std::vector<uint8_t> kHevcSps = {0x42, 0x01, 0x01, 0x01};
const std::vector<uint8_t> kHevcPps = {0x44, 0x01, 0xc1, 0x72};
const std::vector<uint8_t> kHevcIdr = {0x26, 0x01, 0xaf, 0x08};  // IDR_W_RADL
const std::vector<uint8_t> kHevcCra = {0x2a, 0x01, 0xaf, 0x08};  // CRA
const std::vector<uint8_t> kHevcTrail = {0x02, 0x01, 0xd0, 0x10};

std::vector<uint8_t> AnnexB(std::initializer_list<const std::vector<uint8_t>*> nals) {
  std::vector<uint8_t> out;
  for (const auto* nal : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal->begin(), nal->end());
  }
  return out;
}

struct Received {
  StreamCodec codec;
  bool key;
  std::vector<uint8_t> bytes;
  int width, height;
  uint32_t time;
  int zone;
  double input;
  uint64_t sequence;
};

StreamTap::Receiver Into(std::vector<Received>* out) {
  return [out](const AccessUnit& u) {
    out->push_back({u.codec, u.key, std::vector<uint8_t>(u.data, u.data + u.size), u.width, u.height, u.cameraTime,
                    u.cameraZone, u.inputMillis, u.sequence});
  };
}

StreamFrameHeader Header(uint32_t time, int8_t zone) {
  StreamFrameHeader header{};
  header.magic = LUMVARA_FRAME_MAGIC;
  header.time = time;
  header.zone = zone;
  return header;
}

TEST(StreamTapTest, PictureSizesFromParameterSetsAndJpegHeaders) {
  struct Case {
    const char* sps;
    int width, height;
  } cases[] = {
      {"6742c01ed900a02ff97011000003000100000300320f162e48", 640, 360},
      {"6742c01fd9005005bb011000000300100000030320f18324", 1280, 720},
      {"6742c00bd902c4ec0440000003004000000c83c50a92", 176, 144},
      {"67640028acd940780227e5c044000003000400000300c83c60c658", 1920, 1080},  // high profile, cropped
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    ASSERT_TRUE(ReadH264PictureSize(FromHex(c.sps), &w, &h)) << c.sps;
    EXPECT_EQ(w, c.width) << c.sps;
    EXPECT_EQ(h, c.height) << c.sps;
  }
  int w = 0, h = 0;
  EXPECT_FALSE(ReadH264PictureSize(kPps, &w, &h));
  EXPECT_FALSE(ReadH264PictureSize(FromHex("6742"), &w, &h));  // cut short

  // SOI, an APP0 segment, then a baseline frame header of 352 x 288.
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC0, 0x00,
                                     0x11, 0x08, 0x01, 0x20, 0x01, 0x60, 0x03, 0x01, 0x22, 0x00};
  ASSERT_TRUE(ReadJpegPictureSize(jpeg, &w, &h));
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 288);
  EXPECT_FALSE(ReadJpegPictureSize({jpeg.data(), 10}, &w, &h));
  EXPECT_FALSE(ReadJpegPictureSize(kPps, &w, &h));
}

TEST(StreamTapTest, KeyFramesCarryTheLastParameterSetsAndUnitsAreNumbered) {
  std::vector<Received> got;
  StreamTap tap(Into(&got));
  const auto full = AnnexB({&kSps360, &kPps, &kIdr});
  const auto bare = AnnexB({&kIdr});
  const auto other = AnnexB({&kSlice});

  tap.offerH264(Header(1000, 0), bare, 1.0, true);   // no parameter set seen yet: not a starting point
  tap.offerH264(Header(1001, -8), full, 2.0, true);  // as sent
  tap.offerH264(Header(1002, 0), other, 3.0, false);
  tap.offerH264(Header(1003, 0), bare, 4.0, false);  // an IDR slice is a key frame, whatever the kind says
  ASSERT_EQ(got.size(), 4u);
  EXPECT_FALSE(got[0].key);
  EXPECT_EQ(got[0].bytes, bare);
  EXPECT_TRUE(got[1].key);
  EXPECT_EQ(got[1].bytes, full);
  EXPECT_EQ(got[1].width, 640);
  EXPECT_EQ(got[1].height, 360);
  EXPECT_EQ(got[1].time, 1001u);
  EXPECT_EQ(got[1].zone, -8);
  EXPECT_EQ(got[1].input, 2.0);
  EXPECT_FALSE(got[2].key);
  EXPECT_EQ(got[2].bytes, other);
  EXPECT_TRUE(got[3].key);
  EXPECT_EQ(got[3].bytes, full);  // the parameter sets put in front
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].sequence, i + 1);
    EXPECT_EQ(got[i].codec, StreamCodec::kH264);
  }

  // A new stream forgets the old one's parameter sets.
  tap.restart();
  tap.offerH264(Header(1004, 0), bare, 5.0, true);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_FALSE(got[4].key);
  EXPECT_EQ(got[4].width, 0);

  // Closed, it calls no one.
  tap.close();
  tap.offerH264(Header(1005, 0), full, 6.0, true);
  tap.offerJpeg(1005, 0, kPps, 6.0);
  EXPECT_EQ(got.size(), 5u);
}

TEST(StreamTapTest, H265FramesAreMarkedAsSuchAndKeyFramesCarryTheirThreeParameterSets) {
  std::vector<Received> got;
  StreamTap tap(Into(&got));
  const auto full = AnnexB({&kHevcVps, &kHevcSps, &kHevcPps, &kHevcIdr});
  const auto bareIdr = AnnexB({&kHevcIdr});
  const auto bareCra = AnnexB({&kHevcCra});
  const auto trail = AnnexB({&kHevcTrail});

  tap.offerH265(Header(2000, 0), bareIdr, 1.0, true);  // no parameter set seen yet: not a starting point
  tap.offerH265(Header(2001, 0), full, 2.0, true);
  tap.offerH265(Header(2002, 0), trail, 3.0, false);
  tap.offerH265(Header(2003, 0), bareCra, 4.0, false);  // a CRA picture is a key frame, whatever the kind says
  tap.offerH265(Header(2004, 0), trail, 5.0, true);     // the kind says key: the sets go in front
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].codec, StreamCodec::kH265);
    EXPECT_EQ(got[i].sequence, i + 1);
  }
  EXPECT_FALSE(got[0].key);
  EXPECT_EQ(got[0].bytes, bareIdr);
  EXPECT_TRUE(got[1].key);
  EXPECT_EQ(got[1].bytes, full);
  EXPECT_EQ(got[1].time, 2001u);
  EXPECT_FALSE(got[2].key);
  EXPECT_EQ(got[2].bytes, trail);
  EXPECT_TRUE(got[3].key);
  EXPECT_EQ(got[3].bytes, AnnexB({&kHevcVps, &kHevcSps, &kHevcPps, &kHevcCra}));
  EXPECT_TRUE(got[4].key);
  EXPECT_EQ(got[4].bytes, AnnexB({&kHevcVps, &kHevcSps, &kHevcPps, &kHevcTrail}));

  // The camera switches to H.264: the H.265 sets are not put in front of
  // its frames, and its frames are marked H.264 again.
  tap.offerH264(Header(2005, 0), AnnexB({&kIdr}), 6.0, true);
  tap.offerH264(Header(2006, 0), AnnexB({&kSps360, &kPps, &kIdr}), 7.0, true);
  // ... and back: the H.264 sets are not put in front of H.265 frames.
  tap.offerH265(Header(2007, 0), bareIdr, 8.0, true);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[5].codec, StreamCodec::kH264);
  EXPECT_FALSE(got[5].key);
  EXPECT_EQ(got[5].bytes, AnnexB({&kIdr}));
  EXPECT_EQ(got[6].codec, StreamCodec::kH264);
  EXPECT_TRUE(got[6].key);
  EXPECT_EQ(got[6].width, 640);
  EXPECT_EQ(got[7].codec, StreamCodec::kH265);
  EXPECT_FALSE(got[7].key);
  EXPECT_EQ(got[7].bytes, bareIdr);
  EXPECT_EQ(got[7].width, 0);
}

TEST(StreamTapTest, JpegPicturesGoUnchanged) {
  std::vector<Received> got;
  StreamTap tap(Into(&got));
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x20, 0xFF, 0xD9};
  tap.offerJpeg(77, 2, jpeg, 9.5);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].codec, StreamCodec::kJpeg);
  EXPECT_TRUE(got[0].key);
  EXPECT_EQ(got[0].bytes, jpeg);
  EXPECT_EQ(got[0].width, 32);
  EXPECT_EQ(got[0].height, 16);
  EXPECT_EQ(got[0].time, 77u);
  EXPECT_EQ(got[0].zone, 2);
}

// --- the public API on players ------------------------------------------------

struct ApiLog {
  std::vector<LumvaraAccessUnit> units;
  std::vector<std::vector<uint8_t>> bytes;
};

void Collect(void* context, const LumvaraAccessUnit* unit) {
  auto* log = static_cast<ApiLog*>(context);
  log->units.push_back(*unit);
  log->bytes.emplace_back(unit->data, unit->data + unit->size);
}

std::vector<uint8_t> Frame(uint8_t kind, uint32_t time, const std::vector<uint8_t>& payload) {
  StreamFrameHeader header = Header(time, 1);
  header.kind = kind;
  header.length = static_cast<uint32_t>(payload.size());
  std::vector<uint8_t> out(sizeof header);
  std::memcpy(out.data(), &header, sizeof header);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(StreamApiTest, PlayersHandTheirVideoFramesToTheTapWhilePlaying) {
  struct Case {
    int type;
    uint8_t kind;
    std::vector<uint8_t> payload;
    int codec;
  } cases[] = {
      {LUMVARA_PLAYER_H264, LUMVARA_FRAME_KIND_H264_KEY, AnnexB({&kSps360, &kPps, &kIdr}), LUMVARA_STREAM_CODEC_H264},
      {LUMVARA_PLAYER_MJPEG, LUMVARA_FRAME_KIND_JPEG, {0xFF, 0xD8, 0xFF, 0xD9}, LUMVARA_STREAM_CODEC_JPEG},
      {LUMVARA_PLAYER_H264, LUMVARA_FRAME_KIND_H265_KEY, AnnexB({&kHevcVps, &kHevcSps, &kHevcPps, &kHevcIdr}),
       LUMVARA_STREAM_CODEC_H265},
  };
  for (const Case& c : cases) {
    LumvaraPlayer player = x_player_createPlayInstance(c.type);
    ASSERT_NE(player, nullptr);
    ApiLog log;
    EXPECT_EQ(lumvara_stream_tap_create_for_player(player, nullptr, &log), nullptr);
    LumvaraStreamTap tap = lumvara_stream_tap_create_for_player(player, &Collect, &log);
    ASSERT_NE(tap, nullptr);
    const std::vector<uint8_t> frame = Frame(c.kind, 4242, c.payload);
    const std::vector<uint8_t> sound = Frame(LUMVARA_FRAME_KIND_ADPCM, 4242, std::vector<uint8_t>(512));
    // Stopped: nothing reaches the player's picture path, nor the tap.
    x_player_inputNetFrame(player, frame.data(), static_cast<int>(frame.size()));
    EXPECT_TRUE(log.units.empty());
    ASSERT_EQ(x_player_startPlay(player), 1);
    x_player_inputNetFrame(player, frame.data(), static_cast<int>(frame.size()));
    x_player_inputNetFrame(player, sound.data(), static_cast<int>(sound.size()));
    ASSERT_EQ(log.units.size(), 1u);
    EXPECT_EQ(log.units[0].codec, c.codec);
    EXPECT_EQ(log.units[0].key, 1);
    EXPECT_EQ(log.units[0].camera_time, 4242u);
    EXPECT_EQ(log.units[0].camera_zone, 1);
    EXPECT_EQ(log.units[0].sequence, 1u);
    EXPECT_GT(log.units[0].frame_input_time, 1.7e12);
    EXPECT_EQ(log.bytes[0], c.payload);
    // A second tap replaces the first.
    ApiLog second;
    LumvaraStreamTap next = lumvara_stream_tap_create_for_player(player, &Collect, &second);
    x_player_inputNetFrame(player, frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(log.units.size(), 1u);
    EXPECT_EQ(second.units.size(), 1u);
    // Freed before the player: never called again.
    lumvara_stream_tap_free(next);
    x_player_inputNetFrame(player, frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(second.units.size(), 1u);
    x_player_destroyPlayInstance(player);
    lumvara_stream_tap_free(tap);  // after its player: fine
  }
  lumvara_stream_tap_free(nullptr);
  int dummy = 0;
  EXPECT_EQ(lumvara_stream_tap_create_for_player(&dummy, &Collect, nullptr), nullptr);
  EXPECT_EQ(lumvara_stream_tap_create_for_control(reinterpret_cast<LumvaraControl>(&dummy), &Collect, nullptr),
            nullptr);
}

}  // namespace
}  // namespace lumvara

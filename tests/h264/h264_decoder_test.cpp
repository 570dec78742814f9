#include "platform/h264/h264_decoder.h"

#include <lumvara/log.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <cstdlib>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "h264/test_encoder.h"
#include "platform/h264/planar420_converter.h"

namespace lumvara {
namespace {

struct SizeCase {
  int width;
  int height;
};

class DecodesEncodedSize : public ::testing::TestWithParam<SizeCase> {};

// Every encoded unit gives a picture of the encoded size with sane strides and
// the pattern's luma; sizes beyond 80x45 macroblocks decode as well.
TEST_P(DecodesEncodedSize, EveryUnitGivesPictureOfEncodedSize) {
  const SizeCase size = GetParam();
  const auto units = test::encodeTestPattern(size.width, size.height, 6, 3);
  ASSERT_EQ(units.size(), 6u);
  ASSERT_TRUE(units[0].key);
  auto decoder = H264Decoder::create(H264DecoderAttributes{});
  ASSERT_NE(decoder, nullptr);
  for (size_t n = 0; n < units.size(); ++n) {
    H264Picture picture;
    ASSERT_EQ(decoder->decodeAccessUnit(units[n].bytes.data(), units[n].bytes.size(), picture), 0) << n;
    ASSERT_EQ(picture.error, 0u) << n;
    EXPECT_EQ(picture.width, static_cast<uint32_t>(size.width));
    EXPECT_EQ(picture.height, static_cast<uint32_t>(size.height));
    EXPECT_GE(picture.lumaStride, picture.width);
    EXPECT_GE(picture.chromaStride, picture.width / 2);
    ASSERT_NE(picture.luma, nullptr);
    ASSERT_NE(picture.chroma1, nullptr);
    ASSERT_NE(picture.chroma2, nullptr);
    // Lossy, but a flat chroma and a luma ramp survive within a few steps.
    const int x = size.width / 3;
    const int y = size.height / 2;
    const int expectedLuma = static_cast<uint8_t>(x + y + static_cast<int>(n) * 3);
    EXPECT_NEAR(picture.luma[y * picture.lumaStride + x], expectedLuma, 6) << n;
    EXPECT_NEAR(picture.chroma1[(y / 2) * picture.chromaStride + x / 2], 90, 4) << n;
    EXPECT_NEAR(picture.chroma2[(y / 2) * picture.chromaStride + x / 2], 160, 4) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodesEncodedSize,
                         ::testing::Values(SizeCase{640, 360}, SizeCase{1280, 720}, SizeCase{1920, 1080},
                                           SizeCase{2560, 1440}),
                         [](const auto& c) {
                           return std::to_string(c.param.width) + "x" + std::to_string(c.param.height);
                         });

TEST(H264Decoder, RefusesEmptyInput) {
  auto decoder = H264Decoder::create(H264DecoderAttributes{});
  ASSERT_NE(decoder, nullptr);
  H264Picture picture;
  const uint8_t byte = 0;
  EXPECT_NE(decoder->decodeAccessUnit(nullptr, 10, picture), 0);
  EXPECT_NE(decoder->decodeAccessUnit(&byte, 0, picture), 0);
  EXPECT_NE(picture.error, 0u);
}

TEST(H264Decoder, PFrameBeforeAnyKeyFrameGivesNoPicture) {
  const auto units = test::encodeTestPattern(320, 240, 3, 10);
  ASSERT_EQ(units.size(), 3u);
  ASSERT_FALSE(units[1].key);
  auto decoder = H264Decoder::create(H264DecoderAttributes{});
  H264Picture picture;
  const int rc = decoder->decodeAccessUnit(units[1].bytes.data(), units[1].bytes.size(), picture);
  EXPECT_TRUE(rc != 0 || picture.error != 0);
}

enum class Damage { TruncateHalf, ScrambleMiddle, Garbage };

class CorruptUnit : public ::testing::TestWithParam<Damage> {};

// A damaged key frame reports an error (no picture is used) and the next key
// frame decodes normally.
TEST_P(CorruptUnit, ReportsErrorAndNextKeyFrameDecodes) {
  const auto units = test::encodeTestPattern(640, 360, 4, 2);
  ASSERT_EQ(units.size(), 4u);
  ASSERT_TRUE(units[2].key);
  auto decoder = H264Decoder::create(H264DecoderAttributes{});
  H264Picture picture;
  ASSERT_EQ(decoder->decodeAccessUnit(units[0].bytes.data(), units[0].bytes.size(), picture), 0);
  ASSERT_EQ(picture.error, 0u);

  std::vector<uint8_t> bad = units[0].bytes;
  switch (GetParam()) {
    case Damage::TruncateHalf:
      bad.resize(bad.size() / 2);
      break;
    case Damage::ScrambleMiddle: {
      std::srand(7);
      for (size_t i = bad.size() / 3; i < bad.size() * 2 / 3; ++i) {
        bad[i] = static_cast<uint8_t>(std::rand());
      }
      break;
    }
    case Damage::Garbage:
      for (size_t i = 0; i < bad.size(); ++i) {
        bad[i] = static_cast<uint8_t>(i * 37 + 11);
      }
      break;
  }
  const int rc = decoder->decodeAccessUnit(bad.data(), bad.size(), picture);
  EXPECT_TRUE(rc != 0 || picture.error != 0);

  ASSERT_EQ(decoder->decodeAccessUnit(units[2].bytes.data(), units[2].bytes.size(), picture), 0);
  EXPECT_EQ(picture.error, 0u);
  EXPECT_EQ(picture.width, 640u);
  EXPECT_EQ(picture.height, 360u);
}

INSTANTIATE_TEST_SUITE_P(Damages, CorruptUnit,
                         ::testing::Values(Damage::TruncateHalf, Damage::ScrambleMiddle, Damage::Garbage),
                         [](const auto& c) {
                           switch (c.param) {
                             case Damage::TruncateHalf:
                               return std::string("TruncateHalf");
                             case Damage::ScrambleMiddle:
                               return std::string("ScrambleMiddle");
                             case Damage::Garbage:
                               break;
                           }
                           return std::string("Garbage");
                         });

// --- pictures of other layouts ----------------------------------------------

// How far a decoded sample may lie from the colour's exact studio-range
// value, in 8-bit steps: the encoder's loss on flat areas, the rounding of
// the range and depth conversions, and (for RGB streams) the rounding of the
// colour matrix both ways. The formats here stay within 1; showing a
// full-range picture unconverted misses by 5 or more.
constexpr int kColourTolerance = 4;

// Checks that `picture` is 8-bit 4:2:0 of `width` x `height` whose quadrant
// centres and corners carry the quadrant colours (grey streams: neutral
// chroma). Corners reach the last, odd column and row of odd sizes, which
// have chroma samples of their own.
void expectQuadrants(const H264Picture& picture, int width, int height, bool grey) {
  ASSERT_EQ(picture.error, 0u);
  ASSERT_EQ(picture.width, static_cast<uint32_t>(width));
  ASSERT_EQ(picture.height, static_cast<uint32_t>(height));
  ASSERT_GE(picture.lumaStride, picture.width);
  ASSERT_GE(picture.chromaStride, (picture.width + 1) / 2);
  ASSERT_NE(picture.luma, nullptr);
  ASSERT_NE(picture.chroma1, nullptr);
  ASSERT_NE(picture.chroma2, nullptr);
  const int points[][2] = {{width / 4, height / 4},
                           {width * 3 / 4, height / 4},
                           {width / 4, height * 3 / 4},
                           {width * 3 / 4, height * 3 / 4},
                           {0, 0},
                           {width - 1, 0},
                           {0, height - 1},
                           {width - 1, height - 1}};
  for (const auto& point : points) {
    const int x = point[0];
    const int y = point[1];
    test::StudioYCbCr expected = test::studioYCbCr(test::quadrantRgb(x, y, width, height));
    if (grey) {
      expected.cb = expected.cr = 128;
    }
    const size_t chroma = static_cast<size_t>(y / 2) * picture.chromaStride + x / 2;
    EXPECT_NEAR(picture.luma[static_cast<size_t>(y) * picture.lumaStride + x], expected.y, kColourTolerance)
        << "luma at " << x << "," << y;
    EXPECT_NEAR(picture.chroma1[chroma], expected.cb, kColourTolerance) << "Cb at " << x << "," << y;
    EXPECT_NEAR(picture.chroma2[chroma], expected.cr, kColourTolerance) << "Cr at " << x << "," << y;
  }
}

struct FormatCase {
  const char* name;
  test::QuadrantStream stream;
  int width;
  int height;
  bool grey = false;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class DecodesFormatTo420 : public ::testing::TestWithParam<FormatCase> {};

// Whatever layout the stream has, every picture comes out as 8-bit
// studio-range 4:2:0 of the stream's size with the source's colours.
TEST_P(DecodesFormatTo420, WithTheSourceColours) {
  const FormatCase& c = GetParam();
  const auto units = test::encodeQuadrants(c.stream, c.width, c.height, 3);
  ASSERT_EQ(units.size(), 3u) << c.stream.encoder << " does not encode " << c.stream.pixelFormat;
  auto decoder = H264Decoder::create(H264DecoderAttributes{});
  ASSERT_NE(decoder, nullptr);
  for (size_t n = 0; n < units.size(); ++n) {
    SCOPED_TRACE(n);
    H264Picture picture;
    ASSERT_EQ(decoder->decodeAccessUnit(units[n].bytes.data(), units[n].bytes.size(), picture), 0);
    expectQuadrants(picture, c.width, c.height, c.grey);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodesFormatTo420,
                         ::testing::Values(FormatCase{"yuv420p", {"libx264", "yuv420p"}, 640, 360},
                                           FormatCase{"yuvj420p", {"libx264", "yuvj420p"}, 640, 360},
                                           FormatCase{"yuv422p", {"libx264", "yuv422p"}, 640, 360},
                                           FormatCase{"yuv422p_odd_height", {"libx264", "yuv422p"}, 320, 241},
                                           FormatCase{"yuv444p", {"libx264", "yuv444p"}, 640, 360},
                                           FormatCase{"yuv444p_odd_size", {"libx264", "yuv444p"}, 321, 241},
                                           FormatCase{"yuvj444p", {"libx264", "yuvj444p"}, 640, 360},
                                           FormatCase{
                                               "yuv420p10le_full_range", {"libx264", "yuv420p10le", true}, 640, 360},
                                           FormatCase{"yuv444p10le", {"libx264", "yuv444p10le"}, 640, 360},
                                           FormatCase{"gray", {"libx264", "gray"}, 640, 360, true},
                                           FormatCase{"rgb", {"libx264rgb", "bgr0"}, 640, 360}),
                         [](const auto& c) { return std::string(c.param.name); });

// One decoder follows a stream whose layout and size change at key frames:
// the conversion is made anew for each, and plain 4:2:0 in between passes.
TEST(H264Decoder, FollowsChangesOfLayoutAndSize) {
  const FormatCase sequence[] = {{"", {"libx264", "yuv444p"}, 640, 360},
                                 {"", {"libx264", "yuv420p"}, 640, 360},
                                 {"", {"libx264", "yuv422p"}, 320, 240},
                                 {"", {"libx264", "yuv444p"}, 321, 241},
                                 {"", {"libx264", "yuv444p"}, 640, 360}};
  auto decoder = H264Decoder::create(H264DecoderAttributes{});
  ASSERT_NE(decoder, nullptr);
  for (const FormatCase& c : sequence) {
    SCOPED_TRACE(std::string(c.stream.pixelFormat) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto units = test::encodeQuadrants(c.stream, c.width, c.height, 2);
    ASSERT_EQ(units.size(), 2u);
    for (const auto& unit : units) {
      H264Picture picture;
      ASSERT_EQ(decoder->decodeAccessUnit(unit.bytes.data(), unit.bytes.size(), picture), 0);
      expectQuadrants(picture, c.width, c.height, false);
    }
  }
}

class CollectedLog {
 public:
  CollectedLog() { lumvara_set_log_handler(&CollectedLog::collect, this); }
  ~CollectedLog() { lumvara_reset_log_handler(); }
  CollectedLog(const CollectedLog&) = delete;
  CollectedLog& operator=(const CollectedLog&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static void collect(const char* text, void* context) { static_cast<CollectedLog*>(context)->lines_.push_back(text); }
  std::vector<std::string> lines_;
};

// A picture libswscale cannot read (here a hardware surface) gives no
// picture, and the log says once what arrived: its format and size; another
// kind of picture is news again.
TEST(Planar420Converter, RefusesAPictureItCannotConvertAndLogsItOnce) {
  CollectedLog log;
  Planar420Converter converter;
  AVFrame* frame = av_frame_alloc();
  ASSERT_NE(frame, nullptr);
  frame->format = AV_PIX_FMT_VAAPI;
  frame->width = 64;
  frame->height = 48;
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(converter.toPlanar420(*frame), nullptr);
  }
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("vaapi"), std::string::npos) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("64x48"), std::string::npos) << log.lines()[0];

  frame->width = 32;
  EXPECT_EQ(converter.toPlanar420(*frame), nullptr);
  EXPECT_EQ(converter.toPlanar420(*frame), nullptr);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[1].find("32x48"), std::string::npos) << log.lines()[1];
  av_frame_free(&frame);
}

}  // namespace
}  // namespace lumvara

// Decoding one 1280 x 720 key frame through the H.264 decoder layer, by the
// stream's layout: plain 4:2:0 is handed out as decoded, the others are
// converted to 8-bit 4:2:0 (libswscale) first. The pictures are the flat
// quadrants of the decoder tests, so decoding itself is cheap and the
// difference between the rows is mostly the conversion.

#include <benchmark/benchmark.h>

#include "h264/test_encoder.h"
#include "platform/h264/h264_decoder.h"

namespace lumvara {
namespace {

void DecodeKeyFrame(benchmark::State& state, const char* pixelFormat) {
  const auto units = test::encodeQuadrants({"libx264", pixelFormat}, 1280, 720, 2);
  auto decoder = H264Decoder::create(H264DecoderAttributes{});
  if (units.size() != 2 || decoder == nullptr) {
    state.SkipWithError("no libx264 encoder for this format, or no decoder");
    return;
  }
  size_t n = 0;
  for (auto _ : state) {
    const auto& unit = units[n++ % units.size()];
    H264Picture picture;
    decoder->decodeAccessUnit(unit.bytes.data(), unit.bytes.size(), picture);
    if (picture.error != 0) {
      state.SkipWithError("no picture");
      return;
    }
    benchmark::DoNotOptimize(picture.luma);
  }
}

BENCHMARK_CAPTURE(DecodeKeyFrame, yuv420p_720p, "yuv420p")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodeKeyFrame, yuvj420p_720p, "yuvj420p")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodeKeyFrame, yuv422p_720p, "yuv422p")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodeKeyFrame, yuv444p_720p, "yuv444p")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumvara

BENCHMARK_MAIN();

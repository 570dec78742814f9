#pragma once
// H.264 access units as the players take them: Annex B (start codes), and a
// key frame always carries its sequence and picture parameter sets in front,
// so a decoder can start at any key frame. RTSP cameras often send the
// parameter sets only once, in the session description (or in a codec
// record), rather than with each key frame.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumvara {

class H264AccessUnits {
 public:
  // Learns the parameter sets of a stream's extradata: Annex B, or an avcC
  // record (version byte 1). Anything else is ignored.
  void learnExtradata(std::span<const uint8_t> extradata);

  // Copies one Annex B access unit into `out`, learning the parameter sets it
  // carries. A key frame (an IDR slice, or `flaggedKey` from the demuxer's
  // recovery point) missing its SPS or PPS gets the last known ones in front.
  // Returns whether it is a key frame.
  bool prepare(std::span<const uint8_t> unit, bool flaggedKey, std::vector<uint8_t>& out);

 private:
  void learnNal(std::span<const uint8_t> nal);

  // Each a whole NAL unit behind a 4-byte start code.
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
};

// NAL unit types the players care about.
inline constexpr uint8_t kNalIdrSlice = 5;
inline constexpr uint8_t kNalSps = 7;
inline constexpr uint8_t kNalPps = 8;

namespace h264_detail {
// Index of the next 00 00 01 at or after `from`, or data.size().
inline size_t FindStartCode(std::span<const uint8_t> data, size_t from) {
  for (size_t i = from; i + 2 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return data.size();
}
}  // namespace h264_detail

// Calls `visit(nal)` for every NAL unit of an Annex B buffer, start codes
// stripped (the zero in front of a four-byte start code included).
template <typename Visit>
void ForEachNal(std::span<const uint8_t> data, Visit&& visit) {
  size_t start = h264_detail::FindStartCode(data, 0);
  while (start < data.size()) {
    const size_t begin = start + 3;
    const size_t next = h264_detail::FindStartCode(data, begin);
    size_t end = next;
    while (end > begin && next < data.size() && data[end - 1] == 0) --end;
    if (end > begin) visit(data.subspan(begin, end - begin));
    start = next;
  }
}

}  // namespace lumvara

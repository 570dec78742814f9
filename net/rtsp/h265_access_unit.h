#pragma once
// H.265 access units as the players take them: Annex B, and a key frame (an
// intra random access picture) always carries its video, sequence and
// picture parameter sets in front, so a decoder can start at any key frame.
// RTSP cameras often send the parameter sets only in the session
// description, which libavformat turns into Annex B extradata.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumvara {

class H265AccessUnits {
 public:
  // Learns the parameter sets of a stream's Annex B extradata; anything else
  // (an hvcC record) is ignored, and the sets then come from the stream.
  void learnExtradata(std::span<const uint8_t> extradata);

  // Copies one Annex B access unit into `out`, learning the parameter sets it
  // carries. A key frame (a slice of an intra random access picture, or
  // `flaggedKey` from the demuxer) missing its VPS, SPS or PPS gets the last
  // known ones in front. Returns whether it is a key frame.
  bool prepare(std::span<const uint8_t> unit, bool flaggedKey, std::vector<uint8_t>& out);

 private:
  void learnNal(std::span<const uint8_t> nal);

  // Each a whole NAL unit behind a 4-byte start code.
  std::vector<uint8_t> vps_;
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
};

// H.265 NAL unit types (the six bits after the first bit of the header).
inline constexpr uint8_t kH265NalFirstIrap = 16;  // BLA_W_LP
inline constexpr uint8_t kH265NalLastIrap = 23;   // reserved IRAP
inline constexpr uint8_t kH265NalVps = 32;
inline constexpr uint8_t kH265NalSps = 33;
inline constexpr uint8_t kH265NalPps = 34;

inline uint8_t H265NalType(std::span<const uint8_t> nal) {
  return nal.empty() ? uint8_t{0xFF} : static_cast<uint8_t>((nal[0] >> 1) & 0x3F);
}

}  // namespace lumvara

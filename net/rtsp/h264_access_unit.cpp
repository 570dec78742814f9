/*
 * Keeps the latest H.264 SPS and PPS, each stored as a NAL unit behind a 4-byte start code. The
 * sets come from extradata and from every access unit that passes through prepare. prepare scans
 * the unit's NAL types, updates the stored sets, and puts whichever set a key frame lacks in front
 * of it, so a key frame still decodes when the camera sent the sets only once.
 */
#include "net/rtsp/h264_access_unit.h"

#include <cstring>

namespace lumvara {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr uint8_t kNalTypeMask = 0x1F;
// An avcC record: version 1, profile, compatibility, level, length size,
// then the counted SPS and PPS lists with 16-bit lengths.
constexpr uint8_t kAvcCVersion = 1;
constexpr size_t kAvcCHeaderBytes = 5;

// The NAL type is the low five bits of the first header byte; an empty NAL gives 0, which matches
// none of the tracked types.
uint8_t NalType(std::span<const uint8_t> nal) { return nal.empty() ? 0 : (nal[0] & kNalTypeMask); }

void AppendNal(std::vector<uint8_t>& out, std::span<const uint8_t> nal) {
  const size_t at = out.size();
  out.resize(at + sizeof kStartCode + nal.size());
  std::memcpy(out.data() + at, kStartCode, sizeof kStartCode);
  if (!nal.empty()) std::memcpy(out.data() + at + sizeof kStartCode, nal.data(), nal.size());
}

}  // namespace

// Only the last SPS and the last PPS are kept: each new one replaces the old.
void H264AccessUnits::learnNal(std::span<const uint8_t> nal) {
  const uint8_t type = NalType(nal);
  if (type != kNalSps && type != kNalPps) return;
  auto& slot = type == kNalSps ? sps_ : pps_;
  slot.clear();
  AppendNal(slot, nal);
}

void H264AccessUnits::learnExtradata(std::span<const uint8_t> extradata) {
  // An avcC record starts with byte 1; Annex B extradata starts with the zero byte of a start
  // code, so the first byte tells the two apart.
  if (extradata.size() > kAvcCHeaderBytes && extradata[0] == kAvcCVersion) {
    size_t at = kAvcCHeaderBytes;
    // Two lists: SPS (count in the low 5 bits), then PPS (a whole byte).
    for (int list = 0; list < 2 && at < extradata.size(); ++list) {
      // For example, an SPS count byte of 0xE1 gives one SPS, since 0xE1 & 0x1F = 1.
      const size_t count = list == 0 ? (extradata[at] & 0x1F) : extradata[at];
      ++at;
      for (size_t i = 0; i < count; ++i) {
        // A truncated record stops parsing here; sets learned before it stay.
        if (at + 2 > extradata.size()) return;
        const size_t length = (static_cast<size_t>(extradata[at]) << 8) | extradata[at + 1];
        at += 2;
        if (at + length > extradata.size()) return;
        learnNal(extradata.subspan(at, length));
        at += length;
      }
    }
    return;
  }
  ForEachNal(extradata, [this](std::span<const uint8_t> nal) { learnNal(nal); });
}

bool H264AccessUnits::prepare(std::span<const uint8_t> unit, bool flaggedKey, std::vector<uint8_t>& out) {
  bool idr = false;
  bool hasSps = false;
  bool hasPps = false;
  ForEachNal(unit, [&](std::span<const uint8_t> nal) {
    const uint8_t type = NalType(nal);
    idr = idr || type == kNalIdrSlice;
    hasSps = hasSps || type == kNalSps;
    hasPps = hasPps || type == kNalPps;
    learnNal(nal);
  });
  const bool key = idr || flaggedKey;
  out.clear();
  out.reserve(unit.size() + sps_.size() + pps_.size());
  // The SPS goes first and then the PPS, both ahead of the unit, because a decoder needs them
  // before the slice.
  if (key && !hasSps) out.insert(out.end(), sps_.begin(), sps_.end());
  if (key && !hasPps) out.insert(out.end(), pps_.begin(), pps_.end());
  out.insert(out.end(), unit.begin(), unit.end());
  return key;
}

}  // namespace lumvara

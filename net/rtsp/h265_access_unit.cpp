/*
 * Keeps the latest H.265 VPS, SPS and PPS, each behind a 4-byte start code, learned from Annex B
 * extradata and from each access unit passing through prepare. prepare marks an access unit as key
 * when it holds an IRAP slice or the demuxer flagged it, and puts any parameter set the unit lacks
 * in front of it.
 */
#include "net/rtsp/h265_access_unit.h"

#include <cstring>

#include "net/rtsp/h264_access_unit.h"

namespace lumvara {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

void AppendNal(std::vector<uint8_t>& out, std::span<const uint8_t> nal) {
  const size_t at = out.size();
  out.resize(at + sizeof kStartCode + nal.size());
  std::memcpy(out.data() + at, kStartCode, sizeof kStartCode);
  if (!nal.empty()) std::memcpy(out.data() + at + sizeof kStartCode, nal.data(), nal.size());
}

// IRAP types run from 16 to 23. H265NalType gives 0xFF for an empty NAL, which is outside this
// range.
bool IsIrap(uint8_t type) { return type >= kH265NalFirstIrap && type <= kH265NalLastIrap; }

}  // namespace

void H265AccessUnits::learnNal(std::span<const uint8_t> nal) {
  std::vector<uint8_t>* slot = nullptr;
  // An empty NAL's type 0xFF falls to the default case and is ignored.
  switch (H265NalType(nal)) {
    case kH265NalVps:
      slot = &vps_;
      break;
    case kH265NalSps:
      slot = &sps_;
      break;
    case kH265NalPps:
      slot = &pps_;
      break;
    default:
      return;
  }
  slot->clear();
  AppendNal(*slot, nal);
}

void H265AccessUnits::learnExtradata(std::span<const uint8_t> extradata) {
  ForEachNal(extradata, [this](std::span<const uint8_t> nal) { learnNal(nal); });
}

bool H265AccessUnits::prepare(std::span<const uint8_t> unit, bool flaggedKey, std::vector<uint8_t>& out) {
  bool irap = false;
  bool hasVps = false;
  bool hasSps = false;
  bool hasPps = false;
  ForEachNal(unit, [&](std::span<const uint8_t> nal) {
    const uint8_t type = H265NalType(nal);
    irap = irap || IsIrap(type);
    hasVps = hasVps || type == kH265NalVps;
    hasSps = hasSps || type == kH265NalSps;
    hasPps = hasPps || type == kH265NalPps;
    learnNal(nal);
  });
  const bool key = irap || flaggedKey;
  out.clear();
  out.reserve(unit.size() + vps_.size() + sps_.size() + pps_.size());
  // The order VPS, SPS, PPS follows the order in which each set refers to the one before it.
  if (key && !hasVps) out.insert(out.end(), vps_.begin(), vps_.end());
  if (key && !hasSps) out.insert(out.end(), sps_.begin(), sps_.end());
  if (key && !hasPps) out.insert(out.end(), pps_.begin(), pps_.end());
  out.insert(out.end(), unit.begin(), unit.end());
  return key;
}

}  // namespace lumvara

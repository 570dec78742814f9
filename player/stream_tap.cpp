/*
 * Reads picture sizes from an H.264 sequence parameter set and from a JPEG frame header, and turns
 * coded frames into access units for a stream tap's receiver. offerAnnexB splits an Annex B
 * payload into NAL units, remembers the latest parameter sets and, for H.264, the picture size,
 * and decides whether the frame is a key frame. When a key frame lacks parameter sets, it puts the
 * remembered ones in front so a decoder can start there. offerJpeg passes each JPEG on as a key
 * unit. close, restart and both offers take the same lock.
 */
#include "player/stream_tap.h"

#include <algorithm>

namespace lumvara {

namespace {

constexpr uint8_t kNalIdrSlice = 5;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
// H.265 NAL unit types: the random access points a decoder can start at
// (BLA, IDR, CRA), and the parameter sets.
constexpr uint8_t kHevcIrapFirst = 16;
constexpr uint8_t kHevcIrapLast = 21;
constexpr uint8_t kHevcVps = 32;
constexpr uint8_t kHevcSps = 33;
constexpr uint8_t kHevcPps = 34;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// Index of the next 00 00 01 at or after `from`, or data.size().
size_t FindStartCode(std::span<const uint8_t> data, size_t from) {
  // Stopping at i + 2 < size keeps all three bytes in range. A buffer shorter than three bytes
  // gives data.size() at once.
  for (size_t i = from; i + 2 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return data.size();
}

// Calls `visit(nal)` for every NAL unit of an Annex B buffer, start codes
// stripped (the zero in front of a four-byte start code included).
template <typename Visit>
void ForEachNal(std::span<const uint8_t> data, Visit&& visit) {
  // Bytes before the first start code are never visited.
  size_t start = FindStartCode(data, 0);
  while (start < data.size()) {
    const size_t begin = start + 3;
    const size_t next = FindStartCode(data, begin);
    size_t end = next;
    while (end > begin && next < data.size() && data[end - 1] == 0) --end;
    // Back-to-back start codes give no unit, so every visit gets at least one byte; offerAnnexB
    // reads nal[0] relying on this.
    if (end > begin) visit(data.subspan(begin, end - begin));
    start = next;
  }
}

void Remember(std::vector<uint8_t>& place, std::span<const uint8_t> nal) {
  // Stored with a four-byte start code, so the set can be put straight in front of an Annex B
  // payload.
  place.assign(std::begin(kStartCode), std::end(kStartCode));
  place.insert(place.end(), nal.begin(), nal.end());
}

// Reads the bits of a NAL unit's payload, emulation prevention bytes
// (00 00 03) taken out. Past the end it reads zeros and says so.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> nal) {
    bytes_.reserve(nal.size());
    int zeros = 0;
    for (uint8_t b : nal) {
      // After two zeros a 03 byte is dropped and the count restarts. For example, 00 00 03 01
      // reads as 00 00 01.
      if (zeros >= 2 && b == 3) {
        zeros = 0;
        continue;
      }
      zeros = b == 0 ? zeros + 1 : 0;
      bytes_.push_back(b);
    }
  }
  uint32_t bit() {
    if (position_ >= bytes_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    const uint32_t value = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u;
    ++position_;
    return value;
  }
  uint32_t bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | bit();
    return value;
  }
  // Exp-Golomb: count the zero bits before a one, then read that many more bits. For example,
  // 00111 gives zeros = 2, then 3 + 3 = 6. More than 31 zeros or an overrun gives 0 and marks the
  // overrun, which also keeps 1u << zeros in range.
  uint32_t ue() {
    int zeros = 0;
    while (bit() == 0) {
      if (++zeros > 31 || overrun_) {
        overrun_ = true;
        return 0;
      }
    }
    return ((1u << zeros) - 1) + bits(zeros);
  }
  int32_t se() {
    const uint32_t v = ue();
    // Maps 1, 2, 3, 4 to 1, -1, 2, -2.
    return (v & 1) != 0 ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
  }
  bool overrun() const { return overrun_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  bool overrun_ = false;
};

// Only moves the reader past the list. Once next becomes 0, the remaining entries carry no bits.
void SkipScalingList(BitReader& reader, int size) {
  int32_t last = 8;
  int32_t next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) next = (last + reader.se() + 256) % 256;
    if (next != 0) last = next;
  }
}

}  // namespace

bool ReadH264PictureSize(std::span<const uint8_t> nal, int* width, int* height) {
  // The NAL header's low five bits must give type 7, and the set must have at least the header
  // plus profile and level bytes.
  if (nal.size() < 4 || (nal[0] & 0x1F) != kNalSps) return false;
  BitReader reader(nal.subspan(1));
  const uint32_t profile = reader.bits(8);
  reader.bits(16);  // constraint flags, level
  reader.ue();      // the set's id
  uint32_t chromaFormat = 1;
  // Only these profiles carry the chroma format, bit depth and scaling fields; all others are read
  // as 4:2:0.
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: {
      chromaFormat = reader.ue();
      if (chromaFormat == 3) reader.bit();  // separate colour planes
      reader.ue();                          // luma bit depth
      reader.ue();                          // chroma bit depth
      reader.bit();                         // transform bypass
      if (reader.bit() != 0) {              // scaling matrices present
        // 4:4:4 carries 12 lists, the others 8. The first six hold 16 entries, the rest 64.
        const int lists = chromaFormat == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i) {
          if (reader.bit() != 0) SkipScalingList(reader, i < 6 ? 16 : 64);
        }
      }
      break;
    }
    default:
      break;
  }
  reader.ue();  // frame number bits
  const uint32_t orderType = reader.ue();
  // Order type 0 has one field, type 1 a cycle of offsets, and type 2 nothing to skip.
  if (orderType == 0) {
    reader.ue();
  } else if (orderType == 1) {
    reader.bit();
    reader.se();
    reader.se();
    const uint32_t cycle = reader.ue();
    // Caps the loop on a corrupt count.
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) reader.se();
  }
  reader.ue();   // reference frames
  reader.bit();  // gaps allowed
  const uint32_t widthMbs = reader.ue() + 1;
  const uint32_t heightUnits = reader.ue() + 1;
  const uint32_t frameMbsOnly = reader.bit();
  if (frameMbsOnly == 0) reader.bit();
  reader.bit();  // direct 8x8 inference
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (reader.bit() != 0) {
    cropLeft = reader.ue();
    cropRight = reader.ue();
    cropTop = reader.ue();
    cropBottom = reader.ue();
  }
  // An overrun means the set was cut short. Outputs are written only on success, so a failed read
  // leaves the caller's values as they were.
  if (reader.overrun() || widthMbs > 1024 || heightUnits > 1024) return false;
  // Crop offsets count in chroma units, doubled vertically for field coding. For example, 4:2:0
  // progressive with 120 x 68 units and cropBottom 4 gives 1920 x (1088 - 2 * 4) = 1920 x 1080.
  const uint32_t unitX = (chromaFormat == 1 || chromaFormat == 2) ? 2 : 1;
  const uint32_t unitY = (chromaFormat == 1 ? 2 : 1) * (2 - frameMbsOnly);
  const int64_t w = static_cast<int64_t>(widthMbs) * 16 - static_cast<int64_t>(unitX) * (cropLeft + cropRight);
  const int64_t h =
      static_cast<int64_t>(2 - frameMbsOnly) * heightUnits * 16 - static_cast<int64_t>(unitY) * (cropTop + cropBottom);
  // Crops larger than the coded size give no picture size.
  if (w <= 0 || h <= 0) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

bool ReadJpegPictureSize(std::span<const uint8_t> jpeg, int* width, int* height) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  size_t at = 2;
  // Walks the marker segments after the FF D8 start marker.
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return false;
    const uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    // C0 to CF are frame headers, except C4, C8 and CC, which are other segments.
    const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frameHeader) {
      // After the length and a precision byte come the height and width, both big-endian. For
      // example, FF C0 00 11 08 01 E0 02 80 gives 640 x 480.
      if (length < 7 || at + 9 > jpeg.size()) return false;
      *height = static_cast<int>(jpeg[at + 5]) << 8 | jpeg[at + 6];
      *width = static_cast<int>(jpeg[at + 7]) << 8 | jpeg[at + 8];
      return *width > 0 && *height > 0;
    }
    // A length below 2 would not move past the marker itself, so it is rejected to keep the walk
    // going forward.
    if (marker == 0xDA || marker == 0xD9 || length < 2) return false;  // picture data before a frame header
    // The segment length counts itself but not the two marker bytes.
    at += 2 + length;
  }
  return false;
}

void StreamTap::close() {
  std::lock_guard<std::mutex> guard(lock_);
  // Both offers return at once while no receiver is set.
  receiver_ = nullptr;
}

// Forgets the parameter sets and the size but keeps the receiver. The next key frame without its
// own sets then goes out as an ordinary frame.
void StreamTap::restart() {
  std::lock_guard<std::mutex> guard(lock_);
  vps_.clear();
  sps_.clear();
  pps_.clear();
  width_ = 0;
  height_ = 0;
}

void StreamTap::deliver(AccessUnit& unit) {
  // Runs with lock_ held, so each unit's sequence number follows the previous one. A receiver
  // calling back into this tap would block on the same non-recursive mutex.
  unit.sequence = ++sequence_;
  receiver_(unit);
}

void StreamTap::offerH264(const StreamFrameHeader& header, std::span<const uint8_t> payload, double inputMillis,
                          bool flaggedKey) {
  offerAnnexB(StreamCodec::kH264, header, payload, inputMillis, flaggedKey);
}

void StreamTap::offerH265(const StreamFrameHeader& header, std::span<const uint8_t> payload, double inputMillis,
                          bool flaggedKey) {
  offerAnnexB(StreamCodec::kH265, header, payload, inputMillis, flaggedKey);
}

void StreamTap::offerAnnexB(StreamCodec codec, const StreamFrameHeader& header, std::span<const uint8_t> payload,
                            double inputMillis, bool flaggedKey) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!receiver_) return;
  const bool hevc = codec == StreamCodec::kH265;
  if (codec != paramCodec_) {
    // The camera changed codec: the sets remembered belong to the other one.
    vps_.clear();
    sps_.clear();
    pps_.clear();
    width_ = 0;
    height_ = 0;
    paramCodec_ = codec;
  }
  bool random = false;
  bool hasVps = false;
  bool hasSps = false;
  bool hasPps = false;
  ForEachNal(payload, [&](std::span<const uint8_t> nal) {
    if (hevc) {
      // For example, a first byte of 0x40 gives type 32, a VPS.
      if (nal.size() < 2) return;  // an H.265 NAL header is two bytes
      const uint8_t type = (nal[0] >> 1) & 0x3F;
      if (type == kHevcVps) {
        hasVps = true;
        Remember(vps_, nal);
      } else if (type == kHevcSps) {
        hasSps = true;
        Remember(sps_, nal);
      } else if (type == kHevcPps) {
        hasPps = true;
        Remember(pps_, nal);
      } else if (type >= kHevcIrapFirst && type <= kHevcIrapLast) {
        random = true;
      }
      return;
    }
    // For example, 0x67 gives type 7, an SPS.
    switch (nal[0] & 0x1F) {
      case kNalSps:
        hasSps = true;
        Remember(sps_, nal);
        // A set that fails to parse leaves the previous width and height.
        ReadH264PictureSize(nal, &width_, &height_);
        break;
      case kNalPps:
        hasPps = true;
        Remember(pps_, nal);
        break;
      case kNalIdrSlice:
        random = true;
        break;
      default:
        break;
    }
  });
  AccessUnit unit;
  unit.codec = codec;
  // The caller's flag makes a unit key even without an IDR or random access NAL.
  unit.key = random || flaggedKey;
  unit.data = payload.data();
  unit.size = payload.size();
  const bool needVps = hevc && !hasVps;
  // Only key frames missing a set are rebuilt; every other frame points at the caller's payload
  // unchanged.
  if (unit.key && (needVps || !hasSps || !hasPps)) {
    if ((hevc && vps_.empty()) || sps_.empty() || pps_.empty()) {
      // A key frame no decoder can start at: nothing before it was a
      // parameter set. It goes out as an ordinary frame.
      unit.key = false;
    } else {
      // out_ is reused, so a rebuilt unit's data stays valid only until the next offerAnnexB
      // changes it.
      out_.clear();
      if (needVps) out_.insert(out_.end(), vps_.begin(), vps_.end());
      if (!hasSps) out_.insert(out_.end(), sps_.begin(), sps_.end());
      if (!hasPps) out_.insert(out_.end(), pps_.begin(), pps_.end());
      out_.insert(out_.end(), payload.begin(), payload.end());
      unit.data = out_.data();
      unit.size = out_.size();
    }
  }
  // H.265 sets no size here, so after a codec switch or restart the size stays 0 for H.265.
  unit.width = width_;
  unit.height = height_;
  unit.cameraTime = header.time;
  unit.cameraZone = header.zone;
  unit.inputMillis = inputMillis;
  deliver(unit);
}

void StreamTap::offerJpeg(uint32_t time, int zone, std::span<const uint8_t> payload, double inputMillis) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!receiver_) return;
  AccessUnit unit;
  unit.codec = StreamCodec::kJpeg;
  // Each JPEG decodes on its own, so every unit is key. Its size comes from its own frame header
  // and is left as the default when the header cannot be read.
  unit.key = true;
  unit.data = payload.data();
  unit.size = payload.size();
  ReadJpegPictureSize(payload, &unit.width, &unit.height);
  unit.cameraTime = time;
  unit.cameraZone = zone;
  unit.inputMillis = inputMillis;
  deliver(unit);
}

}  // namespace lumvara

/*
 * Checks that EncodePictureHeader and EncodeStreamHeader produce byte strings of their fixed
 * header sizes, with each field little-endian at its fixed offset. The expected bytes are compared
 * with memcmp, so the result does not depend on the test machine's byte order.
 */
#include "apps/webhost/picture_message.h"
#include "apps/webhost/stream_message.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lumvara::webhost {
namespace {

// The page reads the header with DataView at fixed offsets, little-endian:
// the bytes must sit exactly there whatever the machine's byte order.
TEST(PictureMessage, HeaderIsLittleEndianAtFixedOffsets) {
  // Two 32-bit ids come first, at offsets 0 and 4, then two doubles at 8 and 16; 0x01020304 is
  // written low byte first, as 04 03 02 01.
  const std::string h = EncodePictureHeader(PictureHeader{0x01020304u, 0xA0B0C0D0u, 1.5, -2.25});
  ASSERT_EQ(h.size(), kPictureHeaderSize);
  const unsigned char expectedIds[] = {0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(std::memcmp(h.data(), expectedIds, sizeof expectedIds), 0);
  // 1.5 is 0x3FF8000000000000 and -2.25 is 0xC002000000000000.
  const unsigned char taken[] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  const unsigned char frame[] = {0, 0, 0, 0, 0, 0, 0x02, 0xC0};
  EXPECT_EQ(std::memcmp(h.data() + 8, taken, sizeof taken), 0);
  EXPECT_EQ(std::memcmp(h.data() + 16, frame, sizeof frame), 0);
}

TEST(StreamMessage, HeaderIsLittleEndianAtFixedOffsets) {
  StreamHeader in;
  in.control = 0x01020304u;
  in.sequence = 0xA0B0C0D0u;
  in.codec = 2;
  in.flags = kStreamFlagKey;
  in.zone = -8;
  in.cameraTime = 0x11223344u;
  in.width = 1280;
  in.height = 720;
  in.frameMillis = 1.5;
  // In the expected bytes, width 1280 (0x0500) shows as 00 05 and height 720 (0x02D0) as D0 02,
  // and frameMillis 1.5 ends the header with the same F8 3F as in the picture header.
  const std::string h = EncodeStreamHeader(in);
  ASSERT_EQ(h.size(), kStreamHeaderSize);
  const unsigned char expected[] = {0,    0,    0, 0,    0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0,
                                    0xA0, 2,    1, 0xF8, 0,    0x44, 0x33, 0x22, 0x11, 0x00, 0x05,
                                    0xD0, 0x02, 0, 0,    0,    0,    0,    0,    0xF8, 0x3F};
  // Makes the table length match kStreamHeaderSize at compile time, so a change in header size
  // cannot leave the tail unchecked.
  static_assert(sizeof expected == kStreamHeaderSize);
  EXPECT_EQ(std::memcmp(h.data(), expected, sizeof expected), 0);
}

}  // namespace
}  // namespace lumvara::webhost

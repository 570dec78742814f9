// The stream API through a control: its tap follows the players the control
// starts, live H.264 and MJPEG SD playback alike.
#include <lumvara/stream.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

#include "control/live_fixture.h"

namespace control_test {
namespace {

// One access unit as the tap handed it over, with its bytes copied so the test can inspect it
// after the callback has returned.
struct Unit {
  int codec = 0;
  bool key = false;
  bool parameterSets = false;  // an SPS NAL unit in front
  std::vector<unsigned char> bytes;
  int width = 0;
  int height = 0;
  int zone = 0;
  double input = 0;
  unsigned long long sequence = 0;
};

// Filled by the tap callback on another thread while the test reads it, so size and copy both take
// the mutex and copy returns a snapshot of the whole list.
struct Units {
  std::mutex mutex;
  std::vector<Unit> list;
  size_t size() {
    std::lock_guard<std::mutex> guard(mutex);
    return list.size();
  }
  std::vector<Unit> copy() {
    std::lock_guard<std::mutex> guard(mutex);
    return list;
  }
};

// Tap callback, given the Units passed at tap creation as its context; it records the unit's
// fields and flags a key frame that carries an SPS.
void Take(void* context, const LumvaraAccessUnit* unit) {
  Unit u;
  u.codec = unit->codec;
  u.key = unit->key != 0;
  u.bytes.assign(unit->data, unit->data + unit->size);
  // Looks for a 00 00 01 start code whose next byte has NAL type 7 (SPS); i + 3 < size keeps
  // bytes[i + 3] in range, and the loop stops at the first hit.
  for (size_t i = 0; i + 3 < u.bytes.size() && !u.parameterSets; ++i) {
    u.parameterSets = u.bytes[i] == 0 && u.bytes[i + 1] == 0 && u.bytes[i + 2] == 1 && (u.bytes[i + 3] & 0x1F) == 7;
  }
  u.width = unit->width;
  u.height = unit->height;
  u.zone = unit->camera_zone;
  u.input = unit->frame_input_time;
  u.sequence = unit->sequence;
  auto* units = static_cast<Units*>(context);
  std::lock_guard<std::mutex> guard(units->mutex);
  units->list.push_back(std::move(u));
}

class ControlStreamTest : public LiveControlTest {
 protected:
  // Called from LiveControlTest::BeforeCreate before the simulator starts, so this setting is in
  // place for the whole test.
  void Configure(SimulatorOptions& options) override { options.playback_fps = 0; }
  void TearDown() override {
    // Frees a tap the test left open before the base teardown removes the control and the
    // simulator.
    if (tap_ != nullptr) lumvara_stream_tap_free(tap_);
    LiveControlTest::TearDown();
  }
  LumvaraStreamTap tap_ = nullptr;
  Units units_;
};

TEST_F(ControlStreamTest, TheTapFollowsTheControlsPlayers) {
  // A null callback is refused and no tap is made.
  EXPECT_EQ(lumvara_stream_tap_create_for_control(control_, nullptr, &units_), nullptr);
  tap_ = lumvara_stream_tap_create_for_control(control_, &Take, &units_);
  ASSERT_NE(tap_, nullptr);

  // Live view: H.264, numbered without gaps, parameter sets in front of
  // every key frame.
  ASSERT_EQ(Play(), 0);
  ASSERT_TRUE(PumpUntil([&] { return units_.size() >= 30; }, 10s));
  std::vector<Unit> live = units_.copy();
  ASSERT_TRUE(live.front().key) << "the camera starts at a key frame";
  for (size_t i = 0; i < live.size(); ++i) {
    const Unit& u = live[i];
    EXPECT_EQ(u.codec, LUMVARA_STREAM_CODEC_H264);
    // Sequence numbers start at 1 and rise by one per unit, so the unit at index i carries i + 1.
    EXPECT_EQ(u.sequence, i + 1);
    // The zone the simulator was given in LiveControlTest::BeforeCreate.
    EXPECT_EQ(u.zone, -8);
    EXPECT_GT(u.input, 1.7e12);
    if (u.key) {
      EXPECT_TRUE(u.parameterSets) << i;
    }
    EXPECT_GT(u.width, 0);
    EXPECT_GT(u.height, 0);
  }
  ASSERT_EQ(Call("StopVideo", {}), 0);

  // SD playback of an MJPEG recording: the camera's JPEG pictures.
  const char kMjpeg[] = "20261209130000_000.mjpeg";
  simulator_->setRecordings({lumvara::camsim::Recording{kMjpeg, std::time(nullptr) - 1800, 10, true}});
  // The same tap keeps counting across players, so the SD units start at this index.
  const size_t before = units_.size();
  ASSERT_EQ(Call("SdRecordFilePlay", {kUser, kPwd, "127.0.0.1", static_cast<int>(simulator_->port()), kMjpeg, 3}), 0);
  ASSERT_TRUE(PumpUntil([&] { return units_.size() >= before + 10; }, 10s));
  std::vector<Unit> all = units_.copy();
  for (size_t i = before; i < all.size(); ++i) {
    EXPECT_EQ(all[i].codec, LUMVARA_STREAM_CODEC_JPEG);
    EXPECT_TRUE(all[i].key);
    ASSERT_GE(all[i].bytes.size(), 4u);
    // FF D8 is the JPEG start-of-image marker.
    EXPECT_EQ(all[i].bytes[0], 0xFF);
    EXPECT_EQ(all[i].bytes[1], 0xD8);
  }

  // Freed: never called again.
  lumvara_stream_tap_free(tap_);
  tap_ = nullptr;
  const size_t after = units_.size();
  // With the tap freed, 200 ms of pumping must add no unit.
  Pump(200);
  EXPECT_EQ(units_.size(), after);
}

}  // namespace
}  // namespace control_test

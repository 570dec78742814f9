// Pictures as data: the sink contract the players keep, and the render API
// that draws a player's composed picture into a host's own buffer.

#include <lumvara/player.h>
#include <lumvara/render.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/video/video_sink.h"
#include "player/h264_player_support.h"
#include "player/net_h264_stream_play.h"
#include "player/picture_fixtures.h"

namespace lumvara {
namespace {

using namespace std::chrono_literals;

const bool noSoundServer = [] {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/lumvara/pulse/native", 1);
  return true;
}();

double nowMillis() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// --- the sink contract ------------------------------------------------------

// A sink that writes down every call: which, on which thread, and whether
// another call of it was still running.
class RecordingSink final : public video::VideoSink {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<char> calls;  // 'p' place, 's' show
    std::vector<std::thread::id> threads;
    std::vector<uint64_t> serials;
    std::vector<video::PictureStamp> stamps;
    bool overlapped = false;
    size_t count() {
      std::lock_guard<std::mutex> guard(mutex);
      return calls.size();
    }
  };

  explicit RecordingSink(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  video::Placement place(int32_t width, int32_t height, video::Rect* target) override {
    Enter guard(*this, 'p', 0, {});
    *target = video::Rect{0, 0, width, height};
    return video::Placement::kShown;
  }
  bool show(const video::ComposedPicture& picture) override {
    Enter guard(*this, 's', picture.serial, picture.picture.stamp);
    return true;
  }

 private:
  struct Enter {
    Enter(RecordingSink& sink, char call, uint64_t serial, video::PictureStamp stamp) : sink_(sink) {
      if (sink_.inside_.fetch_add(1) != 0) sink_.log_->overlapped = true;
      std::lock_guard<std::mutex> guard(sink_.log_->mutex);
      sink_.log_->calls.push_back(call);
      sink_.log_->threads.push_back(std::this_thread::get_id());
      if (call == 's') {
        sink_.log_->serials.push_back(serial);
        sink_.log_->stamps.push_back(stamp);
      }
    }
    ~Enter() { sink_.inside_.fetch_sub(1); }
    RecordingSink& sink_;
  };

  std::shared_ptr<Log> log_;
  std::atomic<int> inside_{0};
};

// Every picture is placed then shown, on the player's decode thread, one
// call at a time, with increasing serials and the stamps of the frame it
// came from; once detached, the sink hears nothing more.
TEST(SinkContract, PlaceThenShowOnThePresentingThreadAndNothingAfterDetach) {
  CNetH264StreamPlay::Options options;
  options.tickTimer = false;  // the test releases frames one by one
  CNetH264StreamPlay player(options);
  auto log = std::make_shared<RecordingSink::Log>();
  auto sink = std::make_unique<RecordingSink>(log);
  const video::VideoSink* attached = sink.get();
  EXPECT_EQ(player.setSink(SinkSlot::kHost, std::move(sink)), nullptr);
  ASSERT_EQ(player.startPlay(), 1);

  const auto frames = test::patternFrames(6, 160, 96, 50, 1700000100);
  std::vector<double> inputBefore;
  for (size_t i = 0; i < 3; ++i) {
    inputBefore.push_back(nowMillis());
    ASSERT_EQ(player.inputNetFrame(frames[i].data(), static_cast<uint32_t>(frames[i].size())), 1);
  }
  const double inputAfter = nowMillis();
  for (int i = 0; i < 3; ++i) {
    const uint32_t shown = player.trace().picturesShown;
    player.tick();
    ASSERT_TRUE(test::waitFor([&] { return player.trace().picturesShown > shown; }));
  }
  {
    std::lock_guard<std::mutex> guard(log->mutex);
    ASSERT_EQ(log->calls, (std::vector<char>{'p', 's', 'p', 's', 'p', 's'}));
    EXPECT_FALSE(log->overlapped);
    for (const std::thread::id& id : log->threads) {
      EXPECT_EQ(id, log->threads[0]) << "every call on the one presenting thread";
      EXPECT_NE(id, std::this_thread::get_id());
    }
    ASSERT_EQ(log->serials.size(), 3u);
    EXPECT_LT(log->serials[0], log->serials[1]);
    EXPECT_LT(log->serials[1], log->serials[2]);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(log->stamps[i].time, 1700000100 + static_cast<int64_t>(i));
      EXPECT_GE(log->stamps[i].inputMillis, inputBefore[i]);
      EXPECT_LE(log->stamps[i].inputMillis, i + 1 < 3 ? inputBefore[i + 1] : inputAfter);
    }
  }

  // Detached: handed back to the caller, and never called again although
  // more pictures are decoded and the last one is refreshed.
  std::unique_ptr<video::VideoSink> detached = player.setSink(SinkSlot::kHost, nullptr);
  EXPECT_EQ(detached.get(), attached);
  const size_t heard = log->count();
  for (size_t i = 3; i < frames.size(); ++i) {
    ASSERT_EQ(player.inputNetFrame(frames[i].data(), static_cast<uint32_t>(frames[i].size())), 1);
    const uint32_t taken = player.trace().framesTaken;
    player.tick();
    ASSERT_TRUE(test::waitFor([&] { return player.trace().framesTaken > taken; }));
  }
  player.refreshLastPicture();
  EXPECT_EQ(log->count(), heard);
  player.stopPlay();
}

// --- the render API through a player ------------------------------------------

class RenderApi : public ::testing::Test {
 protected:
  void SetUp() override {
    player_ = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
    ASSERT_NE(player_, nullptr);
  }
  void TearDown() override {
    if (context_ != nullptr) lumvara_render_context_free(context_);
    if (player_ != nullptr) x_player_destroyPlayInstance(player_);
  }

  static void Updated(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

  // Feeds the pattern's frames, remembering when each went in, until the
  // callback has announced `pictures` pictures.
  void FeedUntilAnnounced(int pictures) {
    const auto frames = test::patternFrames(40, 320, 180, 50, 1700000200);
    for (size_t i = 0; i < frames.size() && updates_.load() < pictures; ++i) {
      inputTimes_[static_cast<int>(i)] = {nowMillis(), 0};
      ASSERT_EQ(x_player_inputNetFrame(player_, frames[i].data(), static_cast<int>(frames[i].size())), 1);
      inputTimes_[static_cast<int>(i)].second = nowMillis();
      std::this_thread::sleep_for(40ms);  // the camera's pace, not a wait for a result
    }
    ASSERT_TRUE(test::waitFor([&] { return updates_.load() >= pictures; }));
  }

  LumvaraPlayer player_ = nullptr;
  LumvaraRenderContext context_ = nullptr;
  std::atomic<int> updates_{0};
  std::map<int, std::pair<double, double>> inputTimes_;  // frame index: before and after its input
};

struct BufferCase {
  const char* name;
  int width;
  int height;
  int pitch;
  int format;
};

// The picture lands in buffers of several sizes and pitches: the pattern's
// frame number can be read back at the picture's own size, the serial
// moves with new pictures, and the frame-input time is that of the frame
// the picture shows.
TEST_F(RenderApi, PlayerPictureLandsInHostBuffersOfAnySizeAndPitch) {
  context_ = lumvara_render_context_create_for_player(player_);
  ASSERT_NE(context_, nullptr);
  ASSERT_EQ(lumvara_render_context_set_update_callback(context_, &RenderApi::Updated, &updates_), 1);

  std::vector<uint8_t> before(320 * 180 * 4, 0x55);
  LumvaraRenderInfo info{};
  EXPECT_EQ(
      lumvara_render_context_render(context_, before.data(), 320, 180, 320 * 4, LUMVARA_RENDER_FORMAT_BGRX, &info),
      LUMVARA_RENDER_NO_PICTURE);
  EXPECT_EQ(info.serial, 0u);
  for (size_t i = 0; i < before.size(); i += 4) {
    ASSERT_EQ(before[i] | before[i + 1] | before[i + 2], 0) << "no picture yet: black";
  }

  ASSERT_EQ(x_player_startPlay(player_), 1);
  FeedUntilAnnounced(3);

  // At the picture's size: the frame number is legible and its input time
  // is the one recorded for that frame.
  std::vector<uint8_t> exact(320 * 180 * 4);
  ASSERT_EQ(lumvara_render_context_render(context_, exact.data(), 320, 180, 320 * 4, LUMVARA_RENDER_FORMAT_BGRX, &info),
            LUMVARA_RENDER_OK);
  EXPECT_GT(info.serial, 0u);
  EXPECT_EQ(info.picture_width, 320);
  EXPECT_EQ(info.picture_height, 180);
  const std::string number = test::shownFrameNumber(exact, 320, 180);
  ASSERT_EQ(number.find('?'), std::string::npos) << number;
  const auto times = inputTimes_.at(std::stoi(number));
  EXPECT_GE(info.frame_input_time, times.first);
  EXPECT_LE(info.frame_input_time, times.second);

  const BufferCase cases[] = {
      {"larger", 640, 360, 640 * 4, LUMVARA_RENDER_FORMAT_BGRX},
      {"smaller, padded rows", 160, 90, 160 * 4 + 36, LUMVARA_RENDER_FORMAT_BGRX},
      {"odd pitch", 101, 57, 101 * 4 + 3, LUMVARA_RENDER_FORMAT_BGRA},
      {"other proportions", 200, 200, 200 * 4, LUMVARA_RENDER_FORMAT_BGRA},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A guard row after the buffer must stay untouched.
    std::vector<uint8_t> buffer(static_cast<size_t>(c.pitch) * (c.height + 1), 0x77);
    LumvaraRenderInfo scaled{};
    ASSERT_EQ(lumvara_render_context_render(context_, buffer.data(), c.width, c.height, c.pitch, c.format, &scaled),
              LUMVARA_RENDER_OK);
    EXPECT_GE(scaled.serial, info.serial);
    for (size_t i = static_cast<size_t>(c.pitch) * c.height; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x77);
    // The pattern fills the whole buffer (no proportions kept): its corners
    // are the picture's, not black; BGRA is opaque everywhere.
    int lit = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const uint8_t* p = buffer.data() + static_cast<size_t>(y) * c.pitch + static_cast<size_t>(x) * 4;
        if (p[0] + p[1] + p[2] > 60) ++lit;
        if (c.format == LUMVARA_RENDER_FORMAT_BGRA) {
          ASSERT_EQ(p[3], 0xFF);
        }
      }
    }
    EXPECT_GT(lit, c.width * c.height / 4) << "the picture was drawn";
  }

  // New pictures move the serial.
  const int announced = updates_.load();
  FeedUntilAnnounced(announced + 2);
  LumvaraRenderInfo later{};
  ASSERT_EQ(
      lumvara_render_context_render(context_, exact.data(), 320, 180, 320 * 4, LUMVARA_RENDER_FORMAT_BGRX, &later),
      LUMVARA_RENDER_OK);
  EXPECT_GT(later.serial, info.serial);
  EXPECT_GT(later.frame_input_time, info.frame_input_time);
}

// On-screen texts are part of the composed picture the host renders.
TEST_F(RenderApi, OnScreenTextIsInTheRenderedPicture) {
  context_ = lumvara_render_context_create_for_player(player_);
  ASSERT_NE(context_, nullptr);
  ASSERT_EQ(lumvara_render_context_set_update_callback(context_, &RenderApi::Updated, &updates_), 1);
  ASSERT_EQ(x_player_startPlay(player_), 1);
  FeedUntilAnnounced(1);
  std::vector<uint8_t> plain(320 * 180 * 4);
  ASSERT_EQ(
      lumvara_render_context_render(context_, plain.data(), 320, 180, 320 * 4, LUMVARA_RENDER_FORMAT_BGRX, nullptr),
      LUMVARA_RENDER_OK);

  OsdStringRecord record{};
  record.position = LUMVARA_OSD_BOTTOM_RIGHT;
  record.fontHeight = 24;
  record.red = 255;
  std::snprintf(record.text, sizeof record.text, "%s", "RENDER TEXT");
  ASSERT_EQ(x_player_setOsdString(player_, 3, &record), 1);
  ASSERT_EQ(x_player_refreshLastPicture(player_), 1);
  std::vector<uint8_t> withText(320 * 180 * 4);
  ASSERT_EQ(
      lumvara_render_context_render(context_, withText.data(), 320, 180, 320 * 4, LUMVARA_RENDER_FORMAT_BGRX, nullptr),
      LUMVARA_RENDER_OK);
  // Strongly red pixels in the bottom half where the plain picture has none.
  auto redPixels = [](const std::vector<uint8_t>& bgrx) {
    int red = 0;
    for (int y = 90; y < 180; ++y) {
      for (int x = 0; x < 320; ++x) {
        const uint8_t* p = bgrx.data() + (static_cast<size_t>(y) * 320 + x) * 4;
        if (p[2] > 180 && p[1] < 80 && p[0] < 80) ++red;
      }
    }
    return red;
  };
  EXPECT_GT(redPixels(withText), redPixels(plain) + 20);
}

TEST_F(RenderApi, BadArgumentsFailWithoutTouchingTheBuffer) {
  context_ = lumvara_render_context_create_for_player(player_);
  ASSERT_NE(context_, nullptr);
  std::vector<uint8_t> buffer(64 * 64 * 4, 0x33);
  struct Case {
    const char* name;
    LumvaraRenderContext context;
    void* buffer;
    int width, height, pitch, format;
  };
  const Case cases[] = {
      {"null context", nullptr, buffer.data(), 64, 64, 256, LUMVARA_RENDER_FORMAT_BGRX},
      {"null buffer", context_, nullptr, 64, 64, 256, LUMVARA_RENDER_FORMAT_BGRX},
      {"zero width", context_, buffer.data(), 0, 64, 256, LUMVARA_RENDER_FORMAT_BGRX},
      {"negative height", context_, buffer.data(), 64, -1, 256, LUMVARA_RENDER_FORMAT_BGRX},
      {"too large", context_, buffer.data(), 20000, 1, 80000, LUMVARA_RENDER_FORMAT_BGRX},
      {"pitch under a row", context_, buffer.data(), 64, 64, 255, LUMVARA_RENDER_FORMAT_BGRX},
      {"unknown format", context_, buffer.data(), 64, 64, 256, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lumvara_render_context_render(c.context, c.buffer, c.width, c.height, c.pitch, c.format, nullptr),
              LUMVARA_RENDER_BAD_ARGUMENT)
        << c.name;
  }
  for (uint8_t byte : buffer) ASSERT_EQ(byte, 0x33);
  EXPECT_EQ(lumvara_render_context_create_for_player(nullptr), nullptr);
  EXPECT_EQ(lumvara_render_context_create_for_player(reinterpret_cast<LumvaraPlayer>(0x1234)), nullptr);
  EXPECT_EQ(lumvara_render_context_set_update_callback(nullptr, &RenderApi::Updated, &updates_), 0);
  lumvara_render_context_free(nullptr);
}

// No callback once the context is freed, whichever of player and context
// goes first, while pictures keep coming.
TEST_F(RenderApi, NoCallbackAfterFreeWhicheverGoesFirst) {
  for (bool playerFirst : {false, true}) {
    SCOPED_TRACE(playerFirst ? "player destroyed first" : "context freed first");
    if (player_ == nullptr) player_ = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
    ASSERT_NE(player_, nullptr);
    updates_.store(0);
    context_ = lumvara_render_context_create_for_player(player_);
    ASSERT_NE(context_, nullptr);
    lumvara_render_context_set_update_callback(context_, &RenderApi::Updated, &updates_);
    ASSERT_EQ(x_player_startPlay(player_), 1);
    std::atomic<bool> stop{false};
    std::thread camera([&, player = player_] {
      const auto frames = test::patternFrames(30, 160, 96);
      for (size_t i = 0; !stop.load(); i = (i + 1) % frames.size()) {
        if (x_player_inputNetFrame(player, frames[i].data(), static_cast<int>(frames[i].size())) == 0) break;
        std::this_thread::sleep_for(10ms);  // the camera's pace, not a wait for a result
      }
    });
    ASSERT_TRUE(test::waitFor([&] { return updates_.load() >= 2; }));
    if (playerFirst) {
      stop.store(true);
      camera.join();
      x_player_destroyPlayInstance(player_);
      player_ = nullptr;
      lumvara_render_context_free(context_);
      context_ = nullptr;
    } else {
      lumvara_render_context_free(context_);
      context_ = nullptr;
      const int heard = updates_.load();
      std::this_thread::sleep_for(200ms);  // proves that nothing more arrives
      EXPECT_EQ(updates_.load(), heard);
      stop.store(true);
      camera.join();
      x_player_destroyPlayInstance(player_);
      player_ = nullptr;
    }
  }
}

}  // namespace
}  // namespace lumvara

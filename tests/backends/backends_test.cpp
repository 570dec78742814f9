// The tables of video and sound backends: what each falls back to without a
// display or a sound server (said once in the log), a backend picked by
// name, and an unknown name as an error. No display and no sound server are
// needed: the environment of each case points them away.
#include <lumvara/backend.h>
#include <lumvara/window.h>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compat/winsys/presenter.h"
#include "platform/log/log.h"
#include "platform/mixer/mixer_device.h"
#include "platform/wave/wave_in_device.h"
#include "platform/wave/wave_out_device.h"
#include "scoped_env.h"

namespace lumvara {
namespace {

using test::ScopedEnv;

constexpr bool kHaveSdl = LUMVARA_TEST_HAVE_SDL2 != 0;
constexpr bool kHavePulse = LUMVARA_TEST_HAVE_PULSEAUDIO != 0;
constexpr const char* kNoPulseServer = "unix:/nonexistent/lumvara/pulse/native";

// Every message the library logs while the fixture lives.
class BackendTable : public testing::Test {
 protected:
  void SetUp() override {
    ForgetLoggedOnce();
    SetLogHandler(&BackendTable::Collect, this);
  }
  void TearDown() override { ResetLogHandler(); }

  static void Collect(const char* text, void* self) {
    auto* table = static_cast<BackendTable*>(self);
    std::lock_guard lock(table->mutex_);
    table->lines_.emplace_back(text);
  }

  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // The window's presenter name after a default window opened, or empty
  // when none opened. The window is destroyed again.
  static std::optional<std::string> OpenDefaultWindow() {
    LumvaraWindow window = lumvara_window_create(LUMVARA_WINDOW_DEFAULT, "backends", 32, 24);
    if (window == nullptr) return std::nullopt;
    std::string name = winsys::PresenterName(window);
    lumvara_window_destroy(window);
    lumvara_window_pump(0);
    return name;
  }

  // The lines of `lines` that begin with `prefix` are `notice` alone, or
  // none when it is empty.
  static void ExpectOneNotice(const std::vector<std::string>& lines, const std::string& prefix,
                              const std::string& notice) {
    std::vector<std::string> notices;
    for (const auto& line : lines) {
      if (line.starts_with(prefix)) notices.push_back(line);
    }
    if (notice.empty()) {
      EXPECT_TRUE(notices.empty()) << notices.front();
    } else {
      EXPECT_EQ(notices, std::vector<std::string>{notice});
    }
  }

  // No desktop of any kind.
  ScopedEnv display_{"DISPLAY", nullptr};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  ScopedEnv sdlDriver_{"SDL_VIDEODRIVER", nullptr};
  ScopedEnv video_{"LUMVARA_VIDEO", nullptr};
  // No sound server.
  ScopedEnv pulseServer_{"PULSE_SERVER", kNoPulseServer};
  ScopedEnv audio_{"LUMVARA_AUDIO", nullptr};
  ScopedEnv audioOut_{"LUMVARA_AUDIO_OUT", nullptr};

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One case of the video table: the environment, which presenter a default
// window gets (empty: no window), and the one log line expected (empty:
// none), however many windows open.
struct VideoCase {
  const char* name;
  const char* video;      // LUMVARA_VIDEO
  const char* sdlDriver;  // SDL_VIDEODRIVER
  bool needsSdl;          // the case exists only in a build with SDL2
  std::optional<std::string> presenter;
  std::string logLine;
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class VideoBackendTable : public BackendTable, public testing::WithParamInterface<VideoCase> {};

TEST_P(VideoBackendTable, OpensTheChosenBackendAndLogsOnce) {
  const VideoCase& c = GetParam();
  if (c.needsSdl && !kHaveSdl) GTEST_SKIP() << "this build has no SDL2";
  ScopedEnv video("LUMVARA_VIDEO", c.video);
  ScopedEnv driver("SDL_VIDEODRIVER", c.sdlDriver);
  EXPECT_EQ(OpenDefaultWindow(), c.presenter);
  const auto lines = Lines();
  // A second window changes nothing and logs nothing.
  EXPECT_EQ(OpenDefaultWindow(), c.presenter);
  EXPECT_EQ(Lines(), lines);
  ExpectOneNotice(lines, "video: ", c.logLine);
}

const std::string kNoSdlFallback = kHaveSdl
                                       ? "video: the sdl backend has no display (DISPLAY, WAYLAND_DISPLAY unset); "
                                         "falling back to \"headless\"\n"
                                       : "video: the sdl backend is not in this build; falling back to \"headless\"\n";
const std::string kKnownVideo = kHaveSdl ? "sdl, headless" : "headless";

const VideoCase kVideoCases[] = {
    {"DisplayGivesSdl", nullptr, "offscreen", true, "sdl", ""},
    {"NoDisplayFallsBackToHeadless", nullptr, nullptr, false, "headless", kNoSdlFallback},
    {"SdlThatDoesNotStartFallsBackToHeadless", nullptr, "lumvara-no-such-driver", true, "headless",
     "video: the sdl backend did not start; falling back to \"headless\"\n"},
    {"NamedHeadlessIsTakenQuietly", "headless", nullptr, false, "headless", ""},
    {"UnknownNameOpensNothing", "vulkan", nullptr, false, std::nullopt,
     "video: unknown LUMVARA_VIDEO=\"vulkan\" (known: " + kKnownVideo + "); no window opens\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, VideoBackendTable, testing::ValuesIn(kVideoCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A named backend is used with no fallback: SDL that cannot start gives no
// window rather than a hidden one.
TEST_F(BackendTable, NamedSdlThatCannotOpenGivesNoWindow) {
  ScopedEnv video("LUMVARA_VIDEO", "sdl");
  ScopedEnv driver("SDL_VIDEODRIVER", "lumvara-no-such-driver");
  EXPECT_EQ(OpenDefaultWindow(), std::nullopt);
  const auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  if (kHaveSdl) {
    EXPECT_EQ(lines.back(), "video: the sdl backend (LUMVARA_VIDEO=sdl) did not open a window\n");
  } else {
    EXPECT_EQ(lines.back(),
              "video: LUMVARA_VIDEO=sdl, but this build has no sdl backend (it has: headless); "
              "no window opens\n");
  }
}

// The explicit kinds do not read the variable.
TEST_F(BackendTable, ExplicitHeadlessKindIgnoresTheVariable) {
  ScopedEnv video("LUMVARA_VIDEO", "vulkan");
  LumvaraWindow window = lumvara_window_create(LUMVARA_WINDOW_HEADLESS, nullptr, 16, 16);
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(winsys::PresenterName(window), "headless");
  lumvara_window_destroy(window);
  EXPECT_TRUE(Lines().empty());
}

// Sound: what playback, capture and the mixer open, and the one log line.
struct SoundCase {
  const char* name;
  const char* audio;  // LUMVARA_AUDIO
  bool opens;         // playback, capture and mixer all open (else none does)
  std::string logLine;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class SoundBackendTable : public BackendTable, public testing::WithParamInterface<SoundCase> {};

TEST_P(SoundBackendTable, OpensTheChosenBackendAndLogsOnce) {
  const SoundCase& c = GetParam();
  ScopedEnv audio("LUMVARA_AUDIO", c.audio);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(WaveOutDevice::Open(nullptr, nullptr) != nullptr, c.opens);
    EXPECT_EQ(WaveInDevice::Open(nullptr, nullptr) != nullptr, c.opens);
    EXPECT_EQ(MixerDevice::Open() != nullptr, c.opens);
  }
  ExpectOneNotice(Lines(), "sound: ", c.logLine);
}

const std::string kNoPulseFallback =
    kHavePulse ? "sound: PulseAudio did not open (no sound server answers); falling back to \"none\": no sound\n"
               : "sound: this build has no PulseAudio; falling back to \"none\": no sound\n";
const std::string kKnownSound = kHavePulse ? "pulse, file, none" : "file, none";

const SoundCase kSoundCases[] = {
    {"NoServerFallsBackToNone", nullptr, false, kNoPulseFallback},
    {"NamedFileOpensQuietly", "file", true, ""},
    {"NamedNoneOpensNothingQuietly", "none", false, ""},
    {"UnknownNameOpensNothing", "alsa", false,
     "sound: unknown LUMVARA_AUDIO=\"alsa\" (known: " + kKnownSound + "); no sound device opens\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SoundBackendTable, testing::ValuesIn(kSoundCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The public listing: order, names, what is built and usable here (no
// display, no sound server), what is in use.
TEST_F(BackendTable, ListsWhatTheBuildHasAndWhatIsUsable) {
  ASSERT_EQ(lumvara_backend_count(LUMVARA_BACKEND_VIDEO), 2);
  EXPECT_STREQ(lumvara_backend_name(LUMVARA_BACKEND_VIDEO, 0), "sdl");
  EXPECT_STREQ(lumvara_backend_name(LUMVARA_BACKEND_VIDEO, 1), "headless");
  EXPECT_EQ(lumvara_backend_state(LUMVARA_BACKEND_VIDEO, 0),
            kHaveSdl ? LUMVARA_BACKEND_UNUSABLE : LUMVARA_BACKEND_NOT_BUILT);
  EXPECT_EQ(lumvara_backend_state(LUMVARA_BACKEND_VIDEO, 1), LUMVARA_BACKEND_USABLE);
  EXPECT_STREQ(lumvara_backend_selected(LUMVARA_BACKEND_VIDEO), "headless");

  ASSERT_EQ(lumvara_backend_count(LUMVARA_BACKEND_SOUND), 3);
  const char* const sound[] = {"pulse", "file", "none"};
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(lumvara_backend_name(LUMVARA_BACKEND_SOUND, i), sound[i]);
  EXPECT_EQ(lumvara_backend_state(LUMVARA_BACKEND_SOUND, 0),
            kHavePulse ? LUMVARA_BACKEND_UNUSABLE : LUMVARA_BACKEND_NOT_BUILT);
  EXPECT_EQ(lumvara_backend_state(LUMVARA_BACKEND_SOUND, 1), LUMVARA_BACKEND_USABLE);
  EXPECT_EQ(lumvara_backend_state(LUMVARA_BACKEND_SOUND, 2), LUMVARA_BACKEND_USABLE);
  EXPECT_STREQ(lumvara_backend_selected(LUMVARA_BACKEND_SOUND), "none");

  {
    ScopedEnv audio("LUMVARA_AUDIO", "file");
    EXPECT_STREQ(lumvara_backend_selected(LUMVARA_BACKEND_SOUND), "file");
  }
  {
    ScopedEnv video("LUMVARA_VIDEO", "vulkan");
    EXPECT_EQ(lumvara_backend_selected(LUMVARA_BACKEND_VIDEO), nullptr);
  }

  EXPECT_EQ(lumvara_backend_count(7), 0);
  EXPECT_EQ(lumvara_backend_name(LUMVARA_BACKEND_VIDEO, 2), nullptr);
  EXPECT_EQ(lumvara_backend_name(LUMVARA_BACKEND_SOUND, -1), nullptr);
  EXPECT_EQ(lumvara_backend_state(7, 0), -1);
  EXPECT_EQ(lumvara_backend_selected(7), nullptr);
}

}  // namespace
}  // namespace lumvara

// lumvara-gtk-view end to end: the program runs as a child process on a
// private Xvfb against the camera simulator in this process (127.0.0.1
// only). What the control's event sink hears is on its standard output; what
// its window shows is read back from the X server with ImageMagick.

#include "rtsp/rtsp_test_server.h"
#include "view/view_test_support.h"

namespace view_test {
namespace {

// GTK on X11 without GL, accessibility bus or desktop settings service.
std::vector<EnvSetting> GtkEnv(std::vector<EnvSetting> env) {
  for (EnvSetting setting : std::vector<EnvSetting>{{"GDK_BACKEND", "x11"},
                                                    {"GSK_RENDERER", "cairo"},
                                                    {"NO_AT_BRIDGE", "1"},
                                                    {"GTK_A11Y", "none"},
                                                    {"GSETTINGS_BACKEND", "memory"}}) {
    env.push_back(setting);
  }
  return env;
}

struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  int exit_code;
  const char* said;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class GtkViewCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// No display is needed for these: the command line is read first.
TEST_P(GtkViewCommandLine, EndsWithItsExitCode) {
  ViewProcess view(GetParam().arguments, "", GtkEnv({}));
  EXPECT_EQ(view.Wait(20s), GetParam().exit_code) << view.Output();
  EXPECT_TRUE(view.Said(GetParam().said)) << view.Output();
}

const CommandLineCase kCommandLines[] = {
    {"Help", {"--help"}, 0, "usage: lumvara-gtk-view HOST:PORT"},
    {"Version", {"--version"}, 0, "lumvara-gtk-view " LUMVARA_GTK_VIEW_VERSION "\n"},
    {"NoCamera", {"--seconds", "1"}, 2, "lumvara-gtk-view: no camera given"},
    {"UnknownOption", {"127.0.0.1:80", "--frobnicate", "1"}, 2, "lumvara-gtk-view: unknown option"},
    {"NoDisplay", {"127.0.0.1:80"}, 1, "lumvara-gtk-view: cannot open a window"},
    {"RtspAddressTooLong",
     {"rtsp://127.0.0.1/" + std::string(1024 - 16, 'p')},
     2,
     "lumvara-gtk-view: expected HOST:PORT (port 1..65535) or rtsp://HOST[:PORT]/PATH (at most 1024 bytes)"},
    {"RtspNoDisplay", {"rtsp://127.0.0.1:554/live"}, 1, "lumvara-gtk-view: cannot open a window"},
};

INSTANTIATE_TEST_SUITE_P(Cases, GtkViewCommandLine, ::testing::ValuesIn(kCommandLines),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Where the simulator's frame-number box lies in a 640 x 360 picture.
constexpr const char* kFrameNumberBox = "150x36+45+36";

class GtkViewDesktop : public ViewWindow {
 protected:
  // Starts the viewer with a 640 x 360 video area and waits for live
  // pictures (the title counts them).
  void Start() {
    view_ = std::make_unique<ViewProcess>(Camera({"--seconds", "120", "--size", "640x360"}), server_.display(),
                                          GtkEnv(Env()));
    WaitFor(
        [&] {
          std::istringstream ids(X("xdotool search --name '^lumvara-gtk-view '"));
          return static_cast<bool>(ids >> id_);
        },
        20s);
    ASSERT_FALSE(id_.empty()) << view_->Output();
    ASSERT_TRUE(WaitFor([&] { return TitleSays(id_, " fps"); }, 20s)) << Title(id_) << "\n" << view_->Output();
    ASSERT_TRUE(view_->Said("pictures in the window")) << view_->Output();
  }

  // The window's place and size on the screen.
  bool Geometry(int* x, int* y, int* width, int* height) {
    const std::string out = X("xdotool getwindowgeometry " + id_);
    std::smatch position;
    std::smatch size;
    if (!std::regex_search(out, position, std::regex("Position: (\\d+),(\\d+)")) ||
        !std::regex_search(out, size, std::regex("Geometry: (\\d+)x(\\d+)"))) {
      return false;
    }
    *x = std::stoi(position[1]);
    *y = std::stoi(position[2]);
    *width = std::stoi(size[1]);
    *height = std::stoi(size[2]);
    return true;
  }

  // Where a video area of `width` x `height` lies on the screen: below the
  // header bar, inside the frame GTK draws around its window (as wide on
  // every side).
  bool Area(int width, int height, int* x, int* y) {
    int window_x = 0, window_y = 0, window_width = 0, window_height = 0;
    if (!Geometry(&window_x, &window_y, &window_width, &window_height) || window_width < width ||
        (window_width - width) % 2 != 0) {
      return false;
    }
    const int frame = (window_width - width) / 2;
    *x = window_x + frame;
    *y = window_y + window_height - frame - height;
    return *y > window_y + frame;
  }

  // What the screen shows of the 640 x 360 video area.
  std::string GrabArea() {
    int x = 0, y = 0;
    if (!Area(640, 360, &x, &y)) return "";
    const std::string file = grabs_.path() + "/grab" + std::to_string(++grab_) + ".png";
    X("import -window root -crop 640x360+" + std::to_string(x) + "+" + std::to_string(y) + " +repage " + Quoted(file));
    return file;
  }

  void Click(int x, int y) {
    X("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }

  std::unique_ptr<ViewProcess> view_;
  std::string id_;
  TempDir grabs_;
  int grab_ = 0;
};

TEST_F(GtkViewDesktop, ShowsTheMovingPictureFollowsResizesAndPassesClicksAndKeys) {
  ASSERT_NO_FATAL_FAILURE(Start());
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(Area(640, 360, &x, &y)) << X("xdotool getwindowgeometry " + id_);

  // The video area shows the simulator's picture with its frame number in
  // its box (once the window has its size), and the picture moves.
  std::string first;
  ASSERT_TRUE(WaitFor(
      [&] {
        first = GrabArea();
        return !first.empty() && Spread(first) > 0.05 && DarkShare(first, kFrameNumberBox) > 0.2 &&
               BrightShare(first, kFrameNumberBox) > 0.02;
      },
      10s))
      << "the video area shows no picture with a frame number: " << first;
  EXPECT_TRUE(WaitFor([&] { return DifferingPixels(first, GrabArea()) > 0; }, 10s))
      << "the picture in the video area does not move";

  // A click in the video: the control's event.
  Click(x + 320, y + 180);
  EXPECT_TRUE(WaitFor([&] { return view_->Lines("MessageNotify 0 0") == 1; }, 10s)) << view_->Output();

  // A key goes through the control and back to the viewer, which calls the
  // control's method for it.
  Key(id_, "a");
  EXPECT_TRUE(WaitFor([&] { return view_->Said("OpenSound = 0"); }, 10s)) << view_->Output();

  // Larger: the control follows the video area, so a click near the new
  // area's far corner (outside the control's first size) reaches it.
  X("xdotool windowsize --sync " + id_ + " 780 560");
  ASSERT_TRUE(WaitFor([&] { return Geometry(&x, &y, &width, &height) && width == 780 && height == 560; }, 10s))
      << X("xdotool getwindowgeometry " + id_);
  // GTK lays the window out again after the X server has resized it: a
  // click that came first hit no video area, so it is repeated (a second
  // apart, never a double click) until one reaches the control.
  EXPECT_TRUE(WaitFor(
      [&] {
        Click(x + 760, y + 540);
        return WaitFor([&] { return view_->Lines("MessageNotify 0 0") >= 2; }, 1s);
      },
      10s))
      << view_->Output();

  // Escape is the window's own: it quits.
  Key(id_, "Escape");
  EXPECT_EQ(view_->Wait(20s), 0) << view_->Output();
  EXPECT_TRUE(view_->Said("pictures shown in")) << view_->Output();
}

TEST_F(GtkViewDesktop, WritesTheLastPictureShownAtTheEnd) {
  const std::string snapshot = work_.path() + "/last.png";
  ViewProcess view(Camera({"--seconds", "3", "--size", "480x270", "--snapshot", snapshot}), server_.display(),
                   GtkEnv(Env()));
  ASSERT_EQ(view.Wait(60s), 0) << view.Output();
  EXPECT_TRUE(view.Said("PlayVideo = 0")) << view.Output();
  EXPECT_GT(view.Lines("MessageNotify 2 0"), 0) << view.Output();
  EXPECT_TRUE(view.Said("snapshot " + snapshot + " written")) << view.Output();
  EXPECT_EQ(Identify(snapshot), "PNG 480 270");
  EXPECT_GT(Spread(snapshot), 0.05) << "a flat picture: " << snapshot;
}

// An RTSP camera through the same control: its moving picture in the
// window and the last one written at the end; the password stays out of
// everything the viewer prints.
TEST_F(GtkViewDesktop, ShowsAnRtspCamera) {
  if (!rtsp_test::ServerAvailable()) GTEST_SKIP() << "GStreamer's RTSP server for python3 is missing (scripts/setup)";
  rtsp_test::RtspTestServer rtsp;
  ASSERT_TRUE(rtsp.Start("none", {"--user", rtsp_test::kUser, "--pwd", rtsp_test::kPwd}));
  const std::string snapshot = work_.path() + "/rtsp.png";
  ViewProcess view({rtsp.Url(), "--user", rtsp_test::kUser, "--pwd", rtsp_test::kPwd, "--seconds", "4", "--size",
                    "480x360", "--snapshot", snapshot},
                   server_.display(), GtkEnv(Env()));
  ASSERT_EQ(view.Wait(60s), 0) << view.Output();
  EXPECT_TRUE(view.Said("PlayVideo = 0")) << view.Output();
  EXPECT_TRUE(view.Said("pictures shown in")) << view.Output();
  EXPECT_TRUE(view.Said("snapshot " + snapshot + " written")) << view.Output();
  EXPECT_EQ(Identify(snapshot), "PNG 480 360");
  EXPECT_GT(Spread(snapshot), 0.05) << "a flat picture: " << snapshot;
  EXPECT_EQ(view.Output().find(rtsp_test::kPwd), std::string::npos) << view.Output();
}

}  // namespace
}  // namespace view_test

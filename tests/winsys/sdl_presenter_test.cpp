// The SDL2 presenter shows a window on a real X server (a private Xvfb) and
// on SDL's offscreen driver, and turns SDL's events into window messages.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "compat/winsys/message_loop.h"
#include "compat/winsys/presenter.h"
#include "compat/winsys/window.h"
#include "compat/winsys/window_canvas.h"
#include "platform/gfx/surface.h"
#include "platform/video/video_sink.h"
#include "x_window_watch.h"

// SDL talks to the session bus through libdbus, whose process-wide state is
// only released when SDL shuts down completely, which a library keeping its
// windows for the life of the process never does.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

namespace lumvara::winsys {
namespace {

using namespace std::chrono_literals;

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// A private X server on a display number it picks itself (-displayfd), local
// socket only. Stopped when the object goes.
class PrivateXServer {
 public:
  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execl(kXvfb, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", "-nolisten",
            "unix", "-nolock", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) return false;
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  ~PrivateXServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

template <typename Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds limit = 3000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    PumpMessages(10);
  }
  return true;
}

// Shows a coloured window, reads back what SDL shows, and feeds a click
// through SDL's queue.
// A flat green I420 picture of width x height (BT.601 video range).
std::shared_ptr<video::PlanePicture> GreenPicture(int width, int height) {
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto planes = std::make_shared<std::vector<uint8_t>>(luma * 3 / 2);
  std::fill(planes->begin(), planes->begin() + luma, uint8_t{145});
  std::fill(planes->begin() + luma, planes->begin() + luma * 5 / 4, uint8_t{54});
  std::fill(planes->begin() + luma * 5 / 4, planes->end(), uint8_t{34});
  auto picture = std::make_shared<video::PlanePicture>();
  picture->planes.layout = video::PictureLayout::kI420;
  picture->planes.width = width;
  picture->planes.height = height;
  picture->planes.planes[0] = planes->data();
  picture->planes.planes[1] = planes->data() + luma;
  picture->planes.planes[2] = planes->data() + luma * 5 / 4;
  picture->planes.strides[0] = width;
  picture->planes.strides[1] = width / 2;
  picture->planes.strides[2] = width / 2;
  picture->planes.owner = planes;
  return picture;
}

void ShowsPixelsAndDeliversInput() {
  std::unique_ptr<Presenter> presenter = CreateSdlPresenter();
  ASSERT_NE(presenter, nullptr) << SDL_GetError();
  std::vector<MSG> got;
  WindowDesc desc;
  desc.rect = {0, 0, 160, 120};
  desc.text = "lumvara test";
  desc.background = 0x3366CC;
  desc.proc = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_LBUTTONDOWN || m == WM_CLOSE || m == WM_KEYDOWN) got.push_back(MSG{w, m, wp, lp});
    if (m == WM_CLOSE) return 0;
    return DefWindowProc(w, m, wp, lp);
  };
  HWND top = CreateWindow(desc, std::move(presenter));
  ASSERT_NE(top, nullptr);
  EXPECT_STREQ(PresenterName(top), "sdl");

  std::vector<uint8_t> px;
  int w = 0, h = 0;
  auto shows_colour = [&] {
    if (!ReadPresentedPixels(top, &px, &w, &h) || w < 80 || h < 60) return false;
    const uint8_t* centre = &px[(static_cast<size_t>(h / 2) * w + w / 2) * 4];
    return centre[0] == 0xCC && centre[1] == 0x66 && centre[2] == 0x33;
  };
  EXPECT_TRUE(PumpUntil(shows_colour)) << "window does not show its background";

  SDL_Window* sdl_window = SDL_GetWindowFromID(1);
  ASSERT_NE(sdl_window, nullptr);
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.windowID = SDL_GetWindowID(sdl_window);
  click.button.button = SDL_BUTTON_LEFT;
  click.button.clicks = 1;
  click.button.x = 12;
  click.button.y = 34;
  SDL_PushEvent(&click);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.windowID = click.button.windowID;
  key.key.keysym.sym = SDLK_ESCAPE;
  SDL_PushEvent(&key);
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.windowID = click.button.windowID;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&close);
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 3; }));
  EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(PointParamX(got[0].lParam), 12);
  EXPECT_EQ(PointParamY(got[0].lParam), 34);
  EXPECT_EQ(got[1].message, WM_KEYDOWN);
  EXPECT_EQ(got[1].wParam, VK_ESCAPE);
  EXPECT_EQ(got[2].message, WM_CLOSE);

  // A move on the desktop moves the window's screen rectangle.
  SDL_Event moved{};
  moved.type = SDL_WINDOWEVENT;
  moved.window.windowID = click.button.windowID;
  moved.window.event = SDL_WINDOWEVENT_MOVED;
  moved.window.data1 = 30;
  moved.window.data2 = 40;
  SDL_PushEvent(&moved);
  Rect moved_rect;
  EXPECT_TRUE(PumpUntil([&] { return GetWindowRect(top, &moved_rect) && moved_rect.left == 30; }));
  EXPECT_EQ(moved_rect, (Rect{30, 40, 190, 160}));

  // Resizing follows through to the desktop window.
  ASSERT_TRUE(MoveWindow(top, 30, 40, 200, 100, true));
  EXPECT_TRUE(PumpUntil([&] {
    int sw = 0, sh = 0;
    SDL_GetWindowSize(sdl_window, &sw, &sh);
    return sw == 200 && sh == 100;
  }));
  EXPECT_TRUE(DestroyWindow(top));
}

TEST(SdlPresenter, ShowsWindowUnderXvfb) {
  if (access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  PrivateXServer server;
  ASSERT_TRUE(server.Start()) << "Xvfb did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  ShowsPixelsAndDeliversInput();
}

// Opening a desktop window makes one X window and keeps it: a window made
// again while opening (as SDL does for an OpenGL renderer on a window not
// made for one) is a new window to the desktop and to whoever found the
// first one by its title. Both with OpenGL and on a system without it (SDL
// pointed at an OpenGL library that is not there).
class SdlDesktopWindow : public ::testing::TestWithParam<bool> {};

TEST_P(SdlDesktopWindow, OpensOneDesktopWindowAndKeepsIt) {
  if (!GetParam()) setenv("SDL_OPENGL_LIBRARY", "/nonexistent/lumvara/libGL.so.1", 1);
  if (access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  PrivateXServer server;
  ASSERT_TRUE(server.Start()) << "Xvfb did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  XWindowWatch watch;
  ASSERT_TRUE(watch.Open(server.display()));

  std::unique_ptr<Presenter> presenter = CreateSdlPresenter();
  ASSERT_NE(presenter, nullptr) << SDL_GetError();
  WindowDesc desc;
  desc.rect = {0, 0, 160, 120};
  desc.text = "lumvara test";
  desc.background = 0x3366CC;
  HWND top = CreateWindow(desc, std::move(presenter));
  ASSERT_NE(top, nullptr);
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  EXPECT_TRUE(PumpUntil([&] { return ReadPresentedPixels(top, &px, &w, &h) && w == 160 && h == 120; }));

  const XWindowWatch::Counts counts = watch.Take(160, 120);
  EXPECT_EQ(counts.created, 1);
  EXPECT_EQ(counts.destroyed, 0) << "the desktop window was destroyed and made again while it opened";
  EXPECT_TRUE(DestroyWindow(top));
}

INSTANTIATE_TEST_SUITE_P(OpenGl, SdlDesktopWindow, ::testing::Bool(),
                         [](const auto& caseInfo) { return caseInfo.param ? "WithOpenGl" : "WithoutOpenGl"; });

TEST(SdlPresenter, ShowsWindowOnOffscreenDriver) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ShowsPixelsAndDeliversInput();
}

TEST(SdlPresenter, ChildMadeTopLevelGetsADesktopWindowOfItsOwn) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  WindowDesc desc;
  desc.rect = {0, 0, 160, 120};
  HWND top = CreateWindow(desc, CreateSdlPresenter());
  ASSERT_NE(top, nullptr);
  WindowDesc child_desc;
  child_desc.parent = top;
  child_desc.style = WS_CHILD | WS_VISIBLE;
  child_desc.rect = {10, 10, 90, 70};
  child_desc.background = 0x00FF00;
  HWND view = CreateWindow(child_desc);
  ASSERT_NE(view, nullptr);

  SetWindowStyle(view, (GetWindowStyle(view) & ~WS_CHILD) | WS_POPUP);
  EXPECT_EQ(SetParent(view, nullptr), top);
  MoveWindow(view, 0, 0, GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1, true);
  SetWindowTopmost(view, true);
  EXPECT_STREQ(PresenterName(view), "sdl");
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  EXPECT_TRUE(PumpUntil([&] {
    return ReadPresentedPixels(view, &px, &w, &h) && w == GetSystemMetrics(SM_CXSCREEN) - 1 && px.size() > 4 &&
           px[1] == 0xFF;
  }));

  EXPECT_EQ(SetParent(view, top), nullptr);
  EXPECT_EQ(PresenterName(view), nullptr);
  PumpMessages(10);
  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(view));
}

// A picture given as planes: SDL converts it and shows it in the layer's
// place over the framebuffer; a reader of the framebuffer gets the pixels
// the picture's own composition gives, and the presenter then shows those.
TEST(SdlPresenter, ShowsVideoLayersAndReadersGetTheComposedPixels) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  WindowDesc desc;
  desc.rect = {0, 0, 160, 120};
  desc.background = 0xFF0000;  // red
  HWND top = CreateWindow(desc, CreateSdlPresenter());
  ASSERT_NE(top, nullptr);
  ASSERT_TRUE(PresentsVideoLayers(top));
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  auto pixel = [&](int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; };
  ASSERT_TRUE(PumpUntil([&] { return ReadPresentedPixels(top, &px, &w, &h) && w == 160 && pixel(5, 5)[2] > 200; }));

  // A green 32 x 16 picture (BT.601 video range), shown at 40, 30, 64 x 32.
  constexpr int kW = 32;
  constexpr int kH = 16;
  std::shared_ptr<video::PlanePicture> picture = GreenPicture(kW, kH);
  // What the library's composition gives: blue, so a reader can tell it
  // from SDL's green.
  picture->compose = [] {
    auto surface = gfx::Surface::Create(kW, kH);
    int pitch = 0;
    uint8_t* bits = surface->Lock(&pitch);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) bits[y * pitch + x * 4] = 0xFF;
    }
    surface->Unlock();
    return surface;
  };
  auto layer = std::make_shared<VideoLayer>();
  layer->picture = picture;
  layer->source = {0, 0, kW, kH};
  layer->destination = {40, 30, 104, 62};
  layer->clip = {{0, 0, 160, 120}};
  {
    WindowCanvas canvas(top, WindowCanvas::kForVideoLayer);
    ASSERT_TRUE(canvas);
    canvas.SetVideoLayer(layer);
  }
  auto green = [](const uint8_t* p) { return p[1] > 200 && p[0] < 60 && p[2] < 60; };
  EXPECT_TRUE(PumpUntil([&] {
    return ReadPresentedPixels(top, &px, &w, &h) && green(pixel(41, 31)) && green(pixel(103, 61)) &&
           pixel(39, 30)[2] > 200 && pixel(104, 62)[2] > 200;
  }));

  // Reading the framebuffer composes the picture into it.
  std::vector<uint8_t> fb;
  ASSERT_TRUE(ReadWindowPixels(top, &fb, &w, &h));
  const uint8_t* inside = &fb[(static_cast<size_t>(40) * w + 70) * 4];
  EXPECT_EQ(inside[0], 0xFF);
  EXPECT_EQ(inside[1], 0);
  EXPECT_EQ(inside[2], 0);
  EXPECT_EQ(fb[(static_cast<size_t>(10) * w + 10) * 4 + 2], 0xFF);
  EXPECT_TRUE(PumpUntil([&] { return ReadPresentedPixels(top, &px, &w, &h) && pixel(70, 40)[0] > 200; }));
  EXPECT_TRUE(DestroyWindow(top));
}

// A picture shown near its own size goes straight into the window surface;
// when the layer moves and shrinks (as after a resize) the next
// presentation shows it in its new place, and the framebuffer around it.
TEST(SdlPresenter, ShowsAPictureNearItsSizeAndAfterItMoves) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  WindowDesc desc;
  desc.rect = {0, 0, 160, 120};
  desc.background = 0xFF0000;  // red
  HWND top = CreateWindow(desc, CreateSdlPresenter());
  ASSERT_NE(top, nullptr);
  ASSERT_TRUE(PresentsVideoLayers(top));
  // A green 64 x 32 picture (BT.601 video range).
  constexpr int kW = 64;
  constexpr int kH = 32;
  std::shared_ptr<video::PlanePicture> picture = GreenPicture(kW, kH);
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  auto pixel = [&](int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; };
  auto green = [](const uint8_t* p) { return p[1] > 200 && p[0] < 60 && p[2] < 60; };
  auto red = [](const uint8_t* p) { return p[2] > 200 && p[1] < 60; };
  ASSERT_TRUE(PumpUntil([&] { return ReadPresentedPixels(top, &px, &w, &h) && w == 160 && red(pixel(5, 5)); }));
  const Rect places[] = {{40, 30, 103, 61}, {10, 20, 72, 51}};  // 63 x 31, then 62 x 31
  for (const Rect& place : places) {
    auto layer = std::make_shared<VideoLayer>();
    layer->picture = picture;
    layer->source = {0, 0, kW, kH};
    layer->destination = place;
    layer->clip = {{0, 0, 160, 120}};
    {
      WindowCanvas canvas(top, WindowCanvas::kForVideoLayer);
      ASSERT_TRUE(canvas);
      canvas.SetVideoLayer(layer);
    }
    EXPECT_TRUE(PumpUntil([&] {
      return ReadPresentedPixels(top, &px, &w, &h) && green(pixel(place.left, place.top)) &&
             green(pixel(place.right - 1, place.bottom - 1)) && red(pixel(place.left - 1, place.top)) &&
             red(pixel(place.right, place.bottom - 1)) && red(pixel(place.left, place.bottom)) && red(pixel(150, 110));
    })) << "at "
        << place.left << "," << place.top;
  }
  EXPECT_TRUE(DestroyWindow(top));
}

TEST(SdlPresenter, RefusesWindowsOnASecondThread) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_NE(CreateSdlPresenter(), nullptr);
  bool refused = false;
  std::thread other([&] { refused = CreateSdlPresenter() == nullptr; });
  other.join();
  EXPECT_TRUE(refused);
  EXPECT_NE(CreateSdlPresenter(), nullptr);
}

TEST(SdlPresenter, FailsCleanlyWithoutADisplay) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_VIDEODRIVER", "x11", 1);
  EXPECT_EQ(CreateSdlPresenter(), nullptr);
}

}  // namespace
}  // namespace lumvara::winsys

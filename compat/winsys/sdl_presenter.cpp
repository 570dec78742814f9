// The SDL2 presenter: shows a top-level window as a desktop window (X11,
// Wayland, or SDL's offscreen and dummy drivers) through an SDL renderer,
// and reports the desktop's mouse, key, close and resize events.
//
// The framebuffer's BGRX pixels go into a streaming texture of their own. A
// player's picture shown as a video layer goes into a streaming I420 texture
// (SDL_PIXELFORMAT_IYUV): the renderer converts and scales it (on the GPU
// where there is one), drawn over the framebuffer inside the layer's clip,
// with the on-screen texts from a second, transparent texture on top. The
// framebuffer's own pixels are uploaded again only when they changed.
//
// SDL wants its video calls and its event queue on one thread, so every SDL
// presenter of the process lives on the thread that created the first one.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/winsys/message_loop.h"
#include "compat/winsys/presenter.h"
#include "compat/winsys/sdl_stretch.h"
#include "platform/gfx/surface.h"
#include "platform/log/log.h"

namespace lumvara::winsys {

namespace {

// How often an idle loop looks at SDL's event queue: often while someone is
// acting on the windows (an event came lately), less often otherwise. A
// window showing video looks at it with every picture besides.
constexpr int kEventPollMs = 10;
constexpr int kQuietEventPollMs = 40;
constexpr auto kActiveAfterEvent = std::chrono::seconds(1);

class SdlPresenter;

// Presenters by SDL window id, so that events drained by one presenter reach
// the window they belong to. Used on the SDL thread only.
std::map<Uint32, SdlPresenter*>& Registry() {
  static std::map<Uint32, SdlPresenter*> registry;
  return registry;
}

uint32_t VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<uint32_t>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<uint32_t>('0' + (key - SDLK_0));
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_BACKSPACE:
      return VK_BACK;
    case SDLK_TAB:
      return VK_TAB;
    case SDLK_SPACE:
      return VK_SPACE;
    case SDLK_LEFT:
      return VK_LEFT;
    case SDLK_RIGHT:
      return VK_RIGHT;
    case SDLK_UP:
      return VK_UP;
    case SDLK_DOWN:
      return VK_DOWN;
    default:
      return 0;
  }
}

class SdlPresenter final : public Presenter {
 public:
  SdlPresenter() = default;
  ~SdlPresenter() override {
    DestroyTextures();
    if (picture_) SDL_FreeSurface(picture_);
    if (scaled_) SDL_FreeSurface(scaled_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) {
      Registry().erase(SDL_GetWindowID(window_));
      SDL_DestroyWindow(window_);
    }
  }

  // SDL's video subsystem is started once and kept for the life of the
  // process: shutting it down unloads the display libraries SDL opened,
  // which do not free everything they allocated, and a later window would
  // load them all again.
  static bool Init() {
    static std::mutex mutex;
    static bool initialised = false;
    static std::thread::id owner;
    std::lock_guard lock(mutex);
    if (initialised) {
      if (owner == std::this_thread::get_id()) return true;
      logf("SDL windows must all be made on one thread\n");
      return false;
    }
    // The host keeps its own signal handling.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // A window surface (shown when no renderer can be made) is plain
    // memory: no OpenGL renderer behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Renderers scale textures with linear filtering, as the library's own
    // stretching does.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      logf("SDL video init failed: %s\n", SDL_GetError());
      return false;
    }
    initialised = true;
    owner = std::this_thread::get_id();
    return true;
  }

  const char* name() const override { return "sdl"; }

  bool Open(const Rect& screen_rect, const std::string& title, uint32_t style) override {
    if (window_) return true;
    Uint32 flags = (style & WS_POPUP) ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE;
    if (!(style & WS_VISIBLE)) flags |= SDL_WINDOW_HIDDEN;
    // A window that will try an OpenGL renderer is made for OpenGL at once:
    // SDL would otherwise destroy it and make another (a new desktop window,
    // which the desktop shows and places again) when the renderer comes. A
    // system without OpenGL refuses such a window; a plain one follows.
    const bool for_gl = MayTryOpenGl();
    window_ = SDL_CreateWindow(title.c_str(), screen_rect.left, screen_rect.top, screen_rect.width(),
                               screen_rect.height(), flags | (for_gl ? SDL_WINDOW_OPENGL : 0));
    window_gl_ = window_ != nullptr && for_gl;
    if (!window_ && for_gl) {
      window_ = SDL_CreateWindow(title.c_str(), screen_rect.left, screen_rect.top, screen_rect.width(),
                                 screen_rect.height(), flags);
    }
    if (!window_) {
      logf("SDL window creation failed: %s\n", SDL_GetError());
      return false;
    }
    Registry()[SDL_GetWindowID(window_)] = this;
    CreateRenderer();
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
      SetScreenSize(mode.w, mode.h);
    }
    rect_ = screen_rect;
    return true;
  }

  void Move(const Rect& screen_rect) override {
    if (!window_ || screen_rect == rect_) return;
    if (screen_rect.left != rect_.left || screen_rect.top != rect_.top) {
      SDL_SetWindowPosition(window_, screen_rect.left, screen_rect.top);
    }
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (w != screen_rect.width() || h != screen_rect.height()) {
      SDL_SetWindowSize(window_, screen_rect.width(), screen_rect.height());
    }
    rect_ = screen_rect;
  }

  void SetTitle(const std::string& title) override {
    if (window_ && title != title_) SDL_SetWindowTitle(window_, title.c_str());
    title_ = title;
  }

  void SetVisible(bool visible) override {
    if (!window_) return;
    if (visible) {
      SDL_ShowWindow(window_);
    } else {
      SDL_HideWindow(window_);
    }
  }

  void SetTopmost(bool topmost) override {
    if (window_) SDL_SetWindowAlwaysOnTop(window_, topmost ? SDL_TRUE : SDL_FALSE);
  }

  // The window tree gives the window the screen's rectangle; here it only
  // loses (or gets back) its borders. This works with any window manager and
  // with none (an X server on its own ignores full-screen requests).
  bool SetFullscreen(bool on) override {
    if (!window_) return false;
    SDL_SetWindowBordered(window_, on ? SDL_FALSE : SDL_TRUE);
    if (on) SDL_RaiseWindow(window_);
    return true;
  }

  void Present(const uint8_t* pixels, int pitch, int width, int height) override {
    if (!window_) return;
    if (!renderer_) {
      PresentToSurface(pixels, pitch, width, height);
      return;
    }
    video_.reset();
    if (!UploadFramebuffer(pixels, pitch, width, height)) return;
    Draw();
    SDL_RenderPresent(renderer_);
  }

  bool presents_from_any_thread() const override { return false; }

  bool ShowsVideoLayers() const override { return shows_video_.load(std::memory_order_relaxed); }

  void PresentWithVideo(const uint8_t* pixels, int pitch, int width, int height, bool pixels_changed,
                        const VideoLayer& video) override {
    if (!window_) return;
    if (!renderer_) {
      PresentLayerToSurface(pixels, pitch, width, height, video);
      return;
    }
    if ((pixels_changed || !framebuffer_) && !UploadFramebuffer(pixels, pitch, width, height)) return;
    if (!UploadVideo(video)) {
      video_.reset();
      shows_video_.store(false, std::memory_order_relaxed);
      logf("SDL: pictures are composed by the library from now on: %s\n", SDL_GetError());
    }
    Draw();
    SDL_RenderPresent(renderer_);
  }

  bool ReadBack(std::vector<uint8_t>* out, int* width, int* height) const override {
    if (!window_) return false;
    if (!renderer_) return ReadBackSurface(out, width, height);
    if (!framebuffer_) return false;
    // What the last presentation showed, drawn again into the back buffer
    // (which a presentation leaves undefined) and read from there.
    Draw();
    int w = 0;
    int h = 0;
    if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0 || w <= 0 || h <= 0) return false;
    out->assign(static_cast<size_t>(w) * h * 4, 0);
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB888, out->data(), w * 4) != 0) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
  }

  void PollEvents(InputSink& sink, int* wake_ms) override {
    *wake_ms = kEventPollMs;
    if (!window_) return;
    // Events of every SDL window arrive here: the moment of the latest is
    // one for the process (the SDL thread's).
    static std::chrono::steady_clock::time_point last_event;
    const auto now = std::chrono::steady_clock::now();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      Route(event);
      last_event = now;
    }
    if (now - last_event > kActiveAfterEvent) *wake_ms = kQuietEventPollMs;
    auto events = std::move(pending_);
    pending_.clear();
    for (const SDL_Event& e : events) Handle(e, sink);
  }

  std::unique_ptr<Presenter> CreateSibling() const override { return CreateSdlPresenter(); }

 private:
  static Uint32 WindowIdOf(const SDL_Event& e) {
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        return e.button.windowID;
      case SDL_KEYDOWN:
        return e.key.windowID;
      case SDL_WINDOWEVENT:
        return e.window.windowID;
      default:
        return 0;
    }
  }

  // Hands an event to the presenter of its window.
  static void Route(const SDL_Event& e) {
    auto it = Registry().find(WindowIdOf(e));
    if (it != Registry().end()) it->second->pending_.push_back(e);
  }

  void Handle(const SDL_Event& e, InputSink& sink) {
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
        sink.MouseDown({e.button.x, e.button.y}, e.button.button, e.button.clicks);
        break;
      case SDL_MOUSEBUTTONUP:
        sink.MouseUp({e.button.x, e.button.y}, e.button.button);
        break;
      case SDL_KEYDOWN:
        if (uint32_t vk = VirtualKey(e.key.keysym.sym)) sink.KeyDown(vk);
        break;
      case SDL_WINDOWEVENT:
        HandleWindowEvent(e.window, sink);
        break;
      default:
        break;
    }
  }

  void HandleWindowEvent(const SDL_WindowEvent& e, InputSink& sink) {
    switch (e.event) {
      case SDL_WINDOWEVENT_CLOSE:
        sink.CloseRequested();
        break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        rect_.right = rect_.left + e.data1;
        rect_.bottom = rect_.top + e.data2;
        sink.Resized(e.data1, e.data2);
        break;
      case SDL_WINDOWEVENT_MOVED:
        rect_ = rect_.offset(e.data1 - rect_.left, e.data2 - rect_.top);
        sink.Moved(e.data1, e.data2);
        break;
      case SDL_WINDOWEVENT_EXPOSED:
        sink.Exposed();
        break;
      default:
        break;
    }
  }

  // The renderer of a desktop with a GPU, which converts and scales I420
  // textures there. Without one (no GPU, or OpenGL drawn by the processor,
  // as on a virtual X server) the window surface shows the pixels, and
  // video layers are converted and scaled by SDL's own vector code
  // straight into it: SDL's software renderer would convert them to ARGB
  // first and to the window's format in a second pass. SDL_RENDER_DRIVER
  // picks a renderer by name. SDL's offscreen and dummy video drivers have
  // no GPU behind them: their windows take the surface straight away,
  // without loading an OpenGL stack only to find it drawn by the processor.
  void CreateRenderer() {
    const bool named = RendererNamed() != nullptr;
    // Without OpenGL an OpenGL renderer would fail after destroying the
    // window and making it again (twice); the window surface shows the
    // pictures instead.
    if (!WillTryRenderer() || (MayTryOpenGl() && !window_gl_)) {
      renderer_ = nullptr;
    } else {
      renderer_ = SDL_CreateRenderer(window_, -1, named ? 0 : SDL_RENDERER_ACCELERATED);
    }
    if (renderer_ && !named && IsSoftwareGl(renderer_)) {
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
    }
    SDL_RendererInfo info;
    if (renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0) {
      logOnce("SDL window shows pictures through the %s renderer\n", info.name);
    } else {
      logOnce("SDL window shows pictures through its window surface\n");
    }
    // Every SDL renderer takes I420 textures, and the window surface takes
    // SDL's conversion.
    shows_video_.store(true, std::memory_order_relaxed);
  }

  // The renderer SDL_RENDER_DRIVER names, or null.
  static const char* RendererNamed() {
    const char* asked = std::getenv("SDL_RENDER_DRIVER");
    return asked && *asked ? asked : nullptr;
  }

  // Whether a window tries a renderer at all: not on a video driver without
  // a GPU behind it, unless one is named.
  static bool WillTryRenderer() {
    if (RendererNamed()) return true;
    const char* driver = SDL_GetCurrentVideoDriver();
    return !(driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0));
  }

  // Whether the renderer a window tries may be an OpenGL one (SDL's first
  // choice on Linux desktops, or the one named).
  static bool MayTryOpenGl() {
    if (!WillTryRenderer()) return false;
    const char* named = RendererNamed();
    return !named || std::strncmp(named, "opengl", 6) == 0;
  }

  // Whether the renderer is OpenGL drawn by the processor (Mesa's llvmpipe
  // or softpipe, as on a virtual X server).
  static bool IsSoftwareGl(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get_string) return false;
    constexpr unsigned int kGlRenderer = 0x1F01;
    const auto* name = reinterpret_cast<const char*>(get_string(kGlRenderer));
    return name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") || std::strstr(name, "Software"));
  }

  void DestroyTextures() {
    for (SDL_Texture** texture : {&framebuffer_, &yuv_, &overlay_}) {
      if (*texture) SDL_DestroyTexture(*texture);
      *texture = nullptr;
    }
    overlay_owner_.reset();
  }

  // A streaming texture of a size, made again when the size changes.
  bool EnsureTexture(SDL_Texture** texture, Uint32 format, int width, int height) {
    if (*texture) {
      int w = 0;
      int h = 0;
      if (SDL_QueryTexture(*texture, nullptr, nullptr, &w, &h) == 0 && w == width && h == height) return true;
      SDL_DestroyTexture(*texture);
    }
    *texture = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, width, height);
    return *texture != nullptr;
  }

  bool UploadFramebuffer(const uint8_t* pixels, int pitch, int width, int height) {
    if (width <= 0 || height <= 0 || !EnsureTexture(&framebuffer_, SDL_PIXELFORMAT_RGB888, width, height)) {
      return false;
    }
    fb_width_ = width;
    fb_height_ = height;
    return SDL_UpdateTexture(framebuffer_, nullptr, pixels, pitch) == 0;
  }

  bool UploadVideo(const VideoLayer& video) {
    const video::PlanePicture& picture = *video.picture;
    const video::Picture& planes = picture.planes;
    if (!EnsureTexture(&yuv_, SDL_PIXELFORMAT_IYUV, planes.width, planes.height) ||
        SDL_SetTextureBlendMode(yuv_, SDL_BLENDMODE_NONE) != 0 ||
        SDL_UpdateYUVTexture(yuv_, nullptr, planes.planes[0], planes.strides[0], planes.planes[1], planes.strides[1],
                             planes.planes[2], planes.strides[2]) != 0) {
      return false;
    }
    if (picture.overlay && picture.overlay.owner != overlay_owner_) {
      if (!EnsureTexture(&overlay_, SDL_PIXELFORMAT_ARGB8888, picture.overlay.width, picture.overlay.height) ||
          SDL_UpdateTexture(overlay_, nullptr, picture.overlay.planes[0], picture.overlay.strides[0]) != 0) {
        return false;
      }
      SDL_SetTextureBlendMode(overlay_, SDL_BLENDMODE_BLEND);
      overlay_owner_ = picture.overlay.owner;
    }
    video_ = std::make_shared<VideoLayer>(video);
    return true;
  }

  // Draws the framebuffer and the video layer into the back buffer.
  void Draw() const {
    int w = 0;
    int h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    if (!framebuffer_ || w > fb_width_ || h > fb_height_) {
      // Only what the framebuffer leaves uncovered needs clearing.
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
    }
    if (framebuffer_) {
      const SDL_Rect whole{0, 0, fb_width_, fb_height_};
      SDL_RenderCopy(renderer_, framebuffer_, &whole, &whole);
    }
    if (!video_ || !yuv_) return;
    const video::PlanePicture& picture = *video_->picture;
    const Rect& s = video_->source;
    // The source rectangle is one of the mirrored picture: the same pixels
    // of the texture as it is lie mirrored across its middle.
    SDL_Rect source{s.left, s.top, s.width(), s.height()};
    if (picture.mirror & 1) source.x = picture.planes.width - s.right;
    if (picture.mirror & 2) source.y = picture.planes.height - s.bottom;
    const int flip = ((picture.mirror & 1) ? SDL_FLIP_HORIZONTAL : 0) | ((picture.mirror & 2) ? SDL_FLIP_VERTICAL : 0);
    const Rect& d = video_->destination;
    const SDL_Rect destination{d.left, d.top, d.width(), d.height()};
    const SDL_Rect text_source{s.left, s.top, s.width(), s.height()};
    const bool texts = picture.overlay && overlay_;
    for (const Rect& c : video_->clip) {
      const SDL_Rect clip{c.left, c.top, c.width(), c.height()};
      SDL_RenderSetClipRect(renderer_, &clip);
      // SDL's software renderer copies through a temporary surface for
      // every flipped copy: only a mirrored picture takes that way.
      if (flip != 0) {
        SDL_RenderCopyEx(renderer_, yuv_, &source, &destination, 0, nullptr, static_cast<SDL_RendererFlip>(flip));
      } else {
        SDL_RenderCopy(renderer_, yuv_, &source, &destination);
      }
      if (texts) SDL_RenderCopy(renderer_, overlay_, &text_source, &destination);
    }
    SDL_RenderSetClipRect(renderer_, nullptr);
  }

  // Without a renderer: the pixels through the window surface.
  void PresentToSurface(const uint8_t* pixels, int pitch, int width, int height) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    const int w = std::min(width, surface->w);
    const int h = std::min(height, surface->h);
    if (w > 0 && h > 0 &&
        SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, pixels, pitch, surface->format->format, surface->pixels,
                          surface->pitch) == 0) {
      SDL_UpdateWindowSurface(window_);
    }
  }

  // Without a renderer: the framebuffer's pixels where the video layer does
  // not cover them, and the layer's picture converted and scaled by SDL.
  void PresentLayerToSurface(const uint8_t* pixels, int pitch, int width, int height, const VideoLayer& video) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface || surface->format->BytesPerPixel != 4) {
      PresentToSurface(pixels, pitch, width, height);
      return;
    }
    const Rect bounds{0, 0, std::min(width, surface->w), std::min(height, surface->h)};
    std::vector<Rect> covered;
    for (const Rect& c : video.clip) {
      const Rect r = Intersect(Intersect(c, video.destination), bounds);
      if (!r.empty()) covered.push_back(r);
    }
    if (!covered.empty() && !DrawVideo(video, surface, covered)) covered.clear();
    std::vector<Rect> rest{bounds};
    for (const Rect& r : covered) {
      std::vector<Rect> next;
      for (const Rect& piece : rest) {
        for (const Rect& left : Subtract(piece, r)) next.push_back(left);
      }
      rest = std::move(next);
    }
    for (const Rect& r : rest) {
      if (r.empty()) continue;
      SDL_ConvertPixels(r.width(), r.height(), SDL_PIXELFORMAT_RGB888,
                        pixels + static_cast<size_t>(r.top) * pitch + static_cast<size_t>(r.left) * 4, pitch,
                        surface->format->format,
                        static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(r.top) * surface->pitch +
                            static_cast<size_t>(r.left) * 4,
                        surface->pitch);
    }
    SDL_UpdateWindowSurface(window_);
  }

  // A surface of a size and format, made again when either changes.
  static bool EnsureSurface(SDL_Surface** surface, int width, int height, Uint32 format) {
    if (*surface && (*surface)->w == width && (*surface)->h == height && (*surface)->format->format == format) {
      return true;
    }
    if (*surface) SDL_FreeSurface(*surface);
    *surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, format);
    return *surface != nullptr;
  }

  // Pictures are stretched with linear filtering, as the library's own
  // stretching does, except near 1:1 (at most one row or column in eight
  // repeated or dropped), where the nearest pixel looks the same and costs a
  // fraction: SDL's linear stretch is plain C and would cost as much as
  // decoding. SDL_RENDER_SCALE_QUALITY ("nearest" or "linear") decides
  // instead when set.
  static bool Nearest(const SDL_Rect& source, const SDL_Rect& destination) {
    if (const char* asked = std::getenv("SDL_RENDER_SCALE_QUALITY"); asked && *asked) {
      return std::strcmp(asked, "nearest") == 0 || std::strcmp(asked, "0") == 0;
    }
    return 8 * std::abs(destination.w - source.w) <= source.w && 8 * std::abs(destination.h - source.h) <= source.h;
  }

  // The nearest pixels are SDL_SoftStretch's, copied in runs.
  int Stretch(SDL_Surface* from, const SDL_Rect* source, SDL_Surface* to, const SDL_Rect* destination) {
    if (!Nearest(*source, *destination)) return SDL_SoftStretchLinear(from, source, to, destination);
    if (!SDL_MUSTLOCK(from) && !SDL_MUSTLOCK(to) && from->format->BytesPerPixel == 4 &&
        stretch_.Draw(from, *source, to, *destination)) {
      return 0;
    }
    return SDL_SoftStretch(from, source, to, destination);
  }

  // The common case (the whole picture, not mirrored, at its size or near
  // it): converted a strip at a time straight into the window, with the
  // texts laid over each strip; the same pixels as converting, laying the
  // texts and stretching the whole picture in turn.
  bool DrawRows(const video::PlanePicture& picture, SDL_Surface* window, const SDL_Rect& source,
                const SDL_Rect& destination) {
    SDL_Surface* texts = nullptr;
    if (picture.overlay) {
      texts = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(picture.overlay.planes[0]), picture.overlay.width,
                                                 picture.overlay.height, 32, picture.overlay.strides[0],
                                                 SDL_PIXELFORMAT_ARGB8888);
      if (!texts) return false;
      SDL_SetSurfaceBlendMode(texts, SDL_BLENDMODE_BLEND);
    }
    const bool drawn = stretch_.DrawI420(picture.planes, texts, source, window, destination);
    if (texts) SDL_FreeSurface(texts);
    return drawn;
  }

  // Converts the layer's picture to the window's format (SDL's I420 code),
  // lays the texts over it and stretches it onto the covered rectangles.
  bool DrawVideo(const VideoLayer& video, SDL_Surface* window, const std::vector<Rect>& covered) {
    const video::PlanePicture& picture = *video.picture;
    const video::Picture& planes = picture.planes;
    const Uint32 format = window->format->format;
    const Rect& s = video.source;
    const Rect& d = video.destination;
    SDL_Rect source{s.left, s.top, s.width(), s.height()};
    SDL_Rect destination{d.left, d.top, d.width(), d.height()};
    const bool same_size = s.width() == d.width() && s.height() == d.height();
    if (picture.mirror == 0 && covered.size() == 1 && covered[0] == d && (same_size || Nearest(source, destination)) &&
        !SDL_MUSTLOCK(window) && DrawRows(picture, window, source, destination)) {
      return true;
    }
    if (!EnsureSurface(&picture_, planes.width, planes.height, format)) return false;
    if (picture.mirror != 0) {
      // Mirrored pictures are rare: they take the library's composition,
      // texts included.
      std::unique_ptr<gfx::Surface> composed = picture.compose ? picture.compose() : nullptr;
      if (!composed || SDL_ConvertPixels(planes.width, planes.height, SDL_PIXELFORMAT_RGB888, composed->bits(),
                                         composed->pitch(), format, picture_->pixels, picture_->pitch) != 0) {
        return false;
      }
    } else {
      // The planes are packed (rows as wide as their plane, one after the
      // other): SDL's I420 layout.
      if (SDL_ConvertPixels(planes.width, planes.height, SDL_PIXELFORMAT_IYUV, planes.planes[0], planes.strides[0],
                            format, picture_->pixels, picture_->pitch) != 0) {
        return false;
      }
      if (picture.overlay) {
        SDL_Surface* texts = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(picture.overlay.planes[0]),
                                                                picture.overlay.width, picture.overlay.height, 32,
                                                                picture.overlay.strides[0], SDL_PIXELFORMAT_ARGB8888);
        if (!texts) return false;
        SDL_SetSurfaceBlendMode(texts, SDL_BLENDMODE_BLEND);
        SDL_BlitSurface(texts, nullptr, picture_, nullptr);
        SDL_FreeSurface(texts);
      }
    }
    if (covered.size() == 1 && covered[0] == d) {
      return same_size ? SDL_BlitSurface(picture_, &source, window, &destination) == 0
                       : Stretch(picture_, &source, window, &destination) == 0;
    }
    // Partly covered: the whole stretched picture first, then its visible
    // parts.
    if (!EnsureSurface(&scaled_, d.width(), d.height(), format)) return false;
    SDL_Rect whole{0, 0, d.width(), d.height()};
    if ((same_size ? SDL_BlitSurface(picture_, &source, scaled_, &whole)
                   : Stretch(picture_, &source, scaled_, &whole)) != 0) {
      return false;
    }
    for (const Rect& r : covered) {
      SDL_Rect from{r.left - d.left, r.top - d.top, r.width(), r.height()};
      SDL_Rect to{r.left, r.top, r.width(), r.height()};
      SDL_BlitSurface(scaled_, &from, window, &to);
    }
    return true;
  }

  bool ReadBackSurface(std::vector<uint8_t>* out, int* width, int* height) const {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return false;
    out->assign(static_cast<size_t>(surface->w) * surface->h * 4, 0);
    if (SDL_ConvertPixels(surface->w, surface->h, surface->format->format, surface->pixels, surface->pitch,
                          SDL_PIXELFORMAT_RGB888, out->data(), surface->w * 4) != 0) {
      return false;
    }
    if (width) *width = surface->w;
    if (height) *height = surface->h;
    return true;
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  bool window_gl_ = false;  // the window was made for OpenGL
  SDL_Texture* framebuffer_ = nullptr;
  SDL_Texture* yuv_ = nullptr;
  SDL_Texture* overlay_ = nullptr;
  // Without a renderer: the layer's picture in the window's format, and
  // stretched to its destination when only part of it is visible.
  SDL_Surface* picture_ = nullptr;
  SDL_Surface* scaled_ = nullptr;
  SdlNearestStretch stretch_;
  int fb_width_ = 0;
  int fb_height_ = 0;
  // The layer the textures hold, for drawing it again; the overlay's
  // pixels last uploaded, so unchanged texts are not uploaded again.
  std::shared_ptr<const VideoLayer> video_;
  std::shared_ptr<const void> overlay_owner_;
  std::atomic<bool> shows_video_{false};
  Rect rect_;
  std::string title_;
  std::vector<SDL_Event> pending_;
};

}  // namespace

std::unique_ptr<Presenter> CreateSdlPresenter() {
  if (!SdlPresenter::Init()) return nullptr;
  return std::make_unique<SdlPresenter>();
}

}  // namespace lumvara::winsys

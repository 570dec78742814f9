#pragma once
// Device contexts: GDI-style drawing onto a surface or into pixel targets.
//
// Coordinates are the surface's pixels, or the target's drawing coordinates
// (its origin is their (0, 0)). A target context asks its source for the
// target again at every operation and holds what it gets only while that
// operation draws, so a target that moves is followed and one that is gone
// makes each operation fail quietly (false). The window system's contexts
// (compat/gdi) are target contexts over a window's framebuffer. A surface
// context must not outlive its surface.
//
// One thread uses a context at a time. Creating contexts is cheap.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/gfx/font.h"
#include "platform/gfx/pixel_target.h"
#include "platform/gfx/surface.h"

typedef struct _cairo cairo_t;

namespace lumvara::gfx {

// A GDI colour: 0x00BBGGRR.
using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<COLORREF>(red) | static_cast<COLORREF>(green) << 8 | static_cast<COLORREF>(blue) << 16;
}

// Background modes for text.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// DrawText format flags. Without DT_VCENTER / DT_BOTTOM the text is top
// aligned; those two apply only with DT_SINGLELINE.
inline constexpr uint32_t DT_LEFT = 0x0000;
inline constexpr uint32_t DT_CENTER = 0x0001;
inline constexpr uint32_t DT_RIGHT = 0x0002;
inline constexpr uint32_t DT_VCENTER = 0x0004;
inline constexpr uint32_t DT_BOTTOM = 0x0008;
inline constexpr uint32_t DT_WORDBREAK = 0x0010;
inline constexpr uint32_t DT_SINGLELINE = 0x0020;
inline constexpr uint32_t DT_NOCLIP = 0x0100;
inline constexpr uint32_t DT_CALCRECT = 0x0400;

class DeviceContext;

// Where a target context draws for one operation; nothing when the target
// is gone. Runs on the thread that draws.
using PixelTargetSource = std::function<std::optional<PixelTarget>()>;

// The layer that owns a kind of drawing target (a window) makes contexts for
// it by specialising this with
//   static std::unique_ptr<DeviceContext> Open(Target target);
// DeviceContext::ForWindow calls it; the specialisation's header must be
// included where ForWindow is called.
template <typename Target>
struct TargetContextOpener;

class DeviceContext {
 public:
  // Never null.
  static std::unique_ptr<DeviceContext> ForSurface(Surface& surface);
  // Never null. `source` is asked for the target at every operation.
  static std::unique_ptr<DeviceContext> ForPixels(PixelTargetSource source);
  // A context for a window, made by the window system's drawing layer
  // (compat/gdi/window_dc.h); null for a dead window.
  template <typename Window>
  static std::unique_ptr<DeviceContext> ForWindow(Window window) {
    return TargetContextOpener<Window>::Open(window);
  }
  ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  // Text state; each returns the previous value. Defaults: OPAQUE, black
  // text on a white background, Font::Default().
  int SetBkMode(int mode);
  COLORREF SetTextColor(COLORREF colour);
  COLORREF SetBkColor(COLORREF colour);
  std::shared_ptr<const Font> SelectFont(std::shared_ptr<const Font> font);

  // Fills the rectangle with a solid colour.
  bool FillRect(const Rect& rect, COLORREF colour);
  // Draws a one-pixel frame along the inside edge of the rectangle.
  bool FrameRect(const Rect& rect, COLORREF colour);

  // Draws UTF-8 text in `*rect` (up to its first NUL; invalid sequences show
  // as U+FFFD): aligned left, right or centred in it, top
  // aligned, lines broken at "\n" (and "\r\n") unless DT_SINGLELINE, at
  // words to fit the width with DT_WORDBREAK. Clipped to the rectangle
  // unless DT_NOCLIP. In OPAQUE mode the text's extent is filled with the
  // background colour first. With DT_CALCRECT nothing is drawn and the
  // rectangle's right and bottom are set to fit the text. Returns the height
  // of the text in pixels, 0 on failure.
  int DrawText(const std::string& text, Rect* rect, uint32_t format);

  // Stretches `src_rect` of a surface onto `dst_rect` of this context
  // (bilinear). A source equal in size to the destination is copied exactly.
  bool StretchBlt(const Rect& dst_rect, const Surface& src, const Rect& src_rect);

 private:
  struct Target;
  explicit DeviceContext(std::unique_ptr<Target> target);
  std::unique_ptr<Target> target_;
  int bk_mode_ = OPAQUE;
  COLORREF text_colour_ = RGB(0, 0, 0);
  COLORREF bk_colour_ = RGB(255, 255, 255);
  std::shared_ptr<const Font> font_;
};

}  // namespace lumvara::gfx

/*
 * Builds test pictures and reads rendered windows back. quadrantPicture fills one packed I420
 * buffer (a full-size luma plane, then quarter-size Cb and Cr planes) with colours taken from
 * quadrantColour through the yuvOf table. i420Picture wraps such bytes without owning them, and
 * HeadlessWindow creates a window on a headless presenter. A window's read-back BGRX pixels are
 * named by classify, so a rendered picture can be checked by comparing quadrantColour at a point
 * with colourAt there.
 */
#include "player/picture_fixtures.h"

#include "compat/winsys/presenter.h"
#include "compat/winsys/window_canvas.h"

namespace lumvara::test {

video::Picture i420Picture(const std::vector<uint8_t>& packed, int width, int height,
                           const video::PictureStamp& stamp) {
  // Borrows the bytes: an owner-less pointer.
  std::shared_ptr<const uint8_t[]> bytes(std::shared_ptr<const uint8_t[]>(), packed.data());
  // The aliasing constructor with an empty owner gives a pointer whose use count is zero, so
  // nothing ever frees the vector's storage through it.
  return video::PackedI420Picture(bytes, width, height, stamp);
}

namespace {

struct Yuv {
  uint8_t y, cb, cr;
};

// Black and Other both fall to the default branch, studio black with neutral chroma.
Yuv yuvOf(Colour colour) {
  switch (colour) {
    case Colour::Red:
      return {82, 90, 240};
    case Colour::Green:
      return {145, 54, 34};
    case Colour::Blue:
      return {41, 240, 110};
    case Colour::White:
      return {235, 128, 128};
    default:
      return {16, 128, 128};
  }
}

}  // namespace

Colour quadrantColour(int x, int y, int width, int height) {
  const bool left = x < width / 2;
  const bool top = y < height / 2;
  if (top) {
    return left ? Colour::Red : Colour::Green;
  }
  return left ? Colour::Blue : Colour::White;
}

std::vector<uint8_t> quadrantPicture(int width, int height) {
  const int cw = width / 2;
  const int ch = height / 2;
  // For example, 4x2 gives 8 luma bytes plus two 2x1 chroma planes, 12 bytes in all; odd sizes
  // round the chroma planes down.
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* luma = picture.data();
  uint8_t* cb = luma + static_cast<size_t>(width) * height;
  uint8_t* cr = cb + static_cast<size_t>(cw) * ch;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      luma[y * width + x] = yuvOf(quadrantColour(x, y, width, height)).y;
    }
  }
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      // Each chroma sample takes the colour of the top-left luma pixel of its 2x2 block. With
      // width 6, chroma x=1 covers luma x=2 and x=3 but follows x=2, the left half, while luma x=3
      // is already right-half.
      const Yuv v = yuvOf(quadrantColour(x * 2, y * 2, width, height));
      cb[y * cw + x] = v.cb;
      cr[y * cw + x] = v.cr;
    }
  }
  return picture;
}

Colour classify(const uint8_t* bgrx) {
  const int b = bgrx[0];
  const int g = bgrx[1];
  const int r = bgrx[2];
  // Values between 56 and 200 in any channel match no rule and give Other, so blended edge pixels
  // are never misnamed.
  auto high = [](int v) { return v > 200; };
  auto low = [](int v) { return v < 56; };
  if (high(r) && low(g) && low(b)) return Colour::Red;
  if (low(r) && high(g) && low(b)) return Colour::Green;
  if (low(r) && low(g) && high(b)) return Colour::Blue;
  if (high(r) && high(g) && high(b)) return Colour::White;
  if (low(r) && low(g) && low(b)) return Colour::Black;
  return Colour::Other;
}

HeadlessWindow::HeadlessWindow(int x, int y, int width, int height) {
  winsys::WindowDesc desc;
  desc.style = winsys::WS_VISIBLE | winsys::WS_POPUP;
  // The rectangle is corner to corner, so right and bottom are x+width and y+height.
  desc.rect = {x, y, x + width, y + height};
  handle_ = winsys::CreateWindow(desc, winsys::CreateHeadlessPresenter());
}

HeadlessWindow::~HeadlessWindow() {
  if (handle_ != nullptr) {
    winsys::DestroyWindow(handle_);
  }
}

std::vector<uint8_t> HeadlessWindow::pixels(int* width, int* height) const {
  std::vector<uint8_t> out;
  int w = 0;
  int h = 0;
  winsys::ReadWindowPixels(handle_, &out, &w, &h);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return out;
}

Colour HeadlessWindow::colourAt(int x, int y) const {
  int w = 0;
  int h = 0;
  const auto out = pixels(&w, &h);
  // w and h start at 0, so if the read leaves them unset every point is out of range and gives
  // Other.
  if (x < 0 || y < 0 || x >= w || y >= h) {
    return Colour::Other;
  }
  // Rows are tightly packed at 4 bytes a pixel, so (x, y) sits at byte (y*w+x)*4.
  return classify(&out[(static_cast<size_t>(y) * w + x) * 4]);
}

}  // namespace lumvara::test

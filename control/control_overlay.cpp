/*
 * Keeps a transparent layer of everything the control draws over its video, plus where the video
 * sits in the view, for a host that draws the pictures itself. update gathers the frame, message
 * area, focus, message text and the player's layout into an OverlayState and an OverlayGeometry,
 * then packs them into a key. When the key matches the last one drawn, only the picture's time and
 * zone are carried over. Otherwise Draw renders the layer twice, onto black and onto white, and
 * CombineMattes turns the pair into alpha and premultiplied colour. serial_ advances only when the
 * pixels or the placement differ.
 */
#include "control/control_overlay.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "control/lumvara_ctrl.h"
#include "control/video_view_dlg.h"
#include "platform/gfx/blit.h"
#include "platform/gfx/device_context.h"
#include "platform/gfx/surface.h"
#include "player/net_stream_play.h"

namespace lumvara::control {

using namespace winsys;

namespace {

// What the overlay is drawn from, besides the player's texts.
struct OverlayState {
  Rect dialog;     // the video window's client area, in the view
  Rect videoArea;  // its video and message area, in the view
  int focused = 0;
  bool messageOnTop = true;
  std::string message;
};

// Sets all pitch × height bytes, row padding and the fourth byte of each pixel included, so
// nothing of an earlier lock's contents survives.
void Fill(gfx::Surface& surface, uint8_t value) {
  int pitch = 0;
  uint8_t* pixels = surface.Lock(&pitch);
  std::memset(pixels, value, static_cast<size_t>(pitch) * static_cast<size_t>(surface.height()));
  surface.Unlock();
}

// The overlay onto `surface`, which holds `background` in every byte.
void Draw(gfx::Surface& surface, uint8_t background, const OverlayState& state, const OverlayGeometry& geometry,
          CNetStreamPlay* player) {
  // Whatever the drawing below leaves untouched keeps the background, which CombineMattes reads as
  // fully transparent.
  Fill(surface, background);
  auto dc = gfx::DeviceContext::ForSurface(surface);
  if (!state.dialog.empty()) CVideoViewDlg::DrawFocusFrameOn(*dc, state.dialog, state.focused);
  // With the message area on top, only the frame and the message are drawn; the player's texts are
  // skipped.
  if (state.messageOnTop) {
    if (!state.videoArea.empty()) CVideoViewDlg::DrawMessageAreaOn(*dc, state.videoArea, state.message.c_str());
    return;
  }
  if (!geometry.hasVideo || player == nullptr) return;
  // The texts go onto the picture, which is then stretched onto the view:
  // here onto a clear picture, stretched the same way.
  const ViewLayout& layout = geometry.layout;
  // If the text picture cannot be created, the layer keeps only the frame.
  std::unique_ptr<gfx::Surface> picture = gfx::Surface::Create(layout.textWidth, layout.textHeight);
  if (picture == nullptr) return;
  Fill(*picture, background);
  player->drawTextLayer(*picture, layout);
  // Stretching from textSource to destination puts the texts where the host draws the video,
  // scaled as the picture is.
  gfx::StretchBlit(*picture, layout.textSource, surface, layout.destination);
}

// Each value is widened to 8 bytes and appended raw, so every field has a fixed width and
// neighbouring fields cannot run together; 13 values give 104 bytes.
void AppendInts(std::string* key, std::initializer_list<int64_t> values) {
  for (int64_t v : values) key->append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The same view and video placement; the picture's time aside.
bool SamePlace(OverlayGeometry a, OverlayGeometry b) {
  // a and b are copies, so overwriting a's time and zone with b's makes the comparison ignore just
  // those two fields.
  a.layout.time = b.layout.time;
  a.layout.zone = b.layout.zone;
  return a == b;
}

}  // namespace

void CombineMattes(const uint8_t* onBlack, const uint8_t* onWhite, int width, int height, int pitch,
                   std::vector<uint8_t>* out) {
  const size_t row = static_cast<size_t>(width) * 4;
  out->resize(row * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* b = onBlack + static_cast<size_t>(y) * pitch;
    const uint8_t* w = onWhite + static_cast<size_t>(y) * pitch;
    uint8_t* o = out->data() + row * y;
    for (int x = 0; x < width; ++x, b += 4, w += 4, o += 4) {
      int spread = 0;
      // Takes the largest white-minus-black difference over the blue, green and red channels; the
      // fourth input byte is never read.
      for (int c = 0; c < 3; ++c) spread = std::max(spread, static_cast<int>(w[c]) - static_cast<int>(b[c]));
      // Worked numbers: opaque red is the same on both backgrounds, so the spread is 0 and alpha
      // 255; an untouched pixel reads 0 and 255, giving alpha 0; onBlack 100 with onWhite 228
      // gives alpha 127 and colour 100. The min keeps the colour no greater than alpha.
      const int alpha = 255 - std::clamp(spread, 0, 255);
      for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::min<int>(b[c], alpha));
      o[3] = static_cast<uint8_t>(alpha);
    }
  }
}

bool ControlOverlay::update(CLumvaraCtrl& ctrl, HWND view) {
  CVideoViewDlg* dialog = ctrl.m_pVideoView;
  Rect viewScreen;
  Rect client;
  // On failure the previous pixels_, geometry_ and serial_ stay as they were.
  if (dialog == nullptr || !GetWindowRect(view, &viewScreen) || !GetClientRect(view, &client) || client.empty()) {
    return false;
  }
  OverlayState state;
  Rect dialogScreen;
  Rect videoScreen;
  if (GetWindowRect(dialog->GetSafeHwnd(), &dialogScreen) && IsWindowVisible(dialog->GetSafeHwnd())) {
    // The dialog's screen rect is moved by the view's screen origin; a dialog at 110, 220 sized
    // 300 × 200 in a view at 100, 200 becomes 10, 20, 310, 220.
    state.dialog = Rect{0, 0, dialogScreen.width(), dialogScreen.height()}.offset(dialogScreen.left - viewScreen.left,
                                                                                  dialogScreen.top - viewScreen.top);
  }
  if (GetWindowRect(dialog->videoWindow(), &videoScreen)) {
    state.videoArea = videoScreen.offset(-viewScreen.left, -viewScreen.top);
  }
  state.focused = dialog->focused();
  state.message = dialog->message();

  CNetStreamPlay* player = ctrl.Player();
  OverlayGeometry geometry;
  geometry.viewWidth = client.width();
  geometry.viewHeight = client.height();
  ViewLayout layout;
  if (player != nullptr && player->viewLayout(videoScreen, &layout)) {
    layout.destination = layout.destination.offset(-viewScreen.left, -viewScreen.top);
    geometry.layout = layout;
    geometry.hasVideo = true;
  }
  // Clearing hasVideo and resetting the layout keeps stale placement out of both the key and
  // geometry().
  state.messageOnTop = !geometry.hasVideo || dialog->MessageAreaOnTop(player);
  if (state.messageOnTop) {
    // The message area hides the picture: nothing of the video shows.
    geometry.hasVideo = false;
    geometry.layout = ViewLayout{};
  }

  std::string key;
  AppendInts(&key, {geometry.viewWidth, geometry.viewHeight, state.dialog.left, state.dialog.top, state.dialog.right,
                    state.dialog.bottom, state.videoArea.left, state.videoArea.top, state.videoArea.right,
                    state.videoArea.bottom, state.focused, state.messageOnTop ? 1 : 0, geometry.hasVideo ? 1 : 0});
  key.append(state.message);
  // The terminator after the message keeps the layout fields that follow from being read as more
  // text.
  key.push_back('\0');
  if (geometry.hasVideo) {
    const ViewLayout& l = geometry.layout;
    AppendInts(&key,
               {l.pictureWidth, l.pictureHeight, l.mirror, l.source.left, l.source.top, l.source.right, l.source.bottom,
                l.destination.left, l.destination.top, l.destination.right, l.destination.bottom, l.textWidth,
                l.textHeight, l.textSource.left, l.textSource.top, l.textSource.right, l.textSource.bottom});
    key.append(player->textLayerKey(l));
  }
  // serial_ of 0 means nothing has been drawn yet, so the first update always draws. Time and zone
  // are not in the key; they are copied so that geometry() stays current without a redraw or a
  // serial change.
  if (serial_ != 0 && key == key_) {
    // Only the time of the picture may differ: the texts it shows do not.
    geometry_.layout.time = geometry.layout.time;
    geometry_.layout.zone = geometry.layout.zone;
    return true;
  }

  std::unique_ptr<gfx::Surface> onBlack = gfx::Surface::Create(client.width(), client.height());
  std::unique_ptr<gfx::Surface> onWhite = gfx::Surface::Create(client.width(), client.height());
  // If either surface cannot be created, the stored state is left unchanged.
  if (onBlack == nullptr || onWhite == nullptr) return false;
  Draw(*onBlack, 0x00, state, geometry, player);
  Draw(*onWhite, 0xFF, state, geometry, player);
  std::vector<uint8_t> pixels;
  CombineMattes(onBlack->bits(), onWhite->bits(), client.width(), client.height(), onBlack->pitch(), &pixels);

  key_ = std::move(key);
  // A new key that draws identical pixels in the same place leaves the serial unchanged, so the
  // host resends nothing.
  const bool changed = serial_ == 0 || pixels != pixels_ || !SamePlace(geometry, geometry_);
  geometry_ = geometry;
  pixels_ = std::move(pixels);
  if (changed) ++serial_;
  return true;
}

}  // namespace lumvara::control

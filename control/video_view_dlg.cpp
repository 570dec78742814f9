/*
 * Implements the control's video window: a child dialog whose client area is a one-pixel focus
 * frame around a static child, where either the owner paints video or a stored status message is
 * drawn in yellow on black. Presses and keys on the static child are sent on to the dialog, which
 * turns presses into FireMessageNotify calls on the owner and passes keys other than Enter and
 * Escape to ForwardKey. FillMessageArea records which player and presentation count it drew over,
 * so MessageAreaOnTop can tell whether the player has since drawn a newer picture.
 */
#include "control/video_view_dlg.h"

#include <cstring>

#include "compat/dispatch/dispatcher.h"
#include "compat/gdi/window_dc.h"
#include "compat/winsys/message_loop.h"
#include "control/lumvara_ctrl.h"
#include "player/net_stream_play.h"
#include "platform/gfx/device_context.h"
#include "platform/gfx/font.h"

namespace lumvara::control {

using namespace winsys;

namespace {

constexpr gfx::COLORREF kFocusedColour = gfx::RGB(255, 0, 0);
constexpr gfx::COLORREF kUnfocusedColour = gfx::RGB(172, 172, 172);
constexpr gfx::COLORREF kMessageBackground = gfx::RGB(0, 0, 0);
constexpr gfx::COLORREF kMessageColour = gfx::RGB(255, 255, 0);

// The dialog's font: "MS Shell Dlg" at 8 points is 11 pixels high at the
// usual 96 dots per inch.
std::shared_ptr<const gfx::Font> DialogFont() {
  static const std::shared_ptr<const gfx::Font> font =
      gfx::Font::Create(-11, 0, gfx::Font::kNormalWeight, "MS Shell Dlg");
  return font;
}

bool IsPress(UINT message) {
  return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_LBUTTONDBLCLK;
}

}  // namespace

CVideoViewDlg::CVideoViewDlg() = default;

CVideoViewDlg::~CVideoViewDlg() {
  // The owner is cleared first, so no message handled while the windows are destroyed calls into
  // the owner.
  m_pOwner = nullptr;
  if (IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
}

bool CVideoViewDlg::Create(HWND parent, const Rect& rect) {
  WindowDesc dialog;
  dialog.parent = parent;
  dialog.style = WS_CHILD | WS_CLIPCHILDREN;
  dialog.rect = rect;
  // The procedures capture `this`, so the object must outlive both windows; copying is deleted for
  // that reason.
  dialog.proc = [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DialogProc(hwnd, message, wParam, lParam);
  };
  m_hWnd = CreateWindow(dialog);
  if (m_hWnd == nullptr) return false;

  // The static child: where the player renders and messages are shown. Its
  // place is set by LayoutVideoArea.
  WindowDesc video;
  video.parent = m_hWnd;
  video.style = WS_CHILD | WS_VISIBLE;
  // For a rect of 320 by 240 the static child spans (1,1) to (319,239), 318 by 238; the max keeps
  // a rect under 2 pixels from giving a negative size.
  video.rect = {1, 1, 1 + std::max(rect.width() - 2, 0), 1 + std::max(rect.height() - 2, 0)};
  video.proc = [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return StaticProc(hwnd, message, wParam, lParam);
  };
  m_stcVideo = CreateWindow(video);
  if (m_stcVideo == nullptr) {
    // A failed static child also destroys the dialog, so a failed Create leaves no window behind.
    DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
    return false;
  }
  return true;
}

void CVideoViewDlg::LayoutVideoArea() {
  Rect client;
  // Nothing is moved while m_bCreated is zero (Create does not set it) or while the client has no
  // width.
  if (!GetClientRect(m_hWnd, &client) || client.width() <= 0 || !m_bCreated) return;
  MoveWindow(m_stcVideo, 1, 1, client.width() - 2, client.height() - 2, true);
  InvalidateRect(m_hWnd, nullptr, true);
}

LRESULT CVideoViewDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint(hwnd, true);
      return 0;
    case WM_ERASEBKGND:
      // The video area and the frame cover everything.
      return 1;
    case WM_SIZE:
      DefWindowProc(hwnd, message, wParam, lParam);
      // The low word of lParam is the new client width; the layout runs only for a positive width
      // on a live dialog.
      if (IsWindow(hwnd) && (lParam & 0xFFFF) > 0 && m_bCreated == 1) LayoutVideoArea();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      DrawFocusFrame(1);
      // 0 reports a single press and 1 below a double click; the break still lets DefWindowProc
      // see the message.
      if (m_pOwner) m_pOwner->FireMessageNotify(0, 0);
      break;
    case WM_LBUTTONDBLCLK:
      DrawFocusFrame(1);
      if (m_pOwner) m_pOwner->FireMessageNotify(1, 0);
      break;
    case WM_KEYDOWN:
      // Enter and Escape would close a dialog; the video window swallows
      // them. Other keys go on to the host.
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) return 0;
      if (m_pOwner) m_pOwner->ForwardKey(wParam);
      return 0;
    case WM_DESTROY:
      // Windows of a destroyed dialog are dead from here on.
      m_bCreated = 0;
      break;
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT CVideoViewDlg::StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsPress(message)) {
    // The static child takes no mouse input of its own: presses over it
    // belong to the dialog, in the dialog's coordinates.
    const int x = PointParamX(lParam) + 1;
    const int y = PointParamY(lParam) + 1;
    return SendMessage(m_hWnd, message, wParam, MakePointParam(x, y));
  }
  switch (message) {
    case WM_KEYDOWN:
      return SendMessage(m_hWnd, message, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd, false);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

void CVideoViewDlg::Paint(HWND hwnd, bool frame) {
  PAINTSTRUCT paint;
  if (!BeginPaint(hwnd, &paint)) return;
  // Only the dialog's paint draws the frame, using the stored focus state; the static child's
  // paint skips it.
  if (frame) DrawFocusFrame(m_bFocused);
  if (m_pOwner) {
    m_pOwner->PaintVideoArea();
  } else {
    FillMessageArea();
  }
  EndPaint(hwnd, &paint);
}

void CVideoViewDlg::DrawFocusFrame(int focused) {
  // The state is stored as 0 or 1 even when no device context can be had and nothing is drawn.
  m_bFocused = focused != 0 ? 1 : 0;
  Rect client;
  if (!GetClientRect(m_hWnd, &client)) return;
  auto dc = gfx::DeviceContext::ForWindow(m_hWnd);
  if (!dc) return;
  DrawFocusFrameOn(*dc, client, focused);
}

void CVideoViewDlg::DrawFocusFrameOn(gfx::DeviceContext& dc, const Rect& client, int focused) {
  dc.FrameRect(client, focused != 0 ? kFocusedColour : kUnfocusedColour);
}

void CVideoViewDlg::SetMessageText(const char* text) {
  std::memset(m_szMessage, 0, sizeof m_szMessage);
  // The cut to 255 bytes leaves the last byte as the terminator the memset wrote.
  const std::string cut = ConvertText(text ? text : "", sizeof m_szMessage - 1);
  std::memcpy(m_szMessage, cut.data(), cut.size());
  SetWindowText(m_stcVideo, m_szMessage);
  InvalidateRect(m_stcVideo, nullptr, true);
}

void CVideoViewDlg::FillMessageArea() {
  Rect client;
  if (!GetClientRect(m_stcVideo, &client)) return;
  auto dc = gfx::DeviceContext::ForWindow(m_stcVideo);
  if (!dc) return;
  if (m_szMessage[0] != '\0') SetWindowText(m_stcVideo, m_szMessage);
  DrawMessageAreaOn(*dc, client, m_szMessage);
  CNetStreamPlay* player = m_pOwner != nullptr ? m_pOwner->Player() : nullptr;
  // Remembering the player and its count lets MessageAreaOnTop detect a picture drawn after this
  // fill.
  m_messagePlayer = player;
  m_messagePresentations = player != nullptr ? player->presentations() : 0;
}

void CVideoViewDlg::DrawMessageAreaOn(gfx::DeviceContext& dc, const Rect& area, const char* message) {
  dc.FillRect(area, kMessageBackground);
  if (message == nullptr || message[0] == '\0') return;
  // The text as the static control shows it: centred both ways, yellow on
  // whatever lies below.
  Rect box = area;
  dc.SelectFont(DialogFont());
  dc.SetBkMode(gfx::TRANSPARENT);
  dc.SetTextColor(kMessageColour);
  dc.DrawText(message, &box, gfx::DT_CENTER | gfx::DT_VCENTER | gfx::DT_SINGLELINE);
}

bool CVideoViewDlg::MessageAreaOnTop(CNetStreamPlay* player) const {
  if (player == nullptr) return true;
  // If the player had presented 7 pictures when the message was drawn and presents an 8th, this
  // turns false.
  return player == m_messagePlayer && player->presentations() == m_messagePresentations;
}

}  // namespace lumvara::control

/*
 * Implements the settings-free property page as a plain child window whose procedure paints a
 * face-coloured background, a caption line and a word-wrapped hint. It also keeps a process-wide
 * count of live pages, raised on WM_CREATE and lowered on WM_DESTROY, which the module's unload
 * check reads through LiveCount.
 */
#include "control/module/prop_page.h"

#include <atomic>

#include "compat/gdi/window_dc.h"
#include "compat/module/module_ids.h"
#include "compat/winsys/message_loop.h"
#include "platform/gfx/device_context.h"

namespace lumvara::control {

namespace {

constexpr gfx::COLORREF kFace = gfx::RGB(240, 240, 240);  // a dialog's face colour
constexpr gfx::COLORREF kText = gfx::RGB(0, 0, 0);
constexpr int kMargin = 12;
constexpr int kCaptionHeight = 24;

// Atomic because LiveCount may be read on any thread while page windows change it on their own
// thread.
std::atomic<size_t> g_live_pages{0};

void Paint(winsys::HWND window) {
  winsys::PAINTSTRUCT paint;
  // When BeginPaint fails nothing is drawn and EndPaint is not called.
  if (!winsys::BeginPaint(window, &paint)) return;
  if (auto dc = gfx::DeviceContext::ForWindow(window)) {
    winsys::Rect client;
    winsys::GetClientRect(window, &client);
    dc->FillRect(client, kFace);
    dc->SetBkMode(gfx::TRANSPARENT);
    dc->SetTextColor(kText);
    // Caption band: for a client 300 wide, x runs from 12 to 288 and y from 6 to 30.
    winsys::Rect caption{kMargin, kMargin / 2, client.right - kMargin, kMargin / 2 + kCaptionHeight};
    dc->DrawText(kPropPageCaption, &caption, gfx::DT_LEFT | gfx::DT_SINGLELINE | gfx::DT_VCENTER);
    // The hint starts 12 below the caption (y 42), stops 12 above the bottom and wraps at words.
    winsys::Rect hint{kMargin, caption.bottom + kMargin, client.right - kMargin, client.bottom - kMargin};
    dc->DrawText(CLumvaraPropPage::HintText(), &hint, gfx::DT_LEFT | gfx::DT_WORDBREAK);
  }
  winsys::EndPaint(window, &paint);
}

winsys::LRESULT PageProc(winsys::HWND window, winsys::UINT message, winsys::WPARAM wParam, winsys::LPARAM lParam) {
  switch (message) {
    case winsys::WM_PAINT:
      Paint(window);
      return 0;
    case winsys::WM_ERASEBKGND:
      return 1;  // the paint fills the whole page
    case winsys::WM_CREATE:
      g_live_pages.fetch_add(1);
      return 0;
    case winsys::WM_DESTROY:
      g_live_pages.fetch_sub(1);
      return 0;
    default:
      return winsys::DefWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace

const char* CLumvaraPropPage::HintText() { return "Lumvara 控件没有需要在此设置的属性。"; }

winsys::HWND CLumvaraPropPage::Create(winsys::HWND parent, int x, int y, int width, int height) {
  if (!winsys::IsWindow(parent)) return nullptr;
  winsys::WindowDesc desc;
  desc.parent = parent;
  desc.style = winsys::WS_CHILD | winsys::WS_VISIBLE;
  desc.rect = {x, y, x + width, y + height};
  desc.text = kPropPageCaption;
  desc.background = 0xF0F0F0;
  desc.proc = PageProc;
  // Counted from WM_CREATE to WM_DESTROY.
  return winsys::CreateWindow(desc);
}

size_t CLumvaraPropPage::LiveCount() { return g_live_pages.load(); }

}  // namespace lumvara::control

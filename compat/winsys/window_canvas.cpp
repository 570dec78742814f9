// Drawing access to top-level framebuffers and reading them back.
#include "compat/winsys/window_canvas.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "compat/winsys/window_tree.h"

namespace lumvara::winsys {

namespace {

// Callbacks run after each drawing canvas is released. Tokens start at 1 and only grow, so 0 is
// never a valid token.
struct CanvasListeners {
  std::mutex mutex;  // held while listeners run, so removal waits for them
  uint64_t next = 1;
  std::vector<std::pair<uint64_t, CanvasListener>> list;
};

CanvasListeners& Listeners() {
  static CanvasListeners* listeners = new CanvasListeners;  // never destroyed: drawing may outlive static teardown
  return *listeners;
}

// Lets NotifyListeners skip the mutex when nobody listens; it is written only while the mutex is
// held.
std::atomic<bool> g_any_listener{false};

// Listeners run with the registry mutex held, so a listener must not add or remove listeners.
void NotifyListeners(HWND top_level) {
  if (!g_any_listener.load(std::memory_order_acquire)) return;
  CanvasListeners& listeners = Listeners();
  std::lock_guard lock(listeners.mutex);
  for (const auto& entry : listeners.list) entry.second(top_level);
}

}  // namespace

uint64_t AddCanvasListener(CanvasListener listener) {
  CanvasListeners& listeners = Listeners();
  std::lock_guard lock(listeners.mutex);
  const uint64_t token = listeners.next++;
  listeners.list.emplace_back(token, std::move(listener));
  g_any_listener.store(true, std::memory_order_release);
  return token;
}

// Removing an unknown token does nothing; the flag is recomputed from what is left.
void RemoveCanvasListener(uint64_t token) {
  CanvasListeners& listeners = Listeners();
  std::lock_guard lock(listeners.mutex);
  std::erase_if(listeners.list, [token](const auto& entry) { return entry.first == token; });
  g_any_listener.store(!listeners.list.empty(), std::memory_order_release);
}

// The drawing canvas builds its clip like a video-layer canvas and then marks pixels as drawn; a
// video layer overlapping the clip is first composed into the framebuffer pixels so drawing over
// that area starts from the picture.
WindowCanvas::WindowCanvas(HWND window) : WindowCanvas(window, kForVideoLayer) {
  pixels_drawn_ = true;
  if (framebuffer_ && framebuffer_->video && !Intersect(clip_, framebuffer_->video->destination).empty()) {
    framebuffer_->MaterializeVideo();
  }
}

// Under the tree lock, finds the top-level framebuffer and works out the origin, clip and visible
// pieces; the framebuffer lock is taken only after the tree lock is released and is held for the
// canvas's whole life. A missing window or framebuffer leaves framebuffer_ null.
WindowCanvas::WindowCanvas(HWND window, ForVideoLayer) {
  pixels_drawn_ = false;
  WindowTree& tree = WindowTree::Get();
  {
    std::lock_guard lock(tree.mutex);
    Node* node = tree.Find(window);
    if (!node) return;
    Node* top = WindowTree::TopOf(node);
    if (!top->framebuffer) return;
    framebuffer_ = top->framebuffer;
    top_level_ = WindowTree::HandleOf(top);
    screen_origin_ = {top->rect.left, top->rect.top};
    // Walk up to the top-level window, cutting the visible area by each
    // ancestor's client area.
    Rect visible{0, 0, node->rect.width(), node->rect.height()};
    Point offset;
    // Each step moves the rectangle into the parent's client coordinates and cuts it to that
    // client area: a 50 x 50 child at (10, 20) in a 40 x 40 top-level window gives (10, 20, 60,
    // 70) cut to (10, 20, 40, 40), with origin (10, 20). The final rectangle is in top-level
    // client coordinates.
    for (Node* n = node; n != top; n = n->parent) {
      offset.x += n->rect.left;
      offset.y += n->rect.top;
      const Rect parent_client{0, 0, n->parent->rect.width(), n->parent->rect.height()};
      visible = Intersect(visible.offset(n->rect.left, n->rect.top), parent_client);
    }
    origin_ = offset;
    // A window hidden by itself or by any ancestor gets an empty clip and no visible pieces.
    clip_ = WindowTree::Visible(node) ? visible : Rect{};
    if (!clip_.empty()) visible_.push_back(clip_);
    // Each visible direct child, shifted into top-level coordinates by origin_, is cut out of the
    // pieces; one cut may split a piece into up to several rectangles.
    if (node->style & WS_CLIPCHILDREN) {
      for (const Node* child : node->children) {
        if (!(child->style & WS_VISIBLE)) continue;
        const Rect hole = child->rect.offset(origin_.x, origin_.y);
        std::vector<Rect> rest;
        for (const Rect& piece : visible_) {
          for (const Rect& r : Subtract(piece, hole)) rest.push_back(r);
        }
        visible_ = std::move(rest);
      }
    }
  }
  // While this lock is held, other canvases and the presenter code here wait for the framebuffer.
  lock_ = std::unique_lock(framebuffer_->mutex);
  pixels_ = framebuffer_->pixels.data();
  pitch_ = framebuffer_->pitch;
  width_ = framebuffer_->width;
  height_ = framebuffer_->height;
  // The framebuffer may have been resized between the two locks.
  const Rect bounds{0, 0, width_, height_};
  clip_ = Intersect(clip_, bounds);
  std::vector<Rect> inside;
  for (const Rect& r : visible_) {
    const Rect cut = Intersect(r, bounds);
    if (!cut.empty()) inside.push_back(cut);
  }
  visible_ = std::move(inside);
}

// Counted pictures drive the recent-reader test in PresentsVideoLayers.
void WindowCanvas::MarkPicture() {
  if (framebuffer_) ++framebuffer_->pictures;
}

void WindowCanvas::MarkRead() {
  if (framebuffer_) framebuffer_->MarkRead();
}

uint64_t WindowCanvas::changes() const { return framebuffer_ ? framebuffer_->changes : 0; }

double WindowCanvas::frame_input_millis() const { return framebuffer_ ? framebuffer_->frame_input_millis : 0; }

// Canvases that never got a framebuffer, and those told to SkipRelease, leave no mark. The
// framebuffer lock is dropped before the tree lock is taken, keeping the constructor's order of
// tree lock then framebuffer lock from being reversed. The owner's loop is woken only for
// presenters that do not present from any thread, since the others are presented when read;
// listeners run unlocked so they may read the framebuffer.
WindowCanvas::~WindowCanvas() {
  if (!framebuffer_ || read_only_) return;
  framebuffer_->dirty = true;
  if (pixels_drawn_) framebuffer_->pixels_changed = true;
  ++framebuffer_->changes;
  // Only a positive stamp replaces the stored one.
  if (frame_input_millis_ > 0) framebuffer_->frame_input_millis = frame_input_millis_;
  const bool wake_owner = !framebuffer_->present_anywhere;
  lock_.unlock();
  if (wake_owner) {
    WindowTree& tree = WindowTree::Get();
    std::lock_guard lock(tree.mutex);
    if (auto owner = framebuffer_->owner.lock()) owner->wake.notify_all();
  }
  NotifyListeners(top_level_);
}

// A layer with the same destination and clip replaces the old one without composing it. When the
// presenter cannot show layers, the picture is composed into the pixels at once and counted as
// drawn.
void WindowCanvas::SetVideoLayer(std::shared_ptr<const VideoLayer> layer) {
  if (!framebuffer_ || !layer) return;
  Framebuffer& fb = *framebuffer_;
  if (fb.video && (fb.video->destination != layer->destination || fb.video->clip != layer->clip)) {
    // The new picture leaves part of the old one's place: that part keeps
    // showing the old picture, as drawn pixels.
    fb.MaterializeVideo();
  }
  fb.video = std::move(layer);
  if (!fb.presenter || !fb.presenter->ShowsVideoLayers()) {
    fb.MaterializeVideo();
    pixels_drawn_ = true;
  }
}

// With reads at picture 100, pictures 105 gives 105 - 100 = 5 < 8, so false; from picture 108
// layers are used again.
bool PresentsVideoLayers(HWND window) {
  std::shared_ptr<Framebuffer> fb;
  {
    WindowTree& tree = WindowTree::Get();
    std::lock_guard lock(tree.mutex);
    Node* node = tree.Find(window);
    if (!node) return false;
    fb = WindowTree::TopOf(node)->framebuffer;
  }
  if (!fb) return false;
  std::lock_guard lock(fb->mutex);
  if (!fb->presenter || !fb->presenter->ShowsVideoLayers()) return false;
  // A presenter that shows nothing until someone reads (the headless one)
  // gains from layers only while nobody does: when a reader took one of the
  // last few pictures, pictures come as pixels, converted once on arrival
  // instead of composed anew for the reader.
  constexpr uint64_t kReadPictures = 8;
  return !(fb->present_anywhere && fb->read_ever && fb->pictures - fb->read_at_picture < kReadPictures);
}

// Copies the whole clip, children included, into rows packed at width * 4 bytes.
bool ReadWindowArea(HWND window, WindowArea* area) {
  if (!area) return false;
  WindowCanvas canvas(window);
  if (!canvas) return false;
  // Read through a canvas for its clip; nothing is drawn, so its release
  // changes nothing.
  canvas.SkipRelease();
  canvas.MarkRead();
  const Rect clip = canvas.clip();
  // A hidden or fully clipped window reads nothing.
  if (clip.empty()) return false;
  area->width = clip.width();
  area->height = clip.height();
  const size_t row = static_cast<size_t>(area->width) * 4;
  area->pixels.resize(row * static_cast<size_t>(area->height));
  for (int y = 0; y < area->height; ++y) {
    std::memcpy(
        area->pixels.data() + row * y,
        canvas.pixels() + static_cast<size_t>(clip.top + y) * canvas.pitch() + static_cast<size_t>(clip.left) * 4, row);
  }
  area->top_level = canvas.top_level();
  area->changes = canvas.changes();
  area->frame_input_millis = canvas.frame_input_millis();
  return true;
}

// The background is read before the canvas is made, because the canvas constructor takes the tree
// mutex itself and that mutex is not recursive. Only the visible pieces are filled, so with
// WS_CLIPCHILDREN the children keep their pixels.
bool FillWindowBackground(HWND window) {
  uint32_t rgb = 0;
  {
    WindowTree& tree = WindowTree::Get();
    std::lock_guard lock(tree.mutex);
    Node* node = tree.Find(window);
    if (!node) return false;
    rgb = node->background;
  }
  WindowCanvas canvas(window);
  if (!canvas) return false;
  // 0x00336699 is stored as bytes 99 66 33 00; the top byte is forced to 0.
  const uint32_t pixel = rgb & 0xFFFFFF;  // little-endian BGRX: blue in byte 0
  for (const Rect& r : canvas.visible()) {
    for (int y = r.top; y < r.bottom; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(canvas.pixels() + static_cast<size_t>(y) * canvas.pitch());
      std::fill(row + r.left, row + r.right, pixel);
    }
  }
  return true;
}

namespace {

// Null for child windows: only top-level windows carry a framebuffer.
std::shared_ptr<Framebuffer> TopLevelFramebuffer(HWND top_level) {
  WindowTree& tree = WindowTree::Get();
  std::lock_guard lock(tree.mutex);
  Node* node = tree.Find(top_level);
  if (!node || node->parent) return nullptr;
  return node->framebuffer;
}

// Drops any padding between rows, since pitch may exceed width * 4.
void CopyPacked(const Framebuffer& fb, std::vector<uint8_t>* out) {
  const size_t row = static_cast<size_t>(fb.width) * 4;
  out->resize(row * static_cast<size_t>(fb.height));
  for (int y = 0; y < fb.height; ++y) {
    std::memcpy(out->data() + row * y, fb.pixels.data() + static_cast<size_t>(y) * fb.pitch, row);
  }
}

}  // namespace

// The video layer is composed in first so the copy shows it.
bool ReadWindowPixels(HWND top_level, std::vector<uint8_t>* out, int* width, int* height) {
  std::shared_ptr<Framebuffer> fb = TopLevelFramebuffer(top_level);
  if (!fb || !out) return false;
  std::lock_guard lock(fb->mutex);
  fb->MaterializeVideo();
  fb->MarkRead();
  CopyPacked(*fb, out);
  if (width) *width = fb->width;
  if (height) *height = fb->height;
  return true;
}

// False when the presenter is gone; otherwise whatever the presenter reads back.
bool ReadPresentedPixels(HWND top_level, std::vector<uint8_t>* out, int* width, int* height) {
  std::shared_ptr<Framebuffer> fb = TopLevelFramebuffer(top_level);
  if (!fb || !out) return false;
  std::lock_guard lock(fb->mutex);
  if (!fb->presenter) return false;
  // Presenters that may present from any thread show the newest pixels when
  // someone looks; others are brought up to date by their thread's loop.
  if (fb->present_anywhere && fb->dirty) {
    // These present plain pixels only: a video layer is composed in first.
    fb->MaterializeVideo();
    fb->presenter->Present(fb->pixels.data(), fb->pitch, fb->width, fb->height);
    fb->dirty = false;
  }
  fb->MarkRead();
  return fb->presenter->ReadBack(out, width, height);
}

uint64_t FramebufferChanges(HWND top_level) {
  std::shared_ptr<Framebuffer> fb = TopLevelFramebuffer(top_level);
  if (!fb) return 0;
  std::lock_guard lock(fb->mutex);
  return fb->changes;
}

double FrameInputMillis(HWND top_level) {
  std::shared_ptr<Framebuffer> fb = TopLevelFramebuffer(top_level);
  if (!fb) return 0;
  std::lock_guard lock(fb->mutex);
  return fb->frame_input_millis;
}

bool SetPresenterFullscreen(HWND top_level, bool on) {
  std::shared_ptr<Framebuffer> fb = TopLevelFramebuffer(top_level);
  if (!fb) return false;
  std::lock_guard lock(fb->mutex);
  return fb->presenter && fb->presenter->SetFullscreen(on);
}

const char* PresenterName(HWND top_level) {
  std::shared_ptr<Framebuffer> fb = TopLevelFramebuffer(top_level);
  if (!fb) return nullptr;
  std::lock_guard lock(fb->mutex);
  return fb->presenter ? fb->presenter->name() : nullptr;
}

// Snapshots presenter settings for the queue's windows under the tree lock, then under each
// framebuffer lock applies changed settings and presents dirty frames, then polls events with no
// lock held. Returns the smallest non-negative poll delay, or -1 when none asked for one.
int ServicePresenters(MessageQueue& queue) {
  struct Work {
    HWND top;
    std::shared_ptr<Framebuffer> fb;
    bool changed;
    Rect rect;
    std::string title;
    bool visible;
    bool topmost;
  };
  std::vector<Work> work;
  {
    WindowTree& tree = WindowTree::Get();
    std::lock_guard lock(tree.mutex);
    for (uint64_t id : queue.windows) {
      Node* node = tree.Find(id);
      if (!node || !node->framebuffer) continue;
      Framebuffer& fb = *node->framebuffer;
      work.push_back({WindowTree::HandleOf(node), node->framebuffer, fb.presenter_changed, fb.presenter_rect,
                      fb.presenter_title, fb.presenter_visible, fb.presenter_topmost});
      // Cleared at snapshot time so each change is applied once; a later change sets it again.
      fb.presenter_changed = false;
    }
  }
  int wake_ms = -1;
  std::vector<std::unique_ptr<RecordedInput>> inputs;
  for (Work& w : work) {
    Presenter* presenter = nullptr;
    {
      std::lock_guard lock(w.fb->mutex);
      presenter = w.fb->presenter.get();
      if (!presenter) continue;
      if (w.changed) {
        presenter->Move(w.rect);
        presenter->SetTitle(w.title);
        presenter->SetVisible(w.visible);
        presenter->SetTopmost(w.topmost);
      }
      // Presenters that present from any thread are skipped here; ReadPresentedPixels brings them
      // up to date.
      if (w.fb->dirty && !w.fb->present_anywhere) {
        if (w.fb->video && !presenter->ShowsVideoLayers()) w.fb->MaterializeVideo();
        if (w.fb->video) {
          presenter->PresentWithVideo(w.fb->pixels.data(), w.fb->pitch, w.fb->width, w.fb->height, w.fb->pixels_changed,
                                      *w.fb->video);
        } else {
          presenter->Present(w.fb->pixels.data(), w.fb->pitch, w.fb->width, w.fb->height);
        }
        w.fb->dirty = false;
        w.fb->pixels_changed = false;
      }
    }
    // Events are reported without the framebuffer lock (they post messages).
    // The presenter stays alive: only this thread destroys it.
    std::unique_ptr<RecordedInput> sink = MakeInputSink(w.top);
    int poll = -1;
    presenter->PollEvents(*sink, &poll);
    // Delays 16, -1 and 5 from three presenters give 5.
    if (poll >= 0 && (wake_ms < 0 || poll < wake_ms)) wake_ms = poll;
    inputs.push_back(std::move(sink));
  }
  // Flushed only after every presenter has been polled.
  for (auto& input : inputs) input->Flush();
  return wake_ms;
}

}  // namespace lumvara::winsys

/*
 * Implements the shared window tree. A singleton that is never destroyed maps window ids to the
 * Nodes it owns, and a handle is that id cast to a pointer. Callers hold WindowTree::mutex around
 * lookup, add, remove and the paint helpers, and the static helpers walk parent links to find a
 * top-level window, a screen origin or visibility. Invalidation grows a per-node update rectangle
 * and wakes the owning thread's queue, while SchedulePresenterUpdate copies a top-level window's
 * state into its framebuffer for that thread to apply. Each thread gets its queue lazily through a
 * thread_local holder that marks the queue dead when the thread exits.
 */
#include "compat/winsys/window_tree.h"

#include <algorithm>
#include <cstring>

namespace lumvara::winsys {

WindowTree& WindowTree::Get() {
  // Never destroyed: windows may outlive static destruction order.
  static WindowTree* tree = new WindowTree;
  return *tree;
}

Node* WindowTree::Find(uint64_t id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second.get();
}

// The reverse of HandleOf; a handle that names no live id yields null.
Node* WindowTree::Find(HWND window) { return Find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window))); }

Node* WindowTree::Add(std::unique_ptr<Node> node) {
  // The raw pointer is taken before ownership moves into the map, which owns every Node; parent
  // and children pointers rely on the node staying there until Remove.
  Node* raw = node.get();
  nodes_.emplace(raw->id, std::move(node));
  return raw;
}

// The node is unlinked from its parent's children, from its queue's window set and from the focus
// before the erase destroys it; its own children's parent pointers are not touched here.
void WindowTree::Remove(Node* node) {
  if (node->parent) {
    auto& siblings = node->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
  }
  if (node->queue) node->queue->windows.erase(node->id);
  if (focus == HandleOf(node)) focus = nullptr;
  nodes_.erase(node->id);
}

Node* WindowTree::TopOf(Node* node) {
  while (node->parent) node = node->parent;
  return node;
}

// Sums each rect's left and top up to the top-level window, whose rect is in screen coordinates: a
// child at (10, 20) in a top-level window at (100, 50) gives (110, 70).
Point WindowTree::ScreenOrigin(const Node* node) {
  Point p;
  for (; node; node = node->parent) {
    p.x += node->rect.left;
    p.y += node->rect.top;
  }
  return p;
}

bool WindowTree::Visible(const Node* node) {
  for (; node; node = node->parent) {
    if (!(node->style & WS_VISIBLE)) return false;
  }
  return true;
}

// Invalidating (0, 0, 50, 50) on a 40x30 window keeps (0, 0, 40, 30); a child with left 10 and top
// 0 then receives (-10, 0, 30, 30), which its own intersection cuts to its client area.
void WindowTree::Invalidate(Node* node, const Rect& rect, bool erase) {
  const Rect client{0, 0, node->rect.width(), node->rect.height()};
  const Rect area = Intersect(rect, client);
  // A hidden window or a request outside the client area gathers no update, and the early return
  // also keeps the request from reaching the children.
  if (area.empty() || !(node->style & WS_VISIBLE)) return;
  node->update = Union(node->update, area);
  node->needs_paint = true;
  node->erase = node->erase || erase;
  if (node->queue) node->queue->wake.notify_all();
  // A window with WS_CLIPCHILDREN keeps the invalidation to itself; its children get updates only
  // from their own invalidations.
  if (node->style & WS_CLIPCHILDREN) return;
  for (Node* child : node->children) {
    Invalidate(child, area.offset(-child->rect.left, -child->rect.top), erase);
  }
}

void WindowTree::WakeAllQueues() {
  for (auto& [id, node] : nodes_) {
    if (node->queue) node->queue->wake.notify_all();
  }
}

// Unlike Invalidate, this ignores WS_CLIPCHILDREN and always sets erase; it still stops at a
// hidden window, while an empty client area skips only the node itself, not its children.
void WindowTree::InvalidateTree(Node* node) {
  if (!(node->style & WS_VISIBLE)) return;
  const Rect client{0, 0, node->rect.width(), node->rect.height()};
  if (!client.empty()) {
    node->update = Union(node->update, client);
    node->needs_paint = true;
    node->erase = true;
    if (node->queue) node->queue->wake.notify_all();
  }
  for (Node* child : node->children) InvalidateTree(child);
}

// Only records the state and wakes the owning thread, which applies the presenter_* fields; a
// top-level window without a framebuffer is skipped.
void SchedulePresenterUpdate(Node* top_level) {
  Framebuffer* fb = top_level->framebuffer.get();
  if (!fb) return;
  fb->presenter_changed = true;
  fb->presenter_rect = top_level->rect;
  fb->presenter_title = top_level->text;
  fb->presenter_visible = (top_level->style & WS_VISIBLE) != 0;
  fb->presenter_topmost = top_level->topmost;
  if (top_level->queue) top_level->queue->wake.notify_all();
}

namespace {

// Marks the thread's queue dead when the thread ends, so that posting to its
// windows fails instead of piling up and a blocked SendMessage is released.
struct QueueHolder {
  std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
  // Runs at thread exit under the tree mutex: posted messages are dropped, each pending
  // cross-thread send is marked done so its waiter on sent_done returns with the result as it
  // stands, and wake releases anything blocked on this queue.
  ~QueueHolder() {
    WindowTree& tree = WindowTree::Get();
    std::lock_guard lock(tree.mutex);
    queue->alive = false;
    queue->posted.clear();
    for (auto& sent : queue->sent) sent->done = true;
    queue->sent.clear();
    queue->wake.notify_all();
    tree.sent_done.notify_all();
  }
};

}  // namespace

// The holder keeps the queue, and nodes share it, so a queue outlives its thread with alive set to
// false.
std::shared_ptr<MessageQueue> CurrentQueue() {
  thread_local QueueHolder holder;
  return holder.queue;
}

}  // namespace lumvara::winsys

/* Public API: rendering a player's or a control's picture into a host's own
   buffer, for hosts that show video with a toolkit of their own (GTK, Qt, a
   GL scene, a web page) instead of a library window.

   A render context follows one player or one control. The host registers an
   update callback, which says that a new picture is ready, and renders the
   current composed picture (the video with its on-screen texts and time
   stamp; for a control also its focus frame, refusal and video-loss texts
   and messages) into a buffer of its own of any size and pitch, whenever it
   is ready to draw: typically on its own UI thread, after the callback has
   woken it.

   Threads: lumvara_render_context_render may be called on any thread, one
   call at a time per context. The update callback runs on a library thread
   (a player's decode or render thread, or the thread that drew into a
   control's window); it may only note that a picture is ready (set a flag,
   wake a loop, post to a main loop) and must not call any function of this
   library. Creating and freeing: see each call. */
#ifndef LUMVARA_RENDER_H
#define LUMVARA_RENDER_H

#include <lumvara/control.h>
#include <lumvara/export.h>
#include <lumvara/player.h>

LUMVARA_BEGIN_DECLS

/* One render context. Opaque. */
typedef struct LumvaraRenderContextObject* LumvaraRenderContext;

/* Says that a new picture is ready; `context` is the host's, as given to
   lumvara_render_context_set_update_callback. */
typedef void (*LumvaraRenderUpdateCallback)(void* context);

/* Pixel formats of the host's buffer: 4 bytes a pixel, in memory order
   blue, green, red, then unused (BGRX) or alpha, always 255 (BGRA). */
enum { LUMVARA_RENDER_FORMAT_BGRX = 0, LUMVARA_RENDER_FORMAT_BGRA = 1 };

/* Results of lumvara_render_context_render. */
enum {
  LUMVARA_RENDER_OK = 1,           /* the current picture was drawn */
  LUMVARA_RENDER_NO_PICTURE = 0,   /* nothing to show yet: the buffer was filled with black */
  LUMVARA_RENDER_BAD_ARGUMENT = -1 /* a null or invalid context or buffer, a size not in
                                      1 ... 16384, a pitch under width x 4, an unknown
                                      format; the buffer was not touched */
};

/* What lumvara_render_context_render drew. */
typedef struct LumvaraRenderInfo {
  /* Increases with every new picture; the same value means the same
     picture. 0 while there is none. */
  unsigned long long serial;
  /* When the camera frame the picture shows reached its player
     (x_player_inputNetFrame), in milliseconds since the Unix epoch on
     CLOCK_REALTIME, with fractions; 0 when the picture shows no camera
     frame (yet). */
  double frame_input_time;
  /* The composed picture's own size before it was scaled to the buffer. */
  int picture_width;
  int picture_height;
} LumvaraRenderInfo;

/* A render context for a player (x_player_createPlayInstance). The player
   presents its pictures to the context as well as to its window, if it has
   one; with no window, the context alone lays the picture out (at the size
   the host last rendered). One context per player: a second replaces the
   first, which then shows no new pictures. Any thread. Null for a player
   that does not exist or when memory runs out. */
LUMVARA_API LumvaraRenderContext lumvara_render_context_create_for_player(LumvaraPlayer player);

/* A render context for a control (lumvara_control_create): its window as it
   shows, or its full-screen view while it has one. Call it on the control's
   window thread. Null for a control that does not exist, a call from
   another thread, or when memory runs out. */
LUMVARA_API LumvaraRenderContext lumvara_render_context_create_for_control(LumvaraControl control);

/* Installs the update callback (null removes it). When this returns, the
   previous callback is not running and is never called again. Any thread.
   1, or 0 for a null context. */
LUMVARA_API int lumvara_render_context_set_update_callback(LumvaraRenderContext context,
                                                           LumvaraRenderUpdateCallback callback,
                                                           void* callback_context);

/* Draws the current composed picture into `buffer`: `width` x `height`
   pixels in `format`, rows `pitch` bytes apart, the buffer the caller's.
   The picture fills the buffer (a player's picture with its proportions
   kept when the player was asked to keep them, black bars around it). `info`
   (may be null) receives what was drawn. Any thread, one call at a time per
   context; a control's context reads the control's window, which may be
   drawn meanwhile by its window thread: the picture is always whole. Returns
   LUMVARA_RENDER_OK, LUMVARA_RENDER_NO_PICTURE or
   LUMVARA_RENDER_BAD_ARGUMENT. */
LUMVARA_API int lumvara_render_context_render(LumvaraRenderContext context, void* buffer, int width, int height,
                                              int pitch, int format, LumvaraRenderInfo* info);

/* ---- The overlay, for hosts that decode the camera's video themselves ----

   A host that shows a control's video by decoding the camera's own stream
   (lumvara/stream.h) draws the rest of the control's picture over it as a
   transparent layer: everything the control draws over its video (the
   focus frame, on-screen texts and time stamp, the message area with its
   refusal and video-loss texts), drawn by the code that draws the control's
   window. The geometry says where the decoded picture goes: mirror it,
   take the source rectangle of the camera's picture, stretch it onto the
   destination rectangle of the view; then draw the layer over the view
   unscaled. Video, layer and a black background under both compose to the
   control's own picture (lumvara_render_context_render). */

/* Overlay pixel formats, 4 bytes a pixel: blue, green, red, alpha with the
   colour premultiplied by alpha (as Cairo and pixman keep it), or red,
   green, blue, alpha not premultiplied (as a web page's ImageData and PNG
   take it). */
enum { LUMVARA_RENDER_FORMAT_BGRA_PREMULTIPLIED = 2, LUMVARA_RENDER_FORMAT_RGBA = 3 };

/* Where a control's video goes in its view; the view's pixels, top left
   0, 0. */
typedef struct LumvaraViewGeometry {
  int view_width; /* the view: the control's window, or its full-screen view */
  int view_height;
  /* 1 when the view shows a camera picture; else 0, the overlay covers the
     video area (a message, or no picture yet) and the fields below are 0. */
  int has_video;
  int picture_width; /* the camera's picture */
  int picture_height;
  /* LUMVARA_EFFECT_NONE, _MIRROR_LEFT_RIGHT, _MIRROR_UP_DOWN or
     _HALF_TURN: how the picture is mirrored on its way to the view. */
  int mirror;
  /* The part of the camera's picture shown (the view area's cut), in the
     camera picture's own coordinates, before mirroring. */
  int source_x;
  int source_y;
  int source_width;
  int source_height;
  /* Where it goes in the view (the picture's proportions kept when the
     control was asked to). */
  int destination_x;
  int destination_y;
  int destination_width;
  int destination_height;
} LumvaraViewGeometry;

/* What lumvara_render_context_render_overlay drew. */
typedef struct LumvaraOverlayInfo {
  /* Changes when the layer's pixels or the geometry change, and only then
     (a new camera picture alone leaves it; a time stamp's next second
     changes it). Never 0 after a call that returned LUMVARA_RENDER_OK. */
  unsigned long long serial;
  LumvaraViewGeometry geometry;
} LumvaraOverlayInfo;

/* Draws a control's overlay into `buffer`, which must be exactly the view's
   size (`info` tells it: call with a null buffer to learn it first), rows
   `pitch` bytes apart, in LUMVARA_RENDER_FORMAT_BGRA_PREMULTIPLIED or
   LUMVARA_RENDER_FORMAT_RGBA. A null buffer draws nothing and fills `info`
   only. The control's window thread only: the layer is drawn from the
   control's state where it changes. Returns LUMVARA_RENDER_OK;
   LUMVARA_RENDER_NO_PICTURE when the control is gone or its view has no
   visible area (nothing drawn, `info` zeroed); LUMVARA_RENDER_BAD_ARGUMENT
   for a null context, a player's context, a call from another thread, an
   unknown format, a size that is not the view's or a pitch under width x 4
   (the buffer not touched; `info`, when the control could be read, tells
   the view's size). */
LUMVARA_API int lumvara_render_context_render_overlay(LumvaraRenderContext context, void* buffer, int width, int height,
                                                      int pitch, int format, LumvaraOverlayInfo* info);

/* Frees the context: it leaves its player or control, and its callback is
   never called again once this returns. Free a control's context on the
   control's window thread, before or after destroying the control; a
   player's on any thread, before or after destroying the player. Null is
   ignored. */
LUMVARA_API void lumvara_render_context_free(LumvaraRenderContext context);

LUMVARA_END_DECLS

#endif

/* Public API: a camera's own coded pictures (access units) as they reach a
   player, for hosts that decode video themselves (a web page with a video
   decoder of its own, a hardware decoder, a relay) instead of taking the
   library's decoded and composed pictures.

   A stream tap follows one player or one control. For a control it follows
   whichever player the control shows video with at the time: its live view
   (H.264 from any device, H.264 or H.265 from the RTSP device), SD-card
   playback (H.264 or MJPEG) and every player it starts later. Each coded
   picture that reaches the player while it plays is handed to the tap's
   callback, in the order the camera sent them, marked with its codec:
   H.264 and H.265 as Annex B (start codes) with the parameter sets in front
   of every key frame (H.264: sequence and picture; H.265: video, sequence
   and picture; the last ones seen are put there when the camera did not
   repeat them), a JPEG picture as the camera's bytes unchanged. Sound does not go through a
   stream tap.

   Threads: the callback runs on a library thread (the camera client's
   receive thread), one call at a time per tap. It must be cheap: copy what
   it needs and return; it must not block and must not call any function of
   this library. Creating and freeing: see each call. */
#ifndef LUMVARA_STREAM_H
#define LUMVARA_STREAM_H

#include <lumvara/control.h>
#include <lumvara/export.h>
#include <lumvara/player.h>

#include <stddef.h>

LUMVARA_BEGIN_DECLS

/* One stream tap. Opaque. */
typedef struct LumvaraStreamTapObject* LumvaraStreamTap;

/* Codecs of an access unit. Values not listed here may come in later
   versions; a host skips units of a codec it does not know. */
enum {
  LUMVARA_STREAM_CODEC_H264 = 1, /* Annex B */
  LUMVARA_STREAM_CODEC_JPEG = 2, /* one whole JPEG picture */
  LUMVARA_STREAM_CODEC_H265 = 3  /* Annex B (an RTSP camera's H.265) */
};

/* One access unit, valid only during the callback: `data` belongs to the
   library and is reused once the callback returns. */
typedef struct LumvaraAccessUnit {
  int codec; /* LUMVARA_STREAM_CODEC_* */
  /* 1 for a picture a decoder can start at (an H.264 or H.265 key frame,
     with its parameter sets in front; every JPEG picture), else 0. */
  int key;
  const unsigned char* data;
  size_t size;
  /* The picture's size in pixels when known (from the parameter sets or the
     JPEG frame header), else 0. */
  int width;
  int height;
  /* The camera's time stamp from the frame header: seconds since 1970 UTC,
     and the camera's zone in hours (local display time is
     camera_time - camera_zone * 3600). */
  unsigned int camera_time;
  int camera_zone;
  /* When the frame reached its player, on the same clock as
     LumvaraRenderInfo.frame_input_time: milliseconds since the Unix epoch
     on CLOCK_REALTIME, with fractions. */
  double frame_input_time;
  /* Counts the units this tap has handed out, from 1, without gaps: a host
     that drops units sees it in the numbers. */
  unsigned long long sequence;
} LumvaraAccessUnit;

/* Receives one access unit; `context` is the host's, as given when the tap
   was created. */
typedef void (*LumvaraStreamCallback)(void* context, const LumvaraAccessUnit* unit);

/* A stream tap for a player (x_player_createPlayInstance). One tap per
   player: a second replaces the first, whose callback is then never called
   again. Any thread. Null for a player that does not exist, a null
   callback, or when memory runs out. */
LUMVARA_API LumvaraStreamTap lumvara_stream_tap_create_for_player(LumvaraPlayer player, LumvaraStreamCallback callback,
                                                                  void* context);

/* A stream tap for a control (lumvara_control_create): the players it
   shows video with, now and later. One tap per control: a second replaces
   the first. Call it on the control's window thread. Null for a control
   that does not exist, a call from another thread, a null callback, or
   when memory runs out. */
LUMVARA_API LumvaraStreamTap lumvara_stream_tap_create_for_control(LumvaraControl control,
                                                                   LumvaraStreamCallback callback, void* context);

/* Says whether the tap's host reads the camera's coded frames and not the
   player's pictures (`on` 1) or reads pictures too (0, the default). While
   on, an H.264 or H.265 player this tap follows decodes its key frames and
   holds back the frames after them instead of decoding each as it comes:
   what it shows moves on at key frames, its time stamp texts with every
   frame. The held-back frames are decoded, and the newest picture shown,
   whenever the player's or the control's picture is read
   (lumvara_render_context_render), a snapshot is taken, or this is set
   back to 0. A host that shows the units itself saves the decoding.
   Any thread. 1, or 0 for a null tap. */
LUMVARA_API int lumvara_stream_tap_set_pictures_on_demand(LumvaraStreamTap tap, int on);

/* Frees the tap: when this returns its callback is not running and is
   never called again. Any thread but the tap's own callback, before or
   after destroying its player or control. Null is ignored. */
LUMVARA_API void lumvara_stream_tap_free(LumvaraStreamTap tap);

LUMVARA_END_DECLS

#endif

/* Public API: the video and sound backends, what this build has and what
   can be used now.

   Video (windows of kind LUMVARA_WINDOW_DEFAULT), in order of preference:
     "sdl"       a desktop window through SDL2 (when the build has it); needs
                 a display (DISPLAY, WAYLAND_DISPLAY or SDL_VIDEODRIVER)
     "headless"  the pixels in memory only
   Sound (playback, talk capture, the mixer), in order of preference:
     "pulse"     PulseAudio (when the build has it); needs a sound server
     "file"      WAV files (LUMVARA_AUDIO_OUT, LUMVARA_AUDIO_IN); used only
                 when named
     "none"      no sound: no sound device opens

   LUMVARA_VIDEO and LUMVARA_AUDIO name a backend, which is then used with no
   fallback. An unknown name, or one the build does not have, is an error:
   the log says so once, naming the backends there are, and no window
   (kind DEFAULT) or sound device opens. Without a name the library takes
   the first backend that opens (sdl, else headless; pulse, else none) and
   the log says once when it fell back. */
#ifndef LUMVARA_BACKEND_H
#define LUMVARA_BACKEND_H

#include <lumvara/export.h>

LUMVARA_BEGIN_DECLS

/* Kinds of backend. */
enum { LUMVARA_BACKEND_VIDEO = 0, LUMVARA_BACKEND_SOUND = 1 };

/* What lumvara_backend_state answers. */
enum {
  LUMVARA_BACKEND_NOT_BUILT = 0, /* this build does not have it */
  LUMVARA_BACKEND_UNUSABLE = 1,  /* built, but it cannot open now (no display, no sound server) */
  LUMVARA_BACKEND_USABLE = 2     /* built, and it can open now */
};

/* The number of backends of `kind` the library knows, built or not (their
   indexes are 0 ... count - 1, in order of preference); 0 for an unknown
   kind. Any thread. */
LUMVARA_API int lumvara_backend_count(int kind);

/* The name of a backend: a static string the caller neither frees nor
   changes. Null for an unknown kind or index. Any thread. */
LUMVARA_API const char* lumvara_backend_name(int kind, int index);

/* Whether a backend is built and can open now (LUMVARA_BACKEND_*), or -1 for
   an unknown kind or index. Finding out may start it: "sdl" starts SDL's
   video on the calling thread (call it on the thread that makes desktop
   windows), "pulse" connects to the sound server (bounded by its connect
   deadline of 2 s). */
LUMVARA_API int lumvara_backend_state(int kind, int index);

/* The name of the backend the library would use now (the environment's
   choice, else the first usable one): a static string the caller neither
   frees nor changes. Null for an unknown kind, or when the environment
   names a backend that does not exist or is not built (the log says
   which). Same threads and cost as lumvara_backend_state. */
LUMVARA_API const char* lumvara_backend_selected(int kind);

LUMVARA_END_DECLS

#endif

/* Lumvara: a client library for IP network cameras.
   This umbrella header declares the whole public C API.

   What loading liblumvara.so does to the whole process
   -----------------------------------------------------

   Crash handler. A load-time constructor installs handlers (sigaction with
   SA_SIGINFO | SA_ONSTACK; the five signals are blocked while one runs) for
   SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. On such a signal the handler
   writes a minidump (system, threads with their stacks, loaded modules, the
   signal) named ocx_CrashDump<YYYY>_<MM>_<DD>_<hh>_<mm>_<ss>.dmp (local
   time) into the folder of the host executable, or, when that folder is
   not writable, into $XDG_STATE_HOME/lumvara/ (~/.local/state/lumvara/;
   folders made with mode 0700). A dump holds process memory and is created
   with mode 0600; one of the same second replaces the file. Then it puts
   back the handler that was installed before (the host's, or the default
   action) and passes the signal on, so the process ends as it would have
   without the library. Only the loading thread gets an alternate signal
   stack (64 KiB and a guard page, when it has none yet), so a stack
   overflow there is still dumped; other threads run the handler on their
   own stack, or on an alternate stack the host gave them, and a stack
   overflow on them ends the process without a dump. A host that installs
   a handler after loading replaces ours. At unload (dlclose, or exit) every
   handler of ours that is still installed is replaced by the previous one,
   and the loading thread's alternate stack is removed when the unload runs
   on that thread. The time-zone offset for the names, the folders and a
   few system facts (uname, processor count) are taken at load.
   Turning it off: set LUMVARA_CRASH_HANDLER=0 in the environment before
   the library is loaded (the constructor reads it once; the log says the
   handler is off). A host with crash handling of its own, or a runtime that
   uses these signals for its own purposes (a virtual machine catching
   SIGSEGV, say), should do so.

   Allocator. At load the library calls mallopt(M_MMAP_THRESHOLD, 128 KiB)
   and mallopt(M_ARENA_MAX, 2) of the C library's malloc, for the whole
   process and for good (not undone at unload): blocks of 128 KiB and more
   are mapped and go back to the system when freed, the threshold no longer
   adapts, and all threads share at most two arenas. A long-running view
   that replaces large picture buffers and starts threads on reconnects
   otherwise keeps growing. A host may call mallopt after loading to choose
   otherwise.

   Signals. Apart from the crash handler the library installs no signal
   handlers and changes no thread's signal mask. It does not ignore SIGPIPE
   and does not need it ignored: its sockets send with MSG_NOSIGNAL. Its
   threads inherit the signal mask of the thread that starts them. Desktop
   windows (LUMVARA_WINDOW_SDL) start SDL's video subsystem with
   SDL_HINT_NO_SIGNAL_HANDLERS, so SDL installs no SIGINT/SIGTERM handlers.

   Threads. None at load. They start with the objects that need them and are
   joined when those stop or are destroyed: per device a command worker and
   a name resolver (which, when a system lookup hangs, is left to end on its
   own after the device is gone), a keep-alive thread while live video runs,
   one receive thread per stream connection, a record-search thread while a
   search of the card runs; a receive thread during a LAN search; per
   playing player a picture tick thread, and a decode thread (H.264: it asks
   for nice -10 and keeps its priority when that is not permitted) or a
   render thread (MJPEG), and with H.264 a sound thread while sound is on;
   per open sound stream or mixer PulseAudio's main-loop thread (with
   LUMVARA_AUDIO=file a pacing thread instead), and a capture thread while
   the microphone runs; a storage thread beside each open recording file.
   Windows have no thread of their own: the thread that creates a window
   pumps its messages. Callbacks say which thread calls them.

   Environment. Read by the library (others are read by the libraries it
   uses: libpulse, SDL, fontconfig, the C library's TZ):
     LUMVARA_CRASH_HANDLER  "0" at load: no crash handler (above).
     XDG_STATE_HOME, HOME   at load: the fallback folder for crash dumps.
     LUMVARA_INI            the control's settings file; else
                            $XDG_CONFIG_HOME/lumvara/Lumvara.ini, or
                            ~/.config/lumvara/Lumvara.ini (HOME, else the
                            password database) when that is unset or relative.
                            HOME is also the default recording folder.
     LUMVARA_REGISTRY       the registry file; else
                            $XDG_DATA_HOME/lumvara/registry, or
                            $HOME/.local/share/lumvara/registry.
     LUMVARA_SEARCH_ADDR    LAN search destination address (default
                            255.255.255.255).
     LUMVARA_SEARCH_PORT    LAN search destination port (default 8600).
     LUMVARA_AUDIO          sound backend: unset or "pulse" for PulseAudio,
                            "file" for WAV files (read at each open).
     LUMVARA_AUDIO_OUT      file backend: the WAV file playback writes.
     LUMVARA_AUDIO_IN       file backend: the WAV file capture reads.
     LUMVARA_FOLDER_PICKER_CHOICE  the folder the folder picker returns
                            without asking (empty: cancelled); for tests.
     DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, PATH  the folder picker: the
                            desktop portal on the session bus, else zenity
                            from PATH (a child process).
   The library never sets or unsets environment variables.

   Locale. The library never calls setlocale or uselocale and works in any
   locale: the numbers it reads and writes are integers in ASCII digits and
   its text is UTF-8 whatever LC_CTYPE says.

   Other process-wide state.
   - Log: the library's messages go to standard output until the host
     installs a handler (lumvara_set_log_handler, <lumvara/log.h>). FFmpeg's
     own messages go through FFmpeg's log callback (standard error by
     default); the library does not change its level or callback.
   - Fonts: the first text drawn adds rules to the process's current
     fontconfig configuration that map Chinese Windows face names (SimSun,
     SimHei, Microsoft YaHei and others) to installed CJK fonts.
   - SDL: the first desktop window starts SDL's video subsystem for the
     process (once, from one thread) with the hints above plus
     SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH=1 and SDL_HINT_FRAMEBUFFER_ACCELERATION=0;
     it is not shut down at unload.
   - Descriptors: sockets, event descriptors and the files the library keeps
     open (recordings, sound files) are close-on-exec; files written in one
     go (settings, registry, snapshots) are open without it for the moment
     of the write. The library creates files only where the calls and the
     variables above say. */
#ifndef LUMVARA_LUMVARA_H
#define LUMVARA_LUMVARA_H

#include <lumvara/version.h>
#include <lumvara/export.h>
#include <lumvara/log.h>
#include <lumvara/device.h>
#include <lumvara/search.h>
#include <lumvara/window.h>
#include <lumvara/player.h>
#include <lumvara/record.h>
#include <lumvara/audio.h>
#include <lumvara/module.h>
#include <lumvara/control.h>
#include <lumvara/render.h>
#include <lumvara/stream.h>
/* Further public headers go here, below the headers they include. */

#endif

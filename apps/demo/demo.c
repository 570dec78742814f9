/* lumvara-demo: watches one camera's live stream through the public C API and
   prints, once a second, the device events and the frames that arrived (by
   kind: count, bytes, rate). Exits 0 when video frames arrived, 1 when none
   did, 2 on bad arguments. */
#define _POSIX_C_SOURCE 200809L

#include <lumvara/lumvara.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* One slot per possible frame kind value. on_frame indexes it directly by the header's kind, and
   print_second scans every slot from 0 to 255. */
enum { kKindSlots = 256 };

/* Counters shared by the receive thread (on_frame) and the main thread (print_second, main). Every
   read and write of them takes lock. */
typedef struct Stats {
  pthread_mutex_t lock;
  /* Frame counts and byte sums per kind for the current second. print_second zeroes each slot
     after printing it. */
  unsigned long frames[kKindSlots];
  unsigned long long bytes[kKindSlots];
  /* total_video counts kinds 0, 1 and 3 over the whole run and decides the exit code. bad_frames
     also runs for the whole run and is never zeroed. */
  unsigned long total_video;
  unsigned long bad_frames;
} Stats;

/* Static initialisation gives a ready mutex without a pthread_mutex_init call, and all counters
   start at zero. */
static Stats g_stats = {PTHREAD_MUTEX_INITIALIZER, {0}, {0}, 0, 0};
/* Set only by on_signal. The wait loop in main checks it every tenth of a second. */
static volatile sig_atomic_t g_interrupted = 0;

/* Only stores to a sig_atomic_t flag; main does the teardown once it sees the flag. */
static void on_signal(int signal_number) {
  (void)signal_number;
  g_interrupted = 1;
}

/* Maps the numeric event codes to text. Any code not listed prints as "unknown event". */
static const char* event_text(int event) {
  switch (event) {
    case 0:
      return "connecting";
    case 100:
      return "connected, live request sent";
    case 101:
      return "connect failed, will retry";
    case 1:
      return "login refused: user or password wrong";
    case 2:
      return "refused: too many connections";
    case 3:
      return "refused: request type error";
    case 4:
      return "camera reports video loss";
    case 32:
      return "motion alarm";
    case 33:
      return "input alarm";
    case 34:
      return "motion alarm over";
    case 35:
      return "input alarm over";
    default:
      return "unknown event";
  }
}

/* Names only the frame kinds listed here. Other kinds are still counted and printed, as "other". */
static const char* kind_text(int kind) {
  switch (kind) {
    case 0:
      return "H.264 key";
    case 1:
      return "H.264";
    case 3:
      return "JPEG";
    case 6:
      return "ADPCM audio";
    case 7:
      return "A-law audio";
    default:
      return "other";
  }
}

/* Runs on the keep-alive thread (0, 100, 101) or the receive thread. */
static int on_event(int event, void* context) {
  (void)context;
  /* The lock keeps an event line from landing in the middle of a line that print_second is
     writing. */
  pthread_mutex_lock(&g_stats.lock);
  printf("event %d: %s\n", event, event_text(event));
  fflush(stdout);
  pthread_mutex_unlock(&g_stats.lock);
  return 0;
}

/* Runs on the live connection's receive thread; the frame is valid only now. */
static int on_frame(const unsigned char* frame, int length, void* context) {
  StreamFrameHeader header;
  (void)context;
  pthread_mutex_lock(&g_stats.lock);
  /* A null frame, or one too short to hold a header, is counted as malformed without being read. */
  if (frame == NULL || length < (int)sizeof header) {
    ++g_stats.bad_frames;
  } else {
    /* Copying into a local avoids reading the header in place from a buffer of unknown alignment. */
    memcpy(&header, frame, sizeof header);
    /* A frame is accepted only if it has the magic value and its header's length field plus 32
       equals the delivered length. For example, a header length of 1000 needs exactly 1032 bytes. */
    if (header.magic != LUMVARA_FRAME_MAGIC || (long)header.length + 32 != (long)length) {
      ++g_stats.bad_frames;
    } else {
      ++g_stats.frames[header.kind];
      g_stats.bytes[header.kind] += (unsigned long long)length;
      /* Kinds 0, 1 and 3 (H.264 key, H.264, JPEG) count as video for the exit code; audio kinds do
         not. */
      if (header.kind == 0 || header.kind == 1 || header.kind == 3) ++g_stats.total_video;
    }
  }
  pthread_mutex_unlock(&g_stats.lock);
  return 0;
}

/* Called about once a second by main, so each slot's count reads as frames per second. It prints
   and then zeroes the slots in one locked pass, so no frame is counted twice or lost between
   printing and zeroing. */
static void print_second(int second) {
  int kind;
  int any = 0;
  pthread_mutex_lock(&g_stats.lock);
  printf("[%2ds]", second);
  for (kind = 0; kind < kKindSlots; ++kind) {
    if (g_stats.frames[kind] == 0) continue;
    any = 1;
    /* The rate assumes a one-second window: 125000 bytes gives 125000 * 8 / 1000 = 1000.0 kbit/s. */
    printf("  kind %d (%s): %lu frames/s, %llu bytes, %.1f kbit/s", kind, kind_text(kind), g_stats.frames[kind],
           g_stats.bytes[kind], (double)g_stats.bytes[kind] * 8.0 / 1000.0);
    g_stats.frames[kind] = 0;
    g_stats.bytes[kind] = 0;
  }
  if (!any) printf("  no frames");
  /* bad_frames is never reset, so this shows the running total since start, printed on every line
     once it is non-zero. */
  if (g_stats.bad_frames != 0) printf("  (%lu malformed)", g_stats.bad_frames);
  printf("\n");
  fflush(stdout);
  pthread_mutex_unlock(&g_stats.lock);
}

static void usage(FILE* out) {
  fputs(
      "usage: lumvara-demo [--host ADDRESS] [--port PORT] [--user USER] [--pwd PASSWORD]\n"
      "                    [--stream ID] [--seconds N]\n"
      "Watches one camera's live stream and prints, once a second, its events and\n"
      "the frames that arrived by kind (count, bytes, rate).\n"
      "  --host ADDRESS      camera address (default 127.0.0.1)\n"
      "  --port PORT         camera port (default 81)\n"
      "  --user, --pwd       credentials (default user admin, empty password)\n"
      "  --stream ID         live stream id (default 10)\n"
      "  --seconds N         how long to watch (default 10)\n"
      "  --help, --version   print this text, or the program's version, and exit\n"
      "Exit codes: 0 video frames arrived, 1 none did, 2 bad arguments.\n",
      out);
}

/* Copies text into a fixed field only if it fits with its terminator. With room 64, a 63-byte text
   is copied and a 64-byte one is refused, leaving the field as it was. */
static int copy_text(char* field, size_t room, const char* text) {
  if (strlen(text) >= room) return 0;
  strcpy(field, text);
  return 1;
}

int main(int argc, char** argv) {
  DeviceConnectInfo info;
  int stream_id = 10;
  int seconds = 10;
  int i;
  void* device;
  struct sigaction action;
  unsigned long video;

  /* Zeroing leaves the password empty and every other field of info at zero before the defaults
     are set. */
  memset(&info, 0, sizeof info);
  strcpy(info.host, "127.0.0.1");
  strcpy(info.user, "admin");
  info.port = 81;
  for (i = 1; i < argc; ++i) {
    /* value is the argument after this one, or NULL at the end. ok starts false in that case, so
       any option that needs a value fails when it is last. */
    const char* value = i + 1 < argc ? argv[i + 1] : NULL;
    int ok = value != NULL;
    /* --help and --version are honoured wherever they appear, but only if no earlier argument
       failed. */
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    }
    if (strcmp(argv[i], "--version") == 0) {
      puts("lumvara-demo " LUMVARA_VERSION_STRING);
      return 0;
    }
    if (ok && strcmp(argv[i], "--host") == 0) {
      ok = copy_text(info.host, sizeof info.host, value);
    } else if (ok && strcmp(argv[i], "--user") == 0) {
      ok = copy_text(info.user, sizeof info.user, value);
    } else if (ok && strcmp(argv[i], "--pwd") == 0) {
      ok = copy_text(info.pwd, sizeof info.pwd, value);
    } else if (ok && strcmp(argv[i], "--port") == 0) {
      /* atoi gives 0 for text that is not a number, which the range check then refuses. */
      info.port = atoi(value);
      ok = info.port > 0 && info.port < 65536;
    } else if (ok && strcmp(argv[i], "--stream") == 0) {
      /* The stream id is taken as atoi gives it, with no range check. */
      stream_id = atoi(value);
    } else if (ok && strcmp(argv[i], "--seconds") == 0) {
      seconds = atoi(value);
      ok = seconds > 0;
    } else {
      ok = 0;
    }
    /* Any failure, including an unknown option, prints the usage text to stderr and exits with 2. */
    if (!ok) {
      usage(stderr);
      return 2;
    }
    /* Skips the value just used; this is reached only when an option with a value succeeded. */
    ++i;
  }

  /* No SA_RESTART flag is set, so nanosleep may return early when a signal arrives; the loop then
     sees the flag. */
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);

  printf("lumvara-demo: live stream %d of %s:%d for %d s\n", stream_id, info.host, (int)info.port, seconds);
  fflush(stdout);
  /* Setup runs the library, then the device, then its event callback, then the stream; the
     teardown below runs in reverse. */
  device_net_work_init();
  device = device_net_work_createInstance(info);
  if (device == NULL) {
    fprintf(stderr, "lumvara-demo: cannot create the device\n");
    return 1;
  }
  device_net_work_set_event_callback(device, on_event, NULL);
  /* From here on, on_frame and on_event may run on library threads while main sleeps. */
  device_net_work_startStream(device, stream_id, on_frame, NULL);

  /* Each pass waits ten steps of 100 ms and then prints. An interrupt ends the waiting within one
     step, and that partial second is still printed. */
  for (i = 1; i <= seconds && !g_interrupted; ++i) {
    int tenth;
    for (tenth = 0; tenth < 10 && !g_interrupted; ++tenth) {
      struct timespec pause = {0, 100 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
    print_second(i);
  }

  device_net_work_stopStream(device);
  device_net_work_destroyInstance(device);
  device_net_work_deInit();

  /* The count is read under the same lock that on_frame takes. */
  pthread_mutex_lock(&g_stats.lock);
  video = g_stats.total_video;
  pthread_mutex_unlock(&g_stats.lock);
  printf("lumvara-demo: %lu video frames in all\n", video);
  /* Returns 0 if any video frame arrived over the whole run, else 1; audio frames alone give 1. */
  return video > 0 ? 0 : 1;
}

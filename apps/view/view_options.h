/* lumvara-view's command line: what to watch and how. */
#ifndef LUMVARA_VIEW_OPTIONS_H
#define LUMVARA_VIEW_OPTIONS_H

#include <stddef.h>

#include "host_options.h"

/* Exit codes (0 and 2 as lumvara-cli's). */
enum {
  VIEW_EXIT_OK = 0,
  VIEW_EXIT_FAILURE = 1,  /* the window or the control failed, or no picture came */
  VIEW_EXIT_BAD_INPUT = 2 /* bad arguments */
};

#define VIEW_PATH_MAX 512

typedef struct ViewOptions {
  char host[HOST_ADDRESS_FIELD]; /* HOST, or the whole RTSP address */
  int port;
  char user[HOST_TEXT_FIELD];
  char pwd[HOST_TEXT_FIELD];
  int stream;            /* live stream id */
  char sd_file[128];     /* non-empty: play this SD-card recording instead of live */
  int mjpeg;             /* the SD recording holds JPEG pictures */
  double seconds;        /* > 0: quit after this long */
  int headless;          /* no desktop window: pixels stay in memory */
  double snapshot_every; /* > 0: a snapshot this often, in seconds */
  int width, height;     /* window size; 0 = the default */
} ViewOptions;

/* What the command line asks for besides watching a camera. */
enum {
  VIEW_REQUEST_NONE = 0,
  VIEW_REQUEST_HELP = 1,   /* --help or -h: print the usage */
  VIEW_REQUEST_VERSION = 2 /* --version: print the name and version */
};

/* Fills `options` from argv. Returns VIEW_EXIT_OK, or VIEW_EXIT_BAD_INPUT
   with a one-line reason in `error`. `*request` is a VIEW_REQUEST_* value:
   HELP or VERSION when that option came first among the arguments read. */
int view_parse_options(int argc, char** argv, ViewOptions* options, int* request, char* error, size_t error_size);

/* The usage text, ready to print. */
const char* view_usage(void);

#endif

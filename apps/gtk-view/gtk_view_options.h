/* lumvara-gtk-view's command line: which camera, and for how long. */
#ifndef LUMVARA_GTK_VIEW_OPTIONS_H
#define LUMVARA_GTK_VIEW_OPTIONS_H

#include <stddef.h>

#include "host_options.h"

/* Exit codes, as lumvara-view's. */
enum {
  GTK_VIEW_EXIT_OK = 0,
  GTK_VIEW_EXIT_FAILURE = 1,  /* no display, the control failed, or no picture came */
  GTK_VIEW_EXIT_BAD_INPUT = 2 /* bad arguments */
};

#define GTK_VIEW_PATH_MAX 1024

typedef struct GtkViewOptions {
  char host[HOST_ADDRESS_FIELD]; /* HOST, or the whole RTSP address */
  int port;
  char user[HOST_TEXT_FIELD];
  char pwd[HOST_TEXT_FIELD];
  int stream;                       /* live stream id */
  double seconds;                   /* > 0: quit after this long */
  int width, height;                /* the video area's first size; 0 = the default */
  char snapshot[GTK_VIEW_PATH_MAX]; /* non-empty: the last picture shown goes here as PNG at the end */
} GtkViewOptions;

/* What the command line asks for besides watching. */
enum { GTK_VIEW_RUN = 0, GTK_VIEW_HELP = 1, GTK_VIEW_VERSION = 2 };

/* Fills `options` from argv. Returns GTK_VIEW_EXIT_OK, or
   GTK_VIEW_EXIT_BAD_INPUT with a one-line reason in `error`. `*what` says
   whether --help or --version was given. */
int gtk_view_parse_options(int argc, char** argv, GtkViewOptions* options, int* what, char* error, size_t error_size);

/* The usage text, ready to print. */
const char* gtk_view_usage(void);

#endif

/* lumvara-gtk-view's command line. */
#include "gtk_view_options.h"

#include <stdio.h>
#include <string.h>

/* main prints this for --help and after any parse error. The exit codes listed match
   GTK_VIEW_EXIT_*. */
static const char kUsage[] =
    "usage: lumvara-gtk-view HOST:PORT|rtsp://HOST[:PORT]/PATH [--user USER] [--pwd PASSWORD]\n"
    "                        [--stream ID] [--seconds S] [--size WxH] [--snapshot FILE.png]\n"
    "       lumvara-gtk-view --help | --version\n"
    "\n"
    "Shows a camera's live video in a GTK 4 window through the camera control,\n"
    "drawn with the render API, and prints the control's events.\n"
    "Buttons: play/stop, snapshot, recording on/off, sound on/off, full screen.\n"
    "Keys (passed through the control): S snapshot, R recording on/off, A sound\n"
    "on/off, T talk on/off, M mirror on/off, O text over the picture on/off,\n"
    "F full screen on/off, P choose the recording folder, Q quits; F11 full screen\n"
    "and Escape (leaves full screen, else quits) are the window's own. A double\n"
    "click in the video toggles full screen.\n"
    "Snapshots and recordings go to the control's recording folder (P, or\n"
    "SETPATH in its settings file: $LUMVARA_INI, else ~/.config/lumvara/Lumvara.ini).\n"
    "\n"
    "  --user, --pwd       credentials (default user admin, empty password)\n"
    "  --stream ID         live stream id (default 0)\n"
    "  --seconds S         quit after S seconds\n"
    "  --size WxH          the video area's size at start (default 640x360)\n"
    "  --snapshot FILE     at the end, write the last picture shown as PNG\n"
    "  --help, --version   print this text, or the version, and exit\n"
    "\n"
    "Exit codes: 0 done, 1 failed (no display, the control, or no picture within\n"
    "--seconds), 2 bad arguments.\n";

const char* gtk_view_usage(void) { return kUsage; }

/* Writes "what: value", or just "what" when value is NULL, into error, cut to error_size by
   snprintf. It returns GTK_VIEW_EXIT_BAD_INPUT so callers can return it directly; ("unknown
   option", "--x") gives "unknown option: --x". */
static int fail(char* error, size_t error_size, const char* what, const char* value) {
  snprintf(error, error_size, "%s%s%s", what, value ? ": " : "", value ? value : "");
  return GTK_VIEW_EXIT_BAD_INPUT;
}

/* Arguments are read left to right and the first fault ends parsing, so later arguments are not
   checked. */
int gtk_view_parse_options(int argc, char** argv, GtkViewOptions* options, int* what, char* error, size_t error_size) {
  int i;
  int have_camera = 0;
  /* Clears every field first: port, stream, seconds, width and height stay 0, and pwd and snapshot
     stay empty unless given. user defaults to admin. */
  memset(options, 0, sizeof *options);
  strcpy(options->user, "admin");
  *what = GTK_VIEW_RUN;
  error[0] = '\0';

  for (i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : NULL;
    /* --help or --version returns at once with GTK_VIEW_EXIT_OK and *what set, leaving later
       arguments unread. */
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      *what = GTK_VIEW_HELP;
      return GTK_VIEW_EXIT_OK;
    }
    if (strcmp(arg, "--version") == 0) {
      *what = GTK_VIEW_VERSION;
      return GTK_VIEW_EXIT_OK;
    }
    /* Any argument not starting with "--" is taken as the camera, including a single-dash one
       other than -h. */
    if (strncmp(arg, "--", 2) != 0) {
      /* Exactly one camera is allowed: a second positional argument is an error here, and a
         missing one is caught after the loop. */
      if (have_camera) return fail(error, error_size, "more than one camera given", arg);
      if (!host_parse_camera(arg, options->host, sizeof options->host, &options->port)) {
        return fail(error, error_size,
                    "expected HOST:PORT (port 1..65535) or rtsp://HOST[:PORT]/PATH (at most 1024 bytes)", arg);
      }
      have_camera = 1;
      continue;
    }
    /* Every remaining option takes a value. This check comes before the name is matched, so an
       unknown option given last reports a missing value rather than an unknown option. */
    if (value == NULL) return fail(error, error_size, "missing value after", arg);
    /* The value is consumed here, before matching, so an unknown option also swallows the argument
       after it. */
    ++i;
    if (strcmp(arg, "--user") == 0) {
      if (!host_copy_field(options->user, sizeof options->user, value)) {
        return fail(error, error_size, "--user must be under 64 bytes without line breaks", NULL);
      }
    } else if (strcmp(arg, "--pwd") == 0) {
      if (!host_copy_field(options->pwd, sizeof options->pwd, value)) {
        return fail(error, error_size, "--pwd must be under 64 bytes without line breaks", NULL);
      }
    } else if (strcmp(arg, "--stream") == 0) {
      /* The stream id must lie within the bounds 0 and 1000000 passed to host_parse_int. */
      if (!host_parse_int(value, 0, 1000000, &options->stream)) {
        return fail(error, error_size, "--stream must be a number >= 0", value);
      }
    } else if (strcmp(arg, "--seconds") == 0) {
      if (!host_parse_seconds(value, &options->seconds)) {
        return fail(error, error_size, "--seconds must be a positive number", value);
      }
    } else if (strcmp(arg, "--size") == 0) {
      if (!host_parse_size(value, &options->width, &options->height)) {
        return fail(error, error_size, "--size must be WIDTHxHEIGHT, each 16..16384", value);
      }
    } else if (strcmp(arg, "--snapshot") == 0) {
      /* The snapshot path must be non-empty and fit with its terminator; a path of
         GTK_VIEW_PATH_MAX bytes or more is refused. */
      if (value[0] == '\0' || strlen(value) >= sizeof options->snapshot) {
        return fail(error, error_size, "--snapshot must name a file", NULL);
      }
      strcpy(options->snapshot, value);
    } else {
      return fail(error, error_size, "unknown option", arg);
    }
  }
  /* Reached only when every argument parsed; a run with no camera is bad input. */
  if (!have_camera) return fail(error, error_size, "no camera given (HOST:PORT)", NULL);
  return GTK_VIEW_EXIT_OK;
}

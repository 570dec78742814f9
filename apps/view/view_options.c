/* lumvara-view's command line. */
#include "view_options.h"

#include "host_options.h"

#include <stdio.h>
#include <string.h>

/* view_usage hands this text out unchanged. Its exit-code line matches VIEW_EXIT_OK,
   VIEW_EXIT_FAILURE and VIEW_EXIT_BAD_INPUT. */
static const char kUsage[] =
    "usage: lumvara-view HOST:PORT|rtsp://HOST[:PORT]/PATH [--user USER] [--pwd PASSWORD] [--stream ID]\n"
    "                   [--sd FILE [--mjpeg]] [--seconds S] [--headless]\n"
    "                   [--snapshot-every S] [--size WxH]\n"
    "\n"
    "Shows a camera's live video (or, with --sd, a recording on its SD card) in a\n"
    "window through the camera control, and prints the control's events.\n"
    "Keys: S snapshot, R recording on/off, A sound on/off, T talk on/off,\n"
    "M mirror on/off, O text over the picture on/off, F full screen on/off,\n"
    "P choose the recording folder, I property page on/off, Q or Escape quits.\n"
    "Snapshots and recordings go to the control's recording folder (P, or\n"
    "SETPATH in its settings file: $LUMVARA_INI, else ~/.config/lumvara/Lumvara.ini).\n"
    "\n"
    "  --user, --pwd       credentials (default user admin, empty password)\n"
    "  --stream ID         live stream id (default 0)\n"
    "  --sd FILE           play this SD-card recording; --mjpeg when it holds JPEG pictures\n"
    "  --seconds S         quit after S seconds\n"
    "  --headless          no desktop window (the picture stays in memory)\n"
    "  --snapshot-every S  save a snapshot every S seconds\n"
    "  --size WxH          window size (default 640x360)\n"
    "  --help, --version   print this text, or the program's version, and exit\n"
    "\n"
    "Exit codes: 0 done, 1 failed (also: no picture within --seconds), 2 bad arguments.\n";

const char* view_usage(void) { return kUsage; }

/* Writes "what: value", or only "what" when value is NULL, and returns VIEW_EXIT_BAD_INPUT so
   callers can return its result directly. For example, "unknown option" with "--x" gives "unknown
   option: --x". snprintf cuts the text to error_size. */
static int fail(char* error, size_t error_size, const char* what, const char* value) {
  snprintf(error, error_size, "%s%s%s", what, value ? ": " : "", value ? value : "");
  return VIEW_EXIT_BAD_INPUT;
}

int view_parse_options(int argc, char** argv, ViewOptions* options, int* request, char* error, size_t error_size) {
  int i;
  int have_camera = 0;
  /* Zeroing sets the defaults: stream 0, no time limit, no periodic snapshots, window size 0
     (meaning the default), an empty password and live video. Only user gets a non-zero default. */
  memset(options, 0, sizeof *options);
  strcpy(options->user, "admin");
  *request = VIEW_REQUEST_NONE;
  /* The caller must give error at least one byte, because it is cleared even on success. */
  error[0] = '\0';

  for (i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    /* The next argument is only peeked at here. It is consumed (++i below) only by options that
       take a value. */
    const char* value = i + 1 < argc ? argv[i + 1] : NULL;
    /* Help and version return at once, so later arguments are never checked. An error in an
       earlier argument still wins, because it returns first. */
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      *request = VIEW_REQUEST_HELP;
      return VIEW_EXIT_OK;
    }
    if (strcmp(arg, "--version") == 0) {
      *request = VIEW_REQUEST_VERSION;
      return VIEW_EXIT_OK;
    }
    /* Flags without a value are matched before the generic value handling, so they never swallow
       the next argument. */
    if (strcmp(arg, "--mjpeg") == 0) {
      options->mjpeg = 1;
      continue;
    }
    if (strcmp(arg, "--headless") == 0) {
      options->headless = 1;
      continue;
    }
    if (strncmp(arg, "--", 2) != 0) {
      if (have_camera) return fail(error, error_size, "more than one camera given", arg);
      if (!host_parse_camera(arg, options->host, sizeof options->host, &options->port)) {
        return fail(error, error_size,
                    "expected HOST:PORT (port 1..65535) or rtsp://HOST[:PORT]/PATH (at most 1024 bytes)", arg);
      }
      have_camera = 1;
      continue;
    }
    /* Retired options get their own explanation instead of the generic "unknown option". */
    if (strcmp(arg, "--record-dir") == 0 || strcmp(arg, "--snapshot-dir") == 0) {
      snprintf(error, error_size,
               "%s is no longer an option: snapshots and recordings go to the control's recording "
               "folder (key P, or SETPATH in its settings file)",
               arg);
      return VIEW_EXIT_BAD_INPUT;
    }
    /* The value is taken before the option name is checked. So "--bogus x" reports "unknown
       option: --bogus" with x skipped, while a trailing "--bogus" reports "missing value after:
       --bogus". */
    if (value == NULL) return fail(error, error_size, "missing value after", arg);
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
      if (!host_parse_int(value, 0, 1000000, &options->stream)) {
        return fail(error, error_size, "--stream must be a number >= 0", value);
      }
    } else if (strcmp(arg, "--sd") == 0) {
      /* An empty name is refused explicitly, because an empty sd_file means live video. */
      if (value[0] == '\0' || !host_copy_field(options->sd_file, sizeof options->sd_file, value)) {
        return fail(error, error_size, "--sd must name a file of 1 to 127 bytes", value);
      }
    } else if (strcmp(arg, "--seconds") == 0) {
      if (!host_parse_seconds(value, &options->seconds)) {
        return fail(error, error_size, "--seconds must be a positive number", value);
      }
    } else if (strcmp(arg, "--snapshot-every") == 0) {
      if (!host_parse_seconds(value, &options->snapshot_every)) {
        return fail(error, error_size, "--snapshot-every must be a positive number", value);
      }
    } else if (strcmp(arg, "--size") == 0) {
      if (!host_parse_size(value, &options->width, &options->height)) {
        return fail(error, error_size, "--size must be WIDTHxHEIGHT, each 16..16384", value);
      }
    } else {
      return fail(error, error_size, "unknown option", arg);
    }
  }
  /* These checks run after the loop, so "--mjpeg" may come before or after "--sd FILE". */
  if (!have_camera) return fail(error, error_size, "no camera given (HOST:PORT)", NULL);
  if (options->mjpeg && options->sd_file[0] == '\0') {
    return fail(error, error_size, "--mjpeg goes with --sd FILE", NULL);
  }
  return VIEW_EXIT_OK;
}

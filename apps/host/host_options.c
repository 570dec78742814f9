/* The native hosts' shared command-line pieces. */
#include "host_options.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* The length must be below `size` so the terminator fits: size 64 takes at most 63 characters. */
int host_copy_field(char* field, size_t size, const char* value) {
  if (strlen(value) >= size || strpbrk(value, "\r\n") != NULL) return 0;
  strcpy(field, value);
  return 1;
}

int host_parse_int(const char* text, long low, long high, int* out) {
  char* end = NULL;
  long value;
  errno = 0;
  value = strtol(text, &end, 10);
  /* errno catches long overflow; the end checks reject "" and "12x". The range is checked before
     narrowing to int. */
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return 0;
  *out = (int)value;
  return 1;
}

int host_parse_seconds(const char* text, double* out) {
  char* end = NULL;
  double value;
  errno = 0;
  value = strtod(text, &end);
  /* The bound is 31536000 seconds; zero, negatives, NaN and infinities fail. */
  if (errno != 0 || end == text || *end != '\0' || !isfinite(value) || value <= 0 || value > 86400 * 365.0) {
    return 0;
  }
  *out = value;
  return 1;
}

int host_parse_size(const char* text, int* width, int* height) {
  char first[16];
  /* The first 'x' splits the text: "640x360" gives "640" and "360"; the width part must be 1 to 15
     characters. */
  const char* x = strchr(text, 'x');
  size_t length;
  if (x == NULL) return 0;
  length = (size_t)(x - text);
  if (length == 0 || length >= sizeof first) return 0;
  memcpy(first, text, length);
  first[length] = '\0';
  return host_parse_int(first, 16, 16384, width) && host_parse_int(x + 1, 16, 16384, height);
}

int host_is_rtsp_address(const char* text) { return strncasecmp(text, "rtsp://", 7) == 0; }

int host_parse_camera(const char* text, char* host, size_t size, int* port) {
  /* The last colon splits, so "::1:554" gives host "::1" and port 554. */
  const char* colon = strrchr(text, ':');
  size_t host_length;
  if (host_is_rtsp_address(text)) {
    if (strlen(text) >= size || strpbrk(text, " \r\n") != NULL) return 0;
    strcpy(host, text);
    *port = 0;
    return 1;
  }
  if (colon == NULL || colon == text) return 0;
  host_length = (size_t)(colon - text);
  if (host_length >= HOST_TEXT_FIELD || host_length >= size) return 0;
  /* Digits only, so "+80" or " 80", which strtol would take, fail here. */
  if (strspn(colon + 1, "0123456789") != strlen(colon + 1)) return 0;
  if (!host_parse_int(colon + 1, 1, 65535, port)) return 0;
  memcpy(host, text, host_length);
  host[host_length] = '\0';
  return strpbrk(host, "\r\n") == NULL;
}

void host_camera_name(const char* host, int port, char* out, size_t size) {
  const char* authority;
  const char* end;
  const char* at = NULL;
  const char* c;
  if (!host_is_rtsp_address(host)) {
    snprintf(out, size, "%s:%d", host, port);
    return;
  }
  /* Without the credentials an RTSP address may hold: they end at the last
     '@' before the path (a password may hold an '@' of its own). */
  authority = host + 7;
  end = authority + strcspn(authority, "/?#");
  for (c = authority; c < end; ++c) {
    if (*c == '@') at = c;
  }
  snprintf(out, size, "rtsp://%s", at != NULL ? at + 1 : authority);
}

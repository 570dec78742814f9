/* What the native hosts read the same way from their command lines: the
   camera's address, fixed-size texts, numbers, seconds and sizes. Each call
   returns 1 when the text is good (and fills the output), 0 otherwise
   (the output may be partly written). Any thread. */
#ifndef LUMVARA_APPS_HOST_OPTIONS_H
#define LUMVARA_APPS_HOST_OPTIONS_H

#include <stddef.h>

/* An RTSP camera's address is at most 1024 bytes (LUMVARA_CAMERA_ADDRESS_MAX);
   a field for one holds the terminator too. */
#define HOST_ADDRESS_FIELD 1025
/* Texts a device record holds in 64 bytes (63 and the terminator). */
#define HOST_TEXT_FIELD 64

/* A text for a fixed field: shorter than `size`, no line breaks. */
int host_copy_field(char* field, size_t size, const char* value);
/* A whole decimal number in [low, high]. */
int host_parse_int(const char* text, long low, long high, int* out);
/* A positive, finite number of seconds, at most a year. */
int host_parse_seconds(const char* text, double* out);
/* "WIDTHxHEIGHT", each 16..16384. */
int host_parse_size(const char* text, int* width, int* height);

/* Whether `text` starts with "rtsp://" (any case). */
int host_is_rtsp_address(const char* text);
/* "HOST:PORT" (HOST under HOST_TEXT_FIELD bytes, port 1..65535) into `host`
   and `*port`; or an RTSP address, kept whole in `host` (under `size`
   bytes, no spaces) with `*port` 0: the control takes the port from it. */
int host_parse_camera(const char* text, char* host, size_t size, int* port);
/* The camera as titles and messages show it: HOST:PORT, or the RTSP
   address without the credentials it may hold. */
void host_camera_name(const char* host, int port, char* out, size_t size);

#endif

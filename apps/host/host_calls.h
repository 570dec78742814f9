/* What every native host of the control does the same way, on the public C
   API alone: calling the control's members by name, reading its
   properties, printing what it tells, and finding the snapshot it wrote.
   Main thread (the control's window thread) only. */
#ifndef LUMVARA_APPS_HOST_CALLS_H
#define LUMVARA_APPS_HOST_CALLS_H

#include <lumvara/control.h>

#include <stddef.h>
#include <stdint.h>
#include <time.h>

/* The program name that prefixes every line host_say and host_complain
   print (static storage, kept as given). */
void host_set_program(const char* name);
/* "PROGRAM: text" on standard output (flushed), or on standard error. */
void host_say(const char* text);
void host_complain(const char* text);

LumvaraVariant host_long_arg(int32_t value);
/* The string is the caller's and must outlive the call it is passed to. */
LumvaraVariant host_string_arg(const char* value);

/* Calls method `name` and prints "NAME = RESULT" (or just the name for a
   method without a result). Returns the method's integer result, or -1
   when the call itself failed (said on standard error). */
int32_t host_call(LumvaraControl control, const char* name, const LumvaraVariant* args, int argc);
/* A long property's value (0 when it cannot be read). */
int32_t host_get_long(LumvaraControl control, const char* name);
/* A string property's value into `out` (empty when it cannot be read). */
void host_get_string(LumvaraControl control, const char* name, char* out, size_t size);

/* Prints one event argument or property value after a space: a number, a
   quoted string, or "-". */
void host_print_value(const LumvaraVariant* value);
/* The name paired with `dispid` in two parallel tables; null when none. */
const char* host_name_of(const int* ids, const char* const* names, size_t count, int dispid);

/* The newest .bmp file in `folder` written at `since` or later, into
   `path`; 1 when there is one. */
int host_newest_snapshot(const char* folder, time_t since, char* path, size_t size);

#endif

/*
 * Wraps the control's call-by-name dispatch for native hosts: each call resolves a name with
 * lumvara_control_get_dispid, invokes it as a method or property get, reads the result variant and
 * clears it. Lines printed by host_say and host_complain carry the prefix last given to
 * host_set_program. host_long_arg and host_string_arg build argument variants, and a string
 * variant points at the caller's text. host_newest_snapshot scans a folder's .bmp files by
 * modification time.
 */
#include "host_calls.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

enum { HOST_PATH_MAX = 4096 };

/* Only the pointer is stored, so a name given to host_set_program must stay valid for every later
   print. */
static const char* g_program = "lumvara";

void host_set_program(const char* name) { g_program = name; }

void host_say(const char* text) {
  printf("%s: %s\n", g_program, text);
  /* Flushing makes each line visible at once even when standard output is a pipe and fully
     buffered. */
  fflush(stdout);
}

void host_complain(const char* text) { fprintf(stderr, "%s: %s\n", g_program, text); }

LumvaraVariant host_long_arg(int32_t value) {
  LumvaraVariant v;
  v.vt = LUMVARA_VT_I4;
  v.lVal = value;
  /* The unused fields are zeroed so the variant carries no stray values. */
  v.bstrVal = NULL;
  return v;
}

LumvaraVariant host_string_arg(const char* value) {
  LumvaraVariant v;
  v.vt = LUMVARA_VT_BSTR;
  v.lVal = 0;
  v.bstrVal = value;
  return v;
}

/* Calls method `name` and prints "NAME = RESULT" (or just the name for a
   method without a result). Returns the method's integer result, or -1
   when the call itself failed. */
int32_t host_call(LumvaraControl control, const char* name, const LumvaraVariant* args, int argc) {
  LumvaraVariant result = {LUMVARA_VT_EMPTY, 0, NULL};
  char text[160];
  const long code = lumvara_control_invoke(control, lumvara_control_get_dispid(control, name), LUMVARA_DISPATCH_METHOD,
                                           args, argc, &result);
  /* Read before the status check; result starts with lVal 0, so a successful method that returns
     no I4 gives 0. */
  int32_t value = result.lVal;
  if (code != LUMVARA_S_OK) {
    /* Masking to 32 bits prints a negative code as eight hex digits, e.g. -2147467259 gives
       0x80004005. */
    snprintf(text, sizeof text, "%s failed: 0x%08lX", name, (unsigned long)code & 0xFFFFFFFFUL);
    host_complain(text);
    value = -1;
  } else if (result.vt == LUMVARA_VT_I4) {
    snprintf(text, sizeof text, "%s = %d", name, (int)value);
    host_say(text);
  } else {
    host_say(name);
  }
  /* Runs on every path, the failing one included. */
  lumvara_variant_clear(&result);
  return value;
}

/* A long property's value (0 when it cannot be read). */
int32_t host_get_long(LumvaraControl control, const char* name) {
  LumvaraVariant result = {LUMVARA_VT_EMPTY, 0, NULL};
  int32_t value = 0;
  /* Both a successful get and an I4 type are needed; a property of another type reads as 0. */
  if (lumvara_control_invoke(control, lumvara_control_get_dispid(control, name), LUMVARA_DISPATCH_PROPERTYGET, NULL, 0,
                             &result) == LUMVARA_S_OK &&
      result.vt == LUMVARA_VT_I4) {
    value = result.lVal;
  }
  lumvara_variant_clear(&result);
  return value;
}

/* A string property's value into `out` (empty when it cannot be read). */
void host_get_string(LumvaraControl control, const char* name, char* out, size_t size) {
  LumvaraVariant result = {LUMVARA_VT_EMPTY, 0, NULL};
  /* Emptied first so `out` is defined on failure; `size` must be at least 1. */
  out[0] = '\0';
  if (lumvara_control_invoke(control, lumvara_control_get_dispid(control, name), LUMVARA_DISPATCH_PROPERTYGET, NULL, 0,
                             &result) == LUMVARA_S_OK &&
      result.vt == LUMVARA_VT_BSTR && result.bstrVal != NULL) {
    snprintf(out, size, "%s", result.bstrVal);
  }
  lumvara_variant_clear(&result);
}

void host_print_value(const LumvaraVariant* value) {
  const char* c;
  switch (value->vt) {
    case LUMVARA_VT_I4:
      printf(" %d", (int)value->lVal);
      break;
    case LUMVARA_VT_BSTR:
      /* Quoted, so that a text with spaces stays one argument. */
      putchar(' ');
      putchar('"');
      /* A null string prints as "". */
      for (c = value->bstrVal != NULL ? value->bstrVal : ""; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') putchar('\\');
        /* Control characters become '?' and quotes and backslashes get a backslash, so a"b prints
           as "a\"b" on one line. */
        putchar((unsigned char)*c < 0x20 ? '?' : *c);
      }
      putchar('"');
      break;
    default:
      printf(" -");
      break;
  }
}

/* Linear search; with duplicate ids the first pair wins. */
const char* host_name_of(const int* ids, const char* const* names, size_t count, int dispid) {
  size_t i;
  for (i = 0; i < count; ++i) {
    if (ids[i] == dispid) return names[i];
  }
  return NULL;
}

/* The newest ".bmp" in `folder` changed at or after `since`, into `path`;
   0 when there is none. */
int host_newest_snapshot(const char* folder, time_t since, char* path, size_t size) {
  DIR* dir = opendir(folder);
  struct dirent* entry;
  struct timespec newest = {0, 0};
  int found = 0;
  if (dir == NULL) return 0;
  while ((entry = readdir(dir)) != NULL) {
    char candidate[HOST_PATH_MAX + 300];
    struct stat info;
    const size_t length = strlen(entry->d_name);
    /* The suffix match is case-sensitive, so ".BMP" is skipped; names under four characters cannot
       match. */
    if (length < 4 || strcmp(entry->d_name + length - 4, ".bmp") != 0) continue;
    snprintf(candidate, sizeof candidate, "%s/%s", folder, entry->d_name);
    /* `since` is compared in whole seconds, so a file written in the same second still counts. */
    if (stat(candidate, &info) != 0 || !S_ISREG(info.st_mode) || info.st_mtim.tv_sec < since) continue;
    /* With equal times the later directory entry replaces the earlier, so ties go by readdir
       order. */
    if (!found || info.st_mtim.tv_sec > newest.tv_sec ||
        (info.st_mtim.tv_sec == newest.tv_sec && info.st_mtim.tv_nsec >= newest.tv_nsec)) {
      newest = info.st_mtim;
      snprintf(path, size, "%s", candidate);
      found = 1;
    }
  }
  closedir(dir);
  return found;
}

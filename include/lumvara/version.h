/* Public API: the library's version. These numbers are the project's one
   version: the build reads them from here for the shared library's soname,
   the packages and every program's --version. */
#ifndef LUMVARA_VERSION_H
#define LUMVARA_VERSION_H

#define LUMVARA_VERSION_MAJOR 0
#define LUMVARA_VERSION_MINOR 1
#define LUMVARA_VERSION_PATCH 0

/* "MAJOR.MINOR.PATCH" as a string literal, e.g. "0.1.0". */
#define LUMVARA_VERSION_TEXT_(major, minor, patch) #major "." #minor "." #patch
#define LUMVARA_VERSION_TEXT(major, minor, patch) LUMVARA_VERSION_TEXT_(major, minor, patch)
#define LUMVARA_VERSION_STRING LUMVARA_VERSION_TEXT(LUMVARA_VERSION_MAJOR, LUMVARA_VERSION_MINOR, LUMVARA_VERSION_PATCH)

/* One number that grows with each version, for #if tests:
   #if LUMVARA_VERSION_NUMBER >= LUMVARA_VERSION_ENCODE(0, 2, 0). */
#define LUMVARA_VERSION_ENCODE(major, minor, patch) ((major)*10000 + (minor)*100 + (patch))
#define LUMVARA_VERSION_NUMBER \
  LUMVARA_VERSION_ENCODE(LUMVARA_VERSION_MAJOR, LUMVARA_VERSION_MINOR, LUMVARA_VERSION_PATCH)

#endif

#pragma once
// The library's one diagnostic channel. Every message the camera client and
// the other layers print goes through logf(), so a host can silence or
// redirect them with lumvara_set_log_handler().

#include "lumvara/log.h"

namespace lumvara {

// printf-style; the formatted text is handed to the current handler.
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same, for a condition that holds for a while (no display, no sound
// server): a text already logged through logOnce in this process is not
// logged again, so that each window or sound device opened meanwhile does
// not repeat it.
void logOnce(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Forgets what logOnce said, so that a test sees each notice again.
void ForgetLoggedOnce();

// Makes `handler` (with `context`) receive every message from now on; null
// silences them. Any thread.
void SetLogHandler(LumvaraLogHandler handler, void* context);
// Puts back the default handler, which writes to standard output.
void ResetLogHandler();

}  // namespace lumvara

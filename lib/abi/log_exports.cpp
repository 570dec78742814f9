// The exported log calls.
#include <lumvara/log.h>

#include "lib/abi/guarded.h"
#include "platform/log/log.h"

using lumvara::abi::GuardedVoid;

// Any exception from the log module is swallowed, so a C caller never sees one; the call has no
// result to report failure.
extern "C" LUMVARA_API void lumvara_set_log_handler(LumvaraLogHandler handler, void* context) {
  GuardedVoid([&] { lumvara::SetLogHandler(handler, context); });
}

extern "C" LUMVARA_API void lumvara_reset_log_handler(void) {
  GuardedVoid([] { lumvara::ResetLogHandler(); });
}

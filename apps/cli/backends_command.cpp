// lumvara-cli backends: the video and sound backends this build has, which
// can be used now, and which one the library would take.

#include <lumvara/backend.h>
#include <lumvara/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/cli/commands.h"

namespace lumvara::cli {
namespace {

// The library's notices (an unknown name in the environment) go to stderr,
// so that stdout holds the listing alone.
void logToStderr(const char* text, void*) { std::fputs(text, stderr); }

const char* stateText(int state) {
  switch (state) {
    case LUMVARA_BACKEND_USABLE:
      return "usable";
    case LUMVARA_BACKEND_UNUSABLE:
      return "not usable now";
    case LUMVARA_BACKEND_NOT_BUILT:
      return "not built";
    default:
      return "unknown";
  }
}

// Lists one kind; false when the environment names no backend of this build.
bool listKind(int kind, const char* kindName, const char* variable) {
  const char* selected = lumvara_backend_selected(kind);
  const int count = lumvara_backend_count(kind);
  for (int i = 0; i < count; ++i) {
    const char* name = lumvara_backend_name(kind, i);
    const bool inUse = selected != nullptr && std::strcmp(selected, name) == 0;
    std::printf("%-6s %-9s %s%s\n", kindName, name, stateText(lumvara_backend_state(kind, i)),
                inUse ? " (in use)" : "");
  }
  if (selected != nullptr) return true;
  const char* named = std::getenv(variable);
  std::printf("%-6s %s=%s names no backend of this build\n", kindName, variable, named != nullptr ? named : "");
  return false;
}

}  // namespace

int runBackends() {
  lumvara_set_log_handler(logToStderr, nullptr);
  const bool video = listKind(LUMVARA_BACKEND_VIDEO, "video", "LUMVARA_VIDEO");
  const bool sound = listKind(LUMVARA_BACKEND_SOUND, "sound", "LUMVARA_AUDIO");
  return video && sound ? kExitOk : kExitFailure;
}

}  // namespace lumvara::cli

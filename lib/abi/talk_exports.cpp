// The exported two-way talk calls: a CWaveIn behind an opaque handle. Each
// gives its failure result (null, 0) also when memory or a thread runs out.
#include <lumvara/audio.h>

#include <memory>

#include "audio/wave_in.h"
#include "lib/abi/guarded.h"

using lumvara::CWaveIn;
using lumvara::abi::Guarded;

LUMVARA_API void* x_player_createDualtalkInstance(void) {
  return Guarded<void*>(nullptr, [] { return std::make_unique<CWaveIn>().release(); });
}

LUMVARA_API int x_player_destroyDualtalkInstance(void* instance) {
  if (!instance) return 0;
  delete static_cast<CWaveIn*>(instance);  // stops capture first
  return 1;
}

LUMVARA_API int x_player_StartDualTalk(void* instance, TalkDataCallback callback, void* user) {
  if (!instance) return 0;
  return Guarded(0, [&] { return static_cast<CWaveIn*>(instance)->Start(callback, user); });
}

LUMVARA_API int x_player_StopDualTalk(void* instance) {
  if (!instance) return 0;
  return Guarded(0, [&] { return static_cast<CWaveIn*>(instance)->Stop(); });
}

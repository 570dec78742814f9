#include "platform/mixer/mixer_backends.h"
#include "platform/wave/wave_backend.h"

namespace lumvara {

std::unique_ptr<MixerDevice> MixerDevice::Open() {
  const auto choice = SelectedWaveBackend();
  if (!choice) return nullptr;
  std::unique_ptr<MixerDevice> mixer;
  switch (choice->backend) {
    case WaveBackend::kFile:
      return OpenFileMixer();
    case WaveBackend::kNone:
      return nullptr;
    case WaveBackend::kPulse:
#if LUMVARA_HAVE_PULSEAUDIO
      mixer = OpenPulseMixer();
#endif
      break;
  }
  NoteWaveOpen(*choice, mixer != nullptr);
  return mixer;
}

}  // namespace lumvara

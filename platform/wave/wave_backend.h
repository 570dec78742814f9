#pragma once
// Which sound backend the wave and mixer layers use: a named table, in order
// of preference, read each time a device or mixer opens.
//
//   pulse  PulseAudio (when the build has it). The default.
//   file   No sound server: playback is written to a WAV file and capture
//          read from one, each paced in real time by a thread of its own;
//          the mixer's volume and mute are kept in this process and apply
//          to the file streams. Used only when named.
//   none   No sound: no device or mixer opens, and nothing is logged.
//
// Without LUMVARA_AUDIO the first backend the build has that is not used
// only when named is used (pulse, else none); when pulse does not open (no
// server answers) or the build has no PulseAudio, the open falls back to
// none, and the log says so once (platform/log: logOnce).
//
//   LUMVARA_AUDIO      a backend's name picks it, with no fallback. An
//                      unknown name, or one this build does not have, is an
//                      error: it is logged once with the names there are,
//                      and nothing opens.
//   LUMVARA_AUDIO_OUT  file backend, playback: the WAV file (8000 Hz mono
//                      16-bit PCM) a playback device writes. It is created
//                      or truncated at open and is a whole WAV file at every
//                      moment while it grows, holding what the output
//                      played: the queued buffers, and silence whenever the
//                      queue ran dry, so its duration is the time the
//                      device was open. A "%d" in the name becomes the
//                      number of the playback open in this process (1, 2,
//                      ...), so that several players get a file each;
//                      without it every open truncates the same file. Unset
//                      or empty: played at the same pace and discarded.
//   LUMVARA_AUDIO_IN   file backend, capture: the WAV file (8000 Hz mono
//                      16-bit PCM) a capture device reads. Each open starts
//                      at the file's first sample; time passes in it only
//                      while capture runs, and it loops at its end, so a
//                      short file is an endless microphone signal. Unset or
//                      empty: the input is silence.

#include <optional>
#include <span>

namespace lumvara {

enum class WaveBackend { kPulse, kFile, kNone };

struct WaveBackendEntry {
  const char* name;
  WaveBackend backend;
  bool built;      // this build has it
  bool namedOnly;  // used only when LUMVARA_AUDIO names it
};

inline constexpr const char* kAudioBackendVariable = "LUMVARA_AUDIO";
inline constexpr const char* kAudioOutputVariable = "LUMVARA_AUDIO_OUT";
inline constexpr const char* kAudioInputVariable = "LUMVARA_AUDIO_IN";

// Every backend the library knows, built or not, in order of preference.
std::span<const WaveBackendEntry> WaveBackends();

// Whether a backend can open now: built, and for pulse a server answers (a
// connection is tried, bounded by the connect deadline). Any thread.
bool WaveBackendUsable(WaveBackend backend);

// The backend the environment picks now.
struct WaveBackendChoice {
  WaveBackend backend;
  bool named;  // LUMVARA_AUDIO named it: no fallback
};
// Empty (and logged once) for an unknown or unbuilt name. Without a name
// this is the first default backend the build has, whether or not it can
// open now: an open that fails reports it to NoteWaveOpen.
std::optional<WaveBackendChoice> SelectedWaveBackend();

// Called after a device or mixer of `choice` opened or not: when the
// default backend did not open, logs once that there is no sound (the
// fallback to none).
void NoteWaveOpen(const WaveBackendChoice& choice, bool opened);

// The backend a sound device would use now: the environment's choice, or
// the first usable default (which probes pulse). Empty for an unknown or
// unbuilt name. For listings.
std::optional<WaveBackend> CurrentWaveBackend();

}  // namespace lumvara

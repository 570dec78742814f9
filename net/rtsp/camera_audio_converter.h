#pragma once
// Camera audio in whatever coding the camera sends (G.711 A-law or mu-law,
// AAC: anything libavcodec decodes) turned into what the players play: 8000 Hz
// mono G.711 A-law in frames of 960 samples. libavcodec decodes,
// libswresample resamples and mixes down, and libavcodec's A-law encoder
// codes the result, so the sample coding stays the one the players expand.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

extern "C" {
struct AVCodecParameters;
struct AVPacket;
}

namespace lumvara {

// Samples (and A-law bytes) in one audio frame for the players.
inline constexpr size_t kAlawFrameSamples = 960;
inline constexpr int kPlayerSampleRate = 8000;

class CameraAudioConverter {
 public:
  // Called with each whole A-law frame (kAlawFrameSamples bytes).
  using FrameSink = std::function<void(const uint8_t* alaw, size_t length)>;

  CameraAudioConverter();
  ~CameraAudioConverter();
  CameraAudioConverter(const CameraAudioConverter&) = delete;
  CameraAudioConverter& operator=(const CameraAudioConverter&) = delete;

  // Prepares for a stream of these parameters; false when libavcodec has no
  // decoder for them (the stream is then ignored).
  bool open(const AVCodecParameters& parameters);
  // Decodes one packet and hands on every frame that is complete. Samples
  // short of a frame wait for the next packet. A packet that does not
  // decode is dropped.
  void convert(const AVPacket& packet, const FrameSink& sink);
  // Forgets the samples waiting and the decoder's state.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumvara

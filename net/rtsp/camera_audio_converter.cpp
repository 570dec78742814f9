/*
 * Decodes camera audio packets with the stream's own libavcodec decoder, resamples each decoded
 * frame to 8000 Hz mono 16-bit through libswresample, collects the result in `pending`, and feeds
 * it in 960-sample chunks to libavcodec's A-law encoder, whose packets go to the caller's sink.
 * open must succeed before convert does anything: a failed open leaves impl_ empty, because close
 * runs first and impl_ is set only at the end. The resampler is rebuilt whenever the decoded
 * format, rate or channel layout changes.
 */
#include "net/rtsp/camera_audio_converter.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace lumvara {
namespace {

// The libav free functions take the pointer's address, so each deleter wraps one and lets
// unique_ptr own the object.
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ResamplerDeleter {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

}  // namespace

struct CameraAudioConverter::Impl {
  CodecContext decoder;
  CodecContext encoder;
  std::unique_ptr<SwrContext, ResamplerDeleter> resampler;
  // What the resampler was set up for; a change sets it up again.
  int inFormat = -1;
  int inRate = 0;
  AVChannelLayout inLayout{};
  std::unique_ptr<AVFrame, FrameDeleter> decoded{av_frame_alloc()};
  std::unique_ptr<AVFrame, FrameDeleter> pcmFrame{av_frame_alloc()};
  std::unique_ptr<AVPacket, PacketDeleter> alawPacket{av_packet_alloc()};
  std::vector<int16_t> pending;  // resampled, waiting for a whole frame

  // inLayout is a copy that may own allocated channel data, so it is released here; the codec
  // contexts, frames and packet free themselves through their deleters.
  ~Impl() { av_channel_layout_uninit(&inLayout); }

  // The encoder takes 16-bit mono at kPlayerSampleRate, exactly the resampler's output format, so
  // nothing converts between the two.
  bool openEncoder() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_ALAW);
    if (codec == nullptr) return false;
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) return false;
    encoder->sample_fmt = AV_SAMPLE_FMT_S16;
    encoder->sample_rate = kPlayerSampleRate;
    av_channel_layout_default(&encoder->ch_layout, 1);
    return avcodec_open2(encoder.get(), codec, nullptr) == 0;
  }

  // Keeps the current resampler when it matches the frame's format, rate and layout; otherwise it
  // records the new input and builds one that converts to mono S16 at 8000 Hz.
  bool prepareResampler(const AVFrame& frame) {
    if (resampler && frame.format == inFormat && frame.sample_rate == inRate &&
        av_channel_layout_compare(&frame.ch_layout, &inLayout) == 0) {
      return true;
    }
    // Dropping the old context first also discards any delay samples it still held for the
    // previous input.
    resampler.reset();
    av_channel_layout_uninit(&inLayout);
    if (av_channel_layout_copy(&inLayout, &frame.ch_layout) < 0) return false;
    inFormat = frame.format;
    inRate = frame.sample_rate;
    AVChannelLayout mono{};
    av_channel_layout_default(&mono, 1);
    SwrContext* context = nullptr;
    // The context is handed to `resampler` whatever the result, so its deleter frees anything
    // allocated.
    const int result = swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_S16, kPlayerSampleRate, &inLayout,
                                           static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr);
    av_channel_layout_uninit(&mono);
    resampler.reset(context);
    return result == 0 && swr_init(resampler.get()) == 0;
  }

  // Frames without a rate or channels are skipped. Output is appended, so samples left from
  // earlier packets stay in front.
  void resample(const AVFrame& frame) {
    if (frame.sample_rate <= 0 || frame.ch_layout.nb_channels <= 0 || !prepareResampler(frame)) return;
    // An upper bound on the output for this input plus the resampler's delay; for example, 1024
    // samples at 16000 Hz give about 512 at 8000 Hz, and `pending` grows by that much before
    // swr_convert writes into it.
    const int capacity = swr_get_out_samples(resampler.get(), frame.nb_samples);
    if (capacity <= 0) return;
    const size_t before = pending.size();
    pending.resize(before + static_cast<size_t>(capacity));
    auto* out = reinterpret_cast<uint8_t*>(pending.data() + before);
    const int produced = swr_convert(resampler.get(), &out, capacity, const_cast<const uint8_t**>(frame.extended_data),
                                     frame.nb_samples);
    // Trims to the samples actually produced; an error result leaves `pending` at its earlier
    // size.
    pending.resize(before + static_cast<size_t>(produced > 0 ? produced : 0));
  }

  // Cuts `pending` into whole 960-sample frames of 120 ms each; for example, 2100 pending samples
  // give two frames and leave 180 for the next packet.
  void emitFrames(const FrameSink& sink) {
    size_t used = 0;
    while (pending.size() - used >= kAlawFrameSamples) {
      AVFrame* pcm = pcmFrame.get();
      av_frame_unref(pcm);
      pcm->format = AV_SAMPLE_FMT_S16;
      pcm->sample_rate = kPlayerSampleRate;
      av_channel_layout_default(&pcm->ch_layout, 1);
      pcm->nb_samples = static_cast<int>(kAlawFrameSamples);
      // When no buffer can be allocated the loop stops before `used` advances, so these samples
      // wait in `pending` for the next call.
      if (av_frame_get_buffer(pcm, 0) < 0) break;
      std::copy_n(pending.data() + used, kAlawFrameSamples, reinterpret_cast<int16_t*>(pcm->data[0]));
      used += kAlawFrameSamples;
      // A frame the encoder refuses is dropped, since `used` has already moved past it.
      if (avcodec_send_frame(encoder.get(), pcm) < 0) continue;
      while (avcodec_receive_packet(encoder.get(), alawPacket.get()) == 0) {
        // A-law codes one byte per sample, so a whole frame is 960 bytes; only packets of exactly
        // that size reach the sink.
        if (static_cast<size_t>(alawPacket->size) == kAlawFrameSamples) sink(alawPacket->data, kAlawFrameSamples);
        av_packet_unref(alawPacket.get());
      }
    }
    // The consumed prefix is erased once, after the loop, so the remaining samples move only once.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  }
};

CameraAudioConverter::CameraAudioConverter() = default;
CameraAudioConverter::~CameraAudioConverter() = default;

// Building into a local Impl means every early return leaves impl_ empty after close(), and
// convert then does nothing.
bool CameraAudioConverter::open(const AVCodecParameters& parameters) {
  close();
  auto impl = std::make_unique<Impl>();
  const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
  if (codec == nullptr || !impl->decoded || !impl->pcmFrame || !impl->alawPacket) return false;
  impl->decoder.reset(avcodec_alloc_context3(codec));
  if (!impl->decoder || avcodec_parameters_to_context(impl->decoder.get(), &parameters) < 0) return false;
  // G.711 streams often describe no channels: they are mono.
  if (impl->decoder->ch_layout.nb_channels <= 0) av_channel_layout_default(&impl->decoder->ch_layout, 1);
  // The A-law encoder must open as well: without it the whole open fails.
  if (avcodec_open2(impl->decoder.get(), codec, nullptr) < 0 || !impl->openEncoder()) return false;
  impl_ = std::move(impl);
  return true;
}

// Each packet can yield several decoded frames; each is resampled into `pending`, and the frame is
// unreferenced so it can be reused.
void CameraAudioConverter::convert(const AVPacket& packet, const FrameSink& sink) {
  if (!impl_) return;
  if (avcodec_send_packet(impl_->decoder.get(), &packet) < 0) return;
  while (avcodec_receive_frame(impl_->decoder.get(), impl_->decoded.get()) == 0) {
    impl_->resample(*impl_->decoded);
    av_frame_unref(impl_->decoded.get());
  }
  impl_->emitFrames(sink);
}

void CameraAudioConverter::close() { impl_.reset(); }

}  // namespace lumvara

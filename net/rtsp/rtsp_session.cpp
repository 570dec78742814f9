/*
 * Runs one camera session through libavformat. Open first closes any earlier session, then
 * allocates a format context wired to the interrupt callback, runs the RTSP exchange and picks one
 * video stream and at most one audio stream. Read takes one packet per call, stamps it with a
 * wall-clock second and hands video access units or A-law audio to the sink. Close sends the
 * teardown and resets the stream indexes so that open may follow. Impl holds the state that these
 * calls share with the interrupt callback: open, read and close each set deadlineMs before their
 * blocking call, and libavformat's waits read it with stop and closing.
 */
#include "net/rtsp/rtsp_session.h"

#include <lumvara/device.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "net/rtsp/camera_audio_converter.h"
#include "net/rtsp/h264_access_unit.h"
#include "net/rtsp/h265_access_unit.h"
#include "platform/log/ffmpeg_log.h"
#include "platform/log/log.h"

namespace lumvara {
namespace {

// TEARDOWN is sent without waiting for an answer; its write gets this long.
constexpr int kCloseDeadlineMs = 300;

// Monotonic milliseconds, so deadlines are unaffected when the wall clock is set.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ErrorText(int error) {
  // The interrupt callback ends calls only at a deadline once stop is ruled out.
  if (error == AVERROR_EXIT) return "no answer in time";
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// Lets unique_ptr own an AVPacket; av_packet_free needs the pointer's address, so it frees through
// the local copy.
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

}  // namespace

// strcmp is case-sensitive: only exactly "udp" selects UDP, and "UDP" or an unset variable gives
// TCP.
RtspTransport RtspTransportFromEnvironment() {
  const char* value = std::getenv("LUMVARA_RTSP_TRANSPORT");
  return value != nullptr && std::strcmp(value, "udp") == 0 ? RtspTransport::kUdp : RtspTransport::kTcp;
}

// Example: startRealtimeUs 5,000,000,000 and ptsUs 2,500,000 sum to 5,002,500,000 µs, and integer
// division gives 5002 seconds (fractions are truncated).
uint32_t FrameTimeSeconds(int64_t startRealtimeUs, int64_t ptsUs, int64_t arrivalSeconds) {
  constexpr int64_t kUsPerSecond = 1000000;
  if (startRealtimeUs != AV_NOPTS_VALUE && startRealtimeUs > 0 && ptsUs != AV_NOPTS_VALUE) {
    const int64_t seconds = (startRealtimeUs + ptsUs) / kUsPerSecond;
    // A sum at or below zero (a negative pts can cause that) or beyond the uint32 range falls back
    // to the arrival time.
    if (seconds > 0 && seconds <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(seconds);
  }
  return static_cast<uint32_t>(arrivalSeconds);
}

// Lives on the heap behind impl_, so its address stays fixed; that address is the opaque pointer
// handed to libavformat for the interrupt callback.
struct RtspSession::Impl {
  explicit Impl(const std::atomic<bool>& stopFlag) : stop(stopFlag) {}

  // libavformat's interrupt callback: nonzero ends the blocking call.
  static int interrupt(void* opaque) {
    auto* self = static_cast<Impl*>(opaque);
    // Stop interrupts at once unless close is running; after that only the deadline can end the
    // call.
    if (self->stop.load() && !self->closing.load()) return 1;
    return SteadyMs() > self->deadlineMs.load() ? 1 : 0;
  }

  const std::atomic<bool>& stop;
  // While closing, the stop flag no longer interrupts: TEARDOWN gets its
  // short deadline instead.
  std::atomic<bool> closing{false};
  // Steady-clock milliseconds after which the callback ends the call in progress.
  std::atomic<int64_t> deadlineMs{0};
  AVFormatContext* format = nullptr;
  // Allocated once and reused by every read; if allocation failed, each open returns kFailed.
  std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
  int videoIndex = -1;
  int audioIndex = -1;
  bool audioReady = false;
  // Reset by each open, so every new session drops frames until its first key frame.
  bool sawKeyFrame = false;
  // Not reset by open, so an oversized picture is logged at most once for the life of the session
  // object.
  bool reportedOversize = false;
  bool reportedClock = false;
  // Steady time of the last packet, or of open before any packet; read measures its silence limit
  // from it.
  int64_t lastPacketMs = 0;
  std::string loggable;
  bool h265 = false;  // the video is H.265, else H.264
  H264AccessUnits video;
  H265AccessUnits videoH265;
  CameraAudioConverter audio;
  // Output buffer that prepare fills with one access unit; the next packet overwrites it.
  std::vector<uint8_t> unit;

  bool selectStreams();
  void deliverVideo(const AVPacket& pkt, uint32_t time, const RtspFrameSink& sink);
};

bool RtspSession::Impl::selectStreams() {
  videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (videoIndex < 0) {
    logf("rtsp: %s: the camera offers no video\n", loggable.c_str());
    return false;
  }
  const AVCodecParameters* videoParams = format->streams[videoIndex]->codecpar;
  if (videoParams->codec_id != AV_CODEC_ID_H264 && videoParams->codec_id != AV_CODEC_ID_HEVC) {
    logf("rtsp: %s: the video is %s; only H.264 and H.265 play\n", loggable.c_str(),
         avcodec_get_name(videoParams->codec_id));
    return false;
  }
  h265 = videoParams->codec_id == AV_CODEC_ID_HEVC;
  // Fresh builders, so parameter sets learned in an earlier session do not carry over.
  video = H264AccessUnits();
  videoH265 = H265AccessUnits();
  if (videoParams->extradata != nullptr && videoParams->extradata_size > 0) {
    const std::span<const uint8_t> extradata{videoParams->extradata, static_cast<size_t>(videoParams->extradata_size)};
    if (h265) {
      videoH265.learnExtradata(extradata);
    } else {
      video.learnExtradata(extradata);
    }
  }
  audioIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // The && short-circuits, so without an audio stream the converter is never opened.
  audioReady = audioIndex >= 0 && audio.open(*format->streams[audioIndex]->codecpar);
  if (audioIndex >= 0 && !audioReady) {
    logf("rtsp: %s: the audio (%s) cannot be decoded; video only\n", loggable.c_str(),
         avcodec_get_name(format->streams[audioIndex]->codecpar->codec_id));
  }
  // Streams other than the chosen two are set to AVDISCARD_ALL, so libavformat drops their
  // packets.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const int index = static_cast<int>(i);
    if (index != videoIndex && index != audioIndex) format->streams[i]->discard = AVDISCARD_ALL;
  }
  return true;
}

void RtspSession::Impl::deliverVideo(const AVPacket& pkt, uint32_t time, const RtspFrameSink& sink) {
  const std::span<const uint8_t> data{pkt.data, static_cast<size_t>(pkt.size)};
  const bool flaggedKey = (pkt.flags & AV_PKT_FLAG_KEY) != 0;
  // Prepare builds the access unit into unit from the packet and its key flag, and its return
  // value decides whether the frame counts as key.
  const bool key = h265 ? videoH265.prepare(data, flaggedKey, unit) : video.prepare(data, flaggedKey, unit);
  // Frames before the first key frame could not be decoded anyway.
  sawKeyFrame = sawKeyFrame || key;
  if (!sawKeyFrame) return;
  // An oversized unit is dropped, but sawKeyFrame stays set, so later frames still go out.
  if (unit.size() > LUMVARA_FRAME_MAX_PAYLOAD) {
    if (!reportedOversize)
      logf("rtsp: %s: a picture of %zu bytes is too large; dropped\n", loggable.c_str(), unit.size());
    reportedOversize = true;
    return;
  }
  const uint8_t kind = h265 ? (key ? LUMVARA_FRAME_KIND_H265_KEY : LUMVARA_FRAME_KIND_H265)
                            : (key ? LUMVARA_FRAME_KIND_H264_KEY : LUMVARA_FRAME_KIND_H264);
  // The sink gets a pointer into unit, which is valid only during this call.
  sink(kind, time, unit.data(), unit.size());
}

RtspSession::RtspSession(const std::atomic<bool>& stop) : impl_(std::make_unique<Impl>(stop)) {}

RtspSession::~RtspSession() { close(); }

RtspOpenResult RtspSession::open(const RtspAddress& address, RtspTransport transport, int timeoutMs) {
  close();
  Impl& s = *impl_;
  s.loggable = address.loggable;
  // Cleared because an earlier close left it set; otherwise stop could not interrupt this open.
  s.closing.store(false);
  if (!s.packet) return RtspOpenResult::kFailed;
  RouteFfmpegMessages();
  s.format = avformat_alloc_context();
  if (s.format == nullptr) return RtspOpenResult::kFailed;
  // The callback is installed before avformat_open_input, so the whole exchange up to PLAY shares
  // one deadline: with timeoutMs 5000 it must finish within 5 s.
  s.format->interrupt_callback.callback = &Impl::interrupt;
  s.format->interrupt_callback.opaque = &s;
  s.deadlineMs.store(SteadyMs() + timeoutMs);

  AVDictionary* options = nullptr;
  av_dict_set(&options, "rtsp_transport", transport == RtspTransport::kUdp ? "udp" : "tcp", 0);
  // Each socket read and write gives up after this long as well.
  av_dict_set_int(&options, "timeout", static_cast<int64_t>(timeoutMs) * 1000, 0);
  av_dict_set(&options, "allowed_media_types", "video+audio", 0);
  // Naming the rtsp demuxer skips format probing.
  const int opened = avformat_open_input(&s.format, address.url.c_str(), av_find_input_format("rtsp"), &options);
  av_dict_free(&options);
  if (opened < 0) {
    // avformat_open_input has freed the context.
    s.format = nullptr;
    // Stop is checked before the error code, so an open ended by the stop flag reports kStopped
    // and writes no log line.
    if (s.stop.load()) return RtspOpenResult::kStopped;
    if (opened == AVERROR_HTTP_UNAUTHORIZED) return RtspOpenResult::kLoginRefused;
    logf("rtsp: %s: cannot open: %s\n", s.loggable.c_str(), ErrorText(opened).c_str());
    return RtspOpenResult::kFailed;
  }
  if (!s.selectStreams()) {
    // Close frees the opened context and resets the indexes.
    close();
    return RtspOpenResult::kFailed;
  }
  s.sawKeyFrame = false;
  s.reportedClock = false;
  s.lastPacketMs = SteadyMs();
  return RtspOpenResult::kOpened;
}

RtspReadResult RtspSession::read(bool withAudio, int silenceMs, const RtspFrameSink& sink) {
  Impl& s = *impl_;
  if (s.format == nullptr) return RtspReadResult::kEnded;
  // The deadline counts from the last packet, not from now. With the last packet at 10,000 ms and
  // silenceMs 3000, the call is interrupted after 13,000 ms even if it began at 12,500.
  s.deadlineMs.store(s.lastPacketMs + silenceMs);
  const int result = av_read_frame(s.format, s.packet.get());
  if (result < 0) {
    // Order matters: stop first, then a passed deadline means silence, and any other error means
    // the stream ended.
    if (s.stop.load()) return RtspReadResult::kStopped;
    if (SteadyMs() > s.deadlineMs.load()) return RtspReadResult::kSilent;
    logf("rtsp: %s: the stream ended: %s\n", s.loggable.c_str(), ErrorText(result).c_str());
    return RtspReadResult::kEnded;
  }
  // Any packet resets the silence clock, including audio and packets that are then dropped.
  s.lastPacketMs = SteadyMs();
  const AVPacket& pkt = *s.packet;
  const AVStream* stream = s.format->streams[pkt.stream_index];
  const int64_t ptsUs = pkt.pts == AV_NOPTS_VALUE
                            ? AV_NOPTS_VALUE
                            : av_rescale_q(pkt.pts, stream->time_base, AVRational{1, AV_TIME_BASE});
  const int64_t startRealtime = s.format->start_time_realtime;
  if (!s.reportedClock && startRealtime != AV_NOPTS_VALUE && startRealtime > 0) {
    logf("rtsp: %s: frame times from the camera's sender reports\n", s.loggable.c_str());
    s.reportedClock = true;
  }
  const uint32_t time = FrameTimeSeconds(startRealtime, ptsUs, std::time(nullptr));
  // Packets of other streams, and audio that is not ready or not wanted, are dropped, and read
  // still returns kFrame.
  if (pkt.stream_index == s.videoIndex) {
    s.deliverVideo(pkt, time, sink);
  } else if (pkt.stream_index == s.audioIndex && s.audioReady && withAudio) {
    s.audio.convert(pkt,
                    [&](const uint8_t* alaw, size_t length) { sink(LUMVARA_FRAME_KIND_ALAW, time, alaw, length); });
  }
  // The reused packet is released on every successful read before the next av_read_frame fills it.
  av_packet_unref(s.packet.get());
  return RtspReadResult::kFrame;
}

void RtspSession::close() {
  Impl& s = *impl_;
  if (s.format == nullptr) return;
  // Closing is set before the short deadline, so a set stop flag does not cut the TEARDOWN off at
  // once.
  s.closing.store(true);
  s.deadlineMs.store(SteadyMs() + kCloseDeadlineMs);
  // avformat_close_input sets format to null, so a second close returns at the top.
  avformat_close_input(&s.format);
  s.audio.close();
  s.audioReady = false;
  s.videoIndex = -1;
  s.audioIndex = -1;
}

std::string RtspSession::description() const {
  const Impl& s = *impl_;
  if (s.format == nullptr || s.videoIndex < 0) return "closed";
  const AVCodecParameters* v = s.format->streams[s.videoIndex]->codecpar;
  std::string text = avcodec_get_name(v->codec_id);
  if (v->width > 0 && v->height > 0) text += " " + std::to_string(v->width) + "x" + std::to_string(v->height);
  if (s.audioIndex < 0) return text + ", no audio";
  const AVCodecParameters* a = s.format->streams[s.audioIndex]->codecpar;
  // Example: "h264 1920x1080, audio pcm_alaw 8000 Hz".
  return text + ", audio " + avcodec_get_name(a->codec_id) + " " + std::to_string(a->sample_rate) + " Hz";
}

}  // namespace lumvara

/*
 * Writes an AVI file through libavformat's avi muxer with one video stream (MJPEG or H.264, chosen
 * by fourcc) and one mono 16-bit PCM audio stream. Custom I/O callbacks write at explicit offsets
 * into a file descriptor. Create checks the format, creates the file exclusively and writes the
 * header. WriteVideo and WriteAudio timestamp each payload by frame index or sample index. Close
 * writes the trailer, flushes, frees the muxer and then patches the headers on the still-open
 * descriptor. Once a write fails, every later write returns false.
 */
#include "platform/avi/avi_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "platform/avi/avi_header_patch.h"
#include "platform/log/ffmpeg_log.h"

namespace lumvara {
namespace {

// Large enough that a 720p frame goes to the disk in a few system calls.
constexpr int kIoBufferSize = 256 * 1024;
constexpr int kAudioBitsPerSample = 16;
// One mono sample of 16 bits: two bytes per block.
constexpr int kAudioBlockAlign = 2;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using IoWriteBuffer = const uint8_t*;
#else
using IoWriteBuffer = uint8_t*;
#endif

}  // namespace

struct AviFile::Impl {
  int fd = -1;
  // Moved by Seek as well as by Write, since the muxer goes back to fill in sizes.
  int64_t position = 0;  // where the muxer writes next
  // Only grows, so rewriting an earlier header never shrinks the reported length.
  int64_t end = 0;       // length of the file
  bool failed = false;
  bool closed = false;
  AviVideoFormat videoFormat;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVStream* video = nullptr;
  AVStream* audio = nullptr;
  AVPacket* packet = nullptr;

  // Covers a file that was never closed; Close sets fd to -1, so it is not closed twice.
  ~Impl() {
    FreeMuxer();
    if (fd >= 0) ::close(fd);
  }

  void FreeMuxer() {
    if (format) avformat_free_context(format);
    format = nullptr;
    if (io) {
      // Freed through io->buffer, since libavformat may swap the buffer it was given.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    av_packet_free(&packet);
  }

  // pwrite at the tracked position needs no lseek. The loop finishes short writes and retries
  // EINTR, and a write of zero bytes is reported as EIO.
  static int Write(void* opaque, IoWriteBuffer data, int size) {
    auto* self = static_cast<Impl*>(opaque);
    int done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(self->fd, data + done, static_cast<size_t>(size - done), self->position);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        self->failed = true;
        return n < 0 ? AVERROR(errno) : AVERROR(EIO);
      }
      done += static_cast<int>(n);
      self->position += n;
    }
    self->end = std::max(self->end, self->position);
    return size;
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Impl*>(opaque);
    // The AVSEEK_FORCE bit is ignored; AVSEEK_SIZE reports the length without moving.
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return self->end;
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += self->position;
        break;
      case SEEK_END:
        offset += self->end;
        break;
      default:
        return AVERROR(EINVAL);
    }
    // A position beyond end is allowed; the next pwrite extends the file.
    if (offset < 0) return AVERROR(EINVAL);
    self->position = offset;
    return offset;
  }

  bool OpenMuxer() {
    packet = av_packet_alloc();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!packet || !buffer) {
      av_free(buffer);
      return false;
    }
    io = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &Impl::Write, &Impl::Seek);
    if (!io) {
      av_free(buffer);
      return false;
    }
    RouteFfmpegMessages();
    if (avformat_alloc_output_context2(&format, nullptr, "avi", nullptr) < 0) return false;
    format->pb = io;
    // Custom I/O, so libavformat leaves pb to FreeMuxer.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A write error raised while writing the header shows up through Failed even if
    // avformat_write_header returns success.
    return AddVideoStream() && AddAudioStream() && avformat_write_header(format, nullptr) >= 0 && !Failed();
  }

  bool AddVideoStream() {
    video = avformat_new_stream(format, nullptr);
    if (!video) return false;
    AVCodecParameters* par = video->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    // Any fourcc other than kFourCCMjpg is labelled H.264, but codec_tag keeps the given fourcc.
    par->codec_id = videoFormat.fourcc == kFourCCMjpg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_H264;
    par->codec_tag = videoFormat.fourcc;
    // The muxer refuses a stream without dimensions; a 0 x 0 file is
    // created as 1 x 1 and its headers are set to 0 x 0 when it is closed.
    par->width = static_cast<int>(std::max<uint32_t>(videoFormat.width, 1));
    par->height = static_cast<int>(std::max<uint32_t>(videoFormat.height, 1));
    par->bits_per_coded_sample = 24;
    // Create allows 1 to 1000 fps; a time base of 1/fps makes the video pts the frame index.
    const int fps = static_cast<int>(videoFormat.framesPerSecond);
    video->time_base = AVRational{1, fps};
    video->avg_frame_rate = AVRational{fps, 1};
    video->r_frame_rate = AVRational{fps, 1};
    return true;
  }

  bool AddAudioStream() {
    audio = avformat_new_stream(format, nullptr);
    if (!audio) return false;
    AVCodecParameters* par = audio->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->sample_rate = kAviAudioRate;
    av_channel_layout_default(&par->ch_layout, 1);
    par->bits_per_coded_sample = kAudioBitsPerSample;
    par->block_align = kAudioBlockAlign;
    // Rate times 16 bits: a rate of 8000 would give 128,000.
    par->bit_rate = int64_t{kAviAudioRate} * kAudioBitsPerSample;
    audio->time_base = AVRational{1, static_cast<int>(kAviAudioRate)};
    return true;
  }

  bool Failed() const { return failed || (io && io->error < 0); }

  bool WritePacket(AVStream* stream, int64_t ts, AVRational base, const void* data, size_t size) {
    if (closed || Failed() || size > static_cast<size_t>(INT32_MAX)) return false;
    // The packet borrows the caller's bytes (const_cast only because AVPacket's data is non-const)
    // and is cleared after the write, so it keeps no pointer to them.
    packet->data = static_cast<uint8_t*>(const_cast<void*>(data));
    packet->size = static_cast<int>(size);
    packet->stream_index = stream->index;
    // Example: video frame 50 at 25 fps has base 1/25, equal to the stream's time base, so pts is
    // 50, which is 2 s. Every packet is marked key.
    packet->pts = packet->dts = av_rescale_q(ts, base, stream->time_base);
    packet->duration = 0;
    packet->flags = AV_PKT_FLAG_KEY;
    const int result = av_write_frame(format, packet);
    packet->data = nullptr;
    packet->size = 0;
    if (result < 0) failed = true;
    return !Failed();
  }
};

std::unique_ptr<AviFile> AviFile::Create(const std::string& path, const AviVideoFormat& video) {
  // fps must be 1 to 1000, and each side must fit in 16 bits.
  if (video.framesPerSecond == 0 || video.framesPerSecond > 1000 || video.width > 0xFFFF || video.height > 0xFFFF)
    return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->videoFormat = video;
  // O_EXCL: an existing file is never overwritten; open fails instead.
  impl->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (impl->fd < 0) return nullptr;
  // A half-written file is removed; the Impl destructor closes the descriptor.
  if (!impl->OpenMuxer()) {
    impl->FreeMuxer();
    ::unlink(path.c_str());
    return nullptr;
  }
  return std::unique_ptr<AviFile>(new AviFile(std::move(impl)));
}

AviFile::AviFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AviFile::~AviFile() { Close(); }

bool AviFile::WriteVideo(uint32_t index, const void* data, size_t size) {
  const AVRational base{1, static_cast<int>(impl_->videoFormat.framesPerSecond)};
  return impl_->WritePacket(impl_->video, index, base, size ? data : nullptr, size);
}

bool AviFile::WriteAudio(uint32_t sampleIndex, const int16_t* samples, size_t count) {
  // Empty audio writes nothing but still reports whether the file is usable.
  if (count == 0) return !impl_->closed && !impl_->Failed();
  const AVRational base{1, static_cast<int>(kAviAudioRate)};
  // count samples make count * 2 bytes; sampleIndex becomes the pts.
  return impl_->WritePacket(impl_->audio, sampleIndex, base, samples, count * sizeof(int16_t));
}

bool AviFile::Close() {
  Impl& d = *impl_;
  // A repeated Close returns the first result.
  if (d.closed) return !d.failed;
  d.closed = true;
  if (av_write_trailer(d.format) < 0) d.failed = true;
  // Pushes bytes still in the I/O buffer to the descriptor before FreeMuxer drops it.
  avio_flush(d.io);
  if (d.io->error < 0) d.failed = true;
  d.FreeMuxer();
  // Patched after the muxer is freed, so nothing writes after the patch, and only when everything
  // before succeeded.
  if (!d.failed && !PatchAviHeaders(d.fd, d.videoFormat)) d.failed = true;
  if (::close(d.fd) != 0) d.failed = true;
  d.fd = -1;
  return !d.failed;
}

// Counts only bytes that reached the descriptor; data still in the I/O buffer is not included.
uint64_t AviFile::BytesWritten() const { return static_cast<uint64_t>(impl_->end); }

}  // namespace lumvara

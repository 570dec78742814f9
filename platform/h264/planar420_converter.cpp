#include "platform/h264/planar420_converter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/log/log.h"

namespace lumvara {

namespace {

struct SwsContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// What a conversion context is made for.
struct InputKind {
  int format = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
  bool fullRange = false;
  bool operator==(const InputKind&) const = default;
};

bool isFullRange(const AVFrame& frame) {
  switch (frame.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return frame.color_range == AVCOL_RANGE_JPEG;
  }
}

InputKind kindOf(const AVFrame& frame) { return {frame.format, frame.width, frame.height, isFullRange(frame)}; }

// The full-range ("J") formats name the same layout as their plain twins;
// libswscale wants the twin and the range given apart (it warns otherwise).
AVPixelFormat layoutOf(int format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      return AV_PIX_FMT_YUV411P;
    default:
      return static_cast<AVPixelFormat>(format);
  }
}

const char* formatName(int format) {
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name != nullptr ? name : "unknown";
}

// A context from `kind` to studio-range 8-bit 4:2:0 of the same size. The
// range is set before the context is initialised, so that libswscale sets
// up its range conversion for every input depth. RGB input converts with
// its default (BT.601) matrix, the one the player's colour tables invert.
std::unique_ptr<SwsContext, SwsContextDeleter> makeContext(const InputKind& kind) {
  const AVPixelFormat layout = layoutOf(kind.format);
  if (!sws_isSupportedInput(layout)) {
    return nullptr;
  }
  std::unique_ptr<SwsContext, SwsContextDeleter> context(sws_alloc_context());
  if (!context) {
    return nullptr;
  }
  SwsContext* c = context.get();
  const bool set = av_opt_set_int(c, "srcw", kind.width, 0) >= 0 && av_opt_set_int(c, "srch", kind.height, 0) >= 0 &&
                   av_opt_set_int(c, "src_format", layout, 0) >= 0 &&
                   av_opt_set_int(c, "src_range", kind.fullRange ? 1 : 0, 0) >= 0 &&
                   av_opt_set_int(c, "dstw", kind.width, 0) >= 0 && av_opt_set_int(c, "dsth", kind.height, 0) >= 0 &&
                   av_opt_set_int(c, "dst_format", AV_PIX_FMT_YUV420P, 0) >= 0 &&
                   av_opt_set_int(c, "dst_range", 0, 0) >= 0 && av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0) >= 0;
  if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
    return nullptr;
  }
  return context;
}

}  // namespace

struct Planar420Converter::State {
  std::unique_ptr<SwsContext, SwsContextDeleter> context;
  InputKind contextKind;
  std::unique_ptr<AVFrame, FrameDeleter> output{av_frame_alloc()};
  // The last kind of picture that could not be converted and was logged.
  InputKind loggedFailure;
  bool failureLogged = false;

  bool prepare(const InputKind& kind);
  bool prepareOutput(int width, int height);
  void logFailure(const InputKind& kind);
};

bool Planar420Converter::State::prepare(const InputKind& kind) {
  if (!context || contextKind != kind) {
    context = makeContext(kind);
    contextKind = kind;
  }
  return context != nullptr && prepareOutput(kind.width, kind.height);
}

bool Planar420Converter::State::prepareOutput(int width, int height) {
  if (!output) {
    return false;
  }
  AVFrame& out = *output;
  if (out.data[0] != nullptr && out.width == width && out.height == height) {
    return true;
  }
  av_frame_unref(&out);
  out.format = AV_PIX_FMT_YUV420P;
  out.width = width;
  out.height = height;
  out.color_range = AVCOL_RANGE_MPEG;
  return av_frame_get_buffer(&out, 0) >= 0;
}

void Planar420Converter::State::logFailure(const InputKind& kind) {
  if (failureLogged && loggedFailure == kind) {
    return;
  }
  failureLogged = true;
  loggedFailure = kind;
  logf("H.264 decoder: cannot convert a %s%s picture of %dx%d to 8-bit 4:2:0; such pictures are not shown\n",
       formatName(kind.format), kind.fullRange ? " (full range)" : "", kind.width, kind.height);
}

Planar420Converter::Planar420Converter() : state_(std::make_unique<State>()) {}
Planar420Converter::~Planar420Converter() = default;

const AVFrame* Planar420Converter::toPlanar420(const AVFrame& frame) {
  const InputKind kind = kindOf(frame);
  if (kind.format == AV_PIX_FMT_YUV420P && !kind.fullRange) {
    return &frame;
  }
  if (kind.width <= 0 || kind.height <= 0 || !state_->prepare(kind)) {
    state_->logFailure(kind);
    return nullptr;
  }
  AVFrame& out = *state_->output;
  const int rows =
      sws_scale(state_->context.get(), frame.data, frame.linesize, 0, frame.height, out.data, out.linesize);
  if (rows != out.height) {
    state_->logFailure(kind);
    return nullptr;
  }
  return &out;
}

}  // namespace lumvara

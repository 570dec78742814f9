#include "h264/test_encoder.h"

#include <cmath>
#include <cstring>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace lumvara::test {

namespace {

using DrawPicture = std::function<void(AVFrame& frame, int n)>;

// Encodes `count` pictures that `draw` paints into frames of `format`.
std::vector<EncodedUnit> encode(const char* encoderName, AVPixelFormat format, bool fullRange, int width, int height,
                                int count, int keyInterval, const DrawPicture& draw) {
  std::vector<EncodedUnit> units;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
  if (codec == nullptr || format == AV_PIX_FMT_NONE) {
    return units;
  }
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = width;
  context->height = height;
  context->pix_fmt = format;
  context->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  context->time_base = AVRational{1, 25};
  context->gop_size = keyInterval;
  context->max_b_frames = 0;
  context->thread_count = 1;
  context->log_level_offset = 8;  // no start-up notes; warnings and errors still show
  av_opt_set(context->priv_data, "preset", "ultrafast", 0);
  av_opt_set(context->priv_data, "tune", "zerolatency", 0);
  av_opt_set(context->priv_data, "x264-params", "repeat-headers=1:scenecut=0", 0);
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return units;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->color_range = context->color_range;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();

  auto drain = [&] {
    while (avcodec_receive_packet(context, packet) >= 0) {
      units.push_back(
          {std::vector<uint8_t>(packet->data, packet->data + packet->size), (packet->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(packet);
    }
  };
  for (int n = 0; n < count; ++n) {
    av_frame_make_writable(frame);
    draw(*frame, n);
    frame->pts = n;
    avcodec_send_frame(context, frame);
    drain();
  }
  avcodec_send_frame(context, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return units;
}

// BT.601 luma and colour differences of a colour, each in 0 ... 1 (Cb and
// Cr centred on 0.5).
struct YCbCr {
  double y;
  double cb;
  double cr;
};

YCbCr bt601(Rgb colour) {
  const double r = colour.r / 255.0;
  const double g = colour.g / 255.0;
  const double b = colour.b / 255.0;
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  return {y, 0.5 + (b - y) / 1.772, 0.5 + (r - y) / 1.402};
}

// A sample of `depth` bits: studio range puts luma in 16 ... 235 and colour
// differences in 16 ... 240 (times 2^(depth - 8)); full range uses the whole
// span.
int sampleOf(double value, bool chroma, bool fullRange, int depth) {
  const double top = (1 << depth) - 1;
  if (fullRange) {
    return static_cast<int>(std::lround(value * top));
  }
  const double scale = (1 << (depth - 8));
  const double low = 16 * scale;
  const double span = (chroma ? 224 : 219) * scale;
  if (chroma) {
    return static_cast<int>(std::lround(128 * scale + (value - 0.5) * span));
  }
  return static_cast<int>(std::lround(low + value * span));
}

void putSample(AVFrame& frame, int plane, int x, int y, int depth, int value) {
  uint8_t* row = frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane];
  if (depth > 8) {
    const auto sample = static_cast<uint16_t>(value);
    std::memcpy(row + 2 * x, &sample, sizeof sample);
  } else {
    row[x] = static_cast<uint8_t>(value);
  }
}

void drawQuadrantsYuv(AVFrame& frame, bool fullRange) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  const int depth = desc->comp[0].depth;
  const int planes = desc->nb_components;  // 1 for grey, 3 for YUV
  const bool full = fullRange || (desc->name != nullptr && std::strncmp(desc->name, "yuvj", 4) == 0);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      putSample(frame, 0, x, y, depth,
                sampleOf(bt601(quadrantRgb(x, y, frame.width, frame.height)).y, false, full, depth));
    }
  }
  if (planes < 3) {
    return;
  }
  const int chromaWidth = AV_CEIL_RSHIFT(frame.width, desc->log2_chroma_w);
  const int chromaHeight = AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h);
  for (int y = 0; y < chromaHeight; ++y) {
    for (int x = 0; x < chromaWidth; ++x) {
      const YCbCr v = bt601(quadrantRgb(x << desc->log2_chroma_w, y << desc->log2_chroma_h, frame.width, frame.height));
      putSample(frame, 1, x, y, depth, sampleOf(v.cb, true, full, depth));
      putSample(frame, 2, x, y, depth, sampleOf(v.cr, true, full, depth));
    }
  }
}

// Packed RGB with four bytes a pixel (bgr0) or three (bgr24, rgb24).
void drawQuadrantsRgb(AVFrame& frame) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  const int step = desc->comp[0].step;
  for (int y = 0; y < frame.height; ++y) {
    uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
    for (int x = 0; x < frame.width; ++x) {
      const Rgb colour = quadrantRgb(x, y, frame.width, frame.height);
      uint8_t* pixel = row + static_cast<ptrdiff_t>(x) * step;
      pixel[desc->comp[0].offset] = colour.r;
      pixel[desc->comp[1].offset] = colour.g;
      pixel[desc->comp[2].offset] = colour.b;
    }
  }
}

}  // namespace

std::vector<EncodedUnit> encodeTestPattern(int width, int height, int count, int keyInterval) {
  return encode("libx264", AV_PIX_FMT_YUV420P, false, width, height, count, keyInterval, [](AVFrame& frame, int n) {
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        frame.data[0][y * frame.linesize[0] + x] = static_cast<uint8_t>(x + y + n * 3);
      }
    }
    for (int plane = 1; plane < 3; ++plane) {
      for (int y = 0; y < frame.height / 2; ++y) {
        for (int x = 0; x < frame.width / 2; ++x) {
          frame.data[plane][y * frame.linesize[plane] + x] = static_cast<uint8_t>(plane == 1 ? 90 : 160);
        }
      }
    }
  });
}

Rgb quadrantRgb(int x, int y, int width, int height) {
  const bool left = x < width / 2;
  const bool top = y < height / 2;
  if (top) {
    return left ? Rgb{255, 0, 0} : Rgb{0, 255, 0};
  }
  return left ? Rgb{0, 0, 255} : Rgb{255, 255, 255};
}

StudioYCbCr studioYCbCr(Rgb colour) {
  const YCbCr v = bt601(colour);
  return {sampleOf(v.y, false, false, 8), sampleOf(v.cb, true, false, 8), sampleOf(v.cr, true, false, 8)};
}

std::vector<EncodedUnit> encodeQuadrants(const QuadrantStream& stream, int width, int height, int count) {
  const AVPixelFormat format = av_get_pix_fmt(stream.pixelFormat);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc == nullptr) {
    return {};
  }
  const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
  return encode(stream.encoder, format, stream.fullRange, width, height, count, 1, [&](AVFrame& frame, int) {
    rgb ? drawQuadrantsRgb(frame) : drawQuadrantsYuv(frame, stream.fullRange);
  });
}

}  // namespace lumvara::test

// FFmpeg's messages in the library's log: warnings and errors only, one a
// line, without object addresses or an address's credentials.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "lumvara/log.h"
#include "platform/log/ffmpeg_log.h"

namespace {

void collect(const char* text, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

TEST(FfmpegLog, LinesAsTheyAreLogged) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"[h264 @ 0x55d0c0a8b000] no frame!\n", "[h264] no frame!"},
      {"plain text\r\n", "plain text"},
      {"[rtsp @ 0x1] method DESCRIBE failed: 401 Unauthorized\n", "[rtsp] method DESCRIBE failed: 401 Unauthorized"},
      {"cannot open rtsp://admin:secret@127.0.0.1:554/live\n", "cannot open rtsp://***@127.0.0.1:554/live"},
      // A password holding '@' or '/' shows no part of itself.
      {"open 'rtsp://admin:p@ss/w@cam/live' failed", "open 'rtsp://***@cam/live' failed"},
      {"two: rtsp://a:b@one/x and http://c:d@two/y", "two: rtsp://***@one/x and http://***@two/y"},
      {"no credentials: tcp://127.0.0.1:554?timeout=5", "no credentials: tcp://127.0.0.1:554?timeout=5"},
      {"[tcp @ 0xfeed] a bracket ] later", "[tcp] a bracket ] later"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lumvara::FfmpegLogLine(c.in), c.out) << c.in;
}

TEST(FfmpegLog, WarningsAndErrorsReachTheLogHandlerOneALine) {
  std::vector<std::string> lines;
  lumvara_set_log_handler(collect, &lines);
  lumvara::RouteFfmpegMessages();
  lumvara::RouteFfmpegMessages();  // once is enough; again changes nothing
  av_log(nullptr, AV_LOG_ERROR, "broken %d\n", 7);
  av_log(nullptr, AV_LOG_INFO, "chatter\n");
  av_log(nullptr, AV_LOG_DEBUG, "detail\n");
  av_log(nullptr, AV_LOG_WARNING, "a line in ");
  av_log(nullptr, AV_LOG_WARNING, "two parts\n");
  av_log(nullptr, AV_LOG_ERROR, "login rtsp://admin:secret@127.0.0.1/live refused\n");
  // The same line again and again is counted, and the count told before
  // the next different line.
  for (int i = 0; i < 5; ++i) av_log(nullptr, AV_LOG_ERROR, "no frame!\n");
  av_log(nullptr, AV_LOG_ERROR, "broken %d\n", 8);
  lumvara_reset_log_handler();
  EXPECT_EQ(lines, (std::vector<std::string>{"ffmpeg: broken 7\n", "ffmpeg: a line in two parts\n",
                                             "ffmpeg: login rtsp://***@127.0.0.1/live refused\n", "ffmpeg: no frame!\n",
                                             "ffmpeg: the message before came 4 more times\n", "ffmpeg: broken 8\n"}));
}

}  // namespace

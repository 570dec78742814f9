#pragma once
// FFmpeg's own messages (a decoder's complaints about a damaged picture, an
// RTSP server's refusal) through the library's one diagnostic channel
// instead of straight to standard error.

#include <string>

namespace lumvara {

// From the first call on, FFmpeg's warnings and errors go to logf() as
// "ffmpeg: [h264] text", one message a line, credentials in any address
// they quote left out, a line equal to the one before counted instead of
// repeated; its informational and debugging messages are dropped. Any
// thread; later calls do nothing.
void RouteFfmpegMessages();

// One of FFmpeg's lines as it is logged: trailing line breaks gone, the
// object's address dropped from its "[name @ 0x...]" prefix, and the
// user and password of any "scheme://user:password@host" replaced by "***".
// For tests.
std::string FfmpegLogLine(const char* line);

}  // namespace lumvara

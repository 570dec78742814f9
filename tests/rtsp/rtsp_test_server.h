// The test RTSP camera (rtsp_test_server.py, GStreamer's RTSP server under
// Debian's python3) as a child process on 127.0.0.1, for tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace rtsp_test {

inline constexpr char kPython[] = "/usr/bin/python3";
inline constexpr char kUser[] = "admin";
// Characters that must be percent-encoded in a URL's userinfo.
inline constexpr char kPwd[] = "s3c:r@t/#%";

// Runs a program to its end; its exit status, -1 when it did not run.
inline int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether this machine can run the server (GStreamer's RTSP server for
// python3, from scripts/deps/rtsp.txt).
inline bool ServerAvailable() {
  static const bool available =
      RunProgram({kPython, "-c", "import gi; gi.require_version('GstRtspServer', '1.0')"}) == 0;
  return available;
}

// The folder of this test program's clips, removed when the program ends.
struct ClipFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("lumvara-rtsp-" + std::to_string(::getpid()));
  ~ClipFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The clip for an audio coding ("alaw", "mulaw", "aac", "none") and a video
// coding ("h264", "h265"), made once per test program with ffmpeg.
inline std::string Clip(const std::string& audio, const std::string& video = "h264") {
  static ClipFolder folder;
  static std::map<std::string, std::string> made;
  const std::string name = video + "-" + audio;
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  std::filesystem::create_directories(folder.path);
  const std::string path = (folder.path / (name + ".mkv")).string();
  if (RunProgram({kPython, RTSP_TEST_SERVER, "--make", "--media", path, "--audio", audio, "--video", video, "--seconds",
                  "40"}) != 0) {
    return {};
  }
  made[name] = path;
  return path;
}

class RtspTestServer {
 public:
  RtspTestServer() = default;
  ~RtspTestServer() { Kill(); }
  RtspTestServer(const RtspTestServer&) = delete;
  RtspTestServer& operator=(const RtspTestServer&) = delete;

  // Starts the server on a free loopback port with these extra options
  // ("--user", "--silence-after", "--path", ...), serving a clip of `video`
  // ("h264", "h265"); false when it printed no port within 20 s.
  bool Start(const std::string& audio, const std::vector<std::string>& options = {},
             const std::string& video = "h264") {
    const std::string clip = Clip(audio, video);
    if (clip.empty()) return false;
    return StartClip(clip, video, options, audio);
  }

  // As Start, serving a clip made elsewhere (--make).
  bool StartClip(const std::string& clip, const std::string& video, const std::vector<std::string>& options = {},
                 const std::string& audio = "none") {
    std::vector<std::string> argv = {kPython, RTSP_TEST_SERVER, "--media", clip, "--audio", audio, "--video", video};
    argv.insert(argv.end(), options.begin(), options.end());
    const auto pathOption = std::find(options.begin(), options.end(), "--path");
    path_ = pathOption != options.end() && pathOption + 1 != options.end() ? *(pathOption + 1) : "/live";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, kPython, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return false;
    }
    // The read end stays open while the server runs, so that nothing it
    // prints later meets a closed pipe.
    output_ = out[0];
    port_ = ReadPort(output_);
    return port_ > 0;
  }

  int port() const { return port_; }
  // The address of what it serves ("/live" unless --path said otherwise).
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + path_; }

  // The server goes away at once: its connections drop, its port refuses.
  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }
  // Freezes the server: its sockets stay open and nothing answers.
  void Freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  // Whether the server stopped itself (--hang-after) by now.
  bool Frozen() {
    if (pid_ <= 0) return false;
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status);
  }

 private:
  static int ReadPort(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return 0;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[64];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) return 0;
      text.append(buffer, static_cast<size_t>(got));
    }
    if (text.rfind("port ", 0) != 0) return 0;
    return std::atoi(text.c_str() + 5);
  }

  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
  std::string path_ = "/live";
};

}  // namespace rtsp_test

// lumvara-webhost: runs camera controls for web pages on this machine. A page
// served by it (or by a site given with --allow-origin) drives the controls
// through lumvara.js; video, sound, talk, recordings and snapshots stay here.

#include <lumvara/version.h>

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

#include "apps/webhost/web_host.h"

namespace {

// An environment variable that is set but empty counts as no display.
bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Opens the page in the desktop's browser without waiting for it.
void OpenBrowser(const std::string& url) {
  // Double fork: the child starts the grandchild and exits at once, so the waitpid below returns
  // promptly and no zombie is left while xdg-open runs. If exec fails, the grandchild exits with
  // 127.
  const pid_t child = fork();
  if (child == 0) {
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    _exit(0);
  }
  // If fork fails, child is negative and nothing is opened or waited for.
  if (child > 0) waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"lumvara-webhost: camera controls for web pages, on 127.0.0.1 and ::1 only"};
  app.set_version_flag("--version", "lumvara-webhost " LUMVARA_VERSION_STRING, "print the program's version and exit");
  lumvara::webhost::HostOptions options;
  bool noOpen = false;
  // The check below keeps the value within 0 to 65535, so the cast to uint16_t further down cannot
  // wrap.
  int port = 8765;
  app.add_option("--port", port, "port to listen on; 0 picks a free one")->check(CLI::Range(0, 65535));
  app.add_option("--allow-origin", options.allowOrigins,
                 "origin (scheme://name:port) of another site whose pages may script the controls");
  app.add_option("--demo-camera", options.demoCamera, "HOST:PORT of the camera the demo page plays on load");
  app.add_option("--demo-user", options.demoUser, "user name for the demo camera")->default_val("admin");
  app.add_option("--demo-pwd", options.demoPwd, "password for the demo camera")->default_val("");
  app.add_flag("--no-open", noOpen, "do not open the page in a browser");
  app.add_option("--max-pages", options.maxPages, "pages served at once")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  app.add_option("--registry", options.registry, "registry file to consult (default: the user's)");
  CLI11_PARSE(app, argc, argv);
  options.port = static_cast<uint16_t>(port);
  options.stopOnSignals = true;
  // Set before the host is made, and it overwrites any LUMVARA_REGISTRY already in the
  // environment.
  if (!options.registry.empty()) setenv("LUMVARA_REGISTRY", options.registry.c_str(), 1);

  lumvara::webhost::WebHost host(options);
  std::string error;
  if (!host.Start(&error)) {
    std::fprintf(stderr, "lumvara-webhost: %s\n", error.c_str());
    return 1;
  }
  // With SIGPIPE ignored, writing to a socket the peer has closed returns an error instead of
  // killing the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::printf("url: %s\n", host.Url().c_str());
  // Flushed so that a program reading this output through a pipe gets the url before Run blocks.
  std::fflush(stdout);
  if (!noOpen && HasDisplay()) OpenBrowser(host.Url());
  host.Run();
  return 0;
}

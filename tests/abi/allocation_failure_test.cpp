// No exception leaves an exported call: when memory runs out inside one, the
// call gives its documented failure result and the process goes on. The
// program replaces the global allocation functions so that a test can make
// an allocation on its own thread fail, and drives the shared library.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <lumvara/control.h>
#include <lumvara/lumvara.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "scoped_env.h"

namespace {

// The allocation on this thread that fails: 1 the next one, 2 the one after,
// 0 none. Other threads (the library's own) allocate as usual.
thread_local long t_failIn = 0;
thread_local bool t_failed = false;

void* Allocate(std::size_t size) {
  if (t_failIn > 0 && --t_failIn == 0) {
    t_failed = true;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

// Makes the `n`th allocation from now on this thread fail.
void FailAllocation(long n) {
  t_failIn = n;
  t_failed = false;
}

// True when the armed allocation has failed; disarms.
bool AllocationFailed() {
  t_failIn = 0;
  return t_failed;
}

}  // namespace

// The replacements: plain malloc and free, with the failure above. The
// nothrow and array forms of the standard library call these.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using lumvara::test::ScopedEnv;

// A port on loopback where nothing listens (the socket is closed again).
int ClosedLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
  socklen_t size = sizeof local;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &size);
  ::close(s);
  return ntohs(local.sin_port);
}

DeviceConnectInfo LoopbackCamera() {
  DeviceConnectInfo info{};
  std::snprintf(info.user, sizeof info.user, "admin");
  std::snprintf(info.host, sizeof info.host, "127.0.0.1");
  info.port = ClosedLoopbackPort();
  return info;
}

// The top-level window the child windows, controls and pages go into;
// made by each test.
LumvaraWindow g_parent = nullptr;

// One export that creates something: `create` makes it (null on failure),
// `destroy` frees what a successful call made.
struct CreationCase {
  const char* name;
  std::function<void*()> create;
  std::function<void(void*)> destroy;
};

class ExportAllocationFailure : public ::testing::TestWithParam<CreationCase> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("lumvara-abi-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "home");
    // The control reads its settings file and the LAN search destination
    // when it is created; both stay inside the test.
    ini_.emplace("LUMVARA_INI", (dir_ / "Lumvara.ini").c_str());
    home_.emplace("HOME", (dir_ / "home").c_str());
    searchAddr_.emplace("LUMVARA_SEARCH_ADDR", "127.0.0.1");
    searchPort_.emplace("LUMVARA_SEARCH_PORT", std::to_string(ClosedLoopbackPort()).c_str());
    pulse_.emplace("PULSE_SERVER", "unix:/nonexistent/lumvara/pulse/native");
    audio_.emplace("LUMVARA_AUDIO", "none");
    g_parent = lumvara_window_create(LUMVARA_WINDOW_HEADLESS, "parent", 320, 240);
    ASSERT_NE(g_parent, nullptr);
  }

  void TearDown() override {
    lumvara_window_destroy(g_parent);
    g_parent = nullptr;
    lumvara_window_pump(0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
  std::optional<ScopedEnv> ini_, home_, searchAddr_, searchPort_, pulse_, audio_;
};

// The first allocation inside the call fails: the call fails.
TEST_P(ExportAllocationFailure, FirstAllocationFailingFailsTheCall) {
  const CreationCase& c = GetParam();
  FailAllocation(1);
  void* made = c.create();
  ASSERT_TRUE(AllocationFailed()) << c.name << " allocated nothing";
  EXPECT_EQ(made, nullptr);
  if (made) c.destroy(made);
  // The process goes on: the same call succeeds once memory is there.
  void* again = c.create();
  EXPECT_NE(again, nullptr);
  if (again) c.destroy(again);
}

// Whichever allocation inside the call fails, the call either fails cleanly
// or succeeds with something that can be freed; nothing is thrown at the
// caller, and a failed call leaves no control or property page behind.
TEST_P(ExportAllocationFailure, AnyAllocationFailingLeavesTheCallWhole) {
  const CreationCase& c = GetParam();
  constexpr long kMostAllocations = 5000;
  long n = 1;
  for (; n <= kMostAllocations; ++n) {
    FailAllocation(n);
    void* made = c.create();
    const bool failed = AllocationFailed();
    if (made) c.destroy(made);
    lumvara_window_pump(0);
    EXPECT_EQ(DllCanUnloadNow(), LUMVARA_S_OK) << c.name << " with allocation " << n << " failing";
    if (!failed) break;  // the call needed fewer than n allocations
  }
  EXPECT_LE(n, kMostAllocations) << c.name << " still allocating";
}

// A scripting call that runs out of memory gives LUMVARA_E_OUTOFMEMORY and
// an empty result, and the control goes on answering.
TEST_F(ExportAllocationFailure, ControlCallOutOfMemoryGivesItsHresult) {
  LumvaraControl control = lumvara_control_create(LUMVARA_CONTROL_PROGID, g_parent, 0, 0, 320, 240);
  ASSERT_NE(control, nullptr);
  const int path = lumvara_control_get_dispid(control, "RecFilePath");
  ASSERT_GT(path, 0);
  LumvaraVariant value{LUMVARA_VT_I4, 7, nullptr};
  FailAllocation(1);
  EXPECT_EQ(lumvara_control_invoke(control, path, LUMVARA_DISPATCH_PROPERTYGET, nullptr, 0, &value),
            LUMVARA_E_OUTOFMEMORY);
  EXPECT_TRUE(AllocationFailed());
  EXPECT_EQ(value.vt, LUMVARA_VT_EMPTY);
  EXPECT_EQ(value.bstrVal, nullptr);

  ASSERT_EQ(lumvara_control_invoke(control, path, LUMVARA_DISPATCH_PROPERTYGET, nullptr, 0, &value), LUMVARA_S_OK);
  EXPECT_EQ(value.vt, LUMVARA_VT_BSTR);
  EXPECT_EQ(std::string(value.bstrVal), (dir_ / "home").string());
  lumvara_variant_clear(&value);
  EXPECT_EQ(lumvara_control_destroy(control), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Exports, ExportAllocationFailure,
    ::testing::Values(
        CreationCase{"device_net_work_createInstance", [] { return device_net_work_createInstance(LoopbackCamera()); },
                     [](void* device) { device_net_work_destroyInstance(device); }},
        CreationCase{"device_net_work_createInstanceAt",
                     [] {
                       return device_net_work_createInstanceAt(LoopbackCamera(),
                                                               "rtsp://127.0.0.1:9/a/long/path?with=query");
                     },
                     [](void* device) { device_net_work_destroyInstance(device); }},
        CreationCase{"lumvara_window_create",
                     [] { return static_cast<void*>(lumvara_window_create(LUMVARA_WINDOW_HEADLESS, "w", 64, 48)); },
                     [](void* window) { lumvara_window_destroy(static_cast<LumvaraWindow>(window)); }},
        CreationCase{"lumvara_window_create_child",
                     [] { return static_cast<void*>(lumvara_window_create_child(g_parent, 0, 0, 32, 24)); },
                     [](void* window) { lumvara_window_destroy(static_cast<LumvaraWindow>(window)); }},
        CreationCase{
            "lumvara_control_create",
            [] { return static_cast<void*>(lumvara_control_create(LUMVARA_CONTROL_PROGID, g_parent, 0, 0, 320, 240)); },
            [](void* control) { lumvara_control_destroy(static_cast<LumvaraControl>(control)); }},
        CreationCase{"lumvara_property_page_create",
                     [] { return static_cast<void*>(lumvara_property_page_create(g_parent, 0, 0, 320, 240)); },
                     [](void* page) { lumvara_window_destroy(static_cast<LumvaraWindow>(page)); }},
        CreationCase{"x_player_createDualtalkInstance", [] { return x_player_createDualtalkInstance(); },
                     [](void* talk) { x_player_destroyDualtalkInstance(talk); }}),
    [](const ::testing::TestParamInfo<CreationCase>& param) { return std::string(param.param.name); });

}  // namespace

// A control and a camera simulator on loopback, for live-view tests.
#pragma once

#include <chrono>
#include <memory>
#include <set>

#include "apps/camsim/camera_simulator.h"
#include "control/control_fixture.h"

namespace control_test {

using namespace std::chrono_literals;
using lumvara::camsim::CameraSimulator;
using lumvara::camsim::SimulatorOptions;

// Credentials the simulator is started with and that Play sends.
inline constexpr char kUser[] = "admin";
inline constexpr char kPwd[] = "secret";

class LiveControlTest : public ControlTest {
 protected:
  // Runs before the control is made, so the camera is listening first; Configure can change
  // options before start, and a failed start stops the test with the simulator's error.
  void BeforeCreate() override {
    SimulatorOptions options;
    options.user = kUser;
    options.pwd = kPwd;
    options.zone = -8;
    Configure(options);
    simulator_ = std::make_unique<CameraSimulator>(options);
    ASSERT_TRUE(simulator_->start()) << simulator_->lastError();
  }
  void TearDown() override {
    // The simulator is reset only after the control's teardown.
    ControlTest::TearDown();
    simulator_.reset();
  }
  virtual void Configure(SimulatorOptions&) {}

  // Plays live video from the simulator on loopback; another pwd lets a test send wrong
  // credentials.
  int32_t Play(const char* pwd = kPwd) {
    return Call("PlayVideo", {kUser, pwd, "127.0.0.1", static_cast<int>(simulator_->port()), 10, 0});
  }

  bool WaitForPictures() {
    const Region area{kAreaLeft, kAreaTop, kAreaRight, kAreaBottom};
    // More than 50 colours in the video area means a picture is shown rather than the black
    // background.
    return PumpUntil([&] { return Colours(area) > 50; }, 10s);
  }

  std::unique_ptr<CameraSimulator> simulator_;
};

}  // namespace control_test

// The control owns its player: no handle of the exported player, render or
// stream calls reaches it, and the players those calls create stay theirs.
#include <lumvara/player.h>
#include <lumvara/render.h>
#include <lumvara/stream.h>

#include <memory>

#include "control/hosted_control.h"
#include "control/live_fixture.h"
#include "lib/abi/live_controls.h"
#include "player/net_stream_play.h"

namespace control_test {
namespace {

void IgnoreUnit(void*, const LumvaraAccessUnit*) {}

class ControlOwnershipTest : public LiveControlTest {
 protected:
  lumvara::control::CLumvaraCtrl& Ctrl() { return lumvara::abi::LiveControl(control_)->ctrl; }
};

// A host that passes the control's player where a player handle goes is
// refused, and the control's view plays on: the handle calls never stop,
// free or take the pictures of a player they did not create.
TEST_F(ControlOwnershipTest, ItsPlayerIsNoHandleOfTheExportedCalls) {
  ASSERT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  lumvara::CNetStreamPlay* player = Ctrl().Player();
  ASSERT_NE(player, nullptr);

  EXPECT_EQ(x_player_stopPlay(player), 0);
  EXPECT_EQ(x_player_destroyPlayInstance(player), 0);
  EXPECT_EQ(lumvara_render_context_create_for_player(player), nullptr);
  EXPECT_EQ(lumvara_stream_tap_create_for_player(player, &IgnoreUnit, nullptr), nullptr);

  // Still the control's, still showing the camera's pictures.
  EXPECT_EQ(Ctrl().Player(), player);
  const uint64_t shown = player->presentations();
  EXPECT_TRUE(PumpUntil([&] { return player->presentations() > shown; }, 10s));
}

// A player a host created lives on through the control's views: starting
// and stopping one neither uses nor frees it.
TEST_F(ControlOwnershipTest, AHostsPlayerOutlivesTheControlsViews) {
  LumvaraPlayer own = x_player_createPlayInstance(LUMVARA_PLAYER_H264);
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  EXPECT_NE(Ctrl().Player(), own);
  EXPECT_EQ(Call("StopVideo"), 0);
  EXPECT_EQ(Ctrl().Player(), nullptr);
  EXPECT_EQ(x_player_startPlay(own), 1);
  EXPECT_EQ(x_player_stopPlay(own), 1);
  EXPECT_EQ(x_player_destroyPlayInstance(own), 1);
  EXPECT_EQ(x_player_destroyPlayInstance(own), 0);
}

// While a camera device feeds the player, the control does not let it go
// for another one: the device's threads may be inside a call on it.
TEST_F(ControlOwnershipTest, KeepsItsPlayerWhileTheDeviceRuns) {
  ASSERT_EQ(Play(), 0);
  ASSERT_TRUE(WaitForPictures());
  lumvara::CNetStreamPlay* player = Ctrl().Player();
  ASSERT_NE(player, nullptr);
  EXPECT_FALSE(Ctrl().UsePlayer(std::make_unique<lumvara::CNetStreamPlay>()));
  EXPECT_EQ(Ctrl().Player(), player);
  const uint64_t shown = player->presentations();
  EXPECT_TRUE(PumpUntil([&] { return player->presentations() > shown; }, 10s));
}

}  // namespace
}  // namespace control_test

// The stream API: a camera's coded pictures handed to a host as they reach a
// player or a control's players.
#include <lumvara/stream.h>

#include <memory>

#include "control/hosted_control.h"
#include "lib/abi/guarded.h"
#include "lib/abi/live_controls.h"
#include "lib/abi/live_player_list.h"
#include "player/net_stream_play.h"
#include "player/stream_tap.h"

// Handle type behind LumvaraStreamTap; it holds the tap through a shared_ptr, so the tap can
// outlive this handle wherever another owner still holds it.
struct LumvaraStreamTapObject {
  std::shared_ptr<lumvara::StreamTap> tap;
};

namespace {

// Each access unit is copied field by field into a zeroed C struct on the stack, and the host gets
// a pointer to it, so that struct is valid only for the duration of the callback.
lumvara::StreamTap::Receiver ReceiverFor(LumvaraStreamCallback callback, void* context) {
  return [callback, context](const lumvara::AccessUnit& unit) {
    LumvaraAccessUnit out{};
    switch (unit.codec) {
      case lumvara::StreamCodec::kJpeg:
        out.codec = LUMVARA_STREAM_CODEC_JPEG;
        break;
      case lumvara::StreamCodec::kH265:
        out.codec = LUMVARA_STREAM_CODEC_H265;
        break;
      // Any codec other than JPEG or H.265 is reported to the host as H.264.
      default:
        out.codec = LUMVARA_STREAM_CODEC_H264;
        break;
    }
    out.key = unit.key ? 1 : 0;
    out.data = unit.data;
    out.size = unit.size;
    out.width = unit.width;
    out.height = unit.height;
    out.camera_time = unit.cameraTime;
    out.camera_zone = unit.cameraZone;
    out.frame_input_time = unit.inputMillis;
    out.sequence = unit.sequence;
    callback(context, &out);
  };
}

}  // namespace

extern "C" {

LUMVARA_API LumvaraStreamTap lumvara_stream_tap_create_for_player(LumvaraPlayer player, LumvaraStreamCallback callback,
                                                                  void* context) {
  return lumvara::abi::Guarded<LumvaraStreamTap>(nullptr, [&]() -> LumvaraStreamTap {
    // A null callback, or a handle that isLivePlayer does not report as live, yields null before
    // the handle is cast or used.
    if (callback == nullptr || lumvara::isLivePlayer(player) == 0) return nullptr;
    auto object = std::make_unique<LumvaraStreamTapObject>();
    object->tap = std::make_shared<lumvara::StreamTap>(ReceiverFor(callback, context));
    auto* play = static_cast<lumvara::CNetStreamPlay*>(player);
    // Setting the slot hands back whatever tap it held before; that displaced tap is closed so it
    // stops calling its host.
    if (std::shared_ptr<lumvara::StreamTap> previous = play->streamTapSlot().set(object->tap)) previous->close();
    return object.release();
  });
}

LUMVARA_API LumvaraStreamTap lumvara_stream_tap_create_for_control(LumvaraControl control,
                                                                   LumvaraStreamCallback callback, void* context) {
  return lumvara::abi::Guarded<LumvaraStreamTap>(nullptr, [&]() -> LumvaraStreamTap {
    LumvaraControlObject* live = lumvara::abi::LiveControl(control);
    // Besides a null callback or a dead handle, a call made off the control's window thread is
    // refused with null.
    if (callback == nullptr || live == nullptr || !live->OnWindowThread()) return nullptr;
    auto object = std::make_unique<LumvaraStreamTapObject>();
    object->tap = std::make_shared<lumvara::StreamTap>(ReceiverFor(callback, context));
    if (std::shared_ptr<lumvara::StreamTap> previous = live->ctrl.SetStreamTap(object->tap)) previous->close();
    return object.release();
  });
}

// Returns 0 only for a null handle, otherwise 1; any nonzero `on` turns on-demand pictures on.
LUMVARA_API int lumvara_stream_tap_set_pictures_on_demand(LumvaraStreamTap tap, int on) {
  return lumvara::abi::Guarded<int>(0, [&] {
    if (tap == nullptr) return 0;
    tap->tap->setPicturesOnDemand(on != 0);
    return 1;
  });
}

LUMVARA_API void lumvara_stream_tap_free(LumvaraStreamTap tap) {
  lumvara::abi::GuardedVoid([&] {
    // A null handle is ignored, so freeing null is allowed.
    if (tap == nullptr) return;
    // Players and controls may hold the tap on; closed, it calls no one.
    tap->tap->close();
    delete tap;
  });
}

}  // extern "C"

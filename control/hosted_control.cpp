// The hosting API's control: CLumvaraCtrl behind the dispatcher, with the
// host's event sink.
#include "control/hosted_control.h"

#include <utility>

#include "compat/dispatch/dispatch_table.h"
#include "platform/log/log.h"

using lumvara::control::DispatchArgs;
using lumvara::control::DispatchValue;
namespace dispid = lumvara::control::dispid;

void LumvaraControlObject::FireEvent(int eventDispid, std::vector<DispatchValue> args) {
  if (!sink) return;
  // sinkDepth is raised around the host's sink so that the rest of the code can tell it is running
  // inside the sink.
  ++sinkDepth;
  lumvara::control::FireEvent(sink, this, sinkContext, eventDispid, std::move(args));
  --sinkDepth;
}

void LumvaraControlObject::PropertyChanged(int propertyDispid) {
  // With no sink installed, the change is not reported.
  if (!sink) return;
  ++sinkDepth;
  lumvara::control::FirePropertyChanged(sink, this, sinkContext, propertyDispid);
  --sinkDepth;
}

// Maps each method DISPID to a CLumvaraCtrl call, reading arguments by position. Methods with a
// result return it as a Long; methods without one, and unknown ids, return Empty.
DispatchValue LumvaraControlObject::InvokeMethod(int id, const DispatchArgs& a) {
  auto result = [](int32_t value) { return DispatchValue::Long(value); };
  switch (id) {
    case dispid::kPlayVideo:
      // Arguments are read in PlayVideo's order: user, password and address as strings, then port,
      // stream and audio as Longs.
      return result(ctrl.PlayVideo(a.String(0), a.String(1), a.String(2), a.Long(3), a.Long(4), a.Long(5)));
    case dispid::kStopVideo:
      return result(ctrl.StopVideo());
    case dispid::kSetFocus:
      return result(ctrl.SetFocus(a.Long(0)));
    case dispid::kShowMax:
      ctrl.ShowMax();
      break;
    case dispid::kShowNormal:
      ctrl.ShowNormal();
      break;
    case dispid::kCapturePic:
      return result(ctrl.CapturePic());
    case dispid::kOpenSound:
      return result(ctrl.OpenSound());
    case dispid::kCloseSound:
      return result(ctrl.CloseSound());
    case dispid::kStartTalk:
      return result(ctrl.StartTalk());
    case dispid::kStopTalk:
      return result(ctrl.StopTalk());
    case dispid::kStartRecord:
      return result(ctrl.StartRecord());
    case dispid::kStopRecord:
      return result(ctrl.StopRecord());
    case dispid::kSetPath:
      ctrl.SetPath();
      break;
    case dispid::kOnSearchCameras:
      ctrl.OnSearchCameras();
      break;
    case dispid::kSetFlip:
      return result(ctrl.SetFlip(a.Long(0)));
    case dispid::kSetOsd:
      return result(ctrl.SetOsd(a.String(0)));
    case dispid::kRemoveOsd:
      return result(ctrl.RemoveOsd());
    case dispid::kUpdataSize:
      ctrl.UpdataSize();
      break;
    case dispid::kSetRecordProperty:
      ctrl.SetRecordProperty(a.Long(0), a.Long(1), a.Long(2), a.Long(3));
      break;
    case dispid::kSdRecordFilePlay:
      // Three strings, a Long, a string and a Long, in that order.
      return result(ctrl.SdRecordFilePlay(a.String(0), a.String(1), a.String(2), a.Long(3), a.String(4), a.Long(5)));
    case dispid::kSdRecordFileStop:
      return result(ctrl.SdRecordFileStop());
    case dispid::kSdRecordFileSetPos:
      return result(ctrl.SdRecordFileSetPos(a.Long(0)));
    case dispid::kSetAlias:
      return result(ctrl.SetAlias(a.String(0)));
    case dispid::kGetVersion:
      return result(ctrl.GetVersion());
    default:
      break;
  }
  return DispatchValue::Empty();
}

// Returns the member's current value; unknown ids give Empty.
DispatchValue LumvaraControlObject::GetProperty(int id) {
  switch (id) {
    case dispid::kSoundState:
      return DispatchValue::Long(ctrl.m_SoundState);
    case dispid::kTalkState:
      return DispatchValue::Long(ctrl.m_TalkState);
    case dispid::kRecordState:
      return DispatchValue::Long(ctrl.m_RecordState);
    case dispid::kVideoState:
      return DispatchValue::Long(ctrl.m_VideoState);
    case dispid::kRecFilePath:
      return DispatchValue::String(ctrl.m_RecFilePath);
    case dispid::kRecFileLen:
      return DispatchValue::Long(ctrl.m_RecFileLen);
    case dispid::kRecTimeLen:
      return DispatchValue::Long(ctrl.m_RecTimeLen);
    case dispid::kReservedSpace:
      return DispatchValue::Long(ctrl.m_ReservedSpace);
    case dispid::kRecCover:
      return DispatchValue::Long(ctrl.m_RecCover);
    default:
      return DispatchValue::Empty();
  }
}

void LumvaraControlObject::PutProperty(int id, const DispatchValue& value) {
  // A plain store and the change handler: nothing starts or stops.
  switch (id) {
    case dispid::kSoundState:
      // Each handler calls NotifyChanged, which marks the control modified and reports
      // PropertyChanged back through this object to the host's sink, even while that sink is
      // running.
      ctrl.m_SoundState = value.lVal;
      ctrl.OnSoundStateChanged();
      break;
    case dispid::kTalkState:
      ctrl.m_TalkState = value.lVal;
      ctrl.OnTalkStateChanged();
      break;
    case dispid::kRecordState:
      ctrl.m_RecordState = value.lVal;
      ctrl.OnRecordStateChanged();
      break;
    case dispid::kVideoState:
      ctrl.m_VideoState = value.lVal;
      ctrl.OnVideoStateChanged();
      break;
    case dispid::kRecFilePath:
      // Only this string property reads value.str; the others read value.lVal.
      ctrl.m_RecFilePath = value.str;
      ctrl.OnRecFilePathChanged();
      break;
    case dispid::kRecFileLen:
      ctrl.m_RecFileLen = value.lVal;
      ctrl.OnRecFileLenChanged();
      break;
    case dispid::kRecTimeLen:
      ctrl.m_RecTimeLen = value.lVal;
      ctrl.OnRecTimeLenChanged();
      break;
    case dispid::kReservedSpace:
      ctrl.m_ReservedSpace = value.lVal;
      ctrl.OnReservedSpaceChanged();
      break;
    case dispid::kRecCover:
      ctrl.m_RecCover = value.lVal;
      ctrl.OnRecCoverChanged();
      break;
    default:
      break;
  }
}

namespace lumvara::control {

namespace {

// The largest width or height accepted for a control.
constexpr int kMaxSide = 16384;

}  // namespace

std::unique_ptr<LumvaraControlObject> CreateHostedControl(winsys::HWND parent, int x, int y, int width, int height) {
  if (!winsys::IsWindow(parent)) return nullptr;
  // A width of 0 or 16385 is refused; 16384 is accepted.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
  auto object = std::make_unique<LumvaraControlObject>();
  // The rectangle is built from an origin and a size: x 10 with width 100 gives left 10 and right
  // 110.
  if (!object->ctrl.CreateControlWindow(parent, {x, y, x + width, y + height})) {
    logf("control: the control's window cannot be created");
    // Returning null destroys the object, which runs the control's destructor.
    return nullptr;
  }
  return object;
}

void DestroyHostedControl(std::unique_ptr<LumvaraControlObject> control) {
  // The sink is cleared first so that nothing is reported during teardown. The object itself is
  // destroyed when `control` goes out of scope, and the control's destructor then stops the video.
  control->sink = nullptr;
  control->ctrl.DestroyControlWindow();
}

}  // namespace lumvara::control

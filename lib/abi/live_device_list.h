#pragma once
// The process-wide list of the device handles device_net_work_createInstance
// handed out. Every exported device call checks a handle against it, so a
// null, foreign or destroyed pointer is refused instead of used. The list
// holds raw pointers and owns nothing: device_net_work_destroyInstance
// destroys a device after removing it here.

namespace lumvara {

class CNetDevice;

// Appends `device` at the tail.
void addLiveDevice(CNetDevice* device);
// Removes `device`; true when it was in the list.
bool removeLiveDevice(CNetDevice* device);
// 1 when `device` is in the list, else 0 (also for null).
int isLiveDevice(const void* device);

}  // namespace lumvara

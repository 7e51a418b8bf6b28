#include "host/IServiceManager.h"

namespace qal {

const char* ServiceStateName(uint32_t dwState) {
  switch (dwState) {
    case kServiceStopped: return "STOPPED";
    case kServiceStartPending: return "START_PENDING";
    case kServiceStopPending: return "STOP_PENDING";
    case kServiceRunning: return "RUNNING";
    case kServiceContinuePending: return "CONTINUE_PENDING";
    case kServicePausePending: return "PAUSE_PENDING";
    case kServicePaused: return "PAUSED";
    default: return "UNKNOWN";
  }
}

}  // namespace qal

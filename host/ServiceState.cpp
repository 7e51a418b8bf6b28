#include "host/IServiceManager.h"

namespace qal {

const char* ServiceStateName(EServiceState eState) {
  switch (eState) {
    case EServiceState::kStopped: return "STOPPED";
    case EServiceState::kStartPending: return "START_PENDING";
    case EServiceState::kStopPending: return "STOP_PENDING";
    case EServiceState::kRunning: return "RUNNING";
    case EServiceState::kContinuePending: return "CONTINUE_PENDING";
    case EServiceState::kPausePending: return "PAUSE_PENDING";
    case EServiceState::kPaused: return "PAUSED";
    default: return "UNKNOWN";
  }
}

}  // namespace qal

// The SCM's control codes as the controls a service handler takes: stop,
// pause, continue, interrogate, shutdown and pre-shutdown by name, 128 to 255
// as user-defined controls with their code, anything else as kOther.
#pragma once

#include <windows.h>

#include "host/IServiceManager.h"

namespace qal {

EServiceControl ServiceControlFromScm(DWORD dwControl);

}  // namespace qal

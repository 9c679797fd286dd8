// --prepare-update: ask a running desktop application to prepare for an
// update.
#pragma once

#include "base/host_error.h"

namespace host {

// Finds the application through its runtime endpoint file, connects,
// authenticates as the approved extension and sends the maintenance request.
// Both frames handed to the pipe is success; nothing is read back.
HostResult<void> prepare_update();

}  // namespace host

// The system's socket library, which some platforms need started before a
// process makes its first socket (Winsock 2.2 on Windows; nothing elsewhere).
#pragma once

namespace qal {

// Starts the socket library on the first call and keeps it started until the
// process exits; later calls only give the first call's result. False when it
// could not be started: every socket call then fails, so a listener cannot be
// set up. Safe from any thread.
bool StartSocketLibrary();

}  // namespace qal

// Linked into every Windows executable of the project: before anything else of
// the program runs, the process's search for DLLs loaded by name is cut down
// to the system folder (SetDefaultDllDirectories with
// LOAD_LIBRARY_SEARCH_SYSTEM32). Without it, a DLL that some library loads by
// its bare name would also be looked for in the current folder and in every
// folder on PATH, where any user may plant one, and the service would run it
// as the local system account.
//
// The application's own folder is left out as well: the programs are linked
// statically and need no DLL of their own, and the vendor libraries are loaded
// by full path with their own folder as the place of their dependencies
// (Win32LibraryLoader.cpp). What the executable imports directly is resolved
// before this runs; those are Windows' own DLLs, and the folder of an
// installed service is checked to be one that only administrators can change.
#include <windows.h>

namespace {

__attribute__((constructor(101))) void RestrictLibrarySearch() {
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

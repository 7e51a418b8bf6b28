// What a test reads of a process it started (its id from CTestChild::Id()):
// CPU time, open descriptors or handles, resident memory, and whether a text
// stands anywhere in its memory. The system calls live in
// posix/ProcessStats.cpp (/proc) and win32/ProcessStats.cpp (the process's
// handle).
#pragma once

#include <string>

namespace qal::test {

// User and system CPU time the process has used so far, in seconds; negative
// when the system does not tell.
double ProcessCpuSeconds(unsigned long nId);

// The descriptors (POSIX) or handles (Windows) the process holds open; -1
// when the system does not tell.
long ProcessOpenHandles(unsigned long nId);

// Resident memory in KiB, now and at its peak (VmRSS and VmHWM; the working
// set and its peak); -1 for a figure the system does not tell.
struct CResidentMemory {
  long nNowKb = -1;
  long nPeakKb = -1;
};
CResidentMemory ProcessResidentMemory(unsigned long nId);

// How many times strNeedle stands in the process's readable memory (its
// heap, stacks and data); -1 when its memory cannot be read.
int CountInProcessMemory(unsigned long nId, const std::string& strNeedle);

}  // namespace qal::test

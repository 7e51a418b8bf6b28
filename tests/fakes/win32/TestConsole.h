// A console for the Windows tests that send console control events.
#pragma once

namespace qal::test {

// Gives this process a console of its own unless it has one that works, once;
// false when it has none. A child must share it for the console's Ctrl+Break
// to reach it. (Under wine a test program whose output is not a terminal is
// attached to none.) The standard handles stay where they were: the new
// console takes none of the test's output.
bool EnsureConsole();

}  // namespace qal::test

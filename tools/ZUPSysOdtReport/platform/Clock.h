// The tool's one clock: seconds since it started, and the wall-clock time
// of that start (for JUnit's timestamps).
#ifndef ZUPSYSODTREPORT_CLOCK_H
#define ZUPSYSODTREPORT_CLOCK_H

#include <ctime>

namespace zupsysodt::report {

double SecondsSinceStart();
std::time_t WallClockAtStart();

// A wait of seconds as whole milliseconds for poll(2) or
// WaitForMultipleObjects, rounded up and clamped to [0, 2^31 - 1], so that
// no time-out overflows the integer it becomes.
int WaitMilliseconds(double seconds);

} // namespace zupsysodt::report

#endif

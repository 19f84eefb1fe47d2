// The tool's one clock: seconds since it started, and the wall-clock time
// of that start (for JUnit's timestamps).
#ifndef ZUPSYSODTREPORT_CLOCK_H
#define ZUPSYSODTREPORT_CLOCK_H

#include <ctime>

namespace zupsysodt::report {

double SecondsSinceStart();
std::time_t WallClockAtStart();

} // namespace zupsysodt::report

#endif

// The tool's one clock: seconds since it started, and the wall-clock time
// of that start (for JUnit's timestamps).
#ifndef ZUPSYSODTREPORT_CLOCK_H
#define ZUPSYSODTREPORT_CLOCK_H

#include <ctime>

namespace report_tool {

double SecondsSinceStart();
std::time_t WallClockAtStart();

} // namespace report_tool

#endif

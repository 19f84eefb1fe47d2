#include "Clock.h"

#include <chrono>
#include <climits>
#include <cmath>

namespace zupsysodt::report {

namespace {

const auto startedSteady = std::chrono::steady_clock::now();
const std::time_t startedWall = std::time(nullptr);

} // namespace

double SecondsSinceStart()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         startedSteady)
        .count();
}

std::time_t WallClockAtStart()
{
    return startedWall;
}

int WaitMilliseconds(double seconds)
{
    const double milliseconds = std::ceil(seconds * 1000);
    if (!(milliseconds > 0)) // NaN too
        return 0;
    return milliseconds >= INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

} // namespace zupsysodt::report

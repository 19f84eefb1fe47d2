/*
 * Takes a steady and a wall-clock reading during static initialisation, so that setting the
 * system's time later does not disturb the elapsed seconds.
 */
#include "Clock.h"

#include <chrono>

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

} // namespace zupsysodt::report

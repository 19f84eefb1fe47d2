/*
 * Composes the closing text for a terminal or a plain stream. SummaryText writes the line of
 * counts first, then the errors, then the failed checks; Painted adds colour codes only where
 * asked, so the wording is the same with and without colour.
 */
#include "Summary.h"

#include "Colour.h"
#include "Text.h"

#include <cstdio>

namespace zupsysodt::report {

namespace {

std::string Painted(const std::string& text, const char* colour, bool on)
{
    return on ? colour + text + kPlain : text;
}

} // namespace

std::string SummaryText(const SummaryInput& in)
{
    const long passed = in.checks - in.failures;
    std::string text =
        "ZUPSysOdtReport: " + CountOf(in.checks, "check", "checks") + " in " +
        CountOf(in.groups, "group", "groups") + ", " +
        Painted(std::to_string(passed) + " passed", kGreen,
                in.colour && passed > 0) +
        ", " +
        Painted(std::to_string(in.failures) + " failed", kRed,
                in.colour && in.failures > 0) +
        " (" + FixedSeconds(in.seconds, 2) + " s)";
    if (!in.report.empty())
        text += "; report in " + in.report;
    text += "\n";
    for (const std::string& error : in.errors)
        text += "ZUPSysOdtReport: " + Painted(error, kRed, in.colour) + "\n";
    // Errors are already in the text by now, so a run with errors but no failed check still shows
    // them.
    if (in.failures == 0)
        return text;
    text += Painted("failed checks:", kRed, in.colour) + "\n";
    // Names as one line each, with no character a terminal acts on.
    for (const Case& check : in.failed)
        text += "  " + in.suite + "." + std::to_string(check.group) + ": " +
                TapText(check.name, TapField::Comment) + "\n";
    // Only the first failures are kept: 103 failures with 100 listed give "and 3 more".
    const long left = in.failures - static_cast<long>(in.failed.size());
    if (left > 0)
        text += "  and " + std::to_string(left) + " more\n";
    return text;
}

} // namespace zupsysodt::report

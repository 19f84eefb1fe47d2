/*
 * Builds the closing text of a run from its counts, and separately colours result tags in a
 * program's output as that output arrives. The closing text depends on its input alone, while the
 * tag colouring keeps a cut-off tag between calls. Pieces must therefore be passed in order, and
 * what is still held has to be flushed once after the last one.
 */
#include "Summary.h"

#include "Text.h"

#include <ZUPSysOdtLineLayout.h>

#include <cstdio>
#include <cstring>

namespace zupsysodt::report {

namespace {

constexpr const char kGreen[] = "\x1b[32m";
constexpr const char kRed[] = "\x1b[31m";
constexpr const char kPlain[] = "\x1b[0m";

std::string Painted(const std::string& text, const char* colour, bool on)
{
    return on ? colour + text + kPlain : text;
}

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds < 0 ? 0.0 : seconds);
    return text;
}

std::string Count(long n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string SummaryText(const SummaryInput& in)
{
    // Failed checks are part of the total: 10 checks with 3 failures give 7 passed. A count of
    // zero stays unpainted.
    const long passed = in.checks - in.failures;
    std::string text =
        "ZUPSysOdtReport: " + Count(in.checks, "check", "checks") + " in " +
        Count(in.groups, "group", "groups") + ", " +
        Painted(std::to_string(passed) + " passed", kGreen,
                in.colour && passed > 0) +
        ", " +
        Painted(std::to_string(in.failures) + " failed", kRed,
                in.colour && in.failures > 0) +
        " (" + Seconds(in.seconds) + ")";
    if (!in.report.empty())
        text += "; report in " + in.report;
    text += "\n";
    for (const std::string& error : in.errors)
        text += "ZUPSysOdtReport: " + Painted(error, kRed, in.colour) + "\n";
    if (in.failures == 0)
        return text;
    text += Painted("failed checks:", kRed, in.colour) + "\n";
    // Names as one line each, with no character a terminal acts on.
    for (const FailedCheck& check : in.failed)
        text += "  " + in.suite + "." + std::to_string(check.group) + ": " +
                TapText(check.name, TapField::Comment) + "\n";
    // The list may hold fewer names than there were failures: 50 failures with 20 names give "and
    // 30 more". The cast keeps the subtraction signed.
    const long left = in.failures - static_cast<long>(in.failed.size());
    if (left > 0)
        text += "  and " + std::to_string(left) + " more\n";
    return text;
}

// Scans the held text and the new piece as one string, copying everything up to a possible tag
// start before looking closer.
std::string TagColours::Colour(const char* data, std::size_t size)
{
    const char* const tags[] = {zupsysodt::layout::kPassedTag,
                                zupsysodt::layout::kFailedTag};
    const char* const colours[] = {kGreen, kRed};
    std::string text = held_;
    text.append(data, size);
    held_.clear();
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t at = 0;
    for (;;) {
        const std::size_t mark = text.find_first_of("[<", at);
        out.append(text, at,
                   mark == std::string::npos ? std::string::npos : mark - at);
        if (mark == std::string::npos)
            return out;
        at = mark;
        bool matched = false;
        for (int i = 0; i < 2 && !matched; ++i) {
            const std::size_t length = std::strlen(tags[i]);
            const std::size_t have = text.size() - at;
            // Too little text is left for the whole tag, but it agrees so far, as "[ O" does: it
            // is kept back, and the next call starts with it.
            if (have < length && text.compare(at, have, tags[i], have) == 0) {
                held_ = text.substr(at);
                return out;
            }
            if (text.compare(at, length, tags[i]) == 0) {
                out += colours[i];
                out += tags[i];
                out += kPlain;
                at += length;
                matched = true;
            }
        }
        // Passing just this one character moves the scan on, and still finds a tag starting right
        // behind it, as in "[[ OK ]".
        if (!matched)
            out += text[at++];
    }
}

std::string TagColours::Flush()
{
    // The swap leaves nothing held, so a second call returns an empty string.
    std::string rest;
    rest.swap(held_);
    return rest;
}

} // namespace zupsysodt::report

/*
 * Builds Markdown from text the run produced. MarkdownText goes through its input one UTF-8
 * sequence at a time and replaces what could act as markup; MarkdownSummary puts the suite, the
 * check names, the reasons and the errors through it, and writes only its own words and numbers
 * directly.
 */
#include "Markdown.h"

#include "Text.h"

#include <cstring>

namespace zupsysodt::report {

std::string MarkdownText(const std::string& text)
{
    // "&", "<" and ">" are absent because the branches below write them as entities.
    static const char kPunctuation[] = "!\"#$%'()*+,-./:;=?@[\\]^_`{|}~";
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '\r' || c == '\n') {
            out += "<br>";
            at += c == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2
                                                                            : 1;
            continue;
        }
        unsigned long code = 0;
        const std::size_t length = Utf8Sequence(text, at, code);
        // A malformed byte is replaced alone and the scan resumes at the next one; a well-formed
        // control character is replaced whole. NUL ends here too, which matters because strchr
        // below would find it as the string's terminator.
        if (length == 0 || code < 0x20 || code == 0x7F ||
            (code >= 0x80 && code < 0xA0)) {
            out += "\xEF\xBF\xBD";
            at += length == 0 ? 1 : length;
            continue;
        }
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (length == 1 && std::strchr(kPunctuation, c) != nullptr)
            out += std::string("\\") + c;
        else
            out.append(text, at, length);
        at += length;
    }
    return out;
}

std::string MarkdownSummary(const SummaryInput& in, bool failed)
{
    const long passed = in.checks - in.failures;
    std::string text = "### " + MarkdownText(in.suite) + ": " +
                       (failed ? "failed" : "passed") + "\n\n" +
                       CountOf(in.checks, "check", "checks") + " in " +
                       CountOf(in.groups, "group", "groups") + ": " +
                       std::to_string(passed) + " passed, " +
                       std::to_string(in.failures) + " failed";
    if (!in.errors.empty())
        text += ", " +
                CountOf(static_cast<long>(in.errors.size()), "error", "errors");
    text += ".\n\n";
    // Without rows there is no table, even when failed is true.
    if (in.failed.empty() && in.errors.empty())
        return text;
    text += "| Group | Failed | Output |\n|---|---|---|\n";
    for (const Case& check : in.failed) {
        text += "| " +
                MarkdownText(in.suite + "." + std::to_string(check.group)) +
                " | " + MarkdownText(check.name) + " | " +
                MarkdownText(check.reason) + " |\n";
    }
    // in.failed may hold fewer checks than failed: 120 failures with 100 kept give "and 20 more".
    const long left = in.failures - static_cast<long>(in.failed.size());
    if (left > 0)
        text += "| | and " + std::to_string(left) + " more | |\n";
    for (const std::string& error : in.errors)
        text += "| " + MarkdownText(in.suite) + " | " + MarkdownText(error) +
                " | |\n";
    return text + "\n";
}

} // namespace zupsysodt::report

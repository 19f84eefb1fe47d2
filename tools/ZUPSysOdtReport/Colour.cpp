/*
 * Wraps tags in colour sequences as output arrives in pieces. Each piece is joined to what the
 * last one left in held_, and a possible tag cut by the end goes back there. The caller must flush
 * after the last piece, or that text is lost.
 */
#include "Colour.h"

#include <ZUPSysOdtLineLayout.h>

#include <cstring>

namespace zupsysodt::report {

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
            // After "x[ O" the x is returned and "[ O" waits; "K ]" then completes the tag.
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
        // Moving on by one byte still finds a tag right after a false start, as in "[[ OK ]".
        if (!matched)
            out += text[at++];
    }
}

std::string TagColours::Flush()
{
    std::string rest;
    rest.swap(held_);
    return rest;
}

} // namespace zupsysodt::report

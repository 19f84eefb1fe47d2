/*
 * Wraps tags in colour sequences across pieces split anywhere: Colour joins the held tail to the
 * new bytes, and Flush must follow the last piece or that tail is lost.
 */
#include "Colour.h"

#include <ZUPSysOdtLineLayout.h>

#include <cstring>

namespace zupsysodt::report {

const TagColour kTagColours[2] = {{kGreen, zupsysodt::layout::kPassedTag},
                                  {kRed, zupsysodt::layout::kFailedTag}};

std::string TagColours::Colour(const char* data, std::size_t size)
{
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
        for (const TagColour& coloured : kTagColours) {
            const std::size_t length = std::strlen(coloured.tag);
            const std::size_t have = text.size() - at;
            // Tested before the full compare, since only the text's end can be this short: "[ O"
            // is held, and a next piece "K ]" completes the tag.
            if (have < length &&
                text.compare(at, have, coloured.tag, have) == 0) {
                held_ = text.substr(at);
                return out;
            }
            if (text.compare(at, length, coloured.tag) == 0) {
                out += coloured.colour;
                out += coloured.tag;
                out += kPlain;
                at += length;
                matched = true;
                break;
            }
        }
        // One byte only, so that in "[[ OK ]" the second bracket is still tried as a tag's start.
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

// Colour for a terminal: the escape sequences of the tool's colours, and the
// tags of a program's output in them.
#ifndef ZUPSYSODTREPORT_COLOUR_H
#define ZUPSYSODTREPORT_COLOUR_H

#include <cstddef>
#include <string>

namespace zupsysodt::report {

constexpr const char kGreen[] = "\x1b[32m";
constexpr const char kRed[] = "\x1b[31m";
constexpr const char kPlain[] = "\x1b[0m";

// Each tag of the line's layout and the colour the tool gives it, then
// kPlain: the one list that the pass-through's colouring and the
// converter's reading it back go by.
struct TagColour
{
    const char* colour;
    const char* tag;
};
extern const TagColour kTagColours[2];

// Colours the tags in a program's output for a terminal: "[ OK ]" green,
// "< FAILED >" red; nothing else changes. A tag that the end of a piece
// cuts waits for the next piece.
class TagColours
{
  public:
    std::string Colour(const char* data, std::size_t size);
    // What waits, as it is (at the output's end).
    std::string Flush();

  private:
    std::string held_;
};

} // namespace zupsysodt::report

#endif

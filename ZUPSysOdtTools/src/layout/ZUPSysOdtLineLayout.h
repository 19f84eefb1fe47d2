// The layout of a result line, shared by the library that writes result
// lines and the report tool that reads them back.
#ifndef ZUPSYSODTTOOLS_LAYOUT_ZUPSYSODTLINELAYOUT_H
#define ZUPSYSODTTOOLS_LAYOUT_ZUPSYSODTLINELAYOUT_H

#include <cstddef>

namespace zupsysodt::layout {

// Characters a result line shows before its newline; its tag ends in the
// last of them (column 91).
constexpr std::size_t kLineCharacters = 91;

// Bytes a formatted message may take with its terminating zero: a message is
// cut to kLineCharacters - 1 characters.
constexpr std::size_t kMessageCapacity = kLineCharacters;

constexpr char kPassedTag[] = "[ OK ]";
constexpr char kFailedTag[] = "< FAILED >";

} // namespace zupsysodt::layout

#endif

// The program's output on its way to the tool's standard output, the same
// on every platform: what the reader has not taken yet, its tags coloured
// where asked. The platform's run writes it when standard output can take
// it (RunPosix.cpp when poll says so, RunWindows.cpp on a thread of its
// own), so that a stalled reader holds up none of the tool's decisions.
#ifndef ZUPSYSODTREPORT_PASSTHROUGH_H
#define ZUPSYSODTREPORT_PASSTHROUGH_H

#include "Colour.h"

#include <cstddef>
#include <string>

namespace zupsysodt::report {

class PassThrough
{
  public:
    // A run begins: nothing waits, nothing is given up.
    void Begin(bool colourTags);
    void Add(const char* data, std::size_t size);
    // The program's output has ended: what waits for the rest of a tag.
    void End();

    bool Waiting() const { return !gone_ && sent_ < pending_.size(); }
    // Whether what came so far ends inside a line.
    bool EndsMidLine() const { return midLine_; }
    // Whether more than kPassThroughLimit waits: reading pauses.
    bool Full() const;
    // Once the run is being stopped, the reader holds up nothing more, and
    // once a write failed (the reader went away, EPIPE) it is not needed:
    // what it has not taken is dropped, and nothing more is kept.
    void Abandon();

    // What waits, at most most bytes of it, for the platform to write.
    const char* Next(std::size_t most, std::size_t* size) const;
    // Of what Next gave, size bytes were taken; ignored once given up.
    void Wrote(std::size_t size);

  private:
    std::string pending_;
    std::size_t sent_ = 0; // of pending
    bool gone_ = false;
    bool colour_ = false;
    bool midLine_ = false;
    TagColours colours_;
};

} // namespace zupsysodt::report

#endif

// Where a report goes: the body as it is written, and the whole document
// (head, body, tail) whenever what has been decided is published. The
// sinks themselves, which write files and streams, are in Sinks.h.
#ifndef ZUPSYSODTREPORT_REPORTSINK_H
#define ZUPSYSODTREPORT_REPORTSINK_H

#include <string>

namespace zupsysodt::report {

class ReportSink
{
  public:
    virtual ~ReportSink() = default;
    // The document's head, before any body.
    virtual void Begin(const std::string& head) = 0;
    virtual void Append(const std::string& body) = 0;
    // Whether publishing is due now.
    virtual bool Due() = 0;
    // Makes head, body and tail the report readers see.
    virtual void Publish(const std::string& head, const std::string& tail) = 0;
    // The finished report; false when it could not be written, and why
    // (err may be null).
    virtual bool Finish(const std::string& head, const std::string& tail,
                        std::string* err) = 0;
    // False once writing has failed, and why: a failure is kept, as a
    // stream keeps its error state, since appending reports none.
    virtual bool Good(std::string* err) const = 0;
};

} // namespace zupsysodt::report

#endif

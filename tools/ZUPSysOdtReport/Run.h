// Runs a program with its standard output read through a pipe.
#ifndef ZUPSYSODTREPORT_RUN_H
#define ZUPSYSODTREPORT_RUN_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace report_tool {

struct Ending
{
    enum class Kind { Exited, Signal, Exception, NotStarted };
    Kind kind;
    unsigned long code; // exit code, signal number or exception code
    std::string error;  // why it did not start
};

// Runs command[0] (looked up on the PATH) with the other elements as its
// arguments, no shell in between. Standard input and standard error are the
// caller's; each piece of standard output goes to output as it arrives.
Ending Run(const std::vector<std::string>& command,
           const std::function<void(const char*, std::size_t)>& output);

} // namespace report_tool

#endif

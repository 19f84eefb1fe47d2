// The convention for what can fail: a function returns false and says why
// through its last argument, std::string* err.
#ifndef ZUPSYSODTREPORT_ERROR_H
#define ZUPSYSODTREPORT_ERROR_H

#include <string>

namespace zupsysodt::report {

// Sets *err (when err is not null); false, for "return SetError(err, ...)".
inline bool SetError(std::string* err, const std::string& why)
{
    if (err != nullptr)
        *err = why;
    return false;
}

} // namespace zupsysodt::report

#endif

// What the platforms' files share.
#include "Files.h"

namespace zupsysodt::report {

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

ReportSystem SystemForReports()
{
    return {[] { return TemporaryFile("."); }, LocalTime};
}

} // namespace zupsysodt::report

// A small check program: each check prints one result line, and the exit
// code says whether any of them failed.
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

static void CheckStrings()
{
    const std::string name = "result line";
    ZUPSysOdtEvaluateReturnCode(name.size() == 11, "'%s' has %zu characters",
                                name.c_str(), name.size());

    const std::string list = "one,two,three";
    const std::size_t comma = list.find(',');
    ZUPSysOdtEvaluateReturnCode(
        comma == 3, "first comma of \"%s\" at index %zu", list.c_str(), comma);
}

static void CheckContainers()
{
    std::vector<int> values{5, 3, 9, 1};
    std::sort(values.begin(), values.end());
    ZUPSysOdtEvaluateReturnCode(std::is_sorted(values.begin(), values.end()),
                                "std::sort orders %zu values", values.size());

    std::map<std::string, int> counts{{"a", 1}, {"b", 2}};
    ZUPSysOdtEvaluateReturnCode(counts.at("b") == 2,
                                "map lookup of \"b\" gives %d", counts.at("b"));
}

static void CheckArithmetic()
{
    const double root = std::sqrt(2.0);
    ZUPSysOdtEvaluateReturnCode(std::fabs(root * root - 2.0) < 1e-12,
                                "sqrt(2) squared is 2 within 1e-12");

    const int percent = 100 * 3 / 4;
    ZUPSysOdtEvaluateReturnCode(percent == 75, "three quarters is %d%%",
                                percent);
}

int main()
{
    ZUPSysOdtInitializeReturnCode();

    CheckStrings();
    ZUPSysOdtNewLine();
    CheckContainers();
    ZUPSysOdtNewLine();
    CheckArithmetic();

    return ZUPSysOdtEvaluateFinalReturnCode();
}

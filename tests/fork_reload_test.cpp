// The library loaded, unloaded and loaded again with dlopen: the C library
// drops the fork handlers of an unloaded module, so forking stays safe, and
// a fresh load forks with its own. Not linked against the library.
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>

#include <dlfcn.h>

namespace {

using zupsysodt_test::ChildOutput;
using zupsysodt_test::EndAtOnce;

using Success = bool (*)(const char*, ...);
Success success;

void* Load()
{
    void* const module = dlopen(ZUPSYSODT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    success =
        module == nullptr
            ? nullptr
            : reinterpret_cast<Success>(dlsym(
                  module, "_Z36ZUPSysOdtEvaluateSuccessReturnedCodePKcz"));
    return module;
}

TEST(ForkAfterReload, ChildrenReportWithTheModuleLoadedAgain)
{
    void* module = Load();
    ASSERT_NE(success, nullptr) << dlerror();
    const std::string expected = "loaded" + std::string(79, '.') + "[ OK ]\n";
    EXPECT_EQ(ChildOutput([] {
                  success("loaded");
                  EndAtOnce(0);
              }),
              expected);

    ASSERT_EQ(dlclose(module), 0);
    ASSERT_EQ(dlopen(ZUPSYSODT_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the module stayed loaded";
    // The unloaded module's handlers would run here.
    EXPECT_EQ(ChildOutput([] { EndAtOnce(0); }), "");

    module = Load();
    ASSERT_NE(success, nullptr) << dlerror();
    EXPECT_EQ(ChildOutput([] {
                  success("loaded");
                  EndAtOnce(0);
              }),
              expected);
    dlclose(module);
}

} // namespace

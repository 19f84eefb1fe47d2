// The library loaded as a plugin, with dlopen: unloaded and loaded again,
// the C library drops the fork handlers of an unloaded module, so forking
// stays safe, and a fresh load forks with its own; loaded after the host's
// own exit handler, that handler's text and checks keep their order. Not
// linked against the library.
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>

namespace {

using zupsysodt_test::ChildOutput;
using zupsysodt_test::EndAtOnce;
using zupsysodt_test::kOk;
using zupsysodt_test::Line;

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
    const std::string expected = Line("loaded", kOk);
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

// The host's exit handler, registered before the library was loaded, runs
// after the library's own: it still prints and reports in order.
TEST(PluginLoad, ExitHandlerOfTheHostKeepsItsOrder)
{
    EXPECT_EQ(ChildOutput([] {
                  std::atexit([] {
                      std::printf("before ");
                      success("in the handler");
                      std::printf("after\n");
                  });
                  if (Load() == nullptr || success == nullptr)
                      EndAtOnce(2);
                  std::printf("main ");
                  success("in main");
                  std::exit(0);
              }),
              "main " + Line("in main", kOk) + "before " +
                  Line("in the handler", kOk) + "after\n");
}

} // namespace

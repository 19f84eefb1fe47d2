// The resources of the shipped Windows modules, read as Windows reads them:
// their version resources, and the report tool's manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What one module's resource must say; file is both the name to open and the expected InternalName
// and OriginalFilename.
struct Module
{
    const char* file;
    const char* description;
    DWORD type;
};

const Module kModules[] = {
    {"ZUPSysOdtTools.dll", "System", VFT_DLL},
    {"VORSysMultiThreading.dll", "Mutual-exclusion lock (stand-in)", VFT_DLL},
#if defined(ZUPSYSODT_TOOL)
    {ZUPSYSODT_TOOL, "Check result lines as JUnit XML or TAP", VFT_APP},
#endif
};

// Loads one module's version block afresh for each test. The pointers that VerQueryValueA gives
// out lead into data_, so it must not be resized while they are in use.
class VersionResource : public testing::TestWithParam<Module>
{
  protected:
    void SetUp() override
    {
        DWORD ignored = 0;
        const char* const file = GetParam().file;
        const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
        // A fatal failure here makes GoogleTest skip the test body, so no test queries an empty
        // block.
        ASSERT_GT(size, 0u) << "no version resource in " << file;
        data_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(file, 0, size, data_.data()));
    }

    // A string of the first language block the resource lists.
    std::string String(const char* name)
    {
        struct Translation
        {
            WORD language;
            WORD codePage;
        };
        Translation* translations = nullptr;
        UINT length = 0;
        // The length test makes sure of one whole language and code page pair before the first is
        // read.
        if (!VerQueryValueA(data_.data(), "\\VarFileInfo\\Translation",
                            reinterpret_cast<void**>(&translations), &length) ||
            length < sizeof(Translation))
            return "<no translation>";
        char path[128];
        // String tables are keyed by eight hex digits, language first, so leading zeros matter:
        // 0x0409 and 0x04b0 give \StringFileInfo\040904b0\FileVersion. With 25 characters before
        // it, name may hold up to 102 in this buffer.
        wsprintfA(path, "\\StringFileInfo\\%04x%04x\\%s",
                  translations[0].language, translations[0].codePage, name);
        char* value = nullptr;
        if (!VerQueryValueA(data_.data(), path,
                            reinterpret_cast<void**>(&value), &length))
            return "<missing>";
        return std::string(value);
    }

    std::vector<char> data_;
};

TEST_P(VersionResource, StringsNameTheModule)
{
    const Module& module = GetParam();
    const struct
    {
        const char* name;
        const char* value;
    } rows[] = {
        {"FileDescription", module.description},
        {"InternalName", module.file},
        {"OriginalFilename", module.file},
        {"ProductName", "ZUPSysOdtTools"},
        {"FileVersion", ZUPSYSODT_VERSION},
        {"ProductVersion", ZUPSYSODT_VERSION},
    };
    // A mismatch does not stop the other rows, and a string that cannot be found shows up as its
    // placeholder text.
    for (const auto& row : rows)
        EXPECT_EQ(String(row.name), row.value) << row.name;
}

TEST_P(VersionResource, FixedInfoCarriesTheVersion)
{
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data_.data(), "\\",
                               reinterpret_cast<void**>(&info), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info->dwFileType, GetParam().type);
    // Each half packs two 16-bit numbers, the higher first: 1.2.3 gives 0x00010002 and 0x00030000,
    // so the fourth number must be zero.
    const DWORD ms = (ZUPSYSODT_VERSION_MAJOR << 16) | ZUPSYSODT_VERSION_MINOR;
    const DWORD ls = ZUPSYSODT_VERSION_PATCH << 16;
    EXPECT_EQ(info->dwFileVersionMS, ms);
    EXPECT_EQ(info->dwFileVersionLS, ls);
    EXPECT_EQ(info->dwProductVersionMS, ms);
    EXPECT_EQ(info->dwProductVersionLS, ls);
}

INSTANTIATE_TEST_SUITE_P(ShippedModules, VersionResource,
                         testing::ValuesIn(kModules));

#if defined(ZUPSYSODT_TOOL)
// Paths past MAX_PATH (--output, a log) work where the system allows them;
// the console's code page is not the manifest's to change.
TEST(Manifest, TheReportToolDeclaresLongPathsAndNoCodePage)
{
    // Mapped as data, the tool's code does not run, yet its resources can be found.
    const HMODULE tool = LoadLibraryExA(ZUPSYSODT_TOOL, nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE |
                                            LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(tool, nullptr);
    const HRSRC found = FindResourceA(tool, MAKEINTRESOURCEA(1),
                                      MAKEINTRESOURCEA(24)); // RT_MANIFEST
    ASSERT_NE(found, nullptr) << "no manifest in " << ZUPSYSODT_TOOL;
    const HGLOBAL loaded = LoadResource(tool, found);
    ASSERT_NE(loaded, nullptr);
    // The size is passed because a resource need not end in a null; the copy must be made before
    // FreeLibrary unmaps the bytes.
    const std::string manifest(static_cast<const char*>(LockResource(loaded)),
                               SizeofResource(tool, found));
    FreeLibrary(tool);
    // A namespace prefix before the name still matches, but an attribute after it, such as xmlns,
    // would not.
    EXPECT_NE(manifest.find("longPathAware>true</"), std::string::npos)
        << manifest;
    EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos) << manifest;
}
#endif

} // namespace

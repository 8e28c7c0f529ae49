// The loaded stand-in library (OSModule.h), on both systems: its folder is where the build put
// the platform library.
#include "OSFiles.h"
#include "OSModule.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

TEST(ModuleTest, TheLibraryFolderIsTheFolderOfTheLoadedPlatformLibrary)
{
    const std::string folder = dtn::os::StandInLibraryFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(dtn::os::IsAbsolutePath(folder)) << folder;
#if defined(_WIN32)
    // The DLL lies there (the build's folders are Unix paths, which the Windows program cannot
    // compare with its own).
    EXPECT_TRUE(dtn::os::FileExists(folder + "\\ZALDTNPlatform.dll")) << folder;
#else
    // The shared library's folder, or, linked statically, the test program's own.
    std::error_code error;
    const auto is = [&](const std::string& built)
    { return std::filesystem::equivalent(dtntest::FsPath(folder), dtntest::FsPath(built), error); };
    EXPECT_TRUE(is(DTN_LIB_DIR) || is(DTN_BIN_DIR)) << folder;
#endif
}

} // namespace

/*
 * Runs a table of paths through chooseOpenFileKind and splitProjectOpenPath and compares the kind,
 * display name, base path and final file path; null and empty paths must be refused.
 */
#include "applications/app/project/project_open_path.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(ProjectOpenPath, TheLastDotOfTheWholePathChoosesTheTaskAndTheFileNameChoosesTheExtension)
{
    // In "/w/data.old/site" the last dot belongs to the folder, so the file name has no extension
    // and ".vmproj" is added. The kind depends on letter case: ".out" selects BundlerCameras,
    // while ".OUT" stays a Project and keeps its spelling.
    const struct {
        const char16_t* path;
        OpenFileKind kind;
        const char16_t* name;
        const char16_t* base;
        const char16_t* file;
    } cases[] = {
        {u"/w/scan.OUT", OpenFileKind::Project, u"scan", u"/w/scan", u"/w/scan.OUT"},
        {u"/w/bundle.out", OpenFileKind::BundlerCameras, u"bundle", u"/w/bundle", u"/w/bundle.out"},
        {u"/w/protocol.txt", OpenFileKind::TritopProtocol, u"protocol", u"/w/protocol", u"/w/protocol.txt"},
        {u"/w/data.old/site", OpenFileKind::Project, u"site", u"/w/data.old/site", u"/w/data.old/site.vmproj"},
        {u"/w/site.old.vmproj", OpenFileKind::Project, u"site.old", u"/w/site.old", u"/w/site.old.vmproj"},
        {u"C:\\w\\site", OpenFileKind::Project, u"site", u"C:\\w\\site", u"C:\\w\\site.vmproj"},
        {u"site.VMPROJ", OpenFileKind::Project, u"site", u"site", u"site.VMPROJ"},
    };
    for (const auto& c : cases) {
        // Each char16_t is cut to one char, which is lossless for these ASCII paths.
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        EXPECT_EQ(c.kind, chooseOpenFileKind(c.path));
        ProjectOpenPath split;
        ASSERT_EQ(S_OK, splitProjectOpenPath(c.path, split));
        EXPECT_EQ(c.name, split.name);
        EXPECT_EQ(c.base, split.basePath);
        EXPECT_EQ(c.file, split.file);
    }
    ProjectOpenPath split;
    EXPECT_EQ(E_INVALIDARG, splitProjectOpenPath(u"", split));
    EXPECT_EQ(E_INVALIDARG, splitProjectOpenPath(nullptr, split));
}

} // namespace
} // namespace vm

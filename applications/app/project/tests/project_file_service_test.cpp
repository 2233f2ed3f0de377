#include "applications/app/project/project_file_service.h"

#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/context/context_log.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vm {
namespace {

// Inputs that open for any path but "missing"; the front end is the real one.
class PathSeam final : public FrontEndSeam {
public:
    HRESULT openImageInput(const char16_t* path, std::int32_t index, ISensorDatabase* sensors,
                           IWICMetadataQueryReader* xmp, std::uint32_t flags, ICoordinateSystemTable* systems,
                           IMetadataCache* cache, ISfmInput** out) override
    {
        if (std::u16string(path).find(u"missing") != std::u16string::npos)
            return *out = nullptr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        VM_RETURN_IF_FAILED((createObject<ISfmInput, vm::testing::FakeImageInput>(out, path, 0u, 0u, index)));
        static_cast<vm::testing::FakeImageInput*>(*out)->depthMapDownscale = 1;
        return S_OK;
    }
};

class FrontEndService final : public AlignmentService {
public:
    HRESULT createSfmPipeline(IPropertySet* settings, ICoordinateSystemTable* table, IControlPointStore* store,
                              IDiskCache* cache, ISensorDatabase* sensors, IMetadataCache* metadata,
                              ISfmPipeline** out) override
    {
        return vm::createSfmPipeline(out, settings, table, store, cache, sensors, metadata, &seam);
    }
    PathSeam seam;
};

struct ServiceFixture : ::testing::Test {
    void SetUp() override
    {
        char pattern[] = "/tmp/vmopen-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        ApplicationContext::Options options;
        options.ui = &ui;
        options.log = &log;
        options.services.project = &files;
        options.services.alignment = &alignment;
        ASSERT_EQ(S_OK, createApplicationContext(holder.put(), options));
        context = static_cast<ApplicationContext*>(holder.get());
        files.attach(context);
        ASSERT_EQ(S_OK, context->startNewProject());
    }
    void TearDown() override
    {
        context->shutdownApplicationContext();
        std::filesystem::remove_all(folder);
    }
    void pump()
    {
        for (int i = 0; i < 4; ++i)
            context->pumpApplication();
    }
    std::string read(const std::string& name)
    {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(folder + "/" + name, std::ios::binary) << text;
    }
    std::u16string path(const std::string& name) { return utf8ToUtf16(folder + "/" + name); }
    HRESULT open(const std::string& name)
    {
        ProjectOpenPath split;
        VM_RETURN_IF_FAILED(files.loadProject(path(name).c_str(), split));
        return files.commitLoadedProject(split);
    }

    std::string folder;
    testing_support::TitleRecordingUi ui;
    MemoryContextLog log;
    ProjectFileService files;
    FrontEndService alignment;
    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
};

const char* const kTwoInputs = "<Veldmark version=\"1.0.0.0\">\r\n"
                               "    <coordinates>\r\n"
                               "    </coordinates>\r\n"
                               "    <source>\r\n"
                               "        <input fileName=\"/img/a.jpg\"/>\r\n"
                               "        <input fileName=\"/img/b.jpg\" flags=\"1\"/>\r\n"
                               "    </source>\r\n"
                               "</Veldmark>\r\n";

TEST_F(ServiceFixture, OpenedProjectSavesBackUnchanged)
{
    write("site.vmproj", kTwoInputs);
    ASSERT_EQ(S_OK, open("site"));
    EXPECT_EQ(2u, context->sfmPipeline()->getInputCount());
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    EXPECT_EQ(kTwoInputs, read("site.vmproj"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/site.vmproj.new"));
}

// Components cannot be written yet; a save that would lose them is refused
// and the project on disk stays as it was.
TEST_F(ServiceFixture, ASaveThatWouldLoseComponentsIsRefused)
{
    write("site.vmproj", kTwoInputs);
    ASSERT_EQ(S_OK, open("site"));
    auto entry = testing_support::makeEntry(u"aligned");
    ASSERT_EQ(S_OK, context->addComponent(entry.get(), -1));
    EXPECT_EQ(E_NOTIMPL, context->saveProjectToPath(path("site.vmproj").c_str()));
    EXPECT_EQ(kTwoInputs, read("site.vmproj"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/site.vmproj.new"));
}

// A project that cannot be read leaves the current one, path and inputs.
TEST_F(ServiceFixture, UnreadableProjectLeavesTheCurrentProject)
{
    write("site.vmproj", kTwoInputs);
    write("bad.vmproj", "<Veldmark><source><input fileName=\"x\" rigId=\"{bad}\"/></source></Veldmark>");
    ASSERT_EQ(S_OK, open("site.vmproj"));
    EXPECT_TRUE(FAILED(open("bad.vmproj")));
    EXPECT_TRUE(FAILED(open("absent.vmproj")));
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    EXPECT_EQ(kTwoInputs, read("site.vmproj"));
}

// An input that cannot be added fails the open part-way; the partly filled
// front end is replaced by a new project without a path.
TEST_F(ServiceFixture, FailureWhileApplyingStartsANewProject)
{
    write("site.vmproj", kTwoInputs);
    write("broken.vmproj", "<Veldmark><source><input fileName=\"/img/c.jpg\"/><input fileName=\"/img/missing.jpg\"/>"
                           "</source></Veldmark>");
    ASSERT_EQ(S_OK, open("site.vmproj"));
    EXPECT_TRUE(FAILED(open("broken.vmproj")));
    pump();
    EXPECT_EQ(0u, context->sfmPipeline()->getInputCount());
    StringHolder current;
    ASSERT_EQ(S_OK, context->getProjectPath(current.put()));
    EXPECT_FALSE(current);
}

} // namespace
} // namespace vm

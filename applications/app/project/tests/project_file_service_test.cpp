#include "applications/app/project/project_file_service.h"
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/project/open_scene_command.h"
#include "applications/app/project/tests/alignment_files.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/testing/test_ortho_projection.h"
#include "applications/imaging/diskcache/disk_cache.h"

#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/context/context_log.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/core/entities/id_set_entity.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/text/guid_text.h"
#include "applications/document/component/testing/component_file_writer.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vm {
namespace {

// Inputs that open for any path but "missing"; the front end is the real one.
class PathSeam final : public FrontEndSeam {
public:
    HRESULT openImageInput(const char16_t* path, std::int32_t index, ISensorDatabase*, IWICMetadataQueryReader*,
                           std::uint32_t, ICoordinateSystemTable*, IMetadataCache*, ISfmInput** out) override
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
        options.ui = uiOverride ? uiOverride : &ui;
        options.log = &log;
        options.services.project = &files;
        options.services.alignment = &alignment;
        options.services.dataStores = stores;
        ASSERT_EQ(S_OK, createApplicationContext(holder.put(), options));
        context = static_cast<ApplicationContext*>(holder.get());
        files.attach(context);
        // The stand-in inputs open for any path: nothing is looked for.
        files.setMissingImageResolution(resolveMissing);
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
    // Writes "site.vmproj" with one component, "c", whose data file
    // "site/sfm0.dat" holds a small component; returns the component's id.
    GUID writeOneComponentProject()
    {
        std::filesystem::create_directories(folder + "/site");
        const auto content = testing::makeComponentContent(2, 5, 8, 0, 3);
        const auto bytes = testing::writeComponentFile(content, 15);
        write("site/sfm0.dat", std::string(bytes.begin(), bytes.end()));
        GUID id;
        std::memcpy(&id, content.id, 16);
        char idText[kGuidTextBytes] = {};
        EXPECT_EQ(S_OK, formatGuid(id, idText, sizeof idText));
        write("site.vmproj", std::string("<Veldmark><source/><reconstructions><component name=\"c\" id=\"") + idText +
                                 "\" fileName=\"site\\sfm0.dat\"/></reconstructions></Veldmark>");
        return id;
    }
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
    DataStoreService* stores = nullptr;
    bool resolveMissing = false;
    UiServices* uiOverride = nullptr;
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

// The same saved: a project without documents gets the two of a new one.
const char* const kTwoInputsSaved = "<Veldmark version=\"1.0.0.0\">\r\n"
                                    "    <coordinates>\r\n"
                                    "    </coordinates>\r\n"
                                    "    <source>\r\n"
                                    "        <input fileName=\"/img/a.jpg\"/>\r\n"
                                    "        <input fileName=\"/img/b.jpg\" flags=\"1\"/>\r\n"
                                    "    </source>\r\n"
                                    "    <controlpoints fileName=\"site\\controlpoints0.dat\"/>\r\n"
                                    "    <entities name=\"entities\" fileName=\"site\\entities0.dat\"/>\r\n"
                                    "</Veldmark>\r\n";

TEST_F(ServiceFixture, OpenedProjectSavesBackUnchanged)
{
    write("site.vmproj", kTwoInputs);
    ASSERT_EQ(S_OK, open("site"));
    EXPECT_EQ(2u, context->sfmPipeline()->getInputCount());
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    EXPECT_EQ(kTwoInputsSaved, read("site.vmproj"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/site.vmproj.new"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/site/controlpoints0.dat"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/site/entities0.dat"));
    // Opened again, its documents are read back and saved unchanged; the
    // control-point store read is the application's.
    ASSERT_EQ(S_OK, context->startNewProject());
    IControlPointStore* placeholder = context->controlPointStore();
    ASSERT_EQ(S_OK, open("site"));
    EXPECT_NE(placeholder, context->controlPointStore());
    Holder<IEntity> storeEntity;
    ASSERT_EQ(S_OK,
              context->controlPointStore()->QueryInterface(IEntity::IID_, reinterpret_cast<void**>(storeEntity.put())));
    EXPECT_EQ(std::string("controlpoints"), storeEntity->GetTypeName());
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    EXPECT_EQ(kTwoInputsSaved, read("site.vmproj"));
}

// A new project's "entities" document is there before its first save: a
// map entity added to it is saved with the project and read back.
TEST_F(ServiceFixture, NewProjectEntitiesAreMadeOnRequestAndSaved)
{
    constexpr GUID owner = makeGuid("1C2D3E4F-5061-7283-94A5-B6C7D8E9FA0B");
    constexpr GUID item = makeGuid("00000000-0000-0000-0000-000000000042");
    Holder<IEntity> document;
    EXPECT_EQ(E_POINTER, context->getProjectDocument("entities", nullptr));
    EXPECT_EQ(E_FAIL, context->getProjectDocument("nothing", document.put()));
    ASSERT_EQ(S_OK, context->getProjectDocument("entities", document.put()));
    Holder<IMetadataContainer> entities;
    ASSERT_EQ(S_OK, document->QueryInterface(IMetadataContainer::IID_, reinterpret_cast<void**>(entities.put())));
    StringHolder name;
    ASSERT_EQ(S_OK, mapEntityName(owner, name.put()));
    Holder<IEntity> map;
    ASSERT_EQ(S_OK, createDocumentEntity(map.put()));
    Holder<IIdList> ids;
    ASSERT_EQ(S_OK, map->QueryInterface(IIdList::IID_, reinterpret_cast<void**>(ids.put())));
    ASSERT_EQ(S_OK, ids->add(item));
    ASSERT_EQ(S_OK, entities->Set(stringText(name), map.get()));

    ASSERT_EQ(S_OK, context->saveProjectToPath(path("fresh.vmproj").c_str()));
    ASSERT_EQ(S_OK, context->startNewProject());
    Holder<IEntity> emptied;
    ASSERT_EQ(S_OK, context->getProjectDocument("entities", emptied.put()));
    EXPECT_NE(emptied.get(), document.get());
    ASSERT_EQ(S_OK, open("fresh"));
    Holder<IEntity> read;
    ASSERT_EQ(S_OK, context->getProjectDocument("entities", read.put()));
    Holder<IMetadataContainer> readEntities;
    ASSERT_EQ(S_OK, read->QueryInterface(IMetadataContainer::IID_, reinterpret_cast<void**>(readEntities.put())));
    Holder<IEntity> readMap;
    ASSERT_EQ(S_OK, readEntities->Get(stringText(name), readMap.put()));
    Holder<IIdList> readIds;
    ASSERT_EQ(S_OK, readMap->QueryInterface(IIdList::IID_, reinterpret_cast<void**>(readIds.put())));
    const GUID* first = nullptr;
    std::uint32_t count = 0;
    readIds->items(&first, &count);
    ASSERT_EQ(1u, count);
    EXPECT_EQ(item, first[0]);
}

// A document element no kind reads fails the open, which leaves the
// current project.
TEST_F(ServiceFixture, UnknownDocumentFailsTheOpen)
{
    write("site.vmproj", kTwoInputs);
    write("odd.vmproj", "<Veldmark><source/><unknownThing fileName=\"odd\\x.dat\"/></Veldmark>");
    ASSERT_EQ(S_OK, open("site.vmproj"));
    EXPECT_TRUE(FAILED(open("odd.vmproj")));
    EXPECT_EQ(2u, context->sfmPipeline()->getInputCount());
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    EXPECT_EQ(kTwoInputsSaved, read("site.vmproj"));
}

// An entry the writer does not know cannot be written: a save that would
// lose it is refused and the project on disk stays as it was.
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

// The command's first run reads the project and hands itself to the main
// queue, whose run makes it current and announces it; a path without a dot
// in its file name opens the ".vmproj" file; undo changes nothing.
TEST_F(ServiceFixture, OpenSceneCommitsOnTheMainQueue)
{
    write("site.vmproj", kTwoInputs);
    Holder<testing_support::ListenerProbe> listener(new testing_support::ListenerProbe);
    ASSERT_EQ(S_OK, context->addAppEventListener(listener.get()));
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createOpenSceneCommand(context, &files, path("site").c_str(), command.put()));
    ASSERT_EQ(S_OK, command->Execute());
    StringHolder current;
    ASSERT_EQ(S_OK, context->getProjectPath(current.put()));
    EXPECT_FALSE(current) << "nothing is current before the main queue runs";
    pump();
    ASSERT_EQ(S_OK, context->getProjectPath(current.put()));
    ASSERT_TRUE(current);
    EXPECT_EQ(path("site"), std::u16string(stringText(current)));
    EXPECT_EQ(2u, context->sfmPipeline()->getInputCount());
    EXPECT_NE(listener->codes.end(), std::find(listener->codes.begin(), listener->codes.end(), kAppEventProjectOpened));
    EXPECT_EQ(S_OK, command->Undo());
    EXPECT_EQ(S_OK, command->Redo());
    EXPECT_EQ(2u, context->sfmPipeline()->getInputCount());

    Holder<IUndoableCommand> absent;
    ASSERT_EQ(S_OK, createOpenSceneCommand(context, &files, path("absent.vmproj").c_str(), absent.put()));
    EXPECT_TRUE(FAILED(absent->Execute()));
    Holder<IUndoableCommand> empty;
    ASSERT_EQ(S_OK, createOpenSceneCommand(context, &files, u"", empty.put()));
    EXPECT_EQ(E_INVALIDARG, empty->Execute());
}

// The open task follows the path's last dot: the camera imports are not
// built yet and refuse to run; everything else is an OpenScene command.
TEST_F(ServiceFixture, OpenTaskIsChosenByTheLastDot)
{
    struct Case {
        const char* path;
        bool command;
    } cases[] = {{"bundle.out", false},
                 {"protocol.txt", false},
                 {"scan.OUT", true},
                 {"data.old/site", true},
                 {"site.vmproj", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Holder<ITask> task;
        ASSERT_EQ(S_OK, createOpenTask(context, &files, path(c.path).c_str(), task.put()));
        Holder<IUndoableCommand> command;
        EXPECT_EQ(c.command, SUCCEEDED(task.queryTo(command)));
        if (!c.command) {
            // The camera imports read their (missing) file first.
            EXPECT_EQ(static_cast<HRESULT>(0x80070002), task->Invoke(0, nullptr));
        }
    }
    EXPECT_EQ(E_POINTER, createOpenTask(context, &files, u"x", nullptr));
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
    EXPECT_EQ(kTwoInputsSaved, read("site.vmproj"));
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

// Answers Yes to locating a missing image and points at `found`.
class LocatingUi final : public UiServices {
public:
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override { return 0; }
    void setWaitCursor(bool) override {}
    bool askQuestion(const char16_t*, const char16_t*) override { return true; }
    HRESULT chooseOpenFile(const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                           StringHolder& chosen) override
    {
        ++asked;
        return setString(chosen, found.c_str());
    }
    std::u16string found;
    int asked = 0;
};

struct LocatingFixture : ServiceFixture {
    void SetUp() override
    {
        resolveMissing = true;
        uiOverride = &locating;
        ServiceFixture::SetUp();
    }
    LocatingUi locating;
};

// An image found in another folder replaces the input's path and marks the
// opened project modified, so the next save keeps the new path; a second
// image of the same folder is found there without asking again.
TEST_F(LocatingFixture, RelocatedImagesMarkTheProjectModified)
{
    std::filesystem::create_directories(folder + "/found");
    write("found/a.jpg", "a");
    write("found/b.jpg", "b");
    locating.found = path("found/a.jpg");
    write("site.vmproj", "<Veldmark><source><input fileName=\"" + folder + "/gone/a.jpg\"/><input fileName=\"" +
                             folder + "/gone/b.jpg\"/></source></Veldmark>");
    ASSERT_EQ(S_OK, open("site.vmproj"));
    EXPECT_EQ(1, locating.asked);
    EXPECT_TRUE(context->isProjectModified());
    Holder<ISfmInput> input;
    ASSERT_EQ(S_OK, context->sfmPipeline()->getInput(1, input.put()));
    EXPECT_EQ(path("found/b.jpg"), std::u16string(input->getPath()));
}

// Stores whose coordinate-system table is the real one.
class TableStores final : public DataStoreService {
public:
    HRESULT createCoordinateSystems(IPropertySet* settings, ICoordinateSystemTable** table,
                                    ICoordinateSystem** work) override
    {
        return initWorkCoordinateSystem(settings, table, work);
    }
};

struct WorkSystemFixture : ServiceFixture {
    void SetUp() override
    {
        stores = &tableStores;
        ServiceFixture::SetUp();
    }
    TableStores tableStores;
};

// An opened project's coordinate system becomes the work system, recorded
// in the settings; the project saves back with its systems in the order
// they were made, and a system left in the table by another project is not
// written.
TEST_F(WorkSystemFixture, OpenedProjectSystemBecomesTheWorkSystem)
{
    const std::string project = "<Veldmark version=\"1.0.0.0\">\r\n"
                                "    <coordinates>\r\n"
                                "        <coordinateSystem name=\"utm 33\" index=\"1\" "
                                "params=\"+proj=utm +zone=33 +datum=WGS84\"/>\r\n"
                                "        <coordinateSystem name=\"R&amp;D &quot;local&quot;\" index=\"2\" "
                                "params=\"+proj=utm +zone=32 +datum=WGS84\"/>\r\n"
                                "        <projectCoordinates index=\"2\"/>\r\n"
                                "    </coordinates>\r\n"
                                "    <source>\r\n"
                                "        <input fileName=\"/img/a.jpg\" absX=\"1.000000000000000\" "
                                "absY=\"2.000000000000000\" absZ=\"3.000000000000000\" absPrior=\"registered\"/>\r\n"
                                "    </source>\r\n"
                                "    <controlpoints fileName=\"site\\controlpoints0.dat\"/>\r\n"
                                "    <entities name=\"entities\" fileName=\"site\\entities0.dat\"/>\r\n"
                                "</Veldmark>\r\n";
    ICoordinateSystemTable* table = context->coordinateSystemTable();
    ASSERT_NE(nullptr, table);
    Holder<ICoordinateSystem> stray;
    ASSERT_EQ(S_OK, table->GetCoordinateSystem(u"stray", u"+proj=utm +zone=30 +datum=WGS84", stray.put()));
    std::string first = project;
    const std::size_t documents = first.find("    <controlpoints");
    first.erase(documents, first.find("</Veldmark>") - documents);
    write("first.vmproj", first);
    ASSERT_EQ(S_OK, open("first.vmproj"));
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    ASSERT_EQ(S_OK, context->startNewProject());
    ASSERT_EQ(S_OK, open("site.vmproj"));
    ASSERT_NE(nullptr, context->workCoordinateSystem());
    StringHolder name, definition;
    ASSERT_EQ(S_OK, table->describeSystem(context->workCoordinateSystem(), name.put(), definition.put()));
    EXPECT_EQ(std::u16string(u"R&D \"local\""), stringText(name));
    EXPECT_EQ(std::u16string(u"R&D \"local\""), context->userSettings()->GetString(u"CoordinateSystemWorkType", u""));
    EXPECT_EQ(std::u16string(u"+proj=utm +zone=32 +datum=WGS84"),
              context->userSettings()->GetString(u"CoordinateSystemWork", u""));
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    EXPECT_EQ(project, read("site.vmproj"));
}

// A project with a component of another project's data folder: the file is
// read there, copied into this project's data folder at the first save, and
// never written or deleted; saves after the first leave everything as it is.
TEST_F(ServiceFixture, ComponentsSaveAndReopenUnchanged)
{
    std::filesystem::create_directories(folder + "/other/site2");
    const auto content = testing::makeComponentContent(3, 10, 20, 0, 7);
    const auto bytes = testing::writeComponentFile(content, 15);
    const std::string foreign(bytes.begin(), bytes.end());
    write("other/site2/sfm0.dat", foreign);
    GUID id;
    std::memcpy(&id, content.id, 16);
    char idText[kGuidTextBytes];
    ASSERT_EQ(S_OK, formatGuid(id, idText, sizeof idText));
    const std::string head = "<Veldmark version=\"1.0.0.0\">\r\n"
                             "    <coordinates>\r\n"
                             "    </coordinates>\r\n"
                             "    <source>\r\n"
                             "        <input fileName=\"/img/a.jpg\"/>\r\n"
                             "    </source>\r\n"
                             "    <reconstructions>\r\n";
    const std::string tail = "\" selectedModel=\"-1\" sfmVisible=\"0\"> \r\n"
                             "        </component>\r\n"
                             "    </reconstructions>\r\n"
                             "</Veldmark>\r\n";
    const std::string documents = "    <controlpoints fileName=\"site\\controlpoints0.dat\"/>\r\n"
                                  "    <entities name=\"entities\" fileName=\"site\\entities0.dat\"/>\r\n";
    const std::string line = std::string("        <component name=\"Component 1\" id=\"") + idText +
                             "\" classId=\"{21845778-D8E3-435C-9493-2E39FEE10F29}\" fileName=\"";
    write("site.vmproj", head + line + "other\\site2\\sfm0.dat" + tail);

    ASSERT_EQ(S_OK, open("site.vmproj"));
    ASSERT_EQ(1, context->getComponentCount());
    std::string saved = head + line + "site\\sfm0.dat" + tail;
    saved.insert(saved.size() - std::strlen("</Veldmark>\r\n"), documents);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
        EXPECT_EQ(saved, read("site.vmproj"));
        EXPECT_EQ(foreign, read("other/site2/sfm0.dat"));
        EXPECT_TRUE(std::filesystem::exists(folder + "/site/sfm0.dat"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/site/sfm0.dat.new"));
    }
    // Reopened, it saves the same again, and the component reads back.
    ASSERT_EQ(S_OK, context->startNewProject());
    ASSERT_EQ(S_OK, open("site.vmproj"));
    ASSERT_EQ(1, context->getComponentCount());
    Holder<IComponentEntry> entry;
    ASSERT_EQ(S_OK, context->getComponent(0, entry.put()));
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, entry->getComponent(component.put()));
    EXPECT_EQ(3u, component->getCameraCount());
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    EXPECT_EQ(saved, read("site.vmproj"));
}

// A save under the same path deletes the data files the project no longer
// refers to; a save under a new path writes its own and deletes nothing.
TEST_F(ServiceFixture, StaleDataFilesGoOnlyOnASaveInPlace)
{
    writeOneComponentProject();
    ASSERT_EQ(S_OK, open("site.vmproj"));
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("copy.vmproj").c_str()));
    EXPECT_TRUE(std::filesystem::exists(folder + "/copy/sfm0.dat"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/site/sfm0.dat"));
    // A save whose project file cannot be moved into place deletes nothing:
    // the old project file still refers to the component's data file.
    ASSERT_EQ(S_OK, context->clearComponents());
    std::filesystem::remove(folder + "/copy.vmproj");
    std::filesystem::create_directories(folder + "/copy.vmproj/blocker");
    EXPECT_TRUE(FAILED(context->saveProjectToPath(path("copy.vmproj").c_str())));
    EXPECT_TRUE(std::filesystem::exists(folder + "/copy/sfm0.dat"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/copy.vmproj.new"));
    std::filesystem::remove_all(folder + "/copy.vmproj");
    // The copy is now current: dropping its component deletes its file only.
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("copy.vmproj").c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder + "/copy/sfm0.dat"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/site/sfm0.dat"));
}

// A component with a model: the "model" line is written inside the
// component element after its children, the model's files go into the data
// folder, and the reopened project saves again byte for byte.
TEST_F(ServiceFixture, ModelsSaveAndReopenUnchanged)
{
    const GUID id = writeOneComponentProject();
    ASSERT_EQ(S_OK, open("site.vmproj"));
    Holder<IComponentEntry> held;
    ASSERT_EQ(S_OK, context->getComponent(0, held.put()));
    auto* entry = dynamic_cast<ComponentEntry*>(held.get());
    ASSERT_NE(nullptr, entry);

    testing::TestContainer stand;
    stand.id = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    stand.componentId = id;
    stand.totalPointCount = 100;
    for (int i = 0; i < 2; ++i) {
        testing::TestPart model{};
        model.id = i ? makeGuid("22222222-0000-0000-0000-000000000002")
                     : makeGuid("11111111-0000-0000-0000-000000000001");
        stand.models.push_back(model);
    }
    Holder<IReconstruction> reconstruction;
    ASSERT_EQ(S_OK, testing::createTestReconstruction(stand, nullptr, reconstruction.put()));
    Holder<IModelDocument> model;
    ASSERT_EQ(S_OK, createModelDocument(context->modelDocumentHost(), model.put(), reconstruction.get()));
    ASSERT_EQ(S_OK, model->setName(u"R&D <m>"));
    ASSERT_EQ(S_OK, model->setTexelSize(0.002));
    ASSERT_EQ(S_OK, model->setCleanMark(1));
    ASSERT_EQ(S_OK, entry->insertModel(model.get(), -1));
    entry->setSelectedModel(0);

    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    const std::string saved = read("site.vmproj");
    const std::size_t at = saved.find("            <model name=\"R&amp;D &lt;m&gt;\" fileName=\"site\\");
    ASSERT_NE(std::string::npos, at) << saved;
    EXPECT_LT(saved.find("selectedModel=\"0\""), at);
    EXPECT_LT(at, saved.find("        </component>\r\n"));
    const std::size_t nameStart = at + std::strlen("            <model name=\"R&amp;D &lt;m&gt;\" fileName=\"site\\");
    const std::string dataFile = saved.substr(nameStart, saved.find('"', nameStart) - nameStart);
    ASSERT_TRUE(std::filesystem::exists(folder + "/site/" + dataFile)) << dataFile;
    const std::string modelBytes = read("site/" + dataFile);

    // Reopened by the open command in a new project, the model is back
    // with its name and values, shown and the active item; the saves after
    // it change nothing.
    model.reset();
    entry = nullptr;
    held.reset();
    ASSERT_EQ(S_OK, context->startNewProject());
    Holder<IUndoableCommand> reopen;
    ASSERT_EQ(S_OK, createOpenSceneCommand(context, &files, path("site.vmproj").c_str(), reopen.put()));
    ASSERT_EQ(S_OK, reopen->Execute());
    pump();
    ASSERT_EQ(S_OK, context->getComponent(0, held.put()));
    ASSERT_EQ(1u, held->getModelCount());
    entry = dynamic_cast<ComponentEntry*>(held.get());
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(0, entry->getSelectedModel());
    ASSERT_EQ(S_OK, entry->getModelDocument(0, model.put()));
    EXPECT_EQ(std::u16string(u"R&D <m>"), model->getName());
    EXPECT_EQ(0.002, model->getTexelSize());
    EXPECT_EQ(2u, model->getModelCount());
    Holder<IComponentItem> item;
    ASSERT_EQ(S_OK, held->getModel(0, item.put()));
    GUID itemId{};
    ASSERT_EQ(S_OK, item->getItemId(&itemId));
    EXPECT_EQ(stand.id, itemId);
    GUID active{};
    ASSERT_EQ(S_OK, context->getActiveItemId(&active));
    EXPECT_EQ(stand.id, active);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
        EXPECT_EQ(saved, read("site.vmproj"));
        EXPECT_EQ(modelBytes, read("site/" + dataFile));
    }
}

// Stores that give the project a file disk cache in a folder of its own.
class CacheStores final : public DataStoreService {
public:
    ~CacheStores() override
    {
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
    HRESULT openDiskCache(IPropertySet*, IDiskCache** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (folder.empty()) {
            char pattern[] = "/tmp/vmcache-XXXXXX";
            if (!mkdtemp(pattern))
                return E_FAIL;
            folder = pattern;
        }
        Holder<IFileDiskCache> cache;
        VM_RETURN_IF_FAILED(createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16(folder).c_str(), cache.put()));
        *out = cache.detach();
        return S_OK;
    }
    std::string folder;
};

struct CacheFixture : ServiceFixture {
    void SetUp() override
    {
        stores = &cacheStores;
        ServiceFixture::SetUp();
    }
    CacheStores cacheStores;
};

// A component with a model and an ortho projection: the "orthoprojection"
// line follows the "model" line inside the component element, the ortho's
// data files (main, settings, layer) go into the data folder, and the
// reopened project saves again byte for byte, project file and data files.
TEST_F(CacheFixture, OrthoProjectionsSaveAndReopenUnchanged)
{
    const GUID id = writeOneComponentProject();
    ASSERT_EQ(S_OK, open("site.vmproj"));
    Holder<IComponentEntry> held;
    ASSERT_EQ(S_OK, context->getComponent(0, held.put()));
    auto* entry = dynamic_cast<ComponentEntry*>(held.get());
    ASSERT_NE(nullptr, entry);

    testing::TestContainer stand;
    stand.id = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    stand.componentId = id;
    stand.models.push_back(testing::TestPart{});
    stand.models.back().id = makeGuid("11111111-0000-0000-0000-000000000001");
    Holder<IReconstruction> reconstruction;
    ASSERT_EQ(S_OK, testing::createTestReconstruction(stand, nullptr, reconstruction.put()));
    Holder<IModelDocument> model;
    ASSERT_EQ(S_OK, createModelDocument(context->modelDocumentHost(), model.put(), reconstruction.get()));
    ASSERT_EQ(S_OK, entry->insertModel(model.get(), -1));

    // The projection with its first layer in the project disk cache.
    IFileDiskCache* cache = context->orthoDocumentHost()->diskCache();
    ASSERT_NE(nullptr, cache);
    const GUID projectionId = makeGuid("A1B2C3D4-0000-0000-0000-00000000000A");
    Holder<IOrthoProjection> projection;
    ASSERT_EQ(S_OK, testing::makeTestOrthoProjection(projectionId, id, 1, cache, projection.put()));
    std::string layerBytes;
    {
        Holder<IUnknown> key;
        Holder<IStream> layer;
        ASSERT_EQ(S_OK, projection.queryTo(key));
        ASSERT_EQ(S_OK, cache->openEntryStream(kOrthoFirstLayerItem, key.get(), 0, layer.put()));
        char chunk[4096];
        std::uint32_t got = 0;
        while (SUCCEEDED(layer->Read(chunk, sizeof chunk, &got)) && got > 0)
            layerBytes.append(chunk, got);
        ASSERT_FALSE(layerBytes.empty());
    }
    Holder<IOrthoParameters> settings;
    ASSERT_EQ(S_OK, createDefaultOrthoParameters(settings.put()));
    Holder<IReconstructionRegion> region;
    ASSERT_EQ(S_OK, createRegionFromProjection(projection.get(), region.put()));
    Holder<IOrthoDocument> ortho;
    ASSERT_EQ(S_OK, createOrthoDocument(context->orthoDocumentHost(), ortho.put(), settings.get(), region.get(),
                                        projection.get()));
    ASSERT_EQ(S_OK, ortho->setName(u"O&1 <x>"));
    ASSERT_EQ(S_OK, ortho->setVolumes(12.5, -3.25, 100, 130.75));
    ASSERT_EQ(S_OK, entry->insertOrtho(ortho.get(), -1));
    EXPECT_EQ(1u, held->getOrthoProjectionCount());
    EXPECT_TRUE(held->containsObject(ortho.get()));

    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    const std::string saved = read("site.vmproj");
    const std::size_t modelAt = saved.find("            <model ");
    const std::size_t orthoAt = saved.find("            <orthoprojection ");
    ASSERT_NE(std::string::npos, modelAt) << saved;
    ASSERT_NE(std::string::npos, orthoAt) << saved;
    EXPECT_LT(modelAt, orthoAt);
    EXPECT_LT(orthoAt, saved.find("        </component>\r\n"));
    EXPECT_NE(std::string::npos, saved.find("O&amp;1 &lt;x&gt;", orthoAt)) << saved;
    std::vector<std::string> orthoFiles;
    for (const auto& file : std::filesystem::directory_iterator(folder + "/site"))
        if (file.path().filename().string().rfind("ortho", 0) == 0)
            orthoFiles.push_back(file.path().filename().string());
    std::sort(orthoFiles.begin(), orthoFiles.end());
    // The main data file, the settings file and the one layer file.
    ASSERT_EQ(3u, orthoFiles.size());
    std::vector<std::string> orthoBytes;
    for (const std::string& name : orthoFiles)
        orthoBytes.push_back(read("site/" + name));
    EXPECT_NE(orthoBytes.end(), std::find(orthoBytes.begin(), orthoBytes.end(), layerBytes));

    // Reopened in a new project, the ortho projection is back with its
    // name, volumes and list item; the saves after it change nothing.
    ortho.reset();
    region.reset();
    projection.reset();
    model.reset();
    entry = nullptr;
    held.reset();
    ASSERT_EQ(S_OK, context->startNewProject());
    ASSERT_EQ(S_OK, open("site.vmproj"));
    ASSERT_EQ(S_OK, context->getComponent(0, held.put()));
    ASSERT_EQ(1u, held->getModelCount());
    ASSERT_EQ(1u, held->getOrthoProjectionCount());
    entry = dynamic_cast<ComponentEntry*>(held.get());
    ASSERT_NE(nullptr, entry);
    ASSERT_EQ(S_OK, entry->getOrthoDocument(0, ortho.put()));
    EXPECT_EQ(std::u16string(u"O&1 <x>"), ortho->getName());
    double volumes[4] = {};
    ASSERT_EQ(S_OK, ortho->getVolumes(volumes));
    EXPECT_EQ(12.5, volumes[0]);
    EXPECT_EQ(130.75, volumes[3]);
    Holder<IComponentItem> item;
    ASSERT_EQ(S_OK, held->getOrthoProjection(0, item.put()));
    GUID itemId{};
    ASSERT_EQ(S_OK, item->getItemId(&itemId));
    EXPECT_EQ(projectionId, itemId);
    StringHolder itemName;
    ASSERT_EQ(S_OK, item->getItemName(itemName.put()));
    EXPECT_EQ(std::u16string(u"O&1 <x>"), stringText(itemName));
    EXPECT_EQ(E_INVALIDARG, held->getOrthoProjection(1, item.put()));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
        EXPECT_EQ(saved, read("site.vmproj"));
        for (std::size_t k = 0; k < orthoFiles.size(); ++k)
            EXPECT_EQ(orthoBytes[k], read("site/" + orthoFiles[k])) << orthoFiles[k];
    }

    // The list form: an "orthos" list holding the element as "ortho" (and a
    // child that is skipped) reads the same document, and the next save
    // writes the single-element form again.
    ortho.reset();
    item.reset();
    entry = nullptr;
    held.reset();
    std::string listed = saved;
    const std::size_t lineEnd = listed.find("\r\n", orthoAt);
    std::string line = listed.substr(orthoAt, lineEnd - orthoAt);
    line.replace(line.find("<orthoprojection "), std::strlen("<orthoprojection "), "<ortho ");
    listed.replace(orthoAt, lineEnd - orthoAt, "<orthos><other/>" + line + "</orthos>");
    write("site.vmproj", listed);
    ASSERT_EQ(S_OK, context->startNewProject());
    ASSERT_EQ(S_OK, open("site.vmproj"));
    ASSERT_EQ(S_OK, context->getComponent(0, held.put()));
    ASSERT_EQ(1u, held->getOrthoProjectionCount());
    ASSERT_EQ(S_OK, held->getOrthoProjection(0, item.put()));
    itemName.reset();
    ASSERT_EQ(S_OK, item->getItemName(itemName.put()));
    EXPECT_EQ(std::u16string(u"O&1 <x>"), stringText(itemName));
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    EXPECT_EQ(saved, read("site.vmproj"));
    for (std::size_t k = 0; k < orthoFiles.size(); ++k)
        EXPECT_EQ(orthoBytes[k], read("site/" + orthoFiles[k])) << orthoFiles[k];

    entry = dynamic_cast<ComponentEntry*>(held.get());
    ASSERT_NE(nullptr, entry);
    ASSERT_EQ(S_OK, entry->getOrthoDocument(0, ortho.put()));
    EXPECT_EQ(0, entry->indexOfOrtho(ortho.get()));
    EXPECT_TRUE(entry->removeOrtho(0));
    EXPECT_FALSE(entry->removeOrtho(0));
    EXPECT_EQ(-1, entry->indexOfOrtho(ortho.get()));
    EXPECT_EQ(0u, held->getOrthoProjectionCount());
    EXPECT_FALSE(held->containsObject(ortho.get()));
}

// A project of one alignment component; with the documents, as its saves
// write it.
std::string alignmentProject(const GUID& id, const std::string& fileName, const std::string& extra,
                             bool documents = true)
{
    char idText[kGuidTextBytes];
    EXPECT_EQ(S_OK, formatGuid(id, idText, sizeof idText));
    std::string text = "<Veldmark version=\"1.0.0.0\">\r\n"
                       "    <coordinates>\r\n"
                       "    </coordinates>\r\n"
                       "    <source>\r\n"
                       "    </source>\r\n"
                       "    <reconstructions>\r\n"
                       "        <component name=\"Run\" id=\"";
    text += idText;
    text += "\"" + extra + " fileName=\"" + fileName +
            "\" selectedModel=\"-1\" sfmVisible=\"1\"> \r\n"
            "        </component>\r\n"
            "    </reconstructions>\r\n";
    if (documents)
        text += "    <controlpoints fileName=\"site\\controlpoints0.dat\"/>\r\n"
                "    <entities name=\"entities\" fileName=\"site\\entities0.dat\"/>\r\n";
    return text + "</Veldmark>\r\n";
}

const char kAlignmentClass[] = " classId=\"{8D0E72A7-E499-4613-8F63-1D2B1532A73E}\"";

std::vector<std::uint8_t> currentFeatures(ApplicationContext* context)
{
    Holder<IComponentEntry> entry;
    Holder<IComponent> component;
    if (FAILED(context->getComponent(0, entry.put())) || FAILED(entry->getComponent(component.put())))
        return {};
    return testing::featureBytes(component.get());
}

// An alignment component from a file outside the project: the saves write
// its class and copy it, run lists, feature-data tail and all, into the data
// folder byte for byte; reopened, saved in place, saved under a new name and
// updated there, project and data file stay the same and the feature data
// read back from wherever the file now lies.
TEST_F(ServiceFixture, AlignmentComponentsSaveAndReopenUnchanged)
{
    std::filesystem::create_directories(folder + "/other");
    const GUID id = testing::writeAlignmentFile(folder + "/other/run.vmalign", 7, 11);
    const std::string original = read("other/run.vmalign");
    Holder<IComponent> stored;
    ASSERT_EQ(S_OK, loadComponentFile(path("other/run.vmalign").c_str(), stored.put()));
    const auto features = testing::featureBytes(stored.get());
    ASSERT_EQ(7u * (24 + 48), features.size());
    write("site.vmproj", alignmentProject(id, "other\\run.vmalign", kAlignmentClass, false));

    ASSERT_EQ(S_OK, open("site.vmproj"));
    ASSERT_EQ(1, context->getComponentCount());
    const std::string saved = alignmentProject(id, "site\\sfm0.dat", kAlignmentClass);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        if (round == 2) {
            // Reopened in a new project, it reads the copy.
            ASSERT_EQ(S_OK, context->startNewProject());
            ASSERT_EQ(S_OK, open("site.vmproj"));
        }
        ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
        EXPECT_EQ(saved, read("site.vmproj"));
        EXPECT_EQ(original, read("site/sfm0.dat"));
        EXPECT_EQ(original, read("other/run.vmalign"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/site/sfm0.dat.new"));
        EXPECT_EQ(features, currentFeatures(context));
    }

    Holder<IComponentEntry> entry;
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, context->getComponent(0, entry.put()));
    ASSERT_EQ(S_OK, entry->getComponent(component.put()));
    EXPECT_EQ(kAlignmentComponentClassId, *component->getClassId());
    auto setup = testing::queryOrFail<IAlignmentComponentSetup>(component.get());
    EXPECT_EQ(2u, setup->getRunTextCount());
    EXPECT_EQ(1u, setup->getControlPointCount());
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("copy.vmproj").c_str()));
    EXPECT_EQ(original, read("copy/sfm0.dat"));
    std::filesystem::rename(folder + "/site", folder + "/gone");
    EXPECT_EQ(features, currentFeatures(context)) << "read from the new copy";
    // A modified component is brought up to date in place.
    auto dataFile = testing::queryOrFail<IDataFileObject>(component.get());
    dataFile->SetModified(1);
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("copy.vmproj").c_str()));
    EXPECT_EQ(original, read("copy/sfm0.dat"));
    EXPECT_EQ(features, currentFeatures(context));
}

// An older project names the feature data's own file with "tiepoints": the
// component reads them there, and the next save takes them into its data
// file, after which the separate file goes as unreferenced and the project
// reopens and saves unchanged.
TEST_F(ServiceFixture, SeparateFeatureDataMoveIntoTheComponentFile)
{
    std::filesystem::create_directories(folder + "/site");
    const GUID id = testing::writeAlignmentFile(folder + "/site/sfm0.dat", 4, 5);
    const std::string before = read("site/sfm0.dat");
    testing::writeFeatureFile(folder + "/site/features.dat", 6, 9);
    const auto features = testing::readerBytes(testing::makeFeatureData(6, 9).get());
    write("site.vmproj", alignmentProject(id, "site\\sfm0.dat", " tiepoints=\"site\\features.dat\"", false));

    ASSERT_EQ(S_OK, open("site.vmproj"));
    EXPECT_EQ(features, currentFeatures(context));
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    const std::string saved = alignmentProject(id, "site\\sfm0.dat", kAlignmentClass);
    EXPECT_EQ(saved, read("site.vmproj"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/site/features.dat"));
    const std::string after = read("site/sfm0.dat");
    EXPECT_NE(before, after);
    EXPECT_EQ(features, currentFeatures(context));

    ASSERT_EQ(S_OK, context->startNewProject());
    ASSERT_EQ(S_OK, open("site.vmproj"));
    EXPECT_EQ(features, currentFeatures(context));
    ASSERT_EQ(S_OK, context->saveProjectToPath(path("site.vmproj").c_str()));
    EXPECT_EQ(saved, read("site.vmproj"));
    EXPECT_EQ(after, read("site/sfm0.dat"));
}

} // namespace
} // namespace vm

// The application context started with the program's own services over
// temporary registry hives and data folders.
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/members/map_provider_list.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/members/tests/member_test_support.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/services/standard_context_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/testing/test_ortho_projection.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/input/metadata_cache.h"
#include "platform/testing/program_folders.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;
using testing::EventRecorder;

template <class I>
Holder<I> query(IUnknown* object)
{
    Holder<I> result;
    if (object)
        (void)object->QueryInterface(I::IID_, reinterpret_cast<void**>(result.put()));
    return result;
}

class StandardContextServicesTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        testing::TemporaryRegistryContext::SetUp();
        if (HasFatalFailure())
            return;
        testing::pointProgramFoldersBelow(dir_);
    }
    void TearDown() override
    {
        stop();
        testing::clearProgramFolders();
        testing::TemporaryRegistryContext::TearDown();
    }

    ApplicationContext* start() { return startContext(ContextServices::of(services_), &ui_); }

    // The folder of the context's cache, native.
    static fs::path cacheFolder(ApplicationContext* context)
    {
        Holder<IFileDiskCache> cache = query<IFileDiskCache>(context->diskCache());
        EXPECT_TRUE(cache);
        return cache ? fs::path(utf16ToUtf8(cache->getFolder())) : fs::path();
    }

    HeadlessUiServices ui_;
    StandardContextServices services_{&ui_, &log_};
};

// The providers come from the file beside the program; the selection goes
// to the context's per-user settings, which the built-in provider's
// endpoint is read from.
TEST_F(StandardContextServicesTest, MapProvidersComeFromTheProgramFolderAndItsSettings)
{
    fs::create_directories(dir_ / "program");
    std::ofstream(dir_ / "program" / "mapproviders.xml")
        << "<MapProviders><MapProvider Name=\"One\" Url=\"one.example\" TileResolution=\"256\" ZoomLevel=\"19\""
           " ConnectionPort=\"443\"/><MapProvider Name=\"Two\" Url=\"two.example\" TileResolution=\"512\""
           " ZoomLevel=\"12\" ConnectionPort=\"8080\"/></MapProviders>";
    ApplicationContext* context = start();
    ASSERT_NE(nullptr, context);
    IMapProviderList* list = context->mapProviders();
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(2u, list->getProviderCount());
    ASSERT_EQ(S_OK, list->selectProvider(1));
    EXPECT_EQ(1, context->userSettings()->GetInt32(u"mapProviderSelectionIndex", -1));
    char host[64];
    ASSERT_EQ(S_OK, list->getHost(host, sizeof host));
    EXPECT_EQ(std::string("two.example"), host);
    EXPECT_EQ(8080u, list->getPort());
    stop();

    // Without the file: the built-in provider, pointed by the settings.
    fs::remove(dir_ / "program" / "mapproviders.xml");
    context = start();
    ASSERT_NE(nullptr, context);
    list = context->mapProviders();
    ASSERT_EQ(1u, list->getProviderCount());
    EXPECT_EQ(0, list->getSelectedIndex());
    ASSERT_EQ(S_OK, context->userSettings()->SetString(u"mapDefaultProviderHost", u"127.0.0.1"));
    ASSERT_EQ(S_OK, context->userSettings()->SetInt32(u"mapDefaultProviderPort", 8765));
    ASSERT_EQ(S_OK, list->getHost(host, sizeof host));
    EXPECT_EQ(std::string("127.0.0.1"), host);
    EXPECT_EQ(8765u, list->getPort());
}

TEST_F(StandardContextServicesTest, StartUpOpensTheCacheAndMakesTheMembers)
{
    ApplicationContext* context = start();
    ASSERT_NE(nullptr, context);
    // The first run decides the cache location once: no fast drive was
    // taken, so the user's temporary folder is stored.
    EXPECT_EQ(1, context->userSettings()->GetInt32(u"appCacheLocation", -1));
    const fs::path folder = cacheFolder(context);
    EXPECT_EQ(0u, folder.string().find((dir_ / "tmp").string())) << folder;

    EXPECT_TRUE(query<IMapProviderList>(context->mapProviders()));
    EXPECT_TRUE(query<INotificationCenter>(context->notificationCenter()));
    EXPECT_TRUE(query<IServiceRegistry>(context->serviceRegistry()));
    EXPECT_TRUE(query<IMetadataCache>(context->metadataCache()));
    // No sensor database in the data folder: the program runs without one.
    EXPECT_EQ(nullptr, context->sensorDatabase());
    // Both tool stacks' hosts are routers, the tool host carries the two
    // standard widgets.
    for (std::uint32_t stack : {0u, 1u})
        EXPECT_TRUE(query<IViewInputRouter>(context->navigationHost(stack)));
    Holder<INavigationPart> toolHost = query<INavigationPart>(context->toolHost());
    ASSERT_TRUE(toolHost);
    EXPECT_EQ(2u, toolHost->GetCount());

    // The tracker's intermediate results reach the context's listeners,
    // until shutdown detaches it; headless the dispatch answers S_FALSE.
    Holder<IProgressReportCallback> tracker = query<IProgressReportCallback>(context->progressTracker());
    ASSERT_TRUE(tracker);
    Holder<EventRecorder> listener(new EventRecorder);
    ASSERT_EQ(S_OK, context->addAppEventListener(listener.get()));
    EXPECT_EQ(S_FALSE, tracker->ReportIntermediateResult(0x7F05, nullptr));
    EXPECT_EQ(std::vector<std::uint32_t>{0x7F05}, listener->codes);

    // The 3-D views wait for the last GPU-heavy section, however deep.
    EXPECT_FALSE(services_.gpuHeavySectionOpen());
    tracker->BeginStage(3, 1.0f);
    tracker->BeginStage(0x5101, 1.0f);
    EXPECT_TRUE(services_.gpuHeavySectionOpen());
    tracker->EndStage(S_OK, nullptr);
    EXPECT_FALSE(services_.gpuHeavySectionOpen());
    tracker->EndStage(S_OK, nullptr);

    stop();
    EXPECT_EQ(S_OK, tracker->ReportIntermediateResult(0x7F06, nullptr));
    EXPECT_EQ((std::vector<std::uint32_t>{0x7F05, kAppEventShuttingDown}), listener->codes);
    // Closing wrote the index where the cache lives.
    EXPECT_TRUE(fs::is_regular_file(folder / "index.ovdb"));
}

TEST_F(StandardContextServicesTest, MigrationOfAnOlderStoreClearsTheOpenCacheAndTellsTheUser)
{
    fs::path folder;
    {
        ApplicationContext* context = start();
        ASSERT_NE(nullptr, context);
        folder = cacheFolder(context);
        Holder<IFileDiskCache> cache = query<IFileDiskCache>(context->diskCache());
        Holder<IStream> entry;
        ASSERT_EQ(S_OK, cache->createEntryStream(1, nullptr, 7, entry.put()));
        entry.reset();
        ASSERT_EQ(S_OK, cache->exists(1, nullptr, 7));
        ASSERT_EQ(S_OK, saveUserSettingsStore(context->userSettings()));
        stop();
    }
    // The same store as written by an older version.
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, loadUserSettingsStore(store.put()));
    ASSERT_EQ(S_OK, store->SetString(u"appVersion", u"1.0.2.1900"));
    ASSERT_EQ(S_OK, testing::writeUserStoreAsIs(store.get()));

    ApplicationContext* context = start();
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(folder, cacheFolder(context));
    Holder<IFileDiskCache> cache = query<IFileDiskCache>(context->diskCache());
    EXPECT_NE(S_OK, cache->exists(1, nullptr, 7));
    const std::vector<HeadlessUiServices::Message> messages = ui_.messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(u"Veldmark", messages[0].title);
    EXPECT_NE(std::u16string::npos, messages[0].text.find(u"application cache will be cleared"));
}

TEST_F(StandardContextServicesTest, AutoClearAtShutdownEmptiesTheCache)
{
    ApplicationContext* context = start();
    ASSERT_NE(nullptr, context);
    ASSERT_EQ(S_OK, context->userSettings()->SetBool(u"appAutoClearCache", 1));
    const fs::path folder = cacheFolder(context);
    Holder<IFileDiskCache> cache = query<IFileDiskCache>(context->diskCache());
    Holder<IStream> entry;
    ASSERT_EQ(S_OK, cache->createEntryStream(1, nullptr, 3, entry.put()));
    entry.reset();
    cache.reset();
    stop();
    std::vector<std::string> left;
    for (const fs::directory_entry& file : fs::directory_iterator(folder))
        left.push_back(file.path().filename().string());
    std::sort(left.begin(), left.end());
    // The folder keeps its index and the lock file of the run that used it.
    EXPECT_EQ((std::vector<std::string>{".lock", "index.ovdb"}), left);
}

// The program's project service is the project file: a save writes the
// document (not a silent success), and the saved project opens again.
// Until it knows its context a save fails rather than pretending.
TEST_F(StandardContextServicesTest, ProjectsAreSavedAndOpenedThroughTheProjectFile)
{
    ApplicationContext* context = start();
    ASSERT_NE(nullptr, context);
    ASSERT_NE(nullptr, context->coordinateSystemTable());
    const std::u16string path = utf8ToUtf16((dir_ / "site.vmproj").string());
    EXPECT_EQ(E_UNEXPECTED, context->saveProjectToPath(path.c_str()));
    EXPECT_FALSE(fs::exists(dir_ / "site.vmproj"));

    Holder<IEntity> entities;
    EXPECT_EQ(E_UNEXPECTED, context->getProjectDocument("entities", entities.put()));
    services_.attachContext(context);
    // The project's documents are reached through the project file
    // service, a new project's made on request and then saved.
    ASSERT_EQ(S_OK, context->getProjectDocument("entities", entities.put()));
    EXPECT_TRUE(query<IMetadataContainer>(entities.get()));
    ASSERT_EQ(S_OK, context->saveProjectToPath(path.c_str()));
    std::ifstream in(dir_ / "site.vmproj", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(0u, text.str().find("<Veldmark version=\"1.0.0.0\">\r\n")) << text.str();
    EXPECT_NE(std::string::npos, text.str().find("<controlpoints fileName=\"site\\controlpoints0.dat\"/>\r\n"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "site" / "controlpoints0.dat"));

    ProjectOpenPath split;
    ASSERT_EQ(S_OK, services_.projectFiles().loadProject(path.c_str(), split));
    ASSERT_EQ(S_OK, services_.projectFiles().commitLoadedProject(split));
}

// The services of the program, keeping the "$ortho" resolver the context
// hands its loader (the loader itself is the window's).
class OrthoResolverServices final : public StandardContextServices {
public:
    using StandardContextServices::StandardContextServices;
    HRESULT createTileService(const ViewImageLoaderSetup& setup, IViewImageLoader** out) override
    {
        orthoLayers.retain(setup.orthoLayers);
        return MapService::createTileService(setup, out);
    }
    Holder<IOrthoLayerSource> orthoLayers;
};

// Word (x, y) of a 4 x 4 layer read through its bitmap source.
std::uint32_t layerWord(IWICBitmapSource* source, std::uint32_t x, std::uint32_t y)
{
    std::uint32_t words[testing::kTestOrthoSize * testing::kTestOrthoSize] = {};
    const WICRect all{0, 0, static_cast<std::int32_t>(testing::kTestOrthoSize),
                      static_cast<std::int32_t>(testing::kTestOrthoSize)};
    EXPECT_EQ(S_OK, source->CopyPixels(&all, testing::kTestOrthoSize * 4, sizeof(words),
                                       reinterpret_cast<std::uint8_t*>(words)));
    return words[y * testing::kTestOrthoSize + x];
}

TEST_F(StandardContextServicesTest, TheLoaderOpensTheLayersOfTheProjectsOrthoProjections)
{
    OrthoResolverServices services(&ui_, &log_);
    ApplicationContext* context = startContext(ContextServices::of(services), &ui_);
    ASSERT_NE(nullptr, context);
    ASSERT_TRUE(services.orthoLayers);

    Holder<ComponentEntry> entry;
    ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
    Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(testing_support::idOf(4), 2));
    ASSERT_EQ(S_OK, entry->initComponentEntry(component.get(), 4, {}));
    ASSERT_EQ(S_OK, context->addComponent(entry.get(), -1));
    const GUID projectionId = makeGuid("5B0C7E21-9A44-4F1D-8E3B-2C6D7A8F9012");
    Holder<IOrthoProjection> projection;
    ASSERT_EQ(S_OK, testing::makeTestOrthoProjection(projectionId, testing_support::idOf(4), 2,
                                                     context->orthoDocumentHost()->diskCache(), projection.put()));
    Holder<IOrthoDocument> ortho;
    ASSERT_EQ(S_OK, createOrthoDocument(context->orthoDocumentHost(), ortho.put(), nullptr, nullptr, projection.get()));
    ASSERT_EQ(S_OK, entry->insertOrtho(ortho.get(), -1));

    IOrthoLayerSource* layers = services.orthoLayers.get();
    Holder<IWICBitmapSource> colour;
    Holder<IWICBitmapSource> depth;
    ASSERT_EQ(S_OK, layers->openOrthoLayer(projectionId, kImageKindDeepZoomColour, colour.put()));
    ASSERT_EQ(S_OK, layers->openOrthoLayer(projectionId, kImageKindDeepZoomDepth, depth.put()));
    WICPixelFormatGUID format{};
    ASSERT_EQ(S_OK, colour->GetPixelFormat(&format));
    EXPECT_EQ(format, GUID_WICPixelFormat32bppBGRA);
    ASSERT_EQ(S_OK, depth->GetPixelFormat(&format));
    EXPECT_EQ(format, GUID_WICPixelFormat32bppGrayFloat);
    // The test projection paints each layer's word with its position.
    const std::uint32_t colourWord = layerWord(colour.get(), 1, 2);
    const std::uint32_t depthWord = layerWord(depth.get(), 1, 2);
    EXPECT_EQ(colourWord & 0xFFFFu, (2u << 8) | 1u);
    EXPECT_EQ(depthWord & 0xFFFFu, (2u << 8) | 1u);
    EXPECT_NE(colourWord, depthWord);

    struct Refusal {
        GUID id;
        std::uint32_t kind;
        HRESULT expected;
    };
    const Refusal refusals[] = {
        {testing_support::idOf(77), kImageKindDeepZoomColour, E_FAIL},
        {projectionId, kImageKindFullImage, E_INVALIDARG},
        {projectionId, kImageKindMapTile, E_INVALIDARG},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.kind);
        IWICBitmapSource* none = reinterpret_cast<IWICBitmapSource*>(1);
        EXPECT_EQ(r.expected, layers->openOrthoLayer(r.id, r.kind, &none));
        EXPECT_EQ(nullptr, none);
    }
    EXPECT_EQ(E_POINTER, layers->openOrthoLayer(projectionId, kImageKindDeepZoomColour, nullptr));

    // Once the context has stopped, the resolver finds nothing.
    stop();
    Holder<IWICBitmapSource> late;
    EXPECT_EQ(E_FAIL, layers->openOrthoLayer(projectionId, kImageKindDeepZoomColour, late.put()));
}

} // namespace
} // namespace vm

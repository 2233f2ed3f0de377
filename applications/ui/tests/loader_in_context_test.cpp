// The 2-D views' loader as the program runs it: made by the context's map
// service, answering the named image registry through the context's main
// queue, and stopped with the context.
#include "applications/app/context/application_context.h"
#include "applications/app/members/named_image_registry.h"
#include "applications/document/ortho/ortho_raster_source.h"
#include "applications/document/ortho/testing/test_ortho_projection.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/ui/loader/view_image_loader.h"
#include "applications/ui/views2d/tiled_image.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Bounded only so that a broken build fails instead of hanging.
constexpr auto kGenerousWait = std::chrono::seconds(60);

// The real loader over a disk cache in the test's folder.
class LoaderServices final : public MapService, public DataStoreService, public ProjectService {
public:
    explicit LoaderServices(std::u16string folder) : folder_(std::move(folder)) {}
    // The settings passed in are ignored, so the cache is always made in the folder given to the
    // constructor. The out pointer is written only after success, and detach hands the reference
    // to the caller.
    HRESULT openDiskCache(IPropertySet*, IDiskCache** out) override
    {
        Holder<IFileDiskCache> cache;
        VM_RETURN_IF_FAILED(createDiskCache(kDiskCacheGivenFolder, folder_.c_str(), cache.put()));
        *out = cache.detach();
        return S_OK;
    }
    HRESULT closeDiskCache(IDiskCache* cache, bool) override
    {
        // A cache that does not offer the file interface has nothing to close here and is answered
        // with S_OK.
        IFileDiskCache* files = borrowInterface<IFileDiskCache>(cache);
        return files ? files->close() : S_OK;
    }
    HRESULT createTileService(const ViewImageLoaderSetup& setup, IViewImageLoader** out) override
    {
        VM_RETURN_IF_FAILED(createViewImageLoader(setup, out));
        // The test keeps hold of the very loader the context receives, so it can send requests to
        // it directly.
        loader.retain(*out);
        return S_OK;
    }
    // The one ortho projection of the test's "project".
    HRESULT findOrthoProjection(IComponentStore* components, const GUID& id, IOrthoProjection** out) override
    {
        EXPECT_NE(components, nullptr);
        *out = nullptr;
        // Both an unset projection and a different id end in E_FAIL with the out pointer null. On
        // a match, a temporary holder is detached, which gives the caller a reference of its own
        // while the member keeps its one.
        if (!projection || id != projectionId)
            return E_FAIL;
        *out = Holder<IOrthoProjection>(projection).detach();
        return S_OK;
    }

    Holder<IViewImageLoader> loader;
    // The id and the projection are read at the time of the lookup, so a test may set them after
    // the context has been created.
    GUID projectionId{};
    Holder<IOrthoProjection> projection;

private:
    std::u16string folder_;
};

class ImageSink final : public ComObject<ImageSink, INamedImageConsumer> {
public:
    HRESULT onImage(IRasterImage* reader) override
    {
        widths.push_back(reader->getWidth());
        // The address is noted only to be compared later; the sink does not keep the image itself.
        pixels.push_back(reader->getPixels());
        return S_OK;
    }
    // Lets a test see whether anyone else still holds the sink.
    std::int32_t references() const { return referenceCount(); }
    std::vector<std::uint32_t> widths;
    std::vector<void*> pixels;
};

// Keeps every answer it hears on the user-interface thread.
class AnswerLog final : public ComObject<AnswerLog, IImageRequester> {
public:
    struct Answer {
        // Empty for a failed request, in which case result carries the error.
        Holder<ILoaderImage> image;
        HRESULT result;
        std::int32_t level;
        std::int32_t x;
        std::int32_t y;
    };
    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageLoaded(ILoaderImage* image, std::uint32_t, std::int32_t level, std::int32_t x, std::int32_t y,
                          std::uint32_t) override
    {
        // The image is kept in a holder so that its pixels can still be read after this call has
        // returned.
        answers.push_back({Holder<ILoaderImage>(image), S_OK, level, x, y});
        return S_OK;
    }
    HRESULT onImageFailed(std::uint32_t, HRESULT result, std::int32_t level, std::int32_t x, std::int32_t y) override
    {
        answers.push_back({Holder<ILoaderImage>(), result, level, x, y});
        return S_OK;
    }
    // No request is ever given up as outdated, so each one in these tests is expected to end in an
    // answer.
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    std::vector<Answer> answers;
};

// Pumps the context until `done` holds or the bound passes.
template <class Done>
void pumpUntil(ApplicationContext* context, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    // Running out of time is not reported here: the function just returns, so callers check the
    // expected result afterwards.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(context->pumpApplication(), S_OK);
        std::this_thread::yield();
    }
}

class LoaderInContext : public testing::TempFolderTest {
protected:
    LoaderInContext() : TempFolderTest("vm-loader-in-context") {}
};

TEST_F(LoaderInContext, TheRegistryHearsThroughTheMainQueueUntilTheContextStops)
{
    // The services and the log are declared before the context's holder, so they are destroyed
    // after it and outlive the context that uses them.
    LoaderServices services(utf8ToUtf16((dir_ / "cache").string()));
    MemoryContextLog log;
    ApplicationContext::Options options;
    options.services = ContextServices::of(services);
    options.log = &log;
    Holder<IApplicationContext> holder;
    ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
    auto* context = static_cast<ApplicationContext*>(holder.get());
    // The loader was stored by createTileService, which shows that the context asked for it while
    // being created.
    ASSERT_TRUE(services.loader);

    Holder<IAppEventListener> listener;
    ASSERT_EQ(createNamedImageRegistry(listener.put(), services.loader.get()), S_OK);
    Holder<INamedImageRegistry> registry;
    // The registry is created as an event listener and reached through its second interface; both
    // holders refer to the same object.
    ASSERT_EQ(listener->QueryInterface(INamedImageRegistry::IID_, reinterpret_cast<void**>(registry.put())), S_OK);
    Holder<IRasterImage> image;
    ASSERT_EQ(makeRgba8Image(image.put(), 6, 4), S_OK);
    ASSERT_EQ(registry->addImage(u"normals", image.get()), S_OK);
    // Adding an image to the registry also makes it known to the loader under the same name.
    EXPECT_EQ(services.loader->hasImage(u"normals", kNamedImageKind), 1);

    Holder<ImageSink> sink(new ImageSink);
    ASSERT_EQ(registry->setConsumer(u"normals", sink.get()), S_OK);
    EXPECT_TRUE(sink->widths.empty()); // never inside the call
    // The consumer is called only when the main queue is pumped, so the test has to pump before it
    // can look at the result.
    pumpUntil(context, [&] { return !sink->widths.empty(); });
    EXPECT_EQ(sink->widths, (std::vector<std::uint32_t>{6}));
    // The equal address shows that the consumer is given the registered image's own pixels, not a
    // copy of them.
    EXPECT_EQ(sink->pixels, (std::vector<void*>{image->getPixels()}));

    ASSERT_EQ(registry->removeAll(), S_OK);
    EXPECT_EQ(services.loader->hasImage(u"normals", kNamedImageKind), 0);
    EXPECT_FALSE(registry->hasImage(u"normals"));

    // Stopped with the context: nothing is queued or answered any more,
    // and nothing the loader held keeps the consumer.
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    // The registry outlives the context here, and a new consumer is refused with E_ABORT instead
    // of waiting for an answer that cannot come.
    EXPECT_EQ(registry->setConsumer(u"normals", sink.get()), E_ABORT);
    // The one reference left is the test's own holder.
    EXPECT_EQ(sink->references(), 1);
}

// An ortho layer name reaches the project's projection through the
// context's resolver: the loader builds its map once and serves its tile.
TEST_F(LoaderInContext, OrthoLayerNamesAreBuiltFromTheProjectsProjection)
{
    LoaderServices services(utf8ToUtf16((dir_ / "cache").string()));
    MemoryContextLog log;
    ApplicationContext::Options options;
    options.services = ContextServices::of(services);
    options.log = &log;
    Holder<IApplicationContext> holder;
    ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
    auto* context = static_cast<ApplicationContext*>(holder.get());
    services.projectionId = makeGuid("5B0C7E21-9A44-4F1D-8E3B-2C6D7A8F9012");
    // The projection can be made only now because it stores its data in the disk cache of the
    // running context.
    ASSERT_EQ(testing::makeTestOrthoProjection(services.projectionId, GUID{}, 2,
                                               context->orthoDocumentHost()->diskCache(), services.projection.put()),
              S_OK);
    // The GUID in the name equals projectionId, which is how the lookup in LoaderServices finds
    // the projection.
    const char16_t* name = u"*5B0C7E21-9A44-4F1D-8E3B-2C6D7A8F9012_3.png$ortho";

    Holder<AnswerLog> requester(new AnswerLog);
    ASSERT_EQ(services.loader->requestImage(name, kImageKindDeepZoomColour, requester.get(), 7), S_OK);
    pumpUntil(context, [&] { return !requester->answers.empty(); });
    ASSERT_EQ(requester->answers.size(), 1u);
    ASSERT_EQ(requester->answers[0].result, S_OK);
    Holder<ITiledImage> map;
    // The answer to a whole-image request is a tiled map; its pixels are then asked for tile by
    // tile.
    ASSERT_EQ(requester->answers[0].image.queryTo(map), S_OK);
    std::uint32_t width = 0, height = 0;
    ASSERT_EQ(map->getSize(&width, &height), S_OK);
    EXPECT_EQ(width, testing::kTestOrthoSize);
    EXPECT_EQ(height, testing::kTestOrthoSize);

    ASSERT_EQ(services.loader->requestTile(name, kImageKindDeepZoomColour, 0, 0, 0, requester.get(), 8), S_OK);
    // The log keeps earlier answers, so each wait looks for one entry more than before.
    pumpUntil(context, [&] { return requester->answers.size() > 1; });
    ASSERT_EQ(requester->answers.size(), 2u);
    ASSERT_EQ(requester->answers[1].result, S_OK);
    ILoaderImage* tile = requester->answers[1].image.get();
    ASSERT_NE(tile, nullptr);
    std::uint32_t tileWidth = 0, tileHeight = 0;
    std::uint32_t* pixels = nullptr;
    ASSERT_EQ(tile->getSize(&tileWidth, &tileHeight), S_OK);
    ASSERT_EQ(tile->getPixels(&pixels), S_OK);
    // The tile may be larger than the map, so below its rows are stepped by tileWidth and the
    // expected ones by kTestOrthoSize.
    ASSERT_GE(tileWidth, testing::kTestOrthoSize);
    ASSERT_GE(tileHeight, testing::kTestOrthoSize);

    // The tile shows the projection's colour layer, blue the column and
    // green the row (0 to 3), through the tile encoder: within 2 levels,
    // which a blank or transposed tile misses at the far column or row.
    Holder<IWICBitmapSource> colour;
    ASSERT_EQ(createOrthoColorSource(services.projection.get(), colour.put()), S_OK);
    std::uint32_t expected[testing::kTestOrthoSize * testing::kTestOrthoSize] = {};
    // The row stride is given in bytes, four for each pixel.
    ASSERT_EQ(colour->CopyPixels(nullptr, testing::kTestOrthoSize * 4, sizeof(expected),
                                 reinterpret_cast<std::uint8_t*>(expected)),
              S_OK);
    // Shifts 0, 8 and 16 pick blue, green and red; alpha is not compared.
    for (std::uint32_t y = 0; y < testing::kTestOrthoSize; ++y)
        for (std::uint32_t x = 0; x < testing::kTestOrthoSize; ++x)
            for (int shift : {0, 8, 16}) {
                // Both channels are turned into signed numbers, since an unsigned difference such
                // as 1 - 2 would wrap to a huge value.
                const int got = static_cast<int>((pixels[y * tileWidth + x] >> shift) & 0xFF);
                const int want = static_cast<int>((expected[y * testing::kTestOrthoSize + x] >> shift) & 0xFF);
                EXPECT_LE(std::abs(got - want), 2) << x << "," << y << " shift " << shift;
            }
    LoaderStatistics statistics;
    ASSERT_EQ(getLoaderStatistics(services.loader.get(), &statistics), S_OK);
    // The map was asked for once by itself and once through its tile, yet only one build is
    // counted, so the tile request used the map already built.
    EXPECT_EQ(statistics.built, 1u);

    // A projection the project does not hold fails its map.
    const char16_t* unknown = u"*0B0C7E21-9A44-4F1D-8E3B-2C6D7A8F9012_3.png$ortho";
    ASSERT_EQ(services.loader->requestImage(unknown, kImageKindDeepZoomColour, requester.get(), 9), S_OK);
    pumpUntil(context, [&] { return requester->answers.size() > 2; });
    ASSERT_EQ(requester->answers.size(), 3u);
    EXPECT_TRUE(FAILED(requester->answers[2].result));
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
}

} // namespace
} // namespace vm

// The 2-D views' loader as the program runs it: made by the context's map
// service, answering the named image registry through the context's main
// queue, and stopped with the context.
#include "applications/app/context/application_context.h"
#include "applications/app/members/named_image_registry.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/ui/loader/view_image_loader.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Bounded only so that a broken build fails instead of hanging.
constexpr auto kGenerousWait = std::chrono::seconds(60);

// The real loader over a disk cache in the test's folder.
class LoaderServices final : public MapService, public DataStoreService {
public:
    explicit LoaderServices(std::u16string folder) : folder_(std::move(folder)) {}
    HRESULT openDiskCache(IPropertySet*, IDiskCache** out) override
    {
        Holder<IFileDiskCache> cache;
        VM_RETURN_IF_FAILED(createDiskCache(kDiskCacheGivenFolder, folder_.c_str(), cache.put()));
        *out = cache.detach();
        return S_OK;
    }
    HRESULT closeDiskCache(IDiskCache* cache, bool) override
    {
        IFileDiskCache* files = borrowInterface<IFileDiskCache>(cache);
        return files ? files->close() : S_OK;
    }
    HRESULT createTileService(const ViewImageLoaderSetup& setup, IViewImageLoader** out) override
    {
        VM_RETURN_IF_FAILED(createViewImageLoader(setup, out));
        loader.retain(*out);
        return S_OK;
    }
    Holder<IViewImageLoader> loader;

private:
    std::u16string folder_;
};

class ImageSink final : public ComObject<ImageSink, INamedImageConsumer> {
public:
    HRESULT onImage(IRasterImage* reader) override
    {
        widths.push_back(reader->getWidth());
        pixels.push_back(reader->getPixels());
        return S_OK;
    }
    std::int32_t references() const { return referenceCount(); }
    std::vector<std::uint32_t> widths;
    std::vector<void*> pixels;
};

class LoaderInContext : public testing::TempFolderTest {
protected:
    LoaderInContext() : TempFolderTest("vm-loader-in-context") {}
};

TEST_F(LoaderInContext, TheRegistryHearsThroughTheMainQueueUntilTheContextStops)
{
    LoaderServices services(utf8ToUtf16((dir_ / "cache").string()));
    MemoryContextLog log;
    ApplicationContext::Options options;
    options.services = ContextServices::of(services);
    options.log = &log;
    Holder<IApplicationContext> holder;
    ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
    auto* context = static_cast<ApplicationContext*>(holder.get());
    ASSERT_TRUE(services.loader);

    Holder<IAppEventListener> listener;
    ASSERT_EQ(createNamedImageRegistry(listener.put(), services.loader.get()), S_OK);
    Holder<INamedImageRegistry> registry;
    ASSERT_EQ(listener->QueryInterface(INamedImageRegistry::IID_, reinterpret_cast<void**>(registry.put())), S_OK);
    Holder<IRasterImage> image;
    ASSERT_EQ(makeRgba8Image(image.put(), 6, 4), S_OK);
    ASSERT_EQ(registry->addImage(u"normals", image.get()), S_OK);
    EXPECT_EQ(services.loader->hasImage(u"normals", kNamedImageKind), 1);

    Holder<ImageSink> sink(new ImageSink);
    ASSERT_EQ(registry->setConsumer(u"normals", sink.get()), S_OK);
    EXPECT_TRUE(sink->widths.empty()); // never inside the call
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (sink->widths.empty() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(context->pumpApplication(), S_OK);
        std::this_thread::yield();
    }
    EXPECT_EQ(sink->widths, (std::vector<std::uint32_t>{6}));
    EXPECT_EQ(sink->pixels, (std::vector<void*>{image->getPixels()}));

    ASSERT_EQ(registry->removeAll(), S_OK);
    EXPECT_EQ(services.loader->hasImage(u"normals", kNamedImageKind), 0);
    EXPECT_FALSE(registry->hasImage(u"normals"));

    // Stopped with the context: nothing is queued or answered any more,
    // and nothing the loader held keeps the consumer.
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    EXPECT_EQ(registry->setConsumer(u"normals", sink.get()), E_ABORT);
    EXPECT_EQ(sink->references(), 1);
}

} // namespace
} // namespace vm

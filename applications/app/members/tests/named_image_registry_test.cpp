/*
 * Tests the named image registry against a fake loader that stores images in a map and holds
 * requests until a test delivers them. Publishing goes from the registry into the loader's map,
 * and removal goes back through the same keys, which the fake logs. A consumer's request waits in
 * the loader's list and reaches the sink only through deliver(), so tests can look at the state
 * between asking and answering. The fixture creates the registry over that loader, and the last
 * tests cover a document listener and a registry without any loader.
 */
#include "applications/app/members/named_image_registry.h"

#include "applications/app/context/testing/view_image_loader_defaults.h"
#include "applications/imaging/image/raster_image.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace vm;

namespace {

// A loader that keeps whole images by (name, kind) and answers requests
// only when the test delivers them, as the real one answers on a later
// main-queue task.
class FakeLoader final : public ComObject<FakeLoader, ViewImageLoaderDefaults> {
public:
    // One unanswered request. The holder keeps the requester alive until the request is delivered
    // or the loader is shut down.
    struct Request {
        std::u16string name;
        std::uint32_t kind;
        Holder<IImageRequester> requester;
        std::uint32_t cookie;
    };

    HRESULT getLoadedTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                          ILoaderImage**) override
    {
        return E_NOTIMPL;
    }
    // The out pointer is cleared before the lookup, so a miss leaves null behind. A hit hands the
    // caller a reference of its own by copying the holder and detaching the copy, and the map
    // keeps its own.
    HRESULT getLoadedImage(const char16_t* name, std::uint32_t kind, ILoaderImage** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const auto it = images.find({name, kind});
        if (it == images.end())
            return E_FAIL;
        *out = Holder<ILoaderImage>(it->second).detach();
        return S_OK;
    }
    HRESULT requestImage(const char16_t* name, std::uint32_t kind, IImageRequester* requester,
                         std::uint32_t cookie) override
    {
        requests.push_back({name, kind, Holder<IImageRequester>(requester), cookie});
        return S_OK;
    }
    // The registry is expected to publish without an alias, a requester or a cookie. When
    // addResult is a failure the call returns before anything is logged or stored, so a refused
    // image appears neither in `added` nor in `images`.
    HRESULT addImageEntry(const char16_t* name, std::uint32_t kind, const char16_t* alias, ILoaderImage* image,
                          IImageRequester* requester, std::uint32_t cookie) override
    {
        EXPECT_EQ(alias, nullptr);
        EXPECT_EQ(requester, nullptr);
        EXPECT_EQ(cookie, 0u);
        if (FAILED(addResult))
            return addResult;
        added.emplace_back(name, kind);
        images[{name, kind}] = Holder<ILoaderImage>(image);
        return S_OK;
    }
    std::int32_t hasImage(const char16_t* name, std::uint32_t kind) override { return images.count({name, kind}); }
    HRESULT shutdownLoader() override
    {
        // Each requester is detached before the list is cleared, because a test may hold a
        // requester of its own and that one must lose its consumer too. Requesters without
        // ILoaderDetach are just dropped.
        for (Request& request : requests)
            if (auto* detach = borrowInterface<ILoaderDetach>(request.requester.get()))
                detach->detachLoader();
        requests.clear();
        return S_OK;
    }
    std::int32_t removeImage(const char16_t* name, std::uint32_t kind) override
    {
        // The key is logged before the erase, so a removal that finds nothing still shows up. The
        // result is 1 when an image went and 0 when there was none.
        removed.emplace_back(name, kind);
        return static_cast<std::int32_t>(images.erase({name, kind}));
    }

    std::int32_t references() const { return referenceCount(); }

    // Answers every request as the loader's main-queue task would.
    void deliver()
    {
        std::vector<Request> due;
        // The list is swapped out first, so a request made from inside a callback lands in the
        // emptied list and waits for the next delivery instead of disturbing this loop. The
        // requesters are released when `due` goes out of scope.
        due.swap(requests);
        for (Request& request : due) {
            // The image is looked up at delivery, not when it was requested, so one published in
            // between is found. For kind 5 the last argument of the answer is 5 & 3 = 1.
            const auto it = images.find({request.name, request.kind});
            if (it == images.end())
                EXPECT_EQ(request.requester->onImageFailed(request.cookie, E_FAIL, -1, -1, -1), S_OK);
            else
                EXPECT_EQ(
                    request.requester->onImageLoaded(it->second.get(), request.cookie, -1, -1, -1, request.kind & 3),
                    S_OK);
        }
    }

    using Key = std::pair<std::u16string, std::uint32_t>;
    std::map<Key, Holder<ILoaderImage>> images;
    std::vector<Request> requests;
    std::vector<Key> added;
    std::vector<Key> removed;
    // Result the next additions answer with; set it to a failure to make the loader refuse images.
    HRESULT addResult = S_OK;
};

// Records what arrives without keeping the reader, so the stored pixel pointers are only good for
// comparing while the published image lives.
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

struct RegistryFixture : ::testing::Test {
    void SetUp() override
    {
        Holder<IAppEventListener> listener;
        // Creation gives the listener interface, and the registry interface is queried from it.
        // The local listener goes at the end of SetUp, after which `registry` keeps the object
        // alive.
        ASSERT_EQ(createNamedImageRegistry(listener.put(), loader.get()), S_OK);
        ASSERT_EQ(listener->QueryInterface(INamedImageRegistry::IID_, reinterpret_cast<void**>(registry.put())), S_OK);
        ASSERT_EQ(makeRgba8Image(image.put(), 3, 2), S_OK);
    }
    // Reaches the concrete class for nameCount(), which the tests need to see names that the
    // loader does not hold.
    NamedImageRegistry& object() { return *static_cast<NamedImageRegistry*>(registry.get()); }

    // Declared before the registry, so it is destroyed after it.
    Holder<FakeLoader> loader{new FakeLoader};
    Holder<INamedImageRegistry> registry;
    Holder<IRasterImage> image;
};

} // namespace

TEST_F(RegistryFixture, PublishedImagesArePinnedReadBackAndWithdrawnOnce)
{
    ASSERT_EQ(registry->addImage(u"depth", image.get()), S_OK);
    ASSERT_EQ(registry->addImage(u"depth", image.get()), S_OK);
    ASSERT_EQ(registry->addImage(u"normals", image.get()), S_OK);
    // The registry passes a repeated name on each time instead of filtering it.
    EXPECT_EQ(loader->added, (std::vector<FakeLoader::Key>{{u"depth", 5}, {u"depth", 5}, {u"normals", 5}}));
    // The loader holds the raster itself, counted by its pixel type.
    Holder<ILoaderImage> pinned;
    ASSERT_EQ(loader->getLoadedImage(u"normals", kNamedImageKind, pinned.put()), S_OK);
    // Two rows of three pixels at 4 bytes each, 24 bytes.
    EXPECT_EQ(pinned->getByteSize(), 2u * 4u * 3u);

    Holder<IRasterImage> reader;
    ASSERT_EQ(registry->getImage(u"normals", reader.put()), S_OK);
    EXPECT_EQ(reader->getWidth(), 3u);
    EXPECT_EQ(reader->getHeight(), 2u);
    // The same address means that reading back shares the published pixels and copies nothing.
    EXPECT_EQ(reader->getPixels(), image->getPixels());
    EXPECT_TRUE(registry->hasImage(u"depth"));
    // The holder still had the reader of "normals"; after the failed lookup it must be empty.
    EXPECT_EQ(registry->getImage(u"other", reader.put()), E_FAIL);
    EXPECT_FALSE(reader);

    // Duplicates within one cycle are asked for twice, the second finding
    // nothing left, which is no failure.
    ASSERT_EQ(registry->removeAll(), S_OK);
    EXPECT_EQ(loader->removed, (std::vector<FakeLoader::Key>{{u"depth", 5}, {u"depth", 5}, {u"normals", 5}}));
    EXPECT_FALSE(registry->hasImage(u"depth"));
    EXPECT_FALSE(registry->hasImage(u"normals"));

    // The names were forgotten: the next removal repeats none of them.
    EXPECT_EQ(object().nameCount(), 0u);
    // Publishing after a removal starts a new cycle, and only this name may be withdrawn by the
    // next one.
    ASSERT_EQ(registry->addImage(u"next", image.get()), S_OK);
    loader->removed.clear();
    ASSERT_EQ(registry->removeAll(), S_OK);
    EXPECT_EQ(loader->removed, (std::vector<FakeLoader::Key>{{u"next", 5}}));
}

TEST_F(RegistryFixture, AConsumerHearsOfItsImageOnlyWhenTheLoaderAnswers)
{
    Holder<ImageSink> sink(new ImageSink);
    ASSERT_EQ(registry->addImage(u"depth", image.get()), S_OK);
    ASSERT_EQ(registry->setConsumer(u"depth", sink.get()), S_OK);
    ASSERT_EQ(registry->setConsumer(u"missing", sink.get()), S_OK);
    // A request is queued for the missing name as well: the registry does not check for the image
    // first, and the loader's answer decides.
    ASSERT_EQ(loader->requests.size(), 2u);
    EXPECT_EQ(loader->requests[0].name, u"depth");
    EXPECT_EQ(loader->requests[0].kind, kNamedImageKind);
    EXPECT_EQ(loader->requests[0].cookie, 0u);
    EXPECT_TRUE(sink->widths.empty()); // never inside the call

    loader->deliver();
    // The loaded image arrives as a raster over the published pixels; the
    // name without an image is not passed on.
    EXPECT_EQ(sink->widths, (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(sink->pixels, (std::vector<void*>{image->getPixels()}));
    // Answered requests let go of the consumer.
    EXPECT_EQ(sink->references(), 1);

    EXPECT_EQ(registry->setConsumer(u"depth", nullptr), E_INVALIDARG);
    EXPECT_EQ(registry->setConsumer(nullptr, sink.get()), E_INVALIDARG);
    // Calls refused for a null argument must not leave a request behind.
    EXPECT_TRUE(loader->requests.empty());
}

TEST_F(RegistryFixture, AConsumerDetachedAtShutdownIsNeverCalledAgain)
{
    Holder<ImageSink> sink(new ImageSink);
    ASSERT_EQ(registry->addImage(u"depth", image.get()), S_OK);
    ASSERT_EQ(registry->setConsumer(u"depth", sink.get()), S_OK);
    ASSERT_EQ(loader->requests.size(), 1u);
    // This copy keeps the requester alive after the loader clears its list, as an answer already
    // under way would.
    Holder<IImageRequester> requester = loader->requests[0].requester;
    // One reference is the test's holder, the other is held through the waiting request.
    EXPECT_EQ(sink->references(), 2);

    ASSERT_EQ(loader->shutdownLoader(), S_OK);
    // The requester still exists here, so the drop to 1 comes from the detach and not from its
    // destruction.
    EXPECT_EQ(sink->references(), 1);
    // An answer that was already on its way finds no consumer.
    Holder<ILoaderImage> pinned;
    ASSERT_EQ(loader->getLoadedImage(u"depth", kNamedImageKind, pinned.put()), S_OK);
    // S_FALSE tells the loader that the answer was taken without being passed on; it is not a
    // failure.
    EXPECT_EQ(requester->onImageLoaded(pinned.get(), 0, -1, -1, -1, 1), S_FALSE);
    EXPECT_TRUE(sink->widths.empty());
    EXPECT_FALSE(requester->isRequestObsolete(0, -1, -1, -1));
}

TEST_F(RegistryFixture, EventsThatWithdrawTheImages)
{
    struct Case {
        std::uint32_t code;
        bool withData;
        ProcessingEndedData data;
        bool removes;
    };
    // The end of processing withdraws images for {0, 7} and {1, 0x5102}, but not with a negative
    // first value, with 8 as the second, or without data. The project event needs no data, and the
    // model event withdraws even with {-5, 0}, so its data does not matter.
    const Case cases[] = {
        {kAppEventProcessingEnds, true, {0, 7}, true},   {kAppEventProcessingEnds, true, {1, 0x5102}, true},
        {kAppEventProcessingEnds, true, {-1, 7}, false}, {kAppEventProcessingEnds, true, {0, 8}, false},
        {kAppEventProcessingEnds, false, {0, 7}, false}, {kNamedImageProjectOpened, false, {}, true},
        {kNamedImageModelChanged, true, {-5, 0}, true},  {kAppEventProcessingBegins, true, {0, 7}, false},
    };
    auto* listener = static_cast<IAppEventListener*>(&object());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(registry->addImage(u"shown", image.get()), S_OK);
        // The event takes a pointer to mutable data, so each run passes a copy of the constant
        // row.
        ProcessingEndedData data = c.data;
        EXPECT_EQ(listener->onAppEvent(c.code, c.withData ? &data : nullptr), S_OK);
        EXPECT_EQ(registry->hasImage(u"shown"), !c.removes);
        // Empties the registry after the rows that keep the image, so the next row starts from
        // nothing.
        ASSERT_EQ(registry->removeAll(), S_OK);
    }
}

TEST_F(RegistryFixture, ANameStaysWhenTheLoaderRefusesTheImage)
{
    loader->addResult = E_OUTOFMEMORY;
    EXPECT_EQ(registry->addImage(u"a", image.get()), E_OUTOFMEMORY);
    // The name is recorded although the loader refused the image. The null arguments below are
    // rejected before that, so the count stays at 1.
    EXPECT_EQ(object().nameCount(), 1u);
    EXPECT_EQ(registry->addImage(u"a", nullptr), E_INVALIDARG);
    EXPECT_EQ(registry->addImage(nullptr, image.get()), E_INVALIDARG);
    EXPECT_EQ(object().nameCount(), 1u);
    ASSERT_EQ(registry->removeAll(), S_OK);
    // The loader is asked to remove the refused name too, which finds nothing and still ends in
    // S_OK.
    EXPECT_EQ(loader->removed, (std::vector<FakeLoader::Key>{{u"a", 5}}));
}

TEST(NamedImageRegistry, TheDocumentListenerHoldsTheLoaderUntilItGoes)
{
    Holder<FakeLoader> loader(new FakeLoader);
    Holder<IAppEventListener> listener;
    ASSERT_EQ(createProjectDocumentListener(listener.put(), loader.get()), S_OK);
    EXPECT_EQ(listener->onAppEvent(kAppEventProcessingBegins, nullptr), S_OK);
    // The test's holder and the listener's reference make 2, and the event changed nothing about
    // that.
    EXPECT_EQ(loader->references(), 2);
    listener.reset();
    EXPECT_EQ(loader->references(), 1);
}

TEST(NamedImageRegistry, WithoutALoaderNothingIsStored)
{
    Holder<IAppEventListener> listener;
    ASSERT_EQ(createNamedImageRegistry(listener.put(), nullptr), S_OK);
    Holder<INamedImageRegistry> registry;
    ASSERT_EQ(listener->QueryInterface(INamedImageRegistry::IID_, reinterpret_cast<void**>(registry.put())), S_OK);
    Holder<IRasterImage> image;
    ASSERT_EQ(makeRgba8Image(image.put(), 1, 1), S_OK);
    EXPECT_EQ(registry->addImage(u"a", image.get()), E_NOINTERFACE);
    EXPECT_FALSE(registry->hasImage(u"a"));
    Holder<IRasterImage> reader;
    EXPECT_EQ(registry->getImage(u"a", reader.put()), E_NOINTERFACE);
    Holder<ImageSink> sink(new ImageSink);
    EXPECT_EQ(registry->setConsumer(u"a", sink.get()), E_NOINTERFACE);
    // No request could be queued, so nothing may go on holding the consumer.
    EXPECT_EQ(sink->references(), 1);
    // The name stays although nothing took the image, and so it does when
    // there is nothing to withdraw it from.
    auto* registryObject = static_cast<NamedImageRegistry*>(registry.get());
    EXPECT_EQ(registryObject->nameCount(), 1u);
    EXPECT_EQ(registry->removeAll(), E_NOINTERFACE);
    EXPECT_EQ(registryObject->nameCount(), 1u);
}

#include "applications/app/members/named_image_registry.h"

#include "applications/imaging/image/raster_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vm;

namespace {

// A keyed store that records the removals it was asked for.
class RecordingStore final : public ComObject<RecordingStore, IKeyedImageStore> {
public:
    HRESULT init()
    {
        return createKeyedImageStore(inner_.put());
    }
    HRESULT lookUp(const char16_t* name, std::uint32_t kind, IStoredImageSource** out) override
    {
        return inner_->lookUp(name, kind, out);
    }
    HRESULT setConsumer(const char16_t* name, std::uint32_t kind, IStoredSourceConsumer* consumer) override
    {
        return inner_->setConsumer(name, kind, consumer);
    }
    HRESULT add(const char16_t* name, std::uint32_t kind, IStoredImageSource* source) override
    {
        kinds.push_back(kind);
        return inner_->add(name, kind, source);
    }
    HRESULT remove(const char16_t* name, std::uint32_t kind) override
    {
        removed.emplace_back(name);
        kinds.push_back(kind);
        return inner_->remove(name, kind);
    }

    std::vector<std::u16string> removed;
    std::vector<std::uint32_t> kinds;

private:
    Holder<IKeyedImageStore> inner_;
};

class ImageSink final : public ComObject<ImageSink, INamedImageConsumer> {
public:
    HRESULT onImage(IRasterImage* reader) override
    {
        widths.push_back(reader->getWidth());
        return S_OK;
    }
    std::vector<std::uint32_t> widths;
};

struct RegistryFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ((createObject<IKeyedImageStore, RecordingStore>(storeSlot.put())), S_OK);
        store = static_cast<RecordingStore*>(storeSlot.get());
        Holder<IAppEventListener> listener;
        ASSERT_EQ(createNamedImageRegistry(listener.put(), storeSlot.get()), S_OK);
        ASSERT_EQ(listener->QueryInterface(INamedImageRegistry::IID_, reinterpret_cast<void**>(registry.put())),
                  S_OK);
        ASSERT_EQ(makeRgba8Image(image.put(), 3, 2), S_OK);
    }
    NamedImageRegistry& object() { return *static_cast<NamedImageRegistry*>(registry.get()); }

    Holder<IKeyedImageStore> storeSlot;
    RecordingStore* store = nullptr;
    Holder<INamedImageRegistry> registry;
    Holder<IRasterImage> image;
};

} // namespace

TEST_F(RegistryFixture, PublishedImagesReadBackAndWithdrawOnce)
{
    Holder<INamedImageConsumer> consumer;
    ASSERT_EQ((createObject<INamedImageConsumer, ImageSink>(consumer.put())), S_OK);
    auto* sink = static_cast<ImageSink*>(consumer.get());
    // A consumer that asks before the image exists gets it when it comes.
    ASSERT_EQ(registry->setConsumer(u"depth", consumer.get()), S_OK);
    EXPECT_TRUE(sink->widths.empty());
    ASSERT_EQ(registry->addImage(u"depth", image.get()), S_OK);
    ASSERT_EQ(registry->addImage(u"depth", image.get()), S_OK);
    ASSERT_EQ(registry->addImage(u"normals", image.get()), S_OK);
    EXPECT_EQ(sink->widths, (std::vector<std::uint32_t>{3}));

    Holder<IRasterImage> reader;
    ASSERT_EQ(registry->getImage(u"normals", reader.put()), S_OK);
    EXPECT_EQ(reader->getWidth(), 3u);
    EXPECT_EQ(reader->getHeight(), 2u);
    EXPECT_EQ(reader->getPixels(), image->getPixels());
    EXPECT_EQ(reader->copyPixels(nullptr, nullptr, 0, 0), E_NOTIMPL);
    Holder<IStoredImageSource> source;
    ASSERT_EQ(wrapImageAsSource(image.get(), source.put()), S_OK);
    EXPECT_EQ(source->getByteSize(), 2u * 4u * 3u);
    EXPECT_EQ(source->getFixedQuery(), 1u);

    // Duplicates within one cycle are asked for twice.
    ASSERT_EQ(registry->removeAll(), S_OK);
    EXPECT_EQ(store->removed, (std::vector<std::u16string>{u"depth", u"depth", u"normals"}));
    EXPECT_FALSE(registry->hasImage(u"depth"));
    EXPECT_FALSE(registry->hasImage(u"normals"));
    EXPECT_EQ(registry->getImage(u"depth", reader.put()), E_FAIL);
    for (std::uint32_t kind : store->kinds)
        EXPECT_EQ(kind, kNamedImageKind);

    // The names were forgotten: the next removal repeats none of them.
    EXPECT_EQ(object().nameCount(), 0u);
    ASSERT_EQ(registry->addImage(u"next", image.get()), S_OK);
    store->removed.clear();
    ASSERT_EQ(registry->removeAll(), S_OK);
    EXPECT_EQ(store->removed, (std::vector<std::u16string>{u"next"}));
}

TEST_F(RegistryFixture, EventsThatWithdrawTheImages)
{
    struct Case {
        std::uint32_t code;
        bool withData;
        ProcessingEndedData data;
        bool removes;
    };
    const Case cases[] = {
        {kAppEventProcessingEnds, true, {0, 7}, true},
        {kAppEventProcessingEnds, true, {1, 0x5102}, true},
        {kAppEventProcessingEnds, true, {-1, 7}, false},
        {kAppEventProcessingEnds, true, {0, 8}, false},
        {kAppEventProcessingEnds, false, {0, 7}, false},
        {kNamedImageProjectOpened, false, {}, true},
        {kNamedImageModelChanged, true, {-5, 0}, true},
        {kAppEventProcessingBegins, true, {0, 7}, false},
    };
    auto* listener = static_cast<IAppEventListener*>(&object());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(registry->addImage(u"shown", image.get()), S_OK);
        ProcessingEndedData data = c.data;
        EXPECT_EQ(listener->onAppEvent(c.code, c.withData ? &data : nullptr), S_OK);
        EXPECT_EQ(registry->hasImage(u"shown"), !c.removes);
        ASSERT_EQ(registry->removeAll(), S_OK);
    }
}

TEST(NamedImageRegistry, WithoutAKeyedServiceNothingIsStored)
{
    Holder<IAppEventListener> listener;
    ASSERT_EQ(createNamedImageRegistry(listener.put(), nullptr), S_OK);
    Holder<INamedImageRegistry> registry;
    ASSERT_EQ(listener->QueryInterface(INamedImageRegistry::IID_, reinterpret_cast<void**>(registry.put())), S_OK);
    Holder<IRasterImage> image;
    ASSERT_EQ(makeRgba8Image(image.put(), 1, 1), S_OK);
    EXPECT_EQ(registry->addImage(u"a", image.get()), E_NOINTERFACE);
    EXPECT_FALSE(registry->hasImage(u"a"));
    EXPECT_EQ(registry->addImage(u"a", nullptr), E_INVALIDARG);
    EXPECT_EQ(registry->setConsumer(u"a", nullptr), E_INVALIDARG);
    // The name stays although the service refused the image.
    EXPECT_EQ(static_cast<NamedImageRegistry*>(registry.get())->nameCount(), 1u);
}

// The map source: its entity in the project's "entities" document (found
// again rather than added twice), the operations of its view context, the
// contents it builds through the maker handed in, its selection and
// who keeps which reference.
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/core/entities/id_set_entity.h"
#include "applications/core/entities/metadata_container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// The same id appears as text, in braces and upper case, where a test looks the entity up by its
// key.
constexpr GUID kSourceId = makeGuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

class Providers final : public testing::MapProviderListStub<Providers> {};

// The project's documents: an "entities" container, or none.
class Stores final : public testing::ProjectStoresStub<Stores> {
public:
    HRESULT getProjectDocument(const char* name, IEntity** out) override
    {
        // Names are noted before the answer is decided, so refused requests are recorded too.
        asked.emplace_back(name);
        *out = nullptr;
        if (!entities)
            return E_FAIL;
        // QueryInterface adds the reference the caller receives; the fixture's own Holder is not
        // affected.
        return entities->QueryInterface(IEntity::IID_, reinterpret_cast<void**>(out));
    }
    Holder<IMetadataContainer> entities;
    std::vector<std::string> asked;
};

// Release returns the count that is left, so the pair reads it without changing it: an object with
// one holder goes to 2 and back to 1. The object must already be held, or the Release would
// destroy it.
std::uint32_t referencesOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// Counts by walking the container, which lets a test tell an entity found again (1) from one added
// twice (2).
std::uint32_t entryCount(IMetadataContainer* container)
{
    MetadataIterator it;
    std::uint32_t count = 0;
    for (container->First(&it); it.node; it.table->next(it))
        ++count;
    return count;
}

struct FakeList final : ComObject<FakeList, IListContent> {};
struct FakeLayer final : ComObject<FakeLayer, IPanelContent> {};
// A data source answering the map view's interface id (which this layer
// does not declare) besides IUnknown.
class FakeDataSource final : public IUnknown {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid != IID_IUnknown && iid != kMapDataSourceInterfaceId)
            return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    // The count is copied to a local first, because refs_ no longer exists once the object has
    // deleted itself.
    std::uint32_t Release() override
    {
        const std::uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // Private, so the object cannot live on the stack or be deleted from outside; the last Release
    // ends it.
    ~FakeDataSource() = default;
    // Starts at zero, so the Holder that takes a new object makes the first reference.
    std::uint32_t refs_ = 0;
};

// Makes fakes and notes what it was handed; `fail` refuses every content.
class FakeMaker final : public ComObject<FakeMaker, IMapContentMaker> {
public:
    // The arguments are noted before the refusal is considered, so even a refused call leaves a
    // record of what it was handed.
    HRESULT createProviderListContent(IListContent** out, IMapProviderList* list, IViewContext* owner) override
    {
        providers = list;
        listOwner = owner;
        if (FAILED(fail))
            return fail;
        *out = Holder<IListContent>(new FakeList).detach();
        return S_OK;
    }
    HRESULT createMapLayer(IPanelContent** out, IMapProviderList* list) override
    {
        providers = list;
        if (FAILED(fail))
            return fail;
        *out = Holder<IPanelContent>(new FakeLayer).detach();
        return S_OK;
    }
    // Does not look at fail: when the maker refuses, the map content already stops at
    // createMapLayer, which has to come first because the data source is built on the layer.
    HRESULT createMapDataSource(IUnknown** out, IPanelContent* made, const GUID& sourceId, IViewContext* by) override
    {
        layer = made;
        id = sourceId;
        owner = by;
        *out = Holder<IUnknown>(new FakeDataSource).detach();
        return S_OK;
    }

    HRESULT fail = S_OK;
    // The recorded pointers carry no references, so they do not disturb the reference counts the
    // tests check. They are for comparing, as an object such as the layer may be gone by then.
    IMapProviderList* providers = nullptr;
    IViewContext* listOwner = nullptr;
    IPanelContent* layer = nullptr;
    GUID id{};
    IViewContext* owner = nullptr;
};

class MapSourceTest : public ::testing::Test {
protected:
    // Gives the project an empty "entities" document; without it no source can be made.
    void SetUp() override { ASSERT_EQ(createMetadataContainer(stores->entities.put()), S_OK); }

    // Passing a null id asks for a source with an id of its own, and the default null maker gives
    // a source that cannot build contents.
    Holder<IMapSource> make(const GUID* id = &kSourceId, IMapContentMaker* contents = nullptr)
    {
        // Creating a source takes over one reference to the providers, so one is added here to
        // leave the fixture's own untouched.
        providers->AddRef();
        Holder<IMapSource> source;
        EXPECT_EQ(createMapSource(source.put(), providers.get(), id, stores.get(), contents), S_OK);
        return source;
    }
    // The returned Holder keeps the whole object alive, so it may outlast the source pointer it
    // was asked from.
    static Holder<IViewContext> contextOf(IMapSource* source)
    {
        Holder<IViewContext> context;
        EXPECT_EQ(source->QueryInterface(IViewContext::IID_, reinterpret_cast<void**>(context.put())), S_OK);
        return context;
    }

    Holder<Providers> providers{new Providers};
    Holder<Stores> stores{new Stores};
};

TEST_F(MapSourceTest, TheSecondSourceOfAnIdFindsTheEntityTheFirstAdded)
{
    Holder<IMapSource> first = make();
    ASSERT_TRUE(first);
    // One request for the document is enough to make a source.
    EXPECT_EQ(stores->asked, std::vector<std::string>{"entities"});
    Holder<IEntity> entity;
    ASSERT_EQ(stores->entities->Get(u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", entity.put()), S_OK);
    EXPECT_STREQ(entity->GetTypeName(), "map");
    Holder<IIdList> list;
    ASSERT_EQ(entity->QueryInterface(IIdList::IID_, reinterpret_cast<void**>(list.put())), S_OK);
    // Marks the entity with an item, so that a replacement made by the second source would show up
    // as an empty list.
    ASSERT_EQ(list->add(kSourceId), S_OK);

    Holder<IMapSource> second = make();
    ASSERT_TRUE(second);
    // The second source found the entry under its id; adding again would give 2.
    EXPECT_EQ(entryCount(stores->entities.get()), 1u);
    Holder<IIdList> again;
    ASSERT_EQ(ensureMapSourceEntity(stores.get(), kSourceId, again.put()), S_OK);
    // The same list object comes back, and with it the item added through the first source.
    EXPECT_EQ(again.get(), list.get());
    const GUID* ids = nullptr;
    std::uint32_t count = 0;
    again->items(&ids, &count);
    EXPECT_EQ(count, 1u);

    GUID id{};
    // The return value is the caller's own pointer, which allows the call to be used inside an
    // expression; a null pointer is accepted and returned.
    EXPECT_EQ(second->getMapSourceId(&id), &id);
    EXPECT_EQ(id, kSourceId);
    EXPECT_EQ(second->getMapSourceId(nullptr), nullptr);
}

TEST_F(MapSourceTest, WithoutAnIdEachSourceHasItsOwnEntity)
{
    Holder<IMapSource> a = make(nullptr);
    Holder<IMapSource> b = make(nullptr);
    ASSERT_TRUE(a && b);
    GUID idA{}, idB{};
    a->getMapSourceId(&idA);
    b->getMapSourceId(&idB);
    // The ids must differ from each other and from the zero GUID, or the two sources would end up
    // sharing one entity.
    EXPECT_NE(idA, idB);
    EXPECT_NE(idA, GUID{});
    EXPECT_EQ(entryCount(stores->entities.get()), 2u);
}

TEST_F(MapSourceTest, ViewContextOperations)
{
    Holder<IMapSource> source = make();
    Holder<IViewContext> context = contextOf(source.get());
    EXPECT_EQ(context->capabilities(), 3u);
    // Class 3 (any pane) gives the image view, although the source lives
    // in the map panes.
    const std::uint32_t expected[] = {28, 29, 0, 5, 5};
    // The index is the pane class and the value the view type: class 0 gives 28, class 1 gives 29,
    // class 2 gives 0, and classes 3 and 4 both give 5.
    for (std::uint32_t c = 0; c < 5; ++c)
        EXPECT_EQ(context->preferredViewType(c), expected[c]) << c;

    Holder<IPanelContent> panel;
    // A panel fails with E_FAIL, whereas the two contents below answer E_NOTIMPL; the results are
    // kept apart on purpose of the check, so they are not interchangeable.
    EXPECT_EQ(context->createPanel(panel.put()), E_FAIL);
    Holder<IUnknown> other;
    EXPECT_EQ(context->createAuxiliaryContent(other.put()), E_NOTIMPL);
    Holder<IPropertyContent> scene;
    EXPECT_EQ(context->createSceneContent(scene.put()), E_NOTIMPL);
    EXPECT_EQ(context->createSelection(nullptr), E_POINTER);

    // The object's identity is its map-source face.
    Holder<IUnknown> unknown;
    ASSERT_EQ(context->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.put())), S_OK);
    // COM identity requires the same IUnknown pointer from whichever interface is asked. The
    // context pointer may have another address, so the comparison goes through the source pointer.
    EXPECT_EQ(unknown.get(), static_cast<IUnknown*>(source.get()));
    EXPECT_TRUE(isMapSource(context.get()));
    // Objects of another kind and null are answered with false, so callers need no check of their
    // own.
    EXPECT_FALSE(isMapSource(providers.get()));
    EXPECT_FALSE(isMapSource(nullptr));
}

TEST_F(MapSourceTest, ContentsComeFromTheMakerHandedIn)
{
    {
        // The source Holder is a temporary that ends with this statement; from here on the context
        // alone keeps the object alive.
        Holder<IViewContext> context = contextOf(make().get());
        Holder<IListContent> list;
        Holder<IUnknown> map;
        EXPECT_EQ(context->createViewContent(list.put()), E_FAIL) << "no maker";
        EXPECT_EQ(context->createMapViewContent(map.put()), E_FAIL) << "no maker";
        EXPECT_FALSE(list || map);
    }

    Holder<FakeMaker> maker(new FakeMaker);
    Holder<IMapSource> source = make(&kSourceId, maker.get());
    // One reference is the test's own, the other belongs to the source.
    EXPECT_EQ(referencesOf(maker.get()), 2u) << "the source holds its maker";
    Holder<IViewContext> context = contextOf(source.get());
    EXPECT_EQ(context->createViewContent(nullptr), E_POINTER);
    EXPECT_EQ(context->createMapViewContent(nullptr), E_POINTER);
    Holder<IListContent> list;
    ASSERT_EQ(context->createViewContent(list.put()), S_OK);
    EXPECT_TRUE(list);
    EXPECT_EQ(maker->providers, providers.get());
    EXPECT_EQ(maker->listOwner, context.get());
    // Cleared so that the check after the next call proves the map path passes the providers
    // itself and does not pass on the earlier record.
    maker->providers = nullptr;
    Holder<IUnknown> map;
    ASSERT_EQ(context->createMapViewContent(map.put()), S_OK);
    EXPECT_EQ(maker->providers, providers.get());
    EXPECT_TRUE(maker->layer);
    EXPECT_EQ(maker->id, kSourceId);
    EXPECT_EQ(maker->owner, context.get());
    Holder<IUnknown> data;
    EXPECT_EQ(map->QueryInterface(kMapDataSourceInterfaceId, reinterpret_cast<void**>(data.put())), S_OK);
    // The map content is the maker's data source, handed out unwrapped.
    EXPECT_EQ(data.get(), map.get());

    // A maker's refusal is the call's, and nothing is handed out.
    maker->fail = E_OUTOFMEMORY;
    // Emptied first, so that the check after the refusals cannot be met by contents left from the
    // successful calls.
    list.reset();
    map.reset();
    EXPECT_EQ(context->createViewContent(list.put()), E_OUTOFMEMORY);
    EXPECT_EQ(context->createMapViewContent(map.put()), E_OUTOFMEMORY);
    EXPECT_FALSE(list || map);
    // Source and context point to one object, so both must be dropped before it releases its maker
    // and the count falls from 2 to 1.
    source.reset();
    context.reset();
    EXPECT_EQ(referencesOf(maker.get()), 1u);
}

TEST_F(MapSourceTest, SelectionHoldsTheEntitysItems)
{
    Holder<IMapSource> source = make();
    Holder<IIdList> list;
    // Finds the entity the source made, so items added through this list are seen by the source.
    ASSERT_EQ(ensureMapSourceEntity(stores.get(), kSourceId, list.put()), S_OK);
    constexpr GUID a = makeGuid("00000000-0000-0000-0000-00000000000A");
    constexpr GUID b = makeGuid("00000000-0000-0000-0000-00000000000B");
    // The items are added after the source was made, so the selection must read the entity when it
    // is asked for and not at creation.
    ASSERT_EQ(list->add(a), S_OK);
    ASSERT_EQ(list->add(b), S_OK);

    Holder<IObjectSelection> selection;
    ASSERT_EQ(contextOf(source.get())->createSelection(selection.put()), S_OK);
    // One member for the whole entity: the two items are in a single document set, not two members
    // of the selection.
    ASSERT_EQ(selection->Count(), 1u);
    Holder<IUnknown> member;
    ASSERT_EQ(selection->Item(0, member.put()), S_OK);
    Holder<IDocumentSet> items;
    ASSERT_EQ(member->QueryInterface(IDocumentSet::IID_, reinterpret_cast<void**>(items.put())), S_OK);
    EXPECT_EQ(items->count(), 2u);
    EXPECT_TRUE(items->containsGuid(a));
    EXPECT_TRUE(items->containsGuid(b));
}

TEST_F(MapSourceTest, RefusalsReleaseTheProviders)
{
    struct Case {
        const char* what;
        bool out;
        bool stores;
        bool document;
        HRESULT expected;
    };
    // The case without a document stays last, because it removes the container and the loop does
    // not put it back.
    const Case cases[] = {
        {"null out", false, true, true, E_POINTER},
        {"no stores", true, false, true, E_INVALIDARG},
        {"no entities document", true, true, false, E_FAIL},
    };
    for (const Case& c : cases) {
        if (!c.document)
            stores->entities.reset();
        // The reference to be consumed: the count is 2 before the call and must be 1 afterwards,
        // so a refusal releases the providers just as a made source does at its end.
        providers->AddRef();
        Holder<IMapSource> source;
        EXPECT_EQ(createMapSource(c.out ? source.put() : nullptr, providers.get(), &kSourceId,
                                  c.stores ? stores.get() : nullptr, nullptr),
                  c.expected)
            << c.what;
        EXPECT_FALSE(source) << c.what;
        EXPECT_EQ(referencesOf(providers.get()), 1u) << c.what;
    }
    // The view-context form follows the same rule: the reference is taken even when there is no
    // place for the result.
    providers->AddRef();
    EXPECT_EQ(createMapSourceContext(nullptr, providers.get(), &kSourceId, stores.get(), nullptr), E_POINTER);
    EXPECT_EQ(referencesOf(providers.get()), 1u);

    // A made source keeps one reference of its own, and the view-context
    // form answers the same object.
    ASSERT_EQ(createMetadataContainer(stores->entities.put()), S_OK);
    providers->AddRef();
    Holder<IViewContext> context;
    ASSERT_EQ(createMapSourceContext(context.put(), providers.get(), &kSourceId, stores.get(), nullptr), S_OK);
    // The fixture's reference and the one the source took over; dropping the context, its last
    // holder, gives the latter back.
    EXPECT_EQ(referencesOf(providers.get()), 2u);
    EXPECT_TRUE(isMapSource(context.get()));
    context.reset();
    EXPECT_EQ(referencesOf(providers.get()), 1u);
}

} // namespace
} // namespace vm

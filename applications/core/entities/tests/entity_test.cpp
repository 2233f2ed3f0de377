/*
 * Checks the entity type registry, the metadata container and the transform entity in memory, with
 * no project folder. The registry answers two separate questions, from a name to a type id and
 * from a type id to a factory, and the tests fill and clear them independently. PlainEntity and
 * the counting factory stand for kinds the registry does not know at first. The container and
 * transform tests go through the interfaces a caller would query for, so identity, references and
 * result codes are checked along with the data.
 */
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/entities/object_graph_stream.h"
#include "applications/core/entities/tests/test_entities.h"
#include "applications/core/entities/transform_entity.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::PlainEntity;
using testing::RecordingStream;

// A factory that makes plain entities and counts its calls.
class CountingFactory final : public ComObject<CountingFactory, IEntityFactory> {
public:
    int calls = 0;
    // The requested id is ignored, so one instance can be registered under many type ids.
    HRESULT Create(const GUID&, IEntity** out) override
    {
        ++calls;
        return createObject<IEntity, PlainEntity>(out);
    }
};

// The character at index i is shifted left by i % 16 and XORed into the hash. For "ab" that is 97
// ^ (98 << 1) = 97 ^ 196 = 165.
TEST(EntityTypeRegistry, NameHashTable)
{
    struct Case {
        const char* name;
        std::uint32_t hash;
    };
    const Case cases[] = {
        {"", 0u},
        {"a", 97u},
        {"ab", 97u ^ (98u << 1)},
        {"\xff", 0xFFFFFFFFu}, // bytes are signed
        {"aaaaaaaaaaaaaaaaa", 0u},
    };
    for (const Case& c : cases) {
        std::uint32_t expect = c.hash;
        // Seventeen characters run one past the shift range: the one at index 16 is shifted by 0
        // again and cancels the first. What remains is the XOR of 97 << 1 up to 97 << 15.
        if (std::string(c.name) == "aaaaaaaaaaaaaaaaa") {
            expect = 0;
            for (std::uint32_t i = 0; i < 17; ++i)
                expect ^= 97u << (i % 16);
        }
        EXPECT_EQ(expect, nameHash(c.name)) << c.name;
    }
}

TEST(EntityTypeRegistry, CoreKindsNamesAndLookups)
{
    Holder<IEntityTypeRegistry> registry;
    ASSERT_EQ(S_OK, createEntityTypeRegistry(registry.put()));
    GUID id{};
    ASSERT_EQ(S_OK, registry->FindTypeByName("metadata", &id));
    EXPECT_TRUE(IsEqualGUID(kMetadataContainerTypeId, id));
    // The transform kind has a factory, as the CreateEntity call below shows, but no name. Name
    // lookup is also case-sensitive.
    EXPECT_EQ(E_NOTIMPL, registry->FindTypeByName("transform", &id));
    EXPECT_EQ(E_NOTIMPL, registry->FindTypeByName("Metadata", &id));
    // A second name for the same type is an alias: "metadata" is still found at the end of the
    // test.
    ASSERT_EQ(S_OK, registry->RegisterName(kMetadataContainerTypeId, "entities"));
    ASSERT_EQ(S_OK, registry->FindTypeByName("entities", &id));
    EXPECT_TRUE(IsEqualGUID(kMetadataContainerTypeId, id));

    Holder<IEntity> entity;
    ASSERT_EQ(S_OK, registry->CreateEntity(kTransformEntityTypeId, entity.put()));
    EXPECT_STREQ("transform", entity->GetTypeName());
    ASSERT_EQ(S_OK, registry->CreateEntity(kMetadataContainerTypeId, entity.put()));
    Holder<IMetadataContainer> container;
    EXPECT_EQ(S_OK, entity.queryTo(container));
    EXPECT_EQ(E_NOTIMPL, registry->CreateEntity(testing::kPlainEntityTypeId, entity.put()));

    // Clearing drops the factories but keeps the names.
    ASSERT_EQ(S_OK, registry->Clear());
    EXPECT_EQ(E_NOTIMPL, registry->CreateEntity(kMetadataContainerTypeId, entity.put()));
    EXPECT_EQ(S_OK, registry->FindTypeByName("metadata", &id));
}

TEST(EntityTypeRegistry, LatestFactoryWinsAlsoAfterGrowth)
{
    Holder<IEntityTypeRegistry> registry;
    ASSERT_EQ(S_OK, createEntityTypeRegistry(registry.put()));
    Holder<CountingFactory> first = Holder<CountingFactory>::adopt(new CountingFactory);
    Holder<CountingFactory> second = Holder<CountingFactory>::adopt(new CountingFactory);
    first->AddRef();
    second->AddRef();
    // Registering the same type id twice succeeds both times; the later factory is the one used.
    ASSERT_EQ(S_OK, registry->RegisterFactory(testing::kPlainEntityTypeId, first.get()));
    ASSERT_EQ(S_OK, registry->RegisterFactory(testing::kPlainEntityTypeId, second.get()));
    Holder<IEntity> entity;
    ASSERT_EQ(S_OK, registry->CreateEntity(testing::kPlainEntityTypeId, entity.put()));
    EXPECT_EQ(0, first->calls);
    EXPECT_EQ(1, second->calls);

    // Many more kinds make the table grow and relink its chains.
    for (std::uint32_t i = 0; i < 200; ++i) {
        GUID other = testing::kPlainEntityTypeId;
        // Adding i + 1, never 0, keeps these ids apart from the plain entity's own. They all map
        // to the first factory, so a mix-up of ids would show in its call count.
        other.Data1 += i + 1;
        ASSERT_EQ(S_OK, registry->RegisterFactory(other, first.get()));
    }
    ASSERT_EQ(S_OK, registry->CreateEntity(testing::kPlainEntityTypeId, entity.put()));
    EXPECT_EQ(0, first->calls);
    EXPECT_EQ(2, second->calls);
}

TEST(MetadataContainer, SetGetRemove)
{
    Holder<IMetadataContainer> c;
    ASSERT_EQ(S_OK, createMetadataContainer(c.put()));
    Holder<IEntity> a, b, got;
    ASSERT_EQ(S_OK, (createObject<IEntity, PlainEntity>(a.put())));
    ASSERT_EQ(S_OK, (createObject<IEntity, PlainEntity>(b.put())));

    // A null entity means removal, so for an unknown name it fails just as Remove does.
    EXPECT_EQ(E_FAIL, c->Set(u"missing", nullptr));
    EXPECT_EQ(E_FAIL, c->Get(u"x", got.put()));
    EXPECT_EQ(E_POINTER, c->Get(u"x", nullptr));
    ASSERT_EQ(S_OK, c->Set(u"x", a.get()));
    ASSERT_EQ(S_OK, c->Set(u"x", b.get())); // replaces, releasing a
    ASSERT_EQ(S_OK, c->Get(u"x", got.put()));
    EXPECT_EQ(b.get(), got.get());
    // AddRef returns the new count, so one less is the count before the call. A value of 1 means
    // that only the holder `a` still refers to the entity and the container has let go of it.
    EXPECT_EQ(1u, a->AddRef() - 1);
    a->Release();
    EXPECT_EQ(S_OK, c->Set(u"x", nullptr));
    // Set with null has already taken the entry out, so nothing is left to remove.
    EXPECT_EQ(E_FAIL, c->Remove(u"x"));

    Holder<IFileBacked> file;
    ASSERT_EQ(S_OK, c.queryTo(file));
    EXPECT_EQ(nullptr, file->GetFileName());
    ASSERT_EQ(S_OK, file->SetFileName(u"P\\metadata0.dat"));
    EXPECT_EQ(std::u16string(u"P\\metadata0.dat"), file->GetFileName());
    Holder<IEntity> asEntity;
    ASSERT_EQ(S_OK, c.queryTo(asEntity));
    EXPECT_EQ(static_cast<IEntity*>(c.get()), asEntity.get());
}

TEST(TransformEntity, SavesItsSixtyFourBytes)
{
    Holder<ITransformEntity> t;
    ASSERT_EQ(S_OK, createTransformEntity(t.put()));
    float m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = float(i) * 0.5f - 3.0f;
    t->SetMatrix(m);
    Holder<IPersistentEntity> p;
    ASSERT_EQ(S_OK, t.queryTo(p));
    EXPECT_EQ(nullptr, p->GetFileName());
    // A transform has no data file of its own and refuses a file name, unlike the container above.
    EXPECT_EQ(E_NOTIMPL, p->SetFileName(u"x"));
    RecordingStream out;
    ASSERT_EQ(S_OK, p->Save(&out));
    // Sixteen floats of 4 bytes each, with no header or count.
    ASSERT_EQ(64u, out.bytes.size());

    Holder<ITransformEntity> back;
    ASSERT_EQ(S_OK, createTransformEntity(back.put()));
    Holder<IPersistentEntity> q;
    ASSERT_EQ(S_OK, back.queryTo(q));
    RecordingStream in(out.bytes);
    ASSERT_EQ(S_OK, q->Load(&in));
    EXPECT_EQ(0, std::memcmp(m, back->GetMatrix(), 64));

    // With 63 of the 64 bytes present the load has to fail rather than accept a partial matrix.
    RecordingStream shortIn(Bytes(out.bytes.begin(), out.bytes.end() - 1));
    EXPECT_EQ(E_FAIL, q->Load(&shortIn));
}

} // namespace
} // namespace vm

/*
 * Checks how a graph of entities is written to a stream and read back, with sharing and cycles
 * kept. A stream is an 8-byte header, the tag and a version, followed by the root object. Each
 * object starts with a kind byte: 1 for a back reference with a 4-byte index, 2 for a new object
 * with its type id and data, 3 for null. A container's data is a 4-byte count followed by that
 * many names, each with its object. Some tests compare a saved graph with its reloaded copy,
 * others assemble the bytes by hand to reach duplicates, nulls and damage.
 */
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/entities/object_graph_stream.h"
#include "applications/core/entities/tests/test_entities.h"
#include "applications/core/entities/transform_entity.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::PlainEntity;
using testing::putGraphHeader;
using testing::putGuid;
using testing::putLe;
using testing::putName;
using testing::RecordingStream;

class ObjectGraphTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, createEntityTypeRegistry(registry.put())); }

    // The root is created here and filled by the load, not made from the stream. The root's type
    // id in the stream therefore has to match a metadata container.
    HRESULT loadInto(const Bytes& bytes, Holder<IMetadataContainer>& root)
    {
        VM_RETURN_IF_FAILED(createMetadataContainer(root.put()));
        Holder<IPersistentEntity> persistent;
        VM_RETURN_IF_FAILED(root.queryTo(persistent));
        RecordingStream in(bytes);
        return loadObjectGraph(&in, registry.get(), nullptr, persistent.get());
    }

    Holder<IEntityTypeRegistry> registry;
};

TEST_F(ObjectGraphTest, SharedEntityIsWrittenOnceAndComesBackShared)
{
    Holder<IMetadataContainer> root;
    ASSERT_EQ(S_OK, createMetadataContainer(root.put()));
    Holder<ITransformEntity> t;
    ASSERT_EQ(S_OK, createTransformEntity(t.put()));
    float m[16] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
    t->SetMatrix(m);
    ASSERT_EQ(S_OK, root->Set(u"a", t.get()));
    ASSERT_EQ(S_OK, root->Set(u"b", t.get()));
    Holder<IEntity> plain;
    ASSERT_EQ(S_OK, (createObject<IEntity, PlainEntity>(plain.put())));
    ASSERT_EQ(S_OK, root->Set(u"skipped", plain.get())); // not persistent: left out
    Holder<IMetadataContainer> child;
    ASSERT_EQ(S_OK, createMetadataContainer(child.put()));
    // Root and child now hold references to each other, so neither count can reach zero until one
    // link is removed at the end of the test.
    ASSERT_EQ(S_OK, child->Set(u"parent", root.get())); // a cycle back to the root
    ASSERT_EQ(S_OK, root->Set(u"child", child.get()));

    RecordingStream out;
    ASSERT_EQ(S_OK, saveObjectGraph(&out, nullptr, root.get()));
    // Header, the root (kind 2, id), its count of 3 persistent entries.
    ASSERT_GE(out.bytes.size(), 8u + 17u + 4u);
    EXPECT_EQ(Bytes({'t', 'b', 'n', 's', 1, 0, 0, 0, 2}), Bytes(out.bytes.begin(), out.bytes.begin() + 9));
    // Offset 25 is 8 header bytes, 1 kind byte and 16 id bytes, so this is the low byte of the
    // count. It covers "a", "b" and "child"; the entity that cannot be saved is left out of the
    // count too, or the reader would expect a fourth entry.
    EXPECT_EQ(3u, out.bytes[25]);
    // The transform appears once as new data (64 bytes) and once as a back
    // reference; the child's reference to the root is a back reference to 0.
    const Bytes backToRoot = {1, 0, 0, 0, 0};
    EXPECT_NE(out.bytes.end(), std::search(out.bytes.begin(), out.bytes.end(), backToRoot.begin(), backToRoot.end()));

    Holder<IMetadataContainer> back;
    ASSERT_EQ(S_OK, loadInto(out.bytes, back));
    Holder<IEntity> a, b, c, parent;
    ASSERT_EQ(S_OK, back->Get(u"a", a.put()));
    ASSERT_EQ(S_OK, back->Get(u"b", b.put()));
    EXPECT_EQ(a.get(), b.get());
    Holder<ITransformEntity> ta;
    ASSERT_EQ(S_OK, a.queryTo(ta));
    EXPECT_EQ(0, std::memcmp(m, ta->GetMatrix(), 64));
    EXPECT_EQ(E_FAIL, back->Get(u"skipped", c.put()));
    ASSERT_EQ(S_OK, back->Get(u"child", c.put()));
    Holder<IMetadataContainer> backChild;
    ASSERT_EQ(S_OK, c.queryTo(backChild));
    ASSERT_EQ(S_OK, backChild->Get(u"parent", parent.put()));
    // The child's reference leads to the very object passed to the load. That works only if the
    // root takes index 0 before its entries are read.
    EXPECT_EQ(static_cast<IEntity*>(back.get()), parent.get());
    // Break the cycles so the objects go away.
    ASSERT_EQ(S_OK, backChild->Remove(u"parent"));
    ASSERT_EQ(S_OK, child->Remove(u"parent"));
}

TEST_F(ObjectGraphTest, DuplicateNamesAndNullReferencesLoad)
{
    Bytes bytes;
    putGraphHeader(bytes);
    bytes.push_back(2);
    putGuid(bytes, kMetadataContainerTypeId);
    // Three entries follow: two named "x", of different types, and one null.
    putLe(bytes, 3, 4);
    putName(bytes, u"x");
    bytes.push_back(2);
    putGuid(bytes, kTransformEntityTypeId);
    bytes.insert(bytes.end(), 64, 0);
    putName(bytes, u"x");
    bytes.push_back(2);
    putGuid(bytes, kMetadataContainerTypeId);
    putLe(bytes, 0, 4);
    putName(bytes, u"nothing");
    // A null object is the kind byte alone, with no id or data after it.
    bytes.push_back(3);

    Holder<IMetadataContainer> root;
    ASSERT_EQ(S_OK, loadInto(bytes, root));
    Holder<IEntity> x;
    ASSERT_EQ(S_OK, root->Get(u"x", x.put()));
    EXPECT_STREQ("metadata", x->GetTypeName()); // the entry inserted last
    // Get reports a null entry exactly like a missing name; only iteration reveals it.
    EXPECT_EQ(E_FAIL, root->Get(u"nothing", x.put()));
    MetadataIterator it;
    ASSERT_EQ(S_OK, root->First(&it));
    int entries = 0;
    for (; it.node; it.table->next(it))
        ++entries;
    // Loading keeps both "x" entries and the null one. Set behaves differently: it replaces an
    // entry of the same name, and null removes it.
    EXPECT_EQ(3, entries);
}

// A container's bytes follow its names, not the order they came in or the
// table's size: a loaded container saves as it was read.
TEST_F(ObjectGraphTest, ContainersSaveTheirEntriesInNameOrder)
{
    const std::vector<std::u16string> names = {
        u"Pivot", u"GroundPlane", u"clipBox", u"ReconstructionRegion", u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h"};
    // Builds the same twelve entries in either order and returns the saved bytes. EXPECT is used
    // because a fatal ASSERT needs a function that returns void.
    const auto saved = [&](bool reversed) {
        Holder<IMetadataContainer> root;
        EXPECT_EQ(S_OK, createMetadataContainer(root.put()));
        for (std::size_t i = 0; i < names.size(); ++i) {
            // In reverse, i = 0 gives k = 11, the name "h".
            const std::size_t k = reversed ? names.size() - 1 - i : i;
            Holder<ITransformEntity> t;
            EXPECT_EQ(S_OK, createTransformEntity(t.put()));
            float m[16] = {};
            // The matrix is marked with the name's index, not the insertion step, so a name
            // carries the same data in both runs and only the order can make the bytes differ.
            m[0] = static_cast<float>(k);
            t->SetMatrix(m);
            EXPECT_EQ(S_OK, root->Set(names[k].c_str(), t.get()));
        }
        RecordingStream out;
        EXPECT_EQ(S_OK, saveObjectGraph(&out, nullptr, root.get()));
        return out.bytes;
    };
    const Bytes first = saved(false);
    EXPECT_EQ(first, saved(true));
    Holder<IMetadataContainer> back;
    ASSERT_EQ(S_OK, loadInto(first, back));
    RecordingStream again;
    ASSERT_EQ(S_OK, saveObjectGraph(&again, nullptr, back.get()));
    EXPECT_EQ(first, again.bytes);
}

TEST_F(ObjectGraphTest, WriterAndReaderStreamRules)
{
    RecordingStream out;
    ObjectGraphWriter writer;
    ASSERT_EQ(S_OK, writer.init(&out, nullptr));
    ASSERT_EQ(S_OK, writer.WriteObject(nullptr));
    // Eight header bytes and the single kind byte of the null object.
    EXPECT_EQ(Bytes({'t', 'b', 'n', 's', 1, 0, 0, 0, 3}), out.bytes);
    std::uint8_t byte = 0;
    // The writer is a stream that can only be written and the reader one that can only be read;
    // the opposite call fails on each.
    EXPECT_EQ(E_FAIL, writer.Read(&byte, 1, nullptr));
    Holder<IUnknown> service;
    EXPECT_EQ(E_FAIL, writer.GetService(kMetadataContainerTypeId, service.put()));
    EXPECT_EQ(&out, writer.GetStream());
    Holder<IStream> asStream;
    // asStream is declared after the writer, so it is destroyed first and gives up its reference
    // while the writer still exists.
    ASSERT_EQ(S_OK, writer.QueryInterface(IID_IStream, reinterpret_cast<void**>(asStream.put())));

    RecordingStream in(out.bytes);
    ObjectGraphReader reader;
    ASSERT_EQ(S_OK, reader.init(&in, registry.get(), nullptr));
    Holder<IEntity> entity;
    // Reading a null object succeeds and leaves a null pointer, so a caller has to check the
    // pointer as well as the result. The end of the data, tested below, is a failure instead.
    ASSERT_EQ(S_OK, reader.ReadObject(entity.put()));
    EXPECT_EQ(nullptr, entity.get());
    EXPECT_EQ(E_FAIL, reader.Write(&byte, 1, nullptr));
    EXPECT_EQ(E_FAIL, reader.ReadObject(entity.put())); // nothing left
}

TEST_F(ObjectGraphTest, DamagedStreamsAreRefused)
{
    // Starts a stream up to and including the root's type id; each case appends its own data or
    // leaves it ending there.
    auto root = [](const GUID& type) {
        Bytes b;
        putGraphHeader(b);
        b.push_back(2);
        putGuid(b, type);
        return b;
    };
    // A chain of `depth` containers below the root, each holding the next
    // under "n"; the last one is empty.
    auto nested = [&root](int depth) {
        Bytes b = root(kMetadataContainerTypeId);
        for (int i = 0; i < depth; ++i) {
            putLe(b, 1, 4);
            putName(b, u"n");
            b.push_back(2);
            putGuid(b, kMetadataContainerTypeId);
        }
        putLe(b, 0, 4);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        // The codes separate the causes: E_INVALIDARG for bytes that break the format or its
        // limits, E_FAIL for data that ends too soon, E_NOTIMPL for a type with no factory.
        HRESULT expected;
    };
    std::vector<Case> cases;
    {
        Bytes b;
        putGraphHeader(b, 2);
        cases.push_back({"version 2", b, E_INVALIDARG});
    }
    cases.push_back({"another tag", Bytes({'t', 'b', 'n', 'x', 1, 0, 0, 0}), E_INVALIDARG});
    cases.push_back({"short header", Bytes({'t', 'b', 'n'}), E_FAIL});
    // The stream ends right after the id, so E_INVALIDARG rather than E_FAIL shows that the type
    // is compared before any data is read.
    cases.push_back({"root of another type", root(kTransformEntityTypeId), E_INVALIDARG});
    {
        Bytes b;
        putGraphHeader(b);
        // Even index 0 is refused here, because the root has to be a new object.
        b.push_back(1);
        putLe(b, 0, 4);
        cases.push_back({"root as back reference", b, E_INVALIDARG});
    }
    {
        Bytes b = root(kMetadataContainerTypeId);
        putLe(b, 1, 4);
        putName(b, u"a");
        b.push_back(1);
        putLe(b, 1, 4); // index 1 not read yet
        cases.push_back({"forward reference", b, E_INVALIDARG});
    }
    {
        Bytes b = root(kMetadataContainerTypeId);
        putLe(b, 1, 4);
        putName(b, u"a");
        b.push_back(2);
        // No data follows the id, so the missing factory has to be noticed before the entity's
        // contents are read.
        putGuid(b, testing::kPlainEntityTypeId);
        cases.push_back({"unregistered type", b, E_NOTIMPL});
    }
    {
        Bytes b = root(kMetadataContainerTypeId);
        putLe(b, 1, 4);
        putName(b, u"a");
        b.push_back(9);
        cases.push_back({"unknown kind", b, E_INVALIDARG});
    }
    {
        Bytes b = root(kMetadataContainerTypeId);
        // The load has to stop at the first missing entry. Reserving room for the claimed count up
        // front could exhaust memory before the short stream is noticed.
        putLe(b, 0xFFFFFFFFu, 4); // a huge count with nothing behind it
        cases.push_back({"huge count", b, E_FAIL});
    }
    // Containers nested far deeper than any project: refused, not a stack
    // overflow.
    cases.push_back({"too deep", nested(100000), E_INVALIDARG});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Holder<IMetadataContainer> loaded;
        EXPECT_EQ(c.expected, loadInto(c.bytes, loaded));
    }

    // Nesting within the limit loads.
    Holder<IMetadataContainer> loaded;
    // Fifty levels below the root must still load, so the depth limit may be changed only if it
    // stays at or above this and well below the 100000 refused above.
    EXPECT_EQ(S_OK, loadInto(nested(50), loaded));
}

} // namespace
} // namespace vm

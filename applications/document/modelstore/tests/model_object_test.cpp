/*
 * Checks model objects, which keep a part's mesh, colours and texture map as entries of a disk
 * cache, and its counts, sizes and bounds in one ModelPartInfo record. The cases follow that
 * split: a store has to change entry and record together, a failed store or move has to leave the
 * record in step with what the object still holds, and a block read back under the same identifier
 * finds the entries again. Objects come from the fixture's newObject, and the storing calls go
 * through their IModelPart interface. The last case covers the kind of record that is created
 * without a cache.
 */
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>

namespace vm {
namespace {

using testing::Bytes;
using testing::meshBlock;
using testing::sampleMesh;
using testing::streamBytes;
using testing::streamOver;

// The y range is reversed (min 2, max -1), so the box is empty. The tests that expect -10 or 5
// from getBounds show that this nominal box is handed out as it is, neither reordered nor refused.
constexpr PartBox kBox{{-10, 2, 0, 1}, {5, -1, 3, 1}};
constexpr double kOrigin[3] = {1000, 2000, 3000};

// Builds a new mesh from a version 3 block on each call, so two calls give equal but separate
// meshes. The figures expected further down come from here: 2 triangles plus 1 slack, 4 vertices
// of which 1 is on the boundary, plus 1 slack, and an origin whose x is 100.5.
Holder<IPartMesh> sampleMeshObject()
{
    Holder<IPartMesh> mesh;
    Holder<IStream> in = streamOver(meshBlock(sampleMesh(), 3));
    EXPECT_EQ(S_OK, loadPartMesh(mesh.put(), in.get(), false));
    return mesh;
}

// A mesh whose block breaks off after its header.
class BrokenMesh final : public ComObject<BrokenMesh, IPartMesh> {
public:
    const double* getOrigin() override { return origin_; }
    HRESULT getIndexList(std::uint32_t**, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT getCameraVertexLists(CameraVertexList**, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT getPositions(Float4**, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT getInteriorTriangles(MeshTriangle**, std::uint32_t*) override { return E_NOTIMPL; }
    // Answers counts of 9 where the sample mesh has 4 vertices and 2 triangles, so a record filled
    // from this mesh could not be mistaken for the earlier one.
    HRESULT getVertexArrays(Float4**, VertexRecord**, VertexLayout* layout) override
    {
        *layout = makeVertexLayout(9, 9, 0);
        return S_OK;
    }
    HRESULT getTriangleArray(MeshTriangle** out, TriangleLayout* layout) override
    {
        *out = nullptr;
        *layout = makeTriangleLayout(9, 9);
        return S_OK;
    }
    // Writes four bytes, the three letters and the literal's closing zero, and then fails. The
    // store has thus already put data into a stream when it learns of the error, and has to drop
    // that partial block.
    HRESULT writePartMesh(IStream* stream) override
    {
        std::uint32_t done = 0;
        stream->Write("TGS", 4, &done);
        return E_FAIL;
    }

private:
    double origin_[3] = {};
};

class ModelObjectTest : public testing::ModelStoreTest {
protected:
    Holder<IModelObject> newObject(IFileDiskCache* store)
    {
        Holder<IModelObject> object;
        EXPECT_EQ(S_OK, createModelObject(4, kBox, kOrigin, store, object.put()));
        return object;
    }
    static Holder<IModelPart> partOf(const Holder<IModelObject>& object)
    {
        Holder<IModelPart> part;
        EXPECT_EQ(S_OK, object.queryTo(part));
        return part;
    }
    std::u16string entryPath(IUnknown* key, std::uint32_t code)
    {
        char16_t path[260] = {};
        EXPECT_EQ(S_OK, cache_->getFileName(code, key, 0, false, 260, path));
        return path;
    }
};

TEST_F(ModelObjectTest, NewObjectsAreEmptyAndStoringFillsTheRecord)
{
    Holder<IModelObject> object = newObject(cache_.get());
    EXPECT_EQ(0, object->hasMesh() + object->hasColours() + object->hasTextureMap());
    PartBox bounds{};
    object->getBounds(&bounds);
    EXPECT_EQ(-10.0f, bounds.min.x);
    // A missing mesh is no error here: the call answers S_OK and leaves the holder null, so a
    // caller has to test the pointer as well as the result. The record without a cache, in the
    // last case, answers E_FAIL for missing colours.
    Holder<IPartMesh> none;
    EXPECT_EQ(S_OK, object->loadMesh(none.put()));
    EXPECT_EQ(nullptr, none.get());
    // Filled with ones so that the zeros below can only come from the call, which has to clear the
    // header when there is no map.
    TextureMapLayout header{1, 1, 1, 1};
    EXPECT_EQ(S_OK, object->getTextureMapHeader(&header));
    EXPECT_EQ(0u, header.uvCount + header.pageSize + header.pageCount + header.firstPage);

    Holder<IModelPart> part = partOf(object);
    const PartBox stored{{0, 0, 0, 1}, {1, 1, 1, 1}};
    ASSERT_EQ(S_OK, part->storeMesh(stored, sampleMeshObject().get()));
    const ModelPartInfo* info = object->getPartInfo();
    EXPECT_EQ(1, info->hasMesh);
    EXPECT_EQ(2u, info->triangleCount);
    EXPECT_EQ(1u, info->triangleSlack);
    EXPECT_EQ(4u, info->vertexCount);
    EXPECT_EQ(1u, info->boundaryVertexCount);
    EXPECT_EQ(1u, info->vertexSlack);
    EXPECT_EQ(queryByteSize(sampleMeshObject().get()), info->meshMemoryBytes);
    object->getBounds(&bounds);
    EXPECT_EQ(1.0f, bounds.max.x);
    Holder<IPartMesh> loaded;
    ASSERT_EQ(S_OK, object->loadMesh(loaded.put()));
    ASSERT_NE(nullptr, loaded.get());
    EXPECT_EQ(100.5, loaded->getOrigin()[0]);

    const TextureUv uvs[3] = {{0, 0}, {1, 0}, {0, 1}};
    const TextureTriangle records[1] = {{0, {0, 1, 2}}};
    Holder<IPartTextureMap> map;
    // The last three arguments are page size 512, first page 3 and page count 1. TextureMapLayout
    // has the last two the other way round, with the count before the first page.
    ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), 3, uvs, 1, records, 512, 3, 1));
    ASSERT_EQ(S_OK, part->storeTextureMap(map.get()));
    ASSERT_EQ(S_OK, object->getTextureMapHeader(&header));
    EXPECT_EQ(512u, header.pageSize);
    EXPECT_EQ(3u, header.firstPage);

    // Removing takes away the entry, the flag and the byte size but not the bounds: max.x stays at
    // 1 from the stored box and does not return to the nominal 5.
    ASSERT_EQ(S_OK, part->removeMesh());
    EXPECT_EQ(0, object->hasMesh());
    EXPECT_EQ(0u, object->getPartInfo()->meshMemoryBytes);
    object->getBounds(&bounds);
    EXPECT_EQ(1.0f, bounds.max.x);
    EXPECT_TRUE(FAILED(cache_->exists(kPartMeshEntryCode, object.get(), 0)));
}

TEST_F(ModelObjectTest, BlocksOfEveryVersionRead)
{
    Holder<IModelObject> object = newObject(cache_.get());
    ASSERT_EQ(S_OK, partOf(object)->storeMesh(PartBox{{0, 0, 0, 1}, {2, 2, 2, 1}}, sampleMeshObject().get()));
    Holder<IStream> out;
    ASSERT_EQ(S_OK, createPagedMemoryStream(out.put()));
    ASSERT_EQ(S_OK, object->writeModelObject(out.get()));
    const Bytes v5 = streamBytes(out.get());
    // 8 bytes of head, with the version at byte 4, and the 144-byte record.
    ASSERT_EQ(152u, v5.size());
    Holder<IModelObject> read;
    Holder<IStream> in = streamOver(v5);
    ASSERT_EQ(S_OK, loadModelObject(object->getModelId(), in.get(), cache_.get(), read.put()));
    EXPECT_EQ(0, std::memcmp(read->getPartInfo(), object->getPartInfo(), 144));
    // Its entries are found again under the same identifier.
    Holder<IPartMesh> mesh;
    ASSERT_EQ(S_OK, read->loadMeshShape(mesh.put()));
    EXPECT_NE(nullptr, mesh.get());

    ModelPartInfo old{};
    // A version 4 record gets its bounds from the part box, each side moved outward by a tenth of
    // its own value. The factor depends on the sign: min x -10 becomes -11 with 1.1, but min y 2
    // becomes 1.8 with 0.9, and max y -1 becomes -0.9. Using 1.1 throughout would turn min y into
    // 2.2 and so move that side inward.
    old.partBoxMin = kBox.min;
    old.partBoxMax = kBox.max;
    old.partIndex = 6;
    old.hasColours = 1;
    in = streamOver(testing::modelObjectBlock(old, 4));
    ASSERT_EQ(S_OK, loadModelObject(GUID{}, in.get(), cache_.get(), read.put()));
    // The record's own bounds (empty here, as min y > max y).
    const ModelPartInfo* widened = read->getPartInfo();
    const PartBox bounds{widened->boundsMin, widened->boundsMax};
    EXPECT_EQ(-11.0f, bounds.min.x);
    EXPECT_EQ(2.0f * 0.9f, bounds.min.y);
    EXPECT_EQ(0.0f, bounds.min.z);
    EXPECT_EQ(5.0f * 1.1f, bounds.max.x);
    EXPECT_EQ(-1.0f * 0.9f, bounds.max.y);
    EXPECT_EQ(3.0f * 1.1f, bounds.max.z);
    EXPECT_EQ(6, read->getPartIndex());

    // Version 3: zero sizes are estimated, and the slack counts come from
    // the mesh entry on first use.
    old = ModelPartInfo{};
    old.hasMesh = 1;
    old.hasColours = 1;
    old.triangleCount = 2;
    old.vertexCount = 4;
    // The mesh entry is written by hand under this identifier and the object is loaded with the
    // same one. Were they to differ, the object would not find the entry that its slack counts
    // come from.
    const GUID id{0xABCDEF, 3, 4, {5, 6, 7, 8, 9, 10, 11, 12}};
    Holder<IGuidValue> key;
    ASSERT_EQ(S_OK, createGuidObject(key.put(), id));
    {
        // The inner scope releases the entry stream before the object is loaded, so the entry is
        // finished by the time it is looked up.
        Holder<IStream> entry;
        ASSERT_EQ(S_OK, cache_->createEntryStream(kPartMeshEntryCode, key.get(), 0, entry.put()));
        const Bytes mesh3 = meshBlock(sampleMesh(), 3);
        std::uint32_t done = 0;
        ASSERT_EQ(S_OK, entry->Write(mesh3.data(), std::uint32_t(mesh3.size()), &done));
    }
    in = streamOver(testing::modelObjectBlock(old, 3));
    ASSERT_EQ(S_OK, loadModelObject(id, in.get(), cache_.get(), read.put()));
    const ModelPartInfo* info = read->getPartInfo();
    // The estimate uses the record's own counts: 4 vertices at 148 bytes and 2 triangles at 12
    // give 616, and colours at 16 bytes a vertex give 64. The slack vertex and triangle found in
    // the entry do not enter it.
    EXPECT_EQ(4u * 148 + 2u * 12, info->meshMemoryBytes);
    EXPECT_EQ(4u * 16, info->colourMemoryBytes);
    EXPECT_EQ(1u, info->triangleSlack);
    EXPECT_EQ(1u, info->boundaryVertexCount);
    EXPECT_EQ(1u, info->vertexSlack);

    Bytes bad = v5;
    // Version 6 is one past what the writer produces. The 'X' further down goes in with the 6
    // still in place and the answer changes to E_INVALIDARG, so the leading bytes are checked
    // before the version.
    bad[4] = 6;
    in = streamOver(bad);
    EXPECT_EQ(E_UNEXPECTED, loadModelObject(GUID{}, in.get(), cache_.get(), read.put()));
    bad[0] = 'X';
    in = streamOver(bad);
    EXPECT_EQ(E_INVALIDARG, loadModelObject(GUID{}, in.get(), cache_.get(), read.put()));
    in = streamOver(Bytes(v5.begin(), v5.begin() + 100));
    // The cut leaves the head whole and 92 of the record's 144 bytes, so it is the short read of
    // the record that fails.
    EXPECT_EQ(E_FAIL, loadModelObject(GUID{}, in.get(), cache_.get(), read.put()));
}

TEST_F(ModelObjectTest, AFailedStoreLeavesTheOldEntryAndRecord)
{
    Holder<IModelObject> object = newObject(cache_.get());
    Holder<IModelPart> part = partOf(object);
    ASSERT_EQ(S_OK, part->storeMesh(PartBox{{0, 0, 0, 1}, {1, 1, 1, 1}}, sampleMeshObject().get()));
    // A copy by value, because getPartInfo returns a pointer; comparing through that alone would
    // compare the record with itself.
    const ModelPartInfo before = *object->getPartInfo();
    Holder<IPartMesh> broken;
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_EQ(S_OK, (createObject<IPartMesh, BrokenMesh>(broken.put())));
    EXPECT_EQ(E_FAIL, part->storeMesh(PartBox{{0, 0, 0, 1}, {9, 9, 9, 1}}, broken.get()));
    EXPECT_EQ(0, std::memcmp(&before, object->getPartInfo(), sizeof(before)));
    Holder<IPartMesh> loaded;
    EXPECT_EQ(S_OK, object->loadMesh(loaded.put()));
    EXPECT_NE(nullptr, loaded.get());
}

TEST_F(ModelObjectTest, StoringOverALinkedEntryLeavesTheLinkedFile)
{
    Holder<IModelObject> object = newObject(cache_.get());
    const Bytes original = meshBlock(sampleMesh(), 3);
    const std::filesystem::path outside = dir_ / "project-data.bin";
    {
        std::ofstream f(outside, std::ios::binary);
        f.write(reinterpret_cast<const char*>(original.data()), std::streamsize(original.size()));
    }
    ASSERT_EQ(S_OK, cache_->setLink(1, kPartMeshEntryCode, object.get(), 0, utf8ToUtf16(outside.string()).c_str()));
    testing::MeshContent other = sampleMesh();
    // An origin of -1 against the sample's 100.5 tells at the end which of the two meshes was
    // read.
    other.origin[0] = -1;
    Holder<IPartMesh> mesh;
    Holder<IStream> in = streamOver(meshBlock(other, 2));
    ASSERT_EQ(S_OK, loadPartMesh(mesh.put(), in.get(), false));
    // The store has to give the entry data of its own in place of the link. Writing through the
    // link would change the bytes of the linked file, which the comparison below rules out.
    ASSERT_EQ(S_OK, partOf(object)->storeMesh(PartBox{{0, 0, 0, 1}, {1, 1, 1, 1}}, mesh.get()));
    std::ifstream f(outside, std::ios::binary);
    const Bytes after{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    EXPECT_EQ(original, after);
    Holder<IPartMesh> loaded;
    ASSERT_EQ(S_OK, object->loadMesh(loaded.put()));
    EXPECT_EQ(-1.0, loaded->getOrigin()[0]);
}

TEST_F(ModelObjectTest, MovesAndCopiesNeedOneStoreAndKeepClaimsApart)
{
    Holder<IModelObject> source = newObject(cache_.get());
    ASSERT_EQ(S_OK, partOf(source)->storeMesh(PartBox{{0, 0, 0, 1}, {1, 1, 1, 1}}, sampleMeshObject().get()));
    Holder<IPartVertexColours> colours;
    ASSERT_EQ(S_OK, createVertexColours(colours.put(), 5));
    ASSERT_EQ(S_OK, partOf(source)->storeColours(colours.get()));

    Holder<IFileDiskCache> otherCache;
    ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "other").string()).c_str(),
                                    otherCache.put()));
    Holder<IModelObject> foreign = newObject(otherCache.get());
    // Source and destination sit in different caches, so both calls are refused and the
    // destination's flag stays clear.
    EXPECT_EQ(E_ACCESSDENIED, partOf(foreign)->copyMeshFrom(source.get()));
    EXPECT_EQ(E_ACCESSDENIED, partOf(foreign)->moveAllFrom(source.get()));
    EXPECT_EQ(0, foreign->hasMesh());
    otherCache->close();

    Holder<IModelObject> copy = newObject(cache_.get());
    ASSERT_EQ(S_OK, partOf(copy)->copyMeshFrom(source.get()));
    EXPECT_EQ(4u, copy->getVertexCount());
    EXPECT_EQ(1, source->hasMesh());

    // A move out of a linked entry fails, and neither record claims what
    // the other holds.
    Holder<IModelObject> target = newObject(cache_.get());
    // The cache's own file is found and copied before the link is set, so the link leads to a
    // readable copy of the same mesh. The move then fails because the entry is linked, not because
    // data is missing.
    const std::u16string meshFile = entryPath(source.get(), kPartMeshEntryCode);
    const std::filesystem::path outside = dir_ / "linked-mesh.bin";
    std::filesystem::copy_file(std::filesystem::path(utf16ToUtf8(meshFile)), outside);
    ASSERT_EQ(S_OK, cache_->setLink(1, kPartMeshEntryCode, source.get(), 0, utf8ToUtf16(outside.string()).c_str()));
    EXPECT_EQ(E_FAIL, partOf(target)->moveAllFrom(source.get()));
    EXPECT_EQ(0, target->hasMesh());
    EXPECT_EQ(0u, target->getPartInfo()->meshMemoryBytes);
    EXPECT_EQ(1, source->hasMesh());
    EXPECT_EQ(1, source->hasColours());
    EXPECT_EQ(4u, target->getVertexCount()); // the counts came over

    Holder<IModelObject> second = newObject(cache_.get());
    // A source whose entries are not linked moves in full, and into the very target that the
    // failed attempt left behind.
    ASSERT_EQ(S_OK, partOf(second)->storeMesh(PartBox{{0, 0, 0, 1}, {1, 1, 1, 1}}, sampleMeshObject().get()));
    ASSERT_EQ(S_OK, partOf(second)->storeColours(colours.get()));
    ASSERT_EQ(S_OK, partOf(target)->moveAllFrom(second.get()));
    EXPECT_EQ(1, target->hasMesh());
    EXPECT_EQ(1, target->hasColours());
    EXPECT_EQ(0, second->hasMesh() + second->hasColours());
    // The flags of the source are cleared but its count stays at 4. A count above zero therefore
    // does not mean that a mesh is there; hasMesh has to be asked.
    EXPECT_EQ(4u, second->getVertexCount());
    Holder<IPartVertexColours> moved;
    ASSERT_EQ(S_OK, target->loadColours(moved.put()));
    ASSERT_NE(nullptr, moved.get());
}

TEST(ModelPartRecord, HoldsWhatItIsGivenAndAnswersTheStoredSlotsNotImplemented)
{
    Holder<IModelObject> a;
    Holder<IModelObject> b;
    ASSERT_EQ(S_OK, createModelPartRecord(a.put(), 3, kBox, kOrigin));
    ASSERT_EQ(S_OK, createModelPartRecord(b.put(), 3, kBox, kOrigin));
    EXPECT_NE(a->getModelId(), b->getModelId());
    PartBox bounds{};
    a->getBounds(&bounds);
    EXPECT_EQ(-10.0f, bounds.min.x);
    Holder<IPartVertexColours> none;
    EXPECT_EQ(E_FAIL, a->loadColours(none.put()));
    TextureMapLayout header{1, 1, 1, 1};
    EXPECT_EQ(S_OK, a->getTextureMapHeader(&header));
    EXPECT_EQ(0u, header.pageSize);
    Holder<IModelPart> part;
    ASSERT_EQ(S_OK, a.queryTo(part));
    // Storing null is accepted and leaves the object without colours.
    EXPECT_EQ(S_OK, part->storeColours(nullptr));
    EXPECT_EQ(0, a->hasColours());
    // max.x -1 lies below min.x 0, which makes the stored bounds empty. The mesh and its counts
    // are kept all the same.
    ASSERT_EQ(S_OK, part->storeMesh(PartBox{{0, 0, 0, 1}, {-1, 1, 1, 1}}, sampleMeshObject().get()));
    a->getBounds(&bounds); // max below min: the nominal box
    EXPECT_EQ(5.0f, bounds.max.x);
    EXPECT_EQ(2u, a->getPartInfo()->triangleCount);
    EXPECT_EQ(1u, a->getPartInfo()->vertexSlack);
    Holder<IPartMesh> mesh;
    EXPECT_EQ(S_OK, a->loadMesh(mesh.put()));
    EXPECT_EQ(E_NOTIMPL, a->writeModelObject(nullptr));
    EXPECT_EQ(E_NOTIMPL, part->removeMesh());
    Holder<IFileDiskCache> store;
    EXPECT_EQ(E_NOTIMPL, part->getStore(store.put()));
}

} // namespace
} // namespace vm

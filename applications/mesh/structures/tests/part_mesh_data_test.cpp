/*
 * Builds a part with a mesh and colours but no texture map, reads it into records of a counted
 * array, and follows the mesh's reference count through loading, emptying and deleting. The counts
 * compare against a baseline, so the steps must keep their order.
 */
#include "applications/mesh/structures/part_mesh_data.h"

#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Release returns the count left after it, so the pair reads the current count without changing
// it.
std::uint32_t references(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

TEST(PartMeshDataTest, TakesWhatThePartHasAndArraysReleaseIt)
{
    const double origin[3] = {1, 2, 3};
    const PartBox box{{0, 0, 0, 0}, {1, 1, 1, 0}};
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, createModelPartRecord(part.put(), 4, box, origin));
    Holder<IPartMesh> mesh;
    ASSERT_EQ(S_OK, allocatePartMesh(mesh.put(), origin, makeVertexLayout(3, 3, 0), makeTriangleLayout(1, 1), 0, 0));
    ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(box, mesh.get()));
    Holder<IPartVertexColours> colours;
    ASSERT_EQ(S_OK, createVertexColours(colours.put(), 3));
    ASSERT_EQ(S_OK, queryModelPart(part.get())->storeColours(colours.get()));
    // Taken after the part has stored the mesh, so later differences come from the records alone.
    const std::uint32_t before = references(mesh.get());

    PartMeshData* array = allocatePartMeshArray(3);
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(3u, partMeshArrayCount(array));
    // Without a texture map only the mesh and the colours are taken.
    ASSERT_EQ(S_OK, getPartGeometry(part.get(), array[1]));
    EXPECT_EQ(mesh.get(), array[1].mesh.get());
    EXPECT_EQ(colours.get(), array[1].colours.get());
    EXPECT_FALSE(array[1].textureMap);
    ASSERT_EQ(S_OK, getPartGeometry(part.get(), array[2]));
    // Records 1 and 2 hold one reference each; record 0 was never filled.
    EXPECT_EQ(before + 2, references(mesh.get()));
    // A record that held something is emptied first.
    EXPECT_EQ(E_INVALIDARG, getPartGeometry(nullptr, array[2]));
    EXPECT_FALSE(array[2].mesh);
    EXPECT_EQ(before + 1, references(mesh.get()));
    deletePartMeshArray(array);
    // Deleting gives back the last reference, that of record 1, and copes with the two empty
    // records.
    EXPECT_EQ(before, references(mesh.get()));
    deletePartMeshArray(nullptr);
}

} // namespace
} // namespace vm

/*
 * Holds a part mesh as five arrays and converts it to and from a stream block. Vertex slots run
 * interior, boundary, spare, and triangle slots run interior, then the rest; three counts mark
 * where these ranges end. A mesh is either allocated from layouts and filled through the pointers
 * the getters return, or read in the order header, body, range check. promoteBoundaryVertices and
 * insertTriangles move the range borders afterwards and must keep arrays, indices and counts in
 * step.
 */
#include "applications/document/modelstore/part_mesh.h"

#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"

#include <cstring>
#include <utility>

namespace vm {

namespace {

constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// The two u32 tags of a vertex as the oldest block stores them.
struct VertexTagPair {
    std::uint32_t tag0;
    std::uint32_t tag1;
};
static_assert(sizeof(VertexTagPair) == 8);

// The body mixes element sizes, so the stream is told the size before each array, for example 16
// for positions and 4 for the index list. readArrayOfSize has to do the same in the same sequence.
template <class T>
HRESULT writeArrayOfSize(ICompressedWriteStream* out, const CountedBuffer<T>& array)
{
    VM_RETURN_IF_FAILED(out->SetItemSize(sizeof(T)));
    return writeStreamArray(out, array);
}

template <class T>
HRESULT readArrayOfSize(IInflateStream* in, CountedBuffer<T>& array)
{
    VM_RETURN_IF_FAILED(in->SetItemSize(sizeof(T)));
    return readStreamArray(in, array);
}

} // namespace

// The pointer leads into the mesh's own array, as with the other getters; the caller gets access,
// not a copy.
HRESULT PartMesh::getIndexList(std::uint32_t** out, std::uint32_t* count)
{
    if (!out || !count)
        return E_POINTER;
    *out = indexList_.data();
    *count = static_cast<std::uint32_t>(indexList_.size());
    return S_OK;
}

HRESULT PartMesh::getCameraVertexLists(CameraVertexList** out, std::uint32_t* count)
{
    if (!out || !count)
        return E_POINTER;
    *out = cameraVertexLists_.data();
    *count = static_cast<std::uint32_t>(cameraVertexLists_.size());
    return S_OK;
}

// The count leaves out spare slots: 60 interior and 30 boundary vertices in 100 slots answer 90.
// getVertexArrays reports the slot count as well.
HRESULT PartMesh::getPositions(Float4** out, std::uint32_t* count)
{
    if (!out || !count)
        return E_POINTER;
    *out = positions_.data();
    *count = interiorVertexCount_ + boundaryVertexCount_;
    return S_OK;
}

HRESULT PartMesh::getInteriorTriangles(MeshTriangle** out, std::uint32_t* count)
{
    if (!out || !count)
        return E_POINTER;
    *out = triangles_.data();
    *count = interiorTriangleCount_;
    return S_OK;
}

// Only the layout is required. A caller that needs just the counts passes null for both arrays, as
// ModelPartRecord::storeMesh does.
HRESULT PartMesh::getVertexArrays(Float4** positions, VertexRecord** records, VertexLayout* layout)
{
    if (!layout)
        return E_POINTER;
    if (positions)
        *positions = positions_.data();
    if (records)
        *records = vertexRecords_.data();
    *layout = makeVertexLayout(static_cast<std::uint32_t>(positions_.size()), interiorVertexCount_,
                               boundaryVertexCount_);
    return S_OK;
}

HRESULT PartMesh::getTriangleArray(MeshTriangle** out, TriangleLayout* layout)
{
    if (!out || !layout)
        return E_POINTER;
    *out = triangles_.data();
    *layout = makeTriangleLayout(static_cast<std::uint32_t>(triangles_.size()), interiorTriangleCount_);
    return S_OK;
}

// Counts whole arrays, spare slots included, but not the object itself. With 100 positions, 100
// records, 50 triangles and no lists the answer is 1600 + 1200 + 600 = 3400.
std::uint64_t PartMesh::getByteSize()
{
    return 16 * positions_.size() + 12 * vertexRecords_.size() + 12 * triangles_.size() +
           16 * cameraVertexLists_.size() + 4 * indexList_.size();
}

HRESULT PartMesh::writePartMesh(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    Holder<IStream> hold(stream);
    PartMeshHeader header{};
    header.tag = kPartMeshTag;
    header.version = kPartMeshVersion;
    header.interiorTriangleCount = interiorTriangleCount_;
    header.interiorVertexCount = interiorVertexCount_;
    header.boundaryVertexCount = boundaryVertexCount_;
    std::memcpy(header.origin, origin_, sizeof(origin_));
    // The header goes out uncompressed ahead of the body, so read can check the tag and version
    // before it chooses how to decode the rest.
    VM_RETURN_IF_FAILED(writeExactly(stream, &header, sizeof(header)));

    Holder<ICompressedWriteStream> body;
    VM_RETURN_IF_FAILED(createCompressedWriteStream(body.put(), stream, nullptr));
    // This order is the version 3 format and must match readBody. Positions and triangles come
    // first so that a shape-only load can stop after them.
    VM_RETURN_IF_FAILED(writeArrayOfSize(body.get(), positions_));
    VM_RETURN_IF_FAILED(writeArrayOfSize(body.get(), triangles_));
    VM_RETURN_IF_FAILED(writeArrayOfSize(body.get(), vertexRecords_));
    VM_RETURN_IF_FAILED(writeArrayOfSize(body.get(), cameraVertexLists_));
    VM_RETURN_IF_FAILED(writeArrayOfSize(body.get(), indexList_));
    return body->Finish();
}

// Uses only the slot, interior and boundary words; the derived words of both layouts are ignored
// and computed anew when a getter is asked. Positions, records and triangles are left for the
// producer to fill.
HRESULT PartMesh::allocate(const double origin[3], const VertexLayout& vertices, const TriangleLayout& triangles,
                           std::uint32_t cameraListCount, std::uint32_t indexCount)
{
    // Summed in 64 bits because a 32-bit sum could wrap: 0xFFFFFFFF interior plus 1 boundary would
    // become 0 and pass the test below.
    const std::uint64_t used = std::uint64_t(vertices.words[2]) + vertices.words[4];
    if (used > vertices.words[0] || triangles.words[2] > triangles.words[0])
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(positions_.reallocate(vertices.words[0]));
    VM_RETURN_IF_FAILED(vertexRecords_.reallocate(vertices.words[0]));
    VM_RETURN_IF_FAILED(triangles_.reallocate(triangles.words[0]));
    // Lists start empty, so a mesh whose producer fills only some of them
    // still reads back.
    VM_RETURN_IF_FAILED(cameraVertexLists_.reallocateFilled(cameraListCount, 0));
    // Entries left unfilled do not stop the mesh from reading back, since checkRanges looks only
    // at indices that a camera list covers.
    VM_RETURN_IF_FAILED(indexList_.reallocateFilled(indexCount, 0xFF));
    interiorVertexCount_ = vertices.words[2];
    boundaryVertexCount_ = vertices.words[4];
    interiorTriangleCount_ = triangles.words[2];
    if (origin)
        setOrigin(origin);
    return S_OK;
}

// Compares the counts, corners and lists with the array sizes, so that later code can index
// without checks. A shape-only mesh is checked for its counts and triangles alone, because its
// other arrays are empty.
HRESULT PartMesh::checkRanges(bool shapeOnly) const
{
    const std::uint64_t slots = positions_.size();
    if (std::uint64_t(interiorVertexCount_) + boundaryVertexCount_ > slots)
        return E_INVALIDARG;
    if (interiorTriangleCount_ > triangles_.size())
        return E_INVALIDARG;
    // Covers every triangle slot, not just the interior ones. Corners are compared with the slot
    // count, so a triangle may name a spare vertex slot.
    for (const MeshTriangle& t : triangles_)
        if (t.v[0] >= slots || t.v[1] >= slots || t.v[2] >= slots)
            return E_INVALIDARG;
    if (shapeOnly)
        return S_OK;
    if (vertexRecords_.size() != slots)
        return E_INVALIDARG;
    for (const CameraVertexList& list : cameraVertexLists_) {
        // The 64-bit sum cannot wrap. With 10 indices, offset 6 and count 5 reach 11 and are
        // refused, while offset 10 with count 0 passes.
        if (std::uint64_t(list.offset) + list.count > indexList_.size())
            return E_INVALIDARG;
        for (std::uint32_t k = 0; k < list.count; ++k)
            if (indexList_[list.offset + k] >= slots)
                return E_INVALIDARG;
    }
    return S_OK;
}

// Decodes the arrays in the order of the given version and leaves their consistency mostly to
// checkRanges. Versions 2 and 3 are compressed and differ in array order; version 1 is plain and
// has no vertex records.
HRESULT PartMesh::readBody(IStream* stream, std::uint32_t version, bool shapeOnly)
{
    if (version == 3 || version == 2) {
        Holder<IInflateStream> in;
        VM_RETURN_IF_FAILED(openInflateStream(stream, version == 3 ? stream : nullptr, in.put()));
        VM_RETURN_IF_FAILED(readArrayOfSize(in.get(), positions_));
        if (version == 3) {
            VM_RETURN_IF_FAILED(readArrayOfSize(in.get(), triangles_));
            // Returns without ConfirmEnd, because the remaining arrays are still unread in the
            // stream.
            if (shapeOnly)
                return S_OK;
            VM_RETURN_IF_FAILED(readArrayOfSize(in.get(), vertexRecords_));
            VM_RETURN_IF_FAILED(readArrayOfSize(in.get(), cameraVertexLists_));
            VM_RETURN_IF_FAILED(readArrayOfSize(in.get(), indexList_));
        } else {
            VM_RETURN_IF_FAILED(readArrayOfSize(in.get(), vertexRecords_));
            VM_RETURN_IF_FAILED(readArrayOfSize(in.get(), cameraVertexLists_));
            VM_RETURN_IF_FAILED(readArrayOfSize(in.get(), indexList_));
            // Version 2 stores the triangles last, so even a shape-only load has to read the three
            // arrays before them and then free them.
            VM_RETURN_IF_FAILED(readArrayOfSize(in.get(), triangles_));
            if (shapeOnly) {
                vertexRecords_.free();
                cameraVertexLists_.free();
                indexList_.free();
                return S_OK;
            }
        }
        return in->ConfirmEnd();
    }
    // Version 1: uncompressed; the records come from the tag pairs and a
    // quarter of each position's fourth value.
    CountedBuffer<VertexTagPair> tags;
    VM_RETURN_IF_FAILED(readStreamArray(stream, positions_));
    VM_RETURN_IF_FAILED(readStreamArray(stream, tags));
    VM_RETURN_IF_FAILED(readStreamArray(stream, cameraVertexLists_));
    VM_RETURN_IF_FAILED(readStreamArray(stream, indexList_));
    VM_RETURN_IF_FAILED(readStreamArray(stream, triangles_));
    if (shapeOnly) {
        cameraVertexLists_.free();
        indexList_.free();
        return S_OK;
    }
    // The loop below reads tags and positions with one index, so their sizes must agree before it
    // runs.
    if (tags.size() != positions_.size())
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(vertexRecords_.reallocate(tags.size()));
    // A position whose fourth value is 2 gives a record with 0.5 as its third field.
    for (std::uint64_t i = 0; i < tags.size(); ++i)
        vertexRecords_.data()[i] = VertexRecord{tags[i].tag0, tags[i].tag1, positions_[i].w * 0.25f};
    return S_OK;
}

// Overwrites the members as it goes, so a failure can leave the mesh partly filled. loadPartMesh
// therefore hands out the mesh only after this succeeds.
HRESULT PartMesh::read(IStream* stream, bool shapeOnly)
{
    if (!stream)
        return E_INVALIDARG;
    Holder<IStream> hold(stream);
    PartMeshHeader header{};
    VM_RETURN_IF_FAILED(readExactly(stream, &header, sizeof(header)));
    if (header.tag != kPartMeshTag || header.version < 1 || header.version > kPartMeshVersion)
        return E_INVALIDARG;
    // These counts come straight from the header and are unproven until checkRanges compares them
    // with the arrays at the end.
    interiorTriangleCount_ = header.interiorTriangleCount;
    interiorVertexCount_ = header.interiorVertexCount;
    boundaryVertexCount_ = header.boundaryVertexCount;
    setOrigin(header.origin);
    VM_RETURN_IF_FAILED(readBody(stream, header.version, shapeOnly));
    return checkRanges(shapeOnly);
}

// Moves the listed vertices to the front of the boundary range and then shifts the border past
// them. With 4 interior and 5 boundary vertices, listing 5 and 7 turns the order 4, 5, 6, 7, 8
// into 5, 7, 4, 6, 8, leaving 6 interior and 3 boundary. Both groups keep their relative order,
// and triangles and index list are renumbered to match.
HRESULT PartMesh::promoteBoundaryVertices(std::uint32_t count, const std::uint32_t* vertices)
{
    if (count == 0)
        return S_OK;
    if (!vertices || count > boundaryVertexCount_)
        return E_INVALIDARG;
    const std::uint32_t first = interiorVertexCount_;
    const std::uint32_t end = interiorVertexCount_ + boundaryVertexCount_;
    // The list must lie in the boundary range and rise strictly. That rules out duplicates and
    // lets the downward walk below match it with a single cursor.
    for (std::uint32_t k = 0; k < count; ++k)
        if (vertices[k] < first || vertices[k] >= end || (k > 0 && vertices[k] <= vertices[k - 1]))
            return E_INVALIDARG;
    const std::uint64_t slots = positions_.size();
    CountedBuffer<std::uint32_t> renumber;
    CountedBuffer<Float4> movedPositions;
    CountedBuffer<VertexRecord> movedRecords;
    // Everything that can fail is done before the first change to the mesh, so an error here
    // leaves it as it was.
    VM_RETURN_IF_FAILED(renumber.reallocate(slots));
    // Source and target slots overlap, so the moves read from this copy; reading the live array
    // could pick up a vertex that was already replaced.
    VM_RETURN_IF_FAILED(movedPositions.assign(positions_.data() + first, end - first));
    // A shape-only mesh has no vertex records, and its positions can still be reordered.
    const bool hasRecords = vertexRecords_.size() >= end;
    if (hasRecords)
        VM_RETURN_IF_FAILED(movedRecords.assign(vertexRecords_.data() + first, end - first));
    // Starting from the identity keeps interior and spare slots at their own numbers; only
    // boundary entries are changed below.
    for (std::uint64_t i = 0; i < slots; ++i)
        renumber.data()[i] = static_cast<std::uint32_t>(i);
    // The other boundary vertices move to the end of the range, last first.
    std::uint32_t next = end;
    std::uint32_t listed = count;
    // The decrement sits in the test, so the body sees end - 1 down to first, and the loop also
    // ends correctly when first is 0.
    for (std::uint32_t v = end; v-- > first;) {
        if (listed > 0 && vertices[listed - 1] == v) {
            --listed;
            continue;
        }
        --next;
        renumber.data()[v] = next;
        positions_.data()[next] = movedPositions[v - first];
        if (hasRecords)
            vertexRecords_.data()[next] = movedRecords[v - first];
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t v = vertices[k];
        renumber.data()[v] = first + k;
        positions_.data()[first + k] = movedPositions[v - first];
        if (hasRecords)
            vertexRecords_.data()[first + k] = movedRecords[v - first];
    }
    // Values outside the slots, such as 0xFFFFFFFF in an unfilled entry, stay as they are, since
    // looking them up would read past renumber. The triangle loop below skips unset corners for
    // the same reason.
    for (std::uint32_t& index : indexList_)
        if (index < slots)
            index = renumber[index];
    for (MeshTriangle& t : triangles_)
        for (std::uint32_t& v : t.v)
            if (v < slots)
                v = renumber[v];
    // The sum of both counts stays the same, so the used vertex range does not grow.
    interiorVertexCount_ += count;
    boundaryVertexCount_ -= count;
    return S_OK;
}

// Inserts the triangles at the end of the interior range and shifts the later slots up. With 6
// slots, 4 of them interior, adding 2 puts the new ones at 4 and 5, moves old slots 4 and 5 to 6
// and 7, and makes 6 interior. Corners are not checked here, so the caller must pass valid vertex
// indices.
HRESULT PartMesh::insertTriangles(std::uint32_t count, const MeshTriangle* triangles)
{
    if (count == 0)
        return S_OK;
    if (!triangles)
        return E_INVALIDARG;
    const std::uint64_t old = triangles_.size();
    // getTriangleArray reports the slot count in 32 bits, so a larger total could not be
    // represented.
    if (old + count > 0xFFFFFFFFu)
        return E_INVALIDARG;
    // Building a separate array keeps the old one intact if allocation fails, and allows the input
    // to point into this mesh's own triangles. Pointers obtained from the getters earlier must be
    // fetched again after the replacement.
    CountedBuffer<MeshTriangle> grown;
    VM_RETURN_IF_FAILED(grown.reallocate(old + count));
    MeshTriangle* out = grown.data();
    const std::uint32_t n = interiorTriangleCount_;
    if (n > 0)
        std::memcpy(out, triangles_.data(), n * sizeof(MeshTriangle));
    std::memcpy(out + n, triangles, std::uint64_t(count) * sizeof(MeshTriangle));
    if (old > n)
        std::memcpy(out + n + count, triangles_.data() + n, (old - n) * sizeof(MeshTriangle));
    triangles_ = std::move(grown);
    interiorTriangleCount_ += count;
    return S_OK;
}

HRESULT createPartMesh(IPartMesh** out)
{
    return createObject<IPartMesh, PartMesh>(out);
}

HRESULT allocatePartMesh(IPartMesh** out, const double origin[3], const VertexLayout& vertices,
                         const TriangleLayout& triangles, std::uint32_t cameraListCount, std::uint32_t indexCount)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(createPartMesh(mesh.put()));
    // The downcast holds because createPartMesh makes a PartMesh; allocate is called on the class,
    // outside the IPartMesh pointer it returns.
    VM_RETURN_IF_FAILED(static_cast<PartMesh*>(mesh.get())->allocate(origin, vertices, triangles, cameraListCount,
                                                                      indexCount));
    *out = mesh.detach();
    return S_OK;
}

HRESULT loadPartMesh(IPartMesh** out, IStream* stream, bool shapeOnly)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(createPartMesh(mesh.put()));
    // If reading fails, the holder releases the partly read mesh and *out stays null.
    VM_RETURN_IF_FAILED(static_cast<PartMesh*>(mesh.get())->read(stream, shapeOnly));
    *out = mesh.detach();
    return S_OK;
}

} // namespace vm

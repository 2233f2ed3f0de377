/*
 * Keeps the spatial index over depth samples in memory, writes it to a stream and reads it back. A
 * stored object passes through fixed steps: the plain header is compared first, then the arrays
 * are inflated into a local DepthSampleContents, then checkContents tests the indices, and only
 * then are the data objects attached and the whole moved into a DepthSampleObject. The getters
 * index the arrays without range checks, so they depend on that order. writeDepthSamples and
 * readBody mirror each other part by part; a change of order or element size in one needs the same
 * change in the other.
 */
#include "applications/mvs/samples/depth_sample_object.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/mvs/samples/depth_sample_contents.h"
#include "platform/little_endian.h"

#include <cstring>
#include <limits>
#include <utility>

namespace vm {

namespace {

// Four 32-bit words, three doubles and nine floats take 16 + 24 + 36 = 76 bytes; the last four are
// written as zero and not looked at on reading.
constexpr std::uint32_t kHeaderBytes = 80;
// Tree references are 32-bit signed, so neither array may pass 2^31 - 1.
constexpr std::uint64_t kMaxTreeRecords = 0x7FFFFFFFull;

// The bits go through memcpy and a little-endian store, so the stored bytes do not depend on the
// host's byte order and the value comes back bit for bit.
void storeFloat(std::uint8_t* p, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    storeLe32(p, bits);
}

void storeDouble(std::uint8_t* p, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    storeLe64(p, bits);
}

float loadFloat(const std::uint8_t* p)
{
    const std::uint32_t bits = loadLe32(p);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

double loadDouble(const std::uint8_t* p)
{
    const std::uint64_t bits = loadLe64(p);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// A stream may report success and still take fewer bytes than asked; that case becomes E_FAIL
// here, so callers test one result only.
HRESULT writeBytes(IStream* stream, const void* bytes, std::uint32_t n)
{
    std::uint32_t written = 0;
    VM_RETURN_IF_FAILED(stream->Write(bytes, n, &written));
    return written < n ? E_FAIL : S_OK;
}

// A short read is E_FAIL even if the stream reports success, and there is no second attempt for
// the rest.
HRESULT readBytes(IStream* stream, void* bytes, std::uint32_t n)
{
    std::uint32_t got = 0;
    VM_RETURN_IF_FAILED(stream->Read(bytes, n, &got));
    return got < n ? E_FAIL : S_OK;
}

// The contents do not change after init, which is what lets several threads read the object
// without a lock. Pointers from the getters lead into the arrays held here and last no longer than
// the object.
class DepthSampleObject final : public ComObject<DepthSampleObject, IDepthSampleSource> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<IDepthSampleSource, ILeafBlockSource>(this, iid, out);
    }

    // Moves the arrays in without checking them; the load path has run checkContents by this
    // point.
    HRESULT init(DepthSampleContents& contents)
    {
        c_ = std::move(contents);
        return S_OK;
    }

    std::int32_t getRoot() override { return c_.root; }
    // The index is a position in the shared id array, such as a block's firstPiece + i; the result
    // is the piece's number in its data object's grid.
    std::uint32_t getPieceId(std::uint32_t index) override { return c_.pieceIds[index]; }
    std::uint32_t getLeafCount() override { return std::uint32_t(c_.leaves.size()); }
    std::uint32_t getNodeCount() override { return std::uint32_t(c_.nodes.size()); }
    std::uint32_t getBlockCount() override { return std::uint32_t(c_.blocks.size()); }
    std::uint32_t getCameraCount() override { return std::uint32_t(c_.cameras.size()); }

    // An absent key and a key of camera 0 give the same answer; a caller that must tell them apart
    // can use getDataObject, which fails for an absent key.
    std::uint32_t getCameraOfKey(std::uint32_t key) override
    {
        const auto* node = c_.keyToCamera.find(key);
        return node ? node->value : 0;
    }

    const float* getRotation() override { return c_.rotation; }
    const double* getOrigin() override { return c_.origin; }
    const DepthSampleLeaf* getLeaf(std::uint32_t index) override { return &c_.leaves[index]; }
    const DepthSampleNode* getNode(std::uint32_t index) override { return &c_.nodes[index]; }
    const DepthSampleBlock* getBlock(std::uint32_t index) override { return &c_.blocks[index]; }
    const DepthSampleCamera* getCamera(std::uint32_t index) override { return &c_.cameras.data()[index]; }

    // The key table gives a camera number, and the data object sits at that same number, so
    // cameras and dataObjects must stay in the same order.
    HRESULT getDataObject(std::uint32_t key, IDepthResult** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const auto* node = c_.keyToCamera.find(key);
        if (!node)
            return E_INVALIDARG;
        if (node->value >= c_.dataObjects.size() || !c_.dataObjects[node->value])
            return E_FAIL;
        IDepthResult* object = c_.dataObjects[node->value];
        // The caller receives a reference of its own and has to release it.
        object->AddRef();
        *out = object;
        return S_OK;
    }

    // Uses the object's own origin and rotation, so the bounds can be compared with the tree's
    // boxes directly.
    HRESULT regionBoundsInFrame(const ReconstructionRegionBox* region, RegionInFrame* out) override
    {
        if (!region)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = regionInFrame(*region, c_.origin, c_.rotation);
        return S_OK;
    }

    // The header goes out uncompressed so that a reader can refuse another tag, version or count
    // before it inflates anything. A failure part way leaves what was already written in the
    // stream.
    HRESULT writeDepthSamples(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        std::uint8_t h[kHeaderBytes] = {};
        storeLe32(h, kDepthSampleBlockTag);
        storeLe32(h + 4, kDepthSampleBlockVersion);
        storeLe32(h + 8, std::uint32_t(c_.cameras.size()));
        // The sign survives the cast: a tree of a single leaf has root -1, stored as 0xFFFFFFFF
        // and turned back into -1 by the loader.
        storeLe32(h + 12, std::uint32_t(c_.root));
        for (int i = 0; i < 3; ++i)
            storeDouble(h + 16 + 8 * i, c_.origin[i]);
        for (int i = 0; i < 9; ++i)
            storeFloat(h + 40 + 4 * i, c_.rotation[i]);
        VM_RETURN_IF_FAILED(writeBytes(stream, h, kHeaderBytes));

        Holder<ICompressedWriteStream> body;
        VM_RETURN_IF_FAILED(createCompressedWriteStream(body.put(), stream, nullptr));
        VM_RETURN_IF_FAILED(body->SetItemSize(sizeof(DepthSampleCamera)));
        VM_RETURN_IF_FAILED(writeStreamArray(body.get(), c_.cameras));
        VM_RETURN_IF_FAILED(body->SetItemSize(sizeof(DepthSampleNode)));
        VM_RETURN_IF_FAILED(writeStreamArray(body.get(), c_.nodes));
        VM_RETURN_IF_FAILED(body->SetItemSize(sizeof(DepthSampleLeaf)));
        VM_RETURN_IF_FAILED(writeStreamArray(body.get(), c_.leaves));
        VM_RETURN_IF_FAILED(body->SetItemSize(sizeof(DepthSampleBlock)));
        VM_RETURN_IF_FAILED(writeStreamArray(body.get(), c_.blocks));
        VM_RETURN_IF_FAILED(body->SetItemSize(4));
        VM_RETURN_IF_FAILED(writeStreamArray(body.get(), c_.pieceIds));
        // The table is written as bytes already in little-endian order, so the element size drops
        // to 1 and no plane reordering takes place.
        VM_RETURN_IF_FAILED(body->SetItemSize(1));
        std::uint8_t count[8];
        storeLe64(count, c_.keyToCamera.size());
        VM_RETURN_IF_FAILED(writeBytes(body.get(), count, 8));
        for (const auto& node : c_.keyToCamera) {
            std::uint8_t pair[8];
            storeLe32(pair, node.key);
            storeLe32(pair + 4, node.value);
            VM_RETURN_IF_FAILED(writeBytes(body.get(), pair, 8));
        }
        // Finish completes the zlib stream, whose end the reader confirms; its failure is the
        // failure of the write.
        return body->Finish();
    }

private:
    DepthSampleContents c_;
};

// With 3 nodes and 4 leaves the valid references run from -4 to 2: -4 is leaf ~(-4) = 3 and 2 is
// the last node. The complement is defined for the smallest integer too, where a negation would
// overflow.
bool validReference(std::int32_t ref, std::uint64_t nodes, std::uint64_t leaves)
{
    return ref >= 0 ? std::uint64_t(ref) < nodes : std::uint64_t(~ref) < leaves;
}

// Everything the readers of the object take an index from.
HRESULT checkContents(const DepthSampleContents& c, IDepthResult* const* dataObjects, std::uint32_t count)
{
    const std::uint64_t nodes = c.nodes.size(), leaves = c.leaves.size();
    const std::uint64_t blocks = c.blocks.size(), pieces = c.pieceIds.size();
    // Node and leaf numbers must fit a signed reference, while blocks and pieces are named by
    // unsigned 32-bit fields and may use that full range.
    if (nodes > kMaxTreeRecords || leaves > kMaxTreeRecords || blocks > 0xFFFFFFFFull || pieces > 0xFFFFFFFFull)
        return E_INVALIDARG;
    if (c.cameras.size() != count)
        return E_INVALIDARG;
    if (!validReference(c.root, nodes, leaves))
        return E_INVALIDARG;
    // Every node and leaf hangs from one parent only: a shared subtree would
    // make a walk of the tree visit it once per path.
    CountedBuffer<std::uint8_t> used;
    // One byte per record, nodes first and leaves after them: with 3 nodes, leaf 1 (reference -2)
    // uses byte 3 + 1 = 4.
    VM_RETURN_IF_FAILED(used.reallocateFilled(nodes + leaves, 0));
    // True only for the first claim of a record. The reference must have passed validReference
    // before, as it is used as an index here.
    auto claim = [&](std::int32_t ref) {
        std::uint8_t& u = used.data()[ref >= 0 ? std::uint64_t(ref) : nodes + std::uint64_t(~ref)];
        return u++ == 0;
    };
    // Claiming the root first means that no node can name it as a child.
    if (!claim(c.root))
        return E_INVALIDARG;
    for (std::uint64_t k = 0; k < nodes; ++k) {
        const DepthSampleNode& n = c.nodes[k];
        if (n.axis > 2)
            return E_INVALIDARG;
        for (std::int32_t child : {n.first, n.second}) {
            if (!validReference(child, nodes, leaves))
                return E_INVALIDARG;
            // Children must have higher numbers than their parent, so each step down the tree
            // raises the node number and a walk cannot run in a circle.
            if (child >= 0 && std::uint64_t(child) <= k)
                return E_INVALIDARG;
            if (!claim(child))
                return E_INVALIDARG;
        }
    }
    for (std::uint64_t i = 0; i < leaves; ++i) {
        const DepthSampleLeaf& leaf = c.leaves[i];
        // The sum is taken in 64 bits; in 32 bits a first block of 0xFFFFFFFF with a count of 2
        // would wrap to 1 and pass.
        if (leaf.blockCount == 0 || std::uint64_t(leaf.firstBlock) + leaf.blockCount > blocks)
            return E_INVALIDARG;
    }
    if (c.keyToCamera.size() > count)
        return E_INVALIDARG;
    // This has to come before the block loop, which uses the camera number as an index into
    // dataObjects.
    for (const auto& node : c.keyToCamera)
        if (node.value >= count)
            return E_INVALIDARG;
    // Blocks hold consecutive, disjoint piece ranges, so checking them reads
    // each piece id once.
    std::uint64_t nextPiece = 0;
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const DepthSampleBlock& block = c.blocks[b];
        // Blocks with 3, 0 and 5 pieces must start at 0, 3 and 3. An empty block is allowed, and a
        // gap or overlap is refused.
        if (block.firstPiece != nextPiece || nextPiece + block.pieceCount > pieces)
            return E_INVALIDARG;
        nextPiece += block.pieceCount;
        const auto* camera = c.keyToCamera.find(block.key);
        if (!camera)
            return E_INVALIDARG;
        std::uint32_t w = 0, h = 0;
        const DepthPiece* grid = nullptr;
        VM_RETURN_IF_FAILED(dataObjects[camera->value]->getPieceGrid(&w, &h, &grid));
        // Piece ids are row-by-row grid indices, so the limit is the product of width and height,
        // taken in 64 bits to keep it from wrapping.
        const std::uint64_t pieceCount = std::uint64_t(w) * h;
        for (std::uint32_t i = 0; i < block.pieceCount; ++i)
            if (c.pieceIds[block.firstPiece + i] >= pieceCount)
                return E_INVALIDARG;
    }
    return S_OK;
}

// Only fills the arrays; apart from the table's entry count, their values are left for
// checkContents.
HRESULT readBody(IStream* stream, DepthSampleContents& c)
{
    Holder<IInflateStream> body;
    VM_RETURN_IF_FAILED(createInflateStream(body.put(), stream, stream));
    VM_RETURN_IF_FAILED(body->SetItemSize(sizeof(DepthSampleCamera)));
    VM_RETURN_IF_FAILED(readStreamArray(body.get(), c.cameras));
    VM_RETURN_IF_FAILED(body->SetItemSize(sizeof(DepthSampleNode)));
    VM_RETURN_IF_FAILED(readStreamArray(body.get(), c.nodes));
    VM_RETURN_IF_FAILED(body->SetItemSize(sizeof(DepthSampleLeaf)));
    VM_RETURN_IF_FAILED(readStreamArray(body.get(), c.leaves));
    VM_RETURN_IF_FAILED(body->SetItemSize(sizeof(DepthSampleBlock)));
    VM_RETURN_IF_FAILED(readStreamArray(body.get(), c.blocks));
    VM_RETURN_IF_FAILED(body->SetItemSize(4));
    VM_RETURN_IF_FAILED(readStreamArray(body.get(), c.pieceIds));
    VM_RETURN_IF_FAILED(body->SetItemSize(1));
    std::uint8_t count[8];
    VM_RETURN_IF_FAILED(readBytes(body.get(), count, 8));
    const std::uint64_t entries = loadLe64(count);
    // The table holds at most one entry per camera; a larger count is
    // refused before anything is sized by it.
    if (entries > c.cameras.size())
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(c.keyToCamera.presize(entries));
    // At element size 1 the division into calls does not matter, so a pair written as one run of 8
    // bytes can be read as two of 4.
    for (std::uint64_t i = 0; i < entries; ++i) {
        std::uint8_t key[4], camera[4];
        VM_RETURN_IF_FAILED(readBytes(body.get(), key, 4));
        VM_RETURN_IF_FAILED(readBytes(body.get(), camera, 4));
        VM_RETURN_IF_FAILED(c.keyToCamera.insert(loadLe32(key), loadLe32(camera)));
    }
    // A block cut inside the zlib trailer still holds every array; its
    // checksum is what tells it apart.
    return body->ConfirmEnd();
}

} // namespace

// Turns the box's centre and axes into the frame, then takes the smallest and largest coordinates
// over its eight corners.
RegionInFrame regionInFrame(const ReconstructionRegionBox& region, const double origin[3], const float rotation[9])
{
    const float* r = rotation;
    auto rotate = [r](const float* v) {
        return Vector4f{r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
                        r[6] * v[0] + r[7] * v[1] + r[8] * v[2], 0.0f};
    };
    // The origin is subtracted in double before narrowing. Near 5000000 a float moves in steps of
    // 0.5, so 5000000.25 narrowed first would lose its fraction, while the difference to an origin
    // of 5000000 keeps 0.25.
    const float d[3] = {float(region.centre[0] - origin[0]), float(region.centre[1] - origin[1]),
                        float(region.centre[2] - origin[2])};
    Vector4f c = rotate(d);
    c.w = 1.0f;
    Vector4f axes[3];
    for (int k = 0; k < 3; ++k)
        axes[k] = rotate(region.axes + 3 * k);
    const float* e = region.halfExtents;
    // The bounds start inverted so that the first corner replaces both ends.
    Vector4f lo{1e38f, 1e38f, 1e38f, 1e38f}, hi{-1e38f, -1e38f, -1e38f, -1e38f};
    // Each bit of the corner number picks the sign along one axis: corner 5 (binary 101) is -e[0],
    // +e[1], -e[2].
    for (int corner = 0; corner < 8; ++corner) {
        const float s0 = (corner & 1) ? -e[0] : e[0];
        const float s1 = (corner & 2) ? -e[1] : e[1];
        const float s2 = (corner & 4) ? -e[2] : e[2];
        const float p[4] = {c.x + s0 * axes[0].x + s1 * axes[1].x + s2 * axes[2].x,
                            c.y + s0 * axes[0].y + s1 * axes[1].y + s2 * axes[2].y,
                            c.z + s0 * axes[0].z + s1 * axes[1].z + s2 * axes[2].z, 1.0f};
        // Walks x, y, z and w as four consecutive floats; w is 1 for every corner and so ends as 1
        // in both bounds.
        float* l = &lo.x;
        float* h = &hi.x;
        for (int i = 0; i < 4; ++i) {
            if (p[i] < l[i])
                l[i] = p[i];
            if (p[i] > h[i])
                h[i] = p[i];
        }
    }
    RegionInFrame out;
    out.min = lo;
    out.max = hi;
    // This is the offset before rotation, unlike the axes and the bounds; the rotation rows are
    // handed out beside it.
    out.centre = {d[0], d[1], d[2], 1.0f};
    out.halfExtents = {e[0], e[1], e[2], 0.0f};
    for (int k = 0; k < 3; ++k) {
        out.axes[k] = axes[k];
        out.rotation[k] = {r[3 * k], r[3 * k + 1], r[3 * k + 2], 0.0f};
    }
    return out;
}

HRESULT createDepthSampleObject(IDepthSampleSource** out, DepthSampleContents& contents)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IDepthSampleSource, DepthSampleObject>(out, contents);
}

// Works on a local contents object, so an early return frees what was read and leaves the output
// null.
HRESULT loadDepthSampleObject(IDepthSampleSource** out, IDepthResult* const* dataObjects, std::uint32_t count,
                              IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A null array is accepted when the count is 0.
    if (!stream || (count && !dataObjects))
        return E_INVALIDARG;
    // Entries are tested here because checkContents calls getPieceGrid on them without a test of
    // its own.
    for (std::uint32_t i = 0; i < count; ++i)
        if (!dataObjects[i])
            return E_INVALIDARG;
    std::uint8_t h[kHeaderBytes];
    VM_RETURN_IF_FAILED(readBytes(stream, h, kHeaderBytes));
    if (loadLe32(h) != kDepthSampleBlockTag || loadLe32(h + 4) != kDepthSampleBlockVersion ||
        loadLe32(h + 8) != count)
        return E_INVALIDARG;
    DepthSampleContents c;
    c.root = std::int32_t(loadLe32(h + 12));
    for (int i = 0; i < 3; ++i)
        c.origin[i] = loadDouble(h + 16 + 8 * i);
    for (int i = 0; i < 9; ++i)
        c.rotation[i] = loadFloat(h + 40 + 4 * i);
    VM_RETURN_IF_FAILED(readBody(stream, c));
    // The check takes the caller's array, as the contents hold no data objects until it has
    // passed.
    VM_RETURN_IF_FAILED(checkContents(c, dataObjects, count));
    VM_RETURN_IF_FAILED(c.dataObjects.reset(count));
    for (std::uint32_t i = 0; i < count; ++i)
        VM_RETURN_IF_FAILED(c.dataObjects.set(i, dataObjects[i]));
    return createDepthSampleObject(out, c);
}

} // namespace vm

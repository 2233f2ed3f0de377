/*
 * Implements a reconstruction container and the factories that make one empty, copy its settings
 * from another or load it from a stream. A new object goes through initReconstruction and then
 * startNew, while a loaded one goes through read, which runs initReconstruction itself. Parts
 * enter through addModel or readParts, and countModel adds each one to the header's counts and
 * totals. Two pieces of work are put off until asked for: a stale treeRoot makes getPartTree or
 * exportPartTree rebuild the tree, and pagesNeedCollecting_ makes getTexturePageTable gather the
 * parts' texture pages. Writing produces the newest block layout, and reading turns older headers
 * into the current struct before anything else uses them.
 */
#include "applications/document/modelstore/reconstruction_container.h"

#include "applications/core/geometry/box_split_tree.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"
#include "platform/random_guid.h"

#include <cfloat>
#include <cstring>

namespace vm {

namespace {

// Nine rotation values, three translation values of 0, then a scale of 1.
constexpr double kIdentityTransform[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

// Centres the box on the origin with its axes along x, y and z (entries 0, 4 and 8 are the
// diagonal). Each side runs from -1 to 1.
void setDefaultRegion(ReconstructionRegionBox& region)
{
    region = ReconstructionRegionBox{};
    region.axes[0] = region.axes[4] = region.axes[8] = 1.0f;
    region.halfExtents[0] = region.halfExtents[1] = region.halfExtents[2] = 1.0f;
}

// The older headers: where each field lies in the stored record.
struct OldHeaderLayout {
    std::uint32_t size;
    std::uint32_t id;
    std::uint32_t modelCount;
    std::uint32_t normalDetail; // hasRegion follows it
    std::uint32_t region;
    std::uint32_t textured; // coloured follows it
    std::int32_t totals32; // two u32 totals, or -1
    std::int32_t transform; // or -1
    std::int32_t treeRoot; // or -1
};
// Each name gives the record's length in bytes, and read picks the layout by block version. In the
// 256-byte record the region starts at 56 and takes 72 bytes, so the textured count follows at
// 128.
constexpr OldHeaderLayout kHeader256 = {256, 28, 44, 48, 56, 128, -1, 144, 248};
constexpr OldHeaderLayout kHeader320 = {320, 92, 108, 112, 120, 192, 200, 208, 312};
constexpr OldHeaderLayout kHeader152 = {152, 36, 52, 56, 64, 136, 144, -1, -1};

// Copies by byte offset with memcpy, since the record is a plain byte array. A field whose offset
// is -1 is left as initReconstruction set it, so the header must be initialised before this runs.
void fillFromOldHeader(ReconstructionHeader& h, const std::uint8_t* r, const OldHeaderLayout& l)
{
    // The component identifier and the three quality words lie at the same place in each layout,
    // so 16 + 3 * 4 bytes go over in one copy.
    std::memcpy(&h, r, 28);
    std::memcpy(&h.id, r + l.id, 16);
    std::memcpy(&h.modelCount, r + l.modelCount, 4);
    h.normalDetail = r[l.normalDetail];
    h.hasRegion = r[l.normalDetail + 1];
    std::memcpy(&h.region, r + l.region, sizeof(h.region));
    std::memcpy(&h.texturedModelCount, r + l.textured, 4);
    std::memcpy(&h.colouredModelCount, r + l.textured + 4, 4);
    // The old totals are 32 bits wide and the current fields 64, so they pass through a temporary
    // instead of being copied straight in.
    if (l.totals32 >= 0) {
        std::uint32_t totals[2];
        std::memcpy(totals, r + l.totals32, 8);
        h.totalTriangles = totals[0];
        h.totalVertices = totals[1];
    }
    if (l.transform >= 0)
        std::memcpy(h.transform, r + l.transform, sizeof(h.transform));
    if (l.treeRoot >= 0)
        std::memcpy(&h.treeRoot, r + l.treeRoot, 4);
}

} // namespace

// Works once per object: a second call returns E_UNEXPECTED and changes nothing. As read calls it
// too, an object that is already set up cannot be read into.
HRESULT Reconstruction::initReconstruction()
{
    if (initialised_)
        return E_UNEXPECTED;
    initialised_ = true;
    pagesNeedCollecting_ = false;
    header_ = ReconstructionHeader{};
    // The zeroed header would hold 0 here, which names node 0 of a tree that does not exist.
    header_.treeRoot = kNoPartTree;
    setDefaultRegion(header_.region);
    std::memcpy(header_.transform, kIdentityTransform, sizeof(header_.transform));
    return S_OK;
}

// Derives the key from the header's id, so it must run after the id has been generated or read.
HRESULT Reconstruction::makeKey() { return createGuidObject(key_.put(), header_.id); }

HRESULT Reconstruction::newPageTable() { return createTexturePageTable(pages_.put(), store_.get(), key_.get()); }

// The order matters: the page table is created from both the store and the key, and the key from
// the new id.
HRESULT Reconstruction::startNew(IFileDiskCache* store)
{
    store_.retain(store);
    VM_RETURN_IF_FAILED(createRandomGuid(&header_.id));
    VM_RETURN_IF_FAILED(makeKey());
    return newPageTable();
}

HRESULT Reconstruction::getKeyText(char16_t* buffer, std::uint64_t size)
{
    // The key exists only after startNew or read has made it.
    if (!key_)
        return E_UNEXPECTED;
    return key_->FormatText(buffer, size);
}

void Reconstruction::getRegionRotation(double out[9])
{
    for (int i = 0; i < 9; ++i)
        out[i] = header_.region.axes[i];
}

// Row r, column c goes to row c, column r: axes[1] lands in out[3], for example.
void Reconstruction::getRegionRotationTransposed(double out[9])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[c * 3 + r] = header_.region.axes[r * 3 + c];
}

void Reconstruction::getSimilarityTransform(double out[13])
{
    std::memcpy(out, header_.transform, sizeof(header_.transform));
}

// On success the caller owns one reference to the part and must release it.
HRESULT Reconstruction::getModel(std::uint32_t index, IModelObject** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Both limits are checked because the header's count can be changed through getHeaderForWrite
    // and need not match the array.
    if (index >= header_.modelCount || index >= models_.size())
        return E_INVALIDARG;
    IModelObject* model = models_[index];
    if (!model)
        return E_FAIL;
    model->AddRef();
    *out = model;
    return S_OK;
}

// The part keeps its info; no reference is taken for the caller.
const ModelPartInfo* Reconstruction::getModelInfo(std::uint32_t index)
{
    if (index >= models_.size() || !models_[index])
        return nullptr;
    return models_[index]->getPartInfo();
}

std::uint32_t Reconstruction::getModelVertexCount(std::uint32_t index)
{
    if (index >= models_.size() || !models_[index])
        return 0;
    return models_[index]->getVertexCount();
}

// Adds one part to the header. Only a flag equal to 1 counts, so a part holding another non-zero
// value makes allModelsTextured or allModelsColoured answer false.
void Reconstruction::countModel(const ModelPartInfo& info)
{
    if (info.hasColours == 1)
        ++header_.colouredModelCount;
    if (info.hasTextureMap == 1)
        ++header_.texturedModelCount;
    ++header_.modelCount;
    header_.totalTriangles += info.triangleCount;
    header_.totalVertices += info.vertexCount;
}

// Appends a part and counts it under the lock, so parallel addModel calls cannot lose an update.
// The part tree is left as it was: call buildPartTree afterwards if it is to cover the new part.
HRESULT Reconstruction::addModel(IModelObject* model)
{
    if (!model)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    const ModelPartInfo* info = model->getPartInfo();
    Holder<IModelObject> held(model);
    // Pushing comes before counting, so a failed push leaves the header's counts unchanged.
    VM_RETURN_IF_FAILED(models_.push(held));
    countModel(*info);
    return S_OK;
}

// Clears the counts first, because countModel only adds. Empty slots are skipped, so modelCount
// ends up as the number of parts really present.
HRESULT Reconstruction::recountModels()
{
    header_.modelCount = 0;
    header_.texturedModelCount = header_.colouredModelCount = 0;
    header_.totalTriangles = header_.totalVertices = 0;
    for (std::uint64_t i = 0; i < models_.size(); ++i)
        if (IModelObject* model = models_[i])
            countModel(*model->getPartInfo());
    return S_OK;
}

// Collects each part's box and index, builds a split tree over them and turns its leaves from
// array positions into part indices. The new nodes and root are stored only at the end, so a
// failure on the way keeps the old tree. With no parts the result is an empty node list and
// kNoPartTree.
HRESULT Reconstruction::buildPartTree()
{
    const std::uint32_t n = static_cast<std::uint32_t>(models_.size());
    CountedBuffer<PartBox> boxes;
    CountedBuffer<std::int32_t> indices;
    VM_RETURN_IF_FAILED(boxes.reallocate(n));
    VM_RETURN_IF_FAILED(indices.reallocate(n));
    for (std::uint32_t i = 0; i < n; ++i) {
        models_[i]->getPartBox(&boxes.data()[i]);
        indices.data()[i] = models_[i]->getPartIndex();
        // Leaves are stored as ~index: a part without an index (a negative
        // one, as a damaged file may hold) would read as a node, so no tree
        // is built and the old one stays.
        if (indices.data()[i] < 0)
            return E_UNEXPECTED;
    }
    CountedBuffer<PartTreeNode> nodes;
    std::int32_t root = kNoPartTree;
    if (n >= 2) {
        // The boxes and nodes are copied as raw bytes between the two pairs of types. The
        // assertion compares sizes only, so a change to the field order of one type must be made
        // in its twin as well.
        static_assert(sizeof(SplitBox) == sizeof(PartBox) && sizeof(BoxSplitNode) == sizeof(PartTreeNode));
        CountedBuffer<SplitBox> splitBoxes;
        VM_RETURN_IF_FAILED(splitBoxes.reallocate(n));
        std::memcpy(splitBoxes.data(), boxes.data(), sizeof(SplitBox) * std::size_t{n});
        BoxSplitTree tree;
        tree.boxCount = n;
        tree.boxes = splitBoxes.data();
        VM_RETURN_IF_FAILED(buildBoxSplitTree(tree));
        // A binary tree with n leaves has n - 1 inner nodes; another number means the result can't
        // be used.
        if (tree.nodes.size() != n - 1)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(nodes.reallocate(n - 1));
        std::memcpy(nodes.data(), tree.nodes.data(), sizeof(PartTreeNode) * std::size_t{n - 1});
        root = tree.root;
        // Checks one child and rewrites it if it is a leaf. A child of -3 means position 2; if the
        // part there has index 7, it becomes -8. A child of 0 or more must name one of the n - 1
        // nodes and stays as it is.
        auto leaf = [&](std::int32_t& c) -> HRESULT {
            if (c >= 0)
                return c < std::int32_t(n - 1) ? S_OK : E_UNEXPECTED;
            const std::uint32_t position = ~static_cast<std::uint32_t>(c);
            if (position >= n)
                return E_UNEXPECTED;
            c = ~indices[position];
            return S_OK;
        };
        VM_RETURN_IF_FAILED(leaf(root));
        for (PartTreeNode& node : nodes) {
            VM_RETURN_IF_FAILED(leaf(node.below));
            VM_RETURN_IF_FAILED(leaf(node.above));
        }
    } else if (n == 1) {
        // A single part needs no node: the root itself is the leaf, so part index 3 gives a root
        // of -4.
        root = ~indices[0];
    }
    // Nothing below can fail, so nodes and root change together.
    treeNodes_ = std::move(nodes);
    header_.treeRoot = root;
    return S_OK;
}

// Copies the caller's nodes, so the array may be freed afterwards. A count of 0 changes the root
// alone; passing kPartTreeStale that way makes the next getPartTree or exportPartTree rebuild the
// tree.
HRESULT Reconstruction::setPartTree(std::uint32_t count, const PartTreeNode* nodes, std::int32_t root)
{
    if (count != 0) {
        if (!nodes)
            return E_INVALIDARG;
        CountedBuffer<PartTreeNode> copy;
        VM_RETURN_IF_FAILED(copy.assign(nodes, count));
        treeNodes_ = std::move(copy);
    }
    header_.treeRoot = root;
    return S_OK;
}

// Lends out the container's own node array. The pointer is good until the tree is rebuilt or
// replaced, and count may be null.
HRESULT Reconstruction::getPartTree(const PartTreeNode** nodes, std::uint32_t* count, std::int32_t* root)
{
    if (!nodes || !root)
        return E_POINTER;
    // The rebuild must come before the pointer and size are taken, since it replaces the array.
    if (header_.treeRoot == kPartTreeStale)
        VM_RETURN_IF_FAILED(buildPartTree());
    *nodes = treeNodes_.data();
    if (count)
        *count = static_cast<std::uint32_t>(treeNodes_.size());
    *root = header_.treeRoot;
    return S_OK;
}

// Count must equal the current number of nodes exactly, which getPartTree reports. The root is
// written last; after a failure the buffer may be partly filled and root is untouched.
HRESULT Reconstruction::exportPartTree(PartTreeNode* buffer, std::uint32_t count, std::int32_t* root)
{
    if (!root)
        return E_POINTER;
    if (header_.treeRoot == kPartTreeStale)
        VM_RETURN_IF_FAILED(buildPartTree());
    if (count != treeNodes_.size() || (count > 0 && !buffer))
        return E_INVALIDARG;
    // Part index → position; a leaf naming no part is refused.
    auto position = [&](std::int32_t c, std::int32_t* out) -> HRESULT {
        if (c >= 0) {
            *out = c;
            return S_OK;
        }
        // A leaf of -8 names part index 7; if that part sits at position 2, it is handed out as
        // -3. The search is linear, so an export costs about nodes times parts.
        const std::int32_t partIndex = ~c;
        for (std::uint32_t i = 0; i < models_.size(); ++i)
            if (models_[i] && models_[i]->getPartIndex() == partIndex) {
                *out = ~static_cast<std::int32_t>(i);
                return S_OK;
            }
        return E_FAIL;
    };
    std::int32_t newRoot = header_.treeRoot;
    // kNoPartTree is negative and would otherwise be taken for the leaf of part index 0, which
    // fails in an empty container.
    if (newRoot != kNoPartTree)
        VM_RETURN_IF_FAILED(position(header_.treeRoot, &newRoot));
    for (std::uint32_t k = 0; k < count; ++k) {
        // The node is changed in a copy, so the stored tree keeps its part indices.
        PartTreeNode node = treeNodes_[k];
        VM_RETURN_IF_FAILED(position(node.below, &node.below));
        VM_RETURN_IF_FAILED(position(node.above, &node.above));
        buffer[k] = node;
    }
    *root = newRoot;
    return S_OK;
}

// Bounds the mesh along the region's axes: each coordinate is the dot product of the vertex with
// one axis row. Neither the region's centre nor the mesh's origin enters, so the box is relative
// to the mesh's own origin.
HRESULT Reconstruction::computeRotatedBounds(IPartMesh* mesh, PartBox* out)
{
    if (!mesh || !out)
        return E_INVALIDARG;
    Float4* positions = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, nullptr, &layout));
    // Starts inside out so that the first vertex replaces both corners. A mesh without vertices
    // returns it this way, with min above max.
    PartBox box{{FLT_MAX, FLT_MAX, FLT_MAX, 1}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, 1}};
    const float* r = header_.region.axes;
    // Interior and boundary vertices only; the seam vertices stored after them are left out.
    const std::uint32_t n = layout.words[2] + layout.words[4];
    for (std::uint32_t i = 0; i < n && positions; ++i) {
        const Float4& v = positions[i];
        const float x = r[0] * v.x + r[1] * v.y + r[2] * v.z;
        const float y = r[3] * v.x + r[4] * v.y + r[5] * v.z;
        const float z = r[6] * v.x + r[7] * v.y + r[8] * v.z;
        box.min = Float4{x < box.min.x ? x : box.min.x, y < box.min.y ? y : box.min.y, z < box.min.z ? z : box.min.z,
                         1};
        box.max = Float4{x > box.max.x ? x : box.max.x, y > box.max.y ? y : box.max.y, z > box.max.z ? z : box.max.z,
                         1};
    }
    *out = box;
    return S_OK;
}

HRESULT Reconstruction::setTexturePageTable(ITexturePageTable* table)
{
    if (!table)
        return E_INVALIDARG;
    pages_.retain(table);
    return S_OK;
}

// Moves the pages held by the parts' texture maps into the shared page table, numbering them on in
// part order. If the first map has 3 pages they become 0 to 2, and the next map starts at 3.
HRESULT Reconstruction::collectTexturePages()
{
    if (!pages_)
        return E_UNEXPECTED;
    // This counts as success, but the flag stays set, so the next getTexturePageTable tries again.
    if (!allModelsTextured())
        return S_OK;
    Holder<ITexturePageWriter> writer;
    VM_RETURN_IF_FAILED(pages_->QueryInterface(iidOf<ITexturePageWriter>(), reinterpret_cast<void**>(writer.put())));
    VM_RETURN_IF_FAILED(writer->addLayer(0x100000000ull));
    std::uint32_t page = 0;
    for (std::uint64_t i = 0; i < models_.size(); ++i) {
        IModelObject* model = models_[i];
        Holder<IPartTextureMap> map;
        VM_RETURN_IF_FAILED(model->loadTextureMap(map.put()));
        if (!map)
            continue;
        Holder<ITextureMapAccess> access;
        VM_RETURN_IF_FAILED(map->QueryInterface(iidOf<ITextureMapAccess>(), reinterpret_cast<void**>(access.put())));
        InterfaceArray<IRasterImage>* images = access->pageImages();
        if (images->size() == 0)
            continue;
        // Kept from before the inner loop moves page on; it is the shift for this map's records.
        const std::uint32_t first = page;
        for (std::uint64_t k = 0; k < images->size(); ++k) {
            if (page >= kMaxTexturePageCount)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(writer->storePage(0, page, images->get(k)));
            ++page;
        }
        // The map's pages are now model-wide: store it back with its first
        // page and its records shifted there.
        images->clear();
        access->layout()->firstPage = first;
        std::uint32_t count = 0;
        TextureTriangle* records = nullptr;
        // Records number pages within their own map: with first = 3, page 1 becomes 4.
        VM_RETURN_IF_FAILED(map->getTriangleRecords(&count, &records));
        for (std::uint32_t t = 0; t < count; ++t)
            records[t].page += first;
        Holder<IModelPart> part;
        VM_RETURN_IF_FAILED(model->QueryInterface(iidOf<IModelPart>(), reinterpret_cast<void**>(part.put())));
        VM_RETURN_IF_FAILED(part->storeTextureMap(map.get()));
    }
    // Cleared only once each part has been handled.
    pagesNeedCollecting_ = false;
    return S_OK;
}

// For blocks without a stored page table, the first call does the collecting and can therefore
// fail for reasons that lie in a part.
HRESULT Reconstruction::getTexturePageTable(ITexturePageTable** out)
{
    if (!pages_)
        return E_UNEXPECTED;
    if (pagesNeedCollecting_)
        VM_RETURN_IF_FAILED(collectTexturePages());
    return pages_.copyTo(out);
}

// The order of the writes is the block's format and must match read step for step: tag and
// version, reserved byte, header, calculation record, tree nodes, page table, then each part
// behind its identifier. A stale treeRoot is written as it is, and checkPartTree accepts it on
// loading.
HRESULT Reconstruction::writeReconstruction(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    if (!pages_)
        return E_UNEXPECTED;
    Holder<IStream> hold(stream);
    const std::uint32_t head[2] = {kReconstructionBlockTag, kReconstructionBlockVersion};
    VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof(head)));
    // Must stay 0, as read refuses a version 14 block with another value.
    const std::uint8_t reserved = 0;
    VM_RETURN_IF_FAILED(writeExactly(stream, &reserved, 1));
    // A copy, so that saving does not alter the object. Its modelCount is set to the array's size
    // because readParts reads exactly that many parts.
    ReconstructionHeader header = header_;
    header.modelCount = static_cast<std::uint32_t>(models_.size());
    VM_RETURN_IF_FAILED(writeExactly(stream, &header, sizeof(header)));
    VM_RETURN_IF_FAILED(writeExactly(stream, &calculation_, sizeof(calculation_)));
    VM_RETURN_IF_FAILED(writeStreamArray(stream, treeNodes_));
    VM_RETURN_IF_FAILED(pages_->writeTexturePageTable(stream));
    for (std::uint64_t i = 0; i < models_.size(); ++i) {
        const GUID id = models_[i]->getModelId();
        VM_RETURN_IF_FAILED(writeExactly(stream, &id, sizeof(id)));
        VM_RETURN_IF_FAILED(models_[i]->writeModelObject(stream));
    }
    return S_OK;
}

// Reads as many parts as the header states, each behind its identifier. The first failure ends the
// reading, with the earlier parts still in models_.
HRESULT Reconstruction::readParts(IStream* stream, bool sumTotals)
{
    const std::uint32_t count = header_.modelCount;
    for (std::uint32_t i = 0; i < count; ++i) {
        GUID id{};
        VM_RETURN_IF_FAILED(readExactly(stream, &id, sizeof(id)));
        Holder<IModelObject> model;
        VM_RETURN_IF_FAILED(loadModelObject(id, stream, store_.get(), model.put()));
        if (sumTotals) {
            header_.totalTriangles += model->getPartInfo()->triangleCount;
            header_.totalVertices += model->getPartInfo()->vertexCount;
        }
        VM_RETURN_IF_FAILED(models_.push(model));
    }
    return S_OK;
}

// In a tree of 5 nodes, node 2 may have nodes 3 and 4 as children, but not 2 or 1. Negative
// children are leaves and pass here; exportPartTree is where one that names no part is found. The
// stale marker lies far above the node count and so needs its own exception.
HRESULT Reconstruction::checkPartTree() const
{
    const std::uint64_t n = treeNodes_.size();
    const std::int32_t root = header_.treeRoot;
    if (root >= 0 && root != kPartTreeStale && std::uint64_t(root) >= n)
        return E_INVALIDARG;
    for (std::uint64_t i = 0; i < n; ++i) {
        for (const std::int32_t c : {treeNodes_[i].below, treeNodes_[i].above})
            if (c >= 0 && (std::uint64_t(c) <= i || std::uint64_t(c) >= n))
                return E_INVALIDARG;
    }
    return S_OK;
}

// Fills a fresh object from a block. Versions 13 and 14 hold the current header, 9 to 12 an older
// record; the tree nodes are present from 10 on and the page table from 12 on. What an older block
// lacks is set up here or marked for later.
HRESULT Reconstruction::read(IStream* stream, IFileDiskCache* store)
{
    if (!stream)
        return E_INVALIDARG;
    Holder<IStream> hold(stream);
    VM_RETURN_IF_FAILED(initReconstruction());
    store_.retain(store);
    std::uint32_t head[2] = {};
    VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof(head)));
    const std::uint32_t version = head[1];
    if (head[0] != kReconstructionBlockTag || version < kOldestReconstructionVersion ||
        version > kReconstructionBlockVersion)
        return kReconstructionBlockUnknown;
    if (version >= 13) {
        if (version == 14) {
            std::uint8_t reserved = 0;
            VM_RETURN_IF_FAILED(readExactly(stream, &reserved, 1));
            if (reserved != 0)
                return E_UNEXPECTED;
        }
        VM_RETURN_IF_FAILED(readExactly(stream, &header_, sizeof(header_)));
    } else {
        // Versions 11 and 12 share the 256-byte record, 10 has the 320-byte one and 9 the 152-byte
        // one.
        const OldHeaderLayout& layout = version >= 11 ? kHeader256 : version == 10 ? kHeader320 : kHeader152;
        // As large as the longest of the three layouts; a longer one would need more room here.
        std::uint8_t record[320] = {};
        VM_RETURN_IF_FAILED(readExactly(stream, record, layout.size));
        fillFromOldHeader(header_, record, layout);
        if (version >= 11)
            header_.totalTriangles = header_.totalVertices = 0;
    }
    VM_RETURN_IF_FAILED(readExactly(stream, &calculation_, sizeof(calculation_)));
    if (version >= 10)
        VM_RETURN_IF_FAILED(readStreamArray(stream, treeNodes_));
    // The id has only now been read, and the page table below needs the key.
    VM_RETURN_IF_FAILED(makeKey());
    if (version >= 12) {
        VM_RETURN_IF_FAILED(readTexturePageTable(pages_.put(), store_.get(), key_.get(), stream));
    }
    VM_RETURN_IF_FAILED(readParts(stream, version == 11 || version == 12));
    // Version 9 stores neither transform nor tree. Parts are numbered by position, since
    // buildPartTree refuses negative indices, and the stale root has the tree built when it is
    // first asked for.
    if (version == 9) {
        std::memcpy(header_.transform, kIdentityTransform, sizeof(header_.transform));
        header_.treeRoot = kPartTreeStale;
        for (std::uint64_t i = 0; i < models_.size(); ++i) {
            Holder<IModelPart> part;
            VM_RETURN_IF_FAILED(models_[i]->QueryInterface(iidOf<IModelPart>(), reinterpret_cast<void**>(part.put())));
            VM_RETURN_IF_FAILED(part->setPartIndex(static_cast<std::int32_t>(i)));
        }
    }
    // These blocks keep their pages inside the parts, so an empty table is made and filled by the
    // first getTexturePageTable.
    if (version <= 11) {
        pagesNeedCollecting_ = true;
        VM_RETURN_IF_FAILED(newPageTable());
    }
    VM_RETURN_IF_FAILED(checkPartTree());
    // Replaces the stored counts by those of the parts just loaded; allModelsTextured, and with it
    // the page collecting, depends on them.
    VM_RETURN_IF_FAILED(recountModels());
    return version == 9 ? S_FALSE : S_OK;
}

namespace {

// Returns an initialised object carrying one reference, which the caller must pass on or release.
HRESULT newContainer(Reconstruction** out)
{
    Reconstruction* object = new (std::nothrow) Reconstruction();
    if (!object)
        return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->initReconstruction();
    if (FAILED(hr)) {
        object->Release();
        return hr;
    }
    *out = object;
    return S_OK;
}

// Takes over the caller's reference: it goes to out on success and is released on failure, so the
// caller must not touch object afterwards.
HRESULT handOut(Reconstruction* object, HRESULT hr, IReconstruction** out)
{
    if (FAILED(hr)) {
        object->Release();
        return hr;
    }
    *out = object;
    return S_OK;
}

} // namespace

// The source must answer both IModelData and IReconstruction. Both are queried before the new
// object is made, so the early returns have nothing to release.
HRESULT createReconstructionFromModel(IUnknown* source, IReconstruction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source)
        return E_INVALIDARG;
    Holder<IModelData> data;
    VM_RETURN_IF_FAILED(source->QueryInterface(iidOf<IModelData>(), reinterpret_cast<void**>(data.put())));
    Holder<IFileDiskCache> store;
    VM_RETURN_IF_FAILED(data->getStore(store.put()));
    Holder<IReconstruction> sourceModel;
    VM_RETURN_IF_FAILED(source->QueryInterface(iidOf<IReconstruction>(), reinterpret_cast<void**>(sourceModel.put())));
    Reconstruction* object = nullptr;
    VM_RETURN_IF_FAILED(newContainer(&object));
    // Fields are copied one by one because the identifier, counts, totals and tree root belong to
    // the source's parts, and the new container has none. startNew then gives it its own
    // identifier.
    const ReconstructionHeader& s = *data->getHeaderForWrite();
    ReconstructionHeader& h = *object->getHeaderForWrite();
    h.componentId = s.componentId;
    h.qualityLevel = s.qualityLevel;
    h.depthMapQuality = s.depthMapQuality;
    h.downscaleFactor = s.downscaleFactor;
    h.normalDetail = s.normalDetail;
    h.hasRegion = s.hasRegion;
    h.region = s.region;
    std::memcpy(h.transform, s.transform, sizeof(h.transform));
    object->calculation() = *sourceModel->getCalculationRecord();
    return handOut(object, object->startNew(store.get()), out);
}

HRESULT createReconstructionForImport(IFileDiskCache* store, IReconstruction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Reconstruction* object = nullptr;
    VM_RETURN_IF_FAILED(newContainer(&object));
    ReconstructionHeader& h = *object->getHeaderForWrite();
    h.depthMapQuality = 2;
    h.downscaleFactor = 1;
    return handOut(object, object->startNew(store), out);
}

HRESULT loadReconstruction(IStream* stream, IFileDiskCache* store, IReconstruction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Made without newContainer, because read calls initReconstruction itself and would fail on an
    // object already initialised.
    Reconstruction* object = new (std::nothrow) Reconstruction();
    if (!object)
        return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->read(stream, store);
    // Turns the S_FALSE of a version 9 block into S_OK.
    return handOut(object, FAILED(hr) ? hr : S_OK, out);
}

HRESULT queryMeshInterfaceAndCall(IUnknown* model, IFileDiskCache** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model)
        return E_INVALIDARG;
    Holder<IModelData> data;
    VM_RETURN_IF_FAILED(model->QueryInterface(iidOf<IModelData>(), reinterpret_cast<void**>(data.put())));
    return data->getStore(out);
}

namespace {

// The result is borrowed: the caller must keep object alive while using it and must not release
// it.
template <class I>
I* queryWithoutReference(IUnknown* object)
{
    if (!object)
        return nullptr;
    I* itf = nullptr;
    if (FAILED(object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(&itf))) || !itf)
        return nullptr;
    itf->Release(); // the object keeps it alive
    return itf;
}

} // namespace

IModelData* queryModelData(IUnknown* object) { return queryWithoutReference<IModelData>(object); }

IModelPart* queryModelPart(IUnknown* object) { return queryWithoutReference<IModelPart>(object); }

} // namespace vm

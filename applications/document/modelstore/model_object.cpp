/*
 * Keeps a part's record, info_, in step with its entries in the disk cache. Either init or read
 * has to run first, since they create key_, under which the entries are stored. The load methods
 * look at the record's flag before they open an entry, so a part without the data answers without
 * touching the store. Stores, moves and copies set a flag only after the store has succeeded, and
 * removals clear it only then. Older records are converted to the current layout on reading, and
 * mesh counts they lack are filled in by getPartInfo on demand.
 */
#include "applications/document/modelstore/model_object.h"

#include "applications/core/streams/stream_copy.h"
#include "platform/random_guid.h"

#include <cfloat>
#include <cstring>

namespace vm {

namespace {

// Counted in char16_t units, so the buffer in copyEntry takes 520 bytes.
constexpr std::uint32_t kPathChars = 260;

// The version-4 record.
struct ModelPartInfoV4 {
    // Flags, counts and memory sizes, at the same offsets as the first 48 bytes of ModelPartInfo.
    // readBlock copies them as one run, so moving any of those fields in ModelPartInfo breaks the
    // reading of version 4.
    std::uint8_t counts[48];
    Float4 partBoxMin;
    Float4 partBoxMax;
    double origin[3];
    std::int32_t partIndex;
    std::uint32_t unused;
};
// The struct is filled straight from the stream, so its layout is the stored format: 48 + 16 + 16
// + 24 + 4 + 4 = 112 bytes. The current record has 32 more, for the two corners of the bounds.
static_assert(sizeof(ModelPartInfoV4) == 112);
static_assert(offsetof(ModelPartInfoV4, partBoxMin) == 48 && offsetof(ModelPartInfoV4, origin) == 80);
static_assert(offsetof(ModelPartInfoV4, partIndex) == 104);

// The version-3 record.
struct ModelPartInfoV3 {
    // The flags stand in a different order from ModelPartInfo and there are no slack or boundary
    // counts, so this record has to be converted field by field.
    std::uint8_t hasMesh;
    std::uint8_t unused0;
    std::uint8_t hasTextureMap;
    std::uint8_t hasColours;
    std::uint32_t triangleCount;
    std::uint32_t vertexCount;
    std::uint32_t unused1;
    std::uint64_t meshMemoryBytes;
    std::uint64_t unused2;
    std::uint64_t colourMemoryBytes;
    std::uint64_t textureMapMemoryBytes;
    Float4 partBoxMin;
    Float4 partBoxMax;
    double origin[3];
    // This version stores no part index; after conversion the index is 0.
    std::uint8_t unused3[8];
};
static_assert(sizeof(ModelPartInfoV3) == 112);
static_assert(offsetof(ModelPartInfoV3, meshMemoryBytes) == 16 && offsetof(ModelPartInfoV3, colourMemoryBytes) == 32);
static_assert(offsetof(ModelPartInfoV3, textureMapMemoryBytes) == 40 && offsetof(ModelPartInfoV3, partBoxMin) == 48);
static_assert(offsetof(ModelPartInfoV3, origin) == 80);

// One inverted component is enough, w included. Equal corners do not count as empty, so a flat or
// single-point box is kept.
bool isEmpty(const Float4& lo, const Float4& hi)
{
    return hi.x < lo.x || hi.y < lo.y || hi.z < lo.z || hi.w < lo.w;
}

// The bounds of an old record: the part box widened by a tenth away from
// zero.
void widenedBounds(ModelPartInfo& info)
{
    // The factor depends on the sign so that both corners move outwards: a minimum of 10 becomes 9
    // and one of -10 becomes -11, while a maximum of 10 becomes 11 and one of -10 becomes -9. A
    // coordinate of zero stays zero, and w is copied as it is.
    const float grow = 1.1f;
    const float shrink = 0.9f;
    auto lower = [&](float c) { return c < 0 ? c * grow : c * shrink; };
    auto upper = [&](float c) { return c < 0 ? c * shrink : c * grow; };
    info.boundsMin = Float4{lower(info.partBoxMin.x), lower(info.partBoxMin.y), lower(info.partBoxMin.z),
                            info.partBoxMin.w};
    info.boundsMax = Float4{upper(info.partBoxMax.x), upper(info.partBoxMax.y), upper(info.partBoxMax.z),
                            info.partBoxMax.w};
}

// Derives the counts from the array layouts. Vertex words 0, 2 and 4 of 50, 30 and 5 give 35
// vertices, 5 of them boundary vertices, and a slack of 15. The subtractions are unsigned and rely
// on word 0 being no smaller than what is taken from it. With `all` false the triangle and vertex
// counts of the record are left alone.
void setCountsFromMesh(ModelPartInfo& info, const VertexLayout& v, const TriangleLayout& t, bool all)
{
    if (all) {
        info.triangleCount = t.words[2];
        info.vertexCount = v.words[2] + v.words[4];
    }
    info.triangleSlack = t.words[0] - t.words[2];
    info.boundaryVertexCount = v.words[4];
    info.vertexSlack = v.words[0] - (v.words[2] + v.words[4]);
}

} // namespace

// Starts a part with no entries: all flags, counts and sizes are zero. The origin may be null and
// is then zero too.
HRESULT ModelObject::init(std::int32_t partIndex, const PartBox& partBox, const double origin[3],
                          IFileDiskCache* store)
{
    VM_RETURN_IF_FAILED(createRandomGuid(&id_));
    VM_RETURN_IF_FAILED(createGuidObject(key_.put(), id_));
    store_.retain(store);
    info_ = ModelPartInfo{};
    info_.partBoxMin = partBox.min;
    info_.partBoxMax = partBox.max;
    if (origin)
        std::memcpy(info_.origin, origin, sizeof(info_.origin));
    info_.partIndex = partIndex;
    // Inverted on purpose: isEmpty holds for these corners, so getBounds answers with the part box
    // until real bounds are set. Zeros here would pass for a valid box at the origin.
    info_.boundsMin = Float4{FLT_MAX, FLT_MAX, FLT_MAX, 1};
    info_.boundsMax = Float4{-FLT_MAX, -FLT_MAX, -FLT_MAX, 1};
    return S_OK;
}

HRESULT ModelObject::getKeyText(char16_t* buffer, std::uint64_t size)
{
    // There is no key until init or read has run.
    if (!key_)
        return E_UNEXPECTED;
    return key_->FormatText(buffer, size);
}

void ModelObject::getOrigin(double out[3])
{
    std::memcpy(out, info_.origin, sizeof(info_.origin));
}

void ModelObject::getPartBox(PartBox* out)
{
    *out = PartBox{info_.partBoxMin, info_.partBoxMax};
}

void ModelObject::getBounds(PartBox* out)
{
    if (isEmpty(info_.boundsMin, info_.boundsMax))
        getPartBox(out);
    else
        *out = PartBox{info_.boundsMin, info_.boundsMax};
}

HRESULT ModelObject::openEntry(std::uint32_t code, IStream** out)
{
    // A part may be created or read without a store; its record is then usable, but its entries
    // cannot be reached.
    if (!store_)
        return E_UNEXPECTED;
    return store_->openEntryStream(code, key_.get(), 0, out);
}

// The flag is tested before the store, so a part without a mesh succeeds even when it has no
// store.
HRESULT ModelObject::loadMeshShape(IPartMesh** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!info_.hasMesh)
        return S_OK;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(openEntry(kPartMeshEntryCode, stream.put()));
    // Failures to open the entry are returned as they are; any failure to decode it becomes this
    // one code, so a caller can tell the two apart.
    return FAILED(loadPartMesh(out, stream.get(), true)) ? kPartEntryUndecodable : S_OK;
}

HRESULT ModelObject::loadMesh(IPartMesh** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!info_.hasMesh)
        return S_OK;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(openEntry(kPartMeshEntryCode, stream.put()));
    return FAILED(loadPartMesh(out, stream.get(), false)) ? kPartEntryUndecodable : S_OK;
}

HRESULT ModelObject::loadColours(IPartVertexColours** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!info_.hasColours)
        return S_OK;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(openEntry(kPartColoursEntryCode, stream.put()));
    return FAILED(readVertexColours(out, stream.get())) ? kPartEntryUndecodable : S_OK;
}

HRESULT ModelObject::loadTextureMap(IPartTextureMap** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!info_.hasTextureMap)
        return S_OK;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(openEntry(kPartTextureMapEntryCode, stream.put()));
    return FAILED(readTextureMap(out, stream.get())) ? kPartEntryUndecodable : S_OK;
}

// The output is zeroed before anything can fail, so it holds either zeros or a header that was
// read. Unlike loadTextureMap, this passes on the reader's own error code.
HRESULT ModelObject::getTextureMapHeader(TextureMapLayout* out)
{
    if (!out)
        return E_POINTER;
    *out = TextureMapLayout{};
    if (!info_.hasTextureMap)
        return S_OK;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(openEntry(kPartTextureMapEntryCode, stream.put()));
    Holder<IPartTextureMap> map;
    VM_RETURN_IF_FAILED(readTextureMapHeader(map.put(), stream.get()));
    *out = map->getLayout();
    return S_OK;
}

// Returns a pointer to the live record, not a copy, so later stores, moves and removals show
// through it.
const ModelPartInfo* ModelObject::getPartInfo()
{
    // Records of version 3 with a mesh arrive with this count unknown. The boundary count alone
    // serves as the marker for all three missing counts, which are set together.
    if (info_.hasMesh && info_.boundaryVertexCount == kUnknownCount) {
        Holder<IPartMesh> mesh;
        // A failure here is not reported. The counts stay unknown, and the next call tries again.
        if (SUCCEEDED(loadMeshShape(mesh.put())) && mesh) {
            VertexLayout v{};
            TriangleLayout t{};
            MeshTriangle* triangles = nullptr;
            // Only the layouts are needed, so no vertex arrays are asked for. The final false
            // keeps the stored triangle and vertex counts and fills in just the missing ones.
            if (SUCCEEDED(mesh->getVertexArrays(nullptr, nullptr, &v)) &&
                SUCCEEDED(mesh->getTriangleArray(&triangles, &t)))
                setCountsFromMesh(info_, v, t, false);
        }
    }
    return &info_;
}

// A null mesh is an error here, whereas null colours or a null texture map are accepted as nothing
// to store.
HRESULT ModelObject::storeMesh(const PartBox& bounds, IPartMesh* mesh)
{
    if (!mesh)
        return E_UNEXPECTED;
    if (!store_)
        return E_UNEXPECTED;
    Holder<IPartMesh> hold(mesh);
    VertexLayout v{};
    TriangleLayout t{};
    MeshTriangle* triangles = nullptr;
    // The layouts are fetched before the entry is written, so a mesh that cannot supply them fails
    // with store and record both untouched.
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(nullptr, nullptr, &v));
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &t));
    VM_RETURN_IF_FAILED(writeEntryReplacing(store_.get(), kPartMeshEntryCode, key_.get(), 0,
                                            [&](IStream* stream) { return mesh->writePartMesh(stream); }));
    // From here on nothing returns a failure, so bounds, flag, counts and size change together.
    info_.boundsMin = bounds.min;
    info_.boundsMax = bounds.max;
    info_.hasMesh = 1;
    setCountsFromMesh(info_, v, t, true);
    info_.meshMemoryBytes = queryByteSize(mesh);
    return S_OK;
}

HRESULT ModelObject::storeColours(IPartVertexColours* colours)
{
    // Colours stored earlier stay in place; taking them away is the job of removeColours.
    if (!colours)
        return S_OK;
    if (!store_)
        return E_UNEXPECTED;
    Holder<IPartVertexColours> hold(colours);
    VM_RETURN_IF_FAILED(writeEntryReplacing(store_.get(), kPartColoursEntryCode, key_.get(), 0,
                                            [&](IStream* stream) { return colours->writeVertexColours(stream); }));
    info_.hasColours = 1;
    info_.colourMemoryBytes = queryByteSize(colours);
    return S_OK;
}

HRESULT ModelObject::storeTextureMap(IPartTextureMap* map)
{
    if (!map)
        return S_OK;
    if (!store_)
        return E_UNEXPECTED;
    Holder<IPartTextureMap> hold(map);
    VM_RETURN_IF_FAILED(writeEntryReplacing(store_.get(), kPartTextureMapEntryCode, key_.get(), 0,
                                            [&](IStream* stream) { return map->writeTextureMap(stream); }));
    info_.hasTextureMap = 1;
    info_.textureMapMemoryBytes = queryByteSize(map);
    return S_OK;
}

// Gives access to the other part's private record and key, provided both parts use the very same
// store object. The entry moves and copies depend on that, as they work through store_ alone. Two
// parts without a store do not match, because a null store is refused, so callers need not test
// store_ again.
HRESULT ModelObject::sameStore(IModelObject* other, ModelObject** otherObject)
{
    *otherObject = nullptr;
    if (!other)
        return E_INVALIDARG;
    Holder<IModelPart> part;
    if (FAILED(other->QueryInterface(iidOf<IModelPart>(), reinterpret_cast<void**>(part.put()))) || !part)
        return E_ACCESSDENIED;
    Holder<IFileDiskCache> store;
    if (FAILED(part->getStore(store.put())) || !store || store.get() != store_.get())
        return E_ACCESSDENIED;
    // Only model objects hand out a store.
    *otherObject = static_cast<ModelObject*>(part.get());
    return S_OK;
}

// Renames the entry from the other part's key to this one's, without reading its content.
HRESULT ModelObject::moveEntry(std::uint32_t code, ModelObject* other)
{
    const HRESULT hr = store_->renameEntry(code, other->key_.get(), 0, code, key_.get(), 0, true);
    // A rename that did nothing counts as a failure. Otherwise moveFlaggedEntry would set the flag
    // here for an entry that never arrived.
    return hr == kDiskCacheNothingDone ? E_FAIL : hr;
}

// Copies through the file: the store names the file behind the other part's entry, and that file
// is imported under this part's key. The other entry is left as it was.
HRESULT ModelObject::copyEntry(std::uint32_t code, ModelObject* other)
{
    char16_t path[kPathChars] = {};
    VM_RETURN_IF_FAILED(store_->getFileName(code, other->key_.get(), 0, false, kPathChars, path));
    return importEntryReplacing(store_.get(), code, key_.get(), 0, path);
}

HRESULT ModelObject::moveFlaggedEntry(std::uint32_t code, ModelObject* from, std::uint8_t ModelPartInfo::*flag,
                                      std::uint64_t ModelPartInfo::*bytes)
{
    // With nothing to move this succeeds, and whatever this part already has under `code` keeps
    // its flag and size.
    if (!(from->info_.*flag))
        return S_OK;
    // The rename comes before any change of flags. If it fails, the source still claims the entry
    // and this part's flag is unchanged.
    VM_RETURN_IF_FAILED(moveEntry(code, from));
    info_.*flag = 1;
    info_.*bytes = from->info_.*bytes;
    from->info_.*flag = 0;
    from->info_.*bytes = 0;
    return S_OK;
}

HRESULT ModelObject::moveAllFrom(IModelObject* other)
{
    ModelObject* from = nullptr;
    VM_RETURN_IF_FAILED(sameStore(other, &from));
    Holder<IModelObject> hold(other);
    // The counts, boxes, origin and index now; each flag and size only once
    // its entry has moved.
    const ModelPartInfo& source = from->info_;
    info_ = source;
    // The record was copied whole, so the source's flags must be taken out again before the moves;
    // a flag left set would claim an entry still stored under the other key.
    info_.hasMesh = info_.hasColours = info_.hasTextureMap = 0;
    info_.meshMemoryBytes = info_.colourMemoryBytes = info_.textureMapMemoryBytes = 0;
    // Each move stands by itself. If the colours fail after the mesh has moved, the mesh belongs
    // to this part while the colours and texture map are still flagged on the source.
    VM_RETURN_IF_FAILED(
        moveFlaggedEntry(kPartMeshEntryCode, from, &ModelPartInfo::hasMesh, &ModelPartInfo::meshMemoryBytes));
    VM_RETURN_IF_FAILED(
        moveFlaggedEntry(kPartColoursEntryCode, from, &ModelPartInfo::hasColours, &ModelPartInfo::colourMemoryBytes));
    VM_RETURN_IF_FAILED(
        moveFlaggedEntry(kPartTextureMapEntryCode, from, &ModelPartInfo::hasTextureMap,
                         &ModelPartInfo::textureMapMemoryBytes));
    return S_OK;
}

// Takes over only the colour entry with its flag and size; counts, boxes, origin and index of both
// parts stay as they are.
HRESULT ModelObject::moveColoursFrom(IModelObject* other)
{
    ModelObject* from = nullptr;
    VM_RETURN_IF_FAILED(sameStore(other, &from));
    Holder<IModelObject> hold(other);
    return moveFlaggedEntry(kPartColoursEntryCode, from, &ModelPartInfo::hasColours,
                            &ModelPartInfo::colourMemoryBytes);
}

HRESULT ModelObject::moveTextureMapFrom(IModelObject* other)
{
    ModelObject* from = nullptr;
    VM_RETURN_IF_FAILED(sameStore(other, &from));
    Holder<IModelObject> hold(other);
    return moveFlaggedEntry(kPartTextureMapEntryCode, from, &ModelPartInfo::hasTextureMap,
                            &ModelPartInfo::textureMapMemoryBytes);
}

// Copies the mesh entry and the fields that describe it. The part box, origin and part index
// belong to the part and not to the mesh, so they keep their values.
HRESULT ModelObject::copyMeshFrom(IModelObject* other)
{
    ModelObject* from = nullptr;
    VM_RETURN_IF_FAILED(sameStore(other, &from));
    Holder<IModelObject> hold(other);
    // A source without a mesh leaves this part's own mesh in place and still counts as success.
    if (!from->info_.hasMesh)
        return S_OK;
    VM_RETURN_IF_FAILED(copyEntry(kPartMeshEntryCode, from));
    const ModelPartInfo& s = from->info_;
    info_.hasMesh = 1;
    info_.triangleCount = s.triangleCount;
    info_.triangleSlack = s.triangleSlack;
    info_.vertexCount = s.vertexCount;
    // This may be kUnknownCount when the source came from an old record. Copying it is fine, as
    // getPartInfo then works the counts out from this part's own copy of the mesh.
    info_.boundaryVertexCount = s.boundaryVertexCount;
    info_.vertexSlack = s.vertexSlack;
    info_.meshMemoryBytes = s.meshMemoryBytes;
    info_.boundsMin = s.boundsMin;
    info_.boundsMax = s.boundsMax;
    return S_OK;
}

HRESULT ModelObject::copyColoursFrom(IModelObject* other)
{
    ModelObject* from = nullptr;
    VM_RETURN_IF_FAILED(sameStore(other, &from));
    Holder<IModelObject> hold(other);
    if (!from->info_.hasColours)
        return S_OK;
    VM_RETURN_IF_FAILED(copyEntry(kPartColoursEntryCode, from));
    info_.hasColours = 1;
    info_.colourMemoryBytes = from->info_.colourMemoryBytes;
    return S_OK;
}

HRESULT ModelObject::copyTextureMapFrom(IModelObject* other)
{
    ModelObject* from = nullptr;
    VM_RETURN_IF_FAILED(sameStore(other, &from));
    Holder<IModelObject> hold(other);
    if (!from->info_.hasTextureMap)
        return S_OK;
    VM_RETURN_IF_FAILED(copyEntry(kPartTextureMapEntryCode, from));
    info_.hasTextureMap = 1;
    info_.textureMapMemoryBytes = from->info_.textureMapMemoryBytes;
    return S_OK;
}

// Removing what is not there succeeds, even without a store.
HRESULT ModelObject::removeMesh()
{
    if (!info_.hasMesh)
        return S_OK;
    if (!store_)
        return E_UNEXPECTED;
    // The entry goes first: if that fails, the flag still stands and the removal can be tried
    // again. Afterwards only flag and size are cleared; counts and bounds keep their last values.
    VM_RETURN_IF_FAILED(store_->removeEntry(kPartMeshEntryCode, key_.get(), 0));
    info_.hasMesh = 0;
    info_.meshMemoryBytes = 0;
    return S_OK;
}

HRESULT ModelObject::removeColours()
{
    if (!info_.hasColours)
        return S_OK;
    if (!store_)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(store_->removeEntry(kPartColoursEntryCode, key_.get(), 0));
    info_.hasColours = 0;
    info_.colourMemoryBytes = 0;
    return S_OK;
}

HRESULT ModelObject::removeTextureMap()
{
    if (!info_.hasTextureMap)
        return S_OK;
    if (!store_)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(store_->removeEntry(kPartTextureMapEntryCode, key_.get(), 0));
    info_.hasTextureMap = 0;
    info_.textureMapMemoryBytes = 0;
    return S_OK;
}

// Writes 8 bytes of tag and version and the 144-byte record. Neither the identifier nor the
// entries are included, so whoever loads the block must supply the identifier and the store.
HRESULT ModelObject::writeModelObject(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    Holder<IStream> hold(stream);
    const std::uint32_t head[2] = {kModelObjectTag, kModelObjectVersion};
    VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof(head)));
    // The reserved fields are cleared in a copy, so equal records give equal bytes whatever an
    // earlier read left there. Unknown counts are written as they stand and can still be worked
    // out after the next load.
    ModelPartInfo stored = info_;
    stored.reserved = 0;
    stored.reserved2 = 0;
    return writeExactly(stream, &stored, sizeof(stored));
}

// Accepts versions 3 to 5 and leaves info_ in the current layout. A wrong tag and an unknown
// version give different error codes.
HRESULT ModelObject::readBlock(IStream* stream)
{
    std::uint32_t head[2] = {};
    VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof(head)));
    if (head[0] != kModelObjectTag)
        return E_INVALIDARG;
    // The current version is the in-memory struct itself, which is why the header pins its size
    // and offsets with static asserts.
    if (head[1] == 5)
        return readExactly(stream, &info_, sizeof(info_));
    if (head[1] == 4) {
        ModelPartInfoV4 old{};
        VM_RETURN_IF_FAILED(readExactly(stream, &old, sizeof(old)));
        info_ = ModelPartInfo{};
        // The run ends with textureMapMemoryBytes, at offset 40 and 8 bytes long, just before
        // partBoxMin at 48.
        std::memcpy(&info_, old.counts, sizeof(old.counts));
        info_.partBoxMin = old.partBoxMin;
        info_.partBoxMax = old.partBoxMax;
        std::memcpy(info_.origin, old.origin, sizeof(info_.origin));
        info_.partIndex = old.partIndex;
        // Neither old version stores bounds, so they are estimated from the part box, which must
        // be set by now.
        widenedBounds(info_);
        return S_OK;
    }
    if (head[1] == 3) {
        ModelPartInfoV3 old{};
        VM_RETURN_IF_FAILED(readExactly(stream, &old, sizeof(old)));
        info_ = ModelPartInfo{};
        info_.hasMesh = old.hasMesh;
        info_.hasTextureMap = old.hasTextureMap;
        info_.hasColours = old.hasColours;
        info_.triangleCount = old.triangleCount;
        info_.vertexCount = old.vertexCount;
        // A size of zero means it was not recorded, so it is estimated from the counts: 1,000
        // vertices and 2,000 triangles give 148,000 + 24,000 = 172,000 bytes. The counts are
        // widened first because 30,000,000 vertices already come to 4,440,000,000 bytes, beyond 32
        // bits.
        info_.meshMemoryBytes = old.meshMemoryBytes != 0
                                    ? old.meshMemoryBytes
                                    : std::uint64_t(old.vertexCount) * 148 + std::uint64_t(old.triangleCount) * 12;
        // Estimated in the same way at 16 bytes a vertex, so 1,000 vertices give 16,000. The
        // texture map size below has no count to derive it from and is taken over even when zero.
        info_.colourMemoryBytes =
            old.colourMemoryBytes != 0 ? old.colourMemoryBytes : std::uint64_t(old.vertexCount) * 16;
        info_.textureMapMemoryBytes = old.textureMapMemoryBytes;
        info_.partBoxMin = old.partBoxMin;
        info_.partBoxMax = old.partBoxMax;
        std::memcpy(info_.origin, old.origin, sizeof(info_.origin));
        // Loading must not open the mesh entry, so the missing counts are only marked here and
        // getPartInfo looks them up when first asked. Without a mesh, zero is already the right
        // value.
        const std::uint32_t lazy = old.hasMesh == 1 ? kUnknownCount : 0;
        info_.triangleSlack = info_.boundaryVertexCount = info_.vertexSlack = lazy;
        widenedBounds(info_);
        return S_OK;
    }
    return E_UNEXPECTED;
}

// The key is made from the given identifier, so it must be the one the entries were stored under
// for them to be found. The store may be null.
HRESULT ModelObject::read(const GUID& id, IStream* stream, IFileDiskCache* store)
{
    if (!stream)
        return E_INVALIDARG;
    Holder<IStream> hold(stream);
    id_ = id;
    VM_RETURN_IF_FAILED(createGuidObject(key_.put(), id_));
    store_.retain(store);
    return readBlock(stream);
}

HRESULT createModelObject(std::int32_t partIndex, const PartBox& partBox, const double origin[3],
                          IFileDiskCache* store, IModelObject** out)
{
    return createObject<IModelObject, ModelObject>(out, partIndex, partBox, origin, store);
}

// The caller gets the object only after the whole block has been read; on failure the output stays
// null.
HRESULT loadModelObject(const GUID& id, IStream* stream, IFileDiskCache* store, IModelObject** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ModelObject* object = new (std::nothrow) ModelObject();
    if (!object)
        return E_OUTOFMEMORY;
    // Owns the object from here, so a failed read releases it on return; detach then passes that
    // ownership to the caller.
    Holder<IModelObject> held(static_cast<IModelObject*>(object));
    VM_RETURN_IF_FAILED(object->read(id, stream, store));
    *out = held.detach();
    return S_OK;
}

} // namespace vm

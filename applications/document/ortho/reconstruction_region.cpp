/*
 * Holds the region record and moves it to and from its keyed XML form. One set of field tables
 * maps struct members to keyed blocks, and both the reader and the writer use it, so a change to a
 * table changes what is read and what is written together. A new object starts from defaults and
 * is then filled either by copying a caller's values or by reading a stream. Callers receive it
 * only after that has succeeded.
 */
#include "applications/document/ortho/reconstruction_region.h"

#include "applications/core/xml/keyed_block.h"

#include <cstddef>

namespace vm {

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The offsets are relative to RegionBlock, so each block must be registered with the struct its
// table was built for. The count passed beside the table at both uses (6 here) has to follow when
// a row is added or removed.
const FieldDescriptor kBlockFields[] = {
    {"globalCoordinateSystem", FieldVerbatimString, 1, offsetof(RegionBlock, globalCoordinateSystem)},
    {"globalCoordinateSystemName", FieldVerbatimString, 1, offsetof(RegionBlock, globalCoordinateSystemName)},
    {"isGeoreferenced", FieldBool, 1, offsetof(RegionBlock, isGeoreferenced)},
    {"isLatLon", FieldBool, 1, offsetof(RegionBlock, isLatLon)},
    {"yawPitchRoll", FieldDouble, 3, offsetof(RegionBlock, yawPitchRoll)},
    {"widthHeightDepth", FieldDouble, 3, offsetof(RegionBlock, widthHeightDepth)},
};
#pragma GCC diagnostic pop

const FieldDescriptor kHeaderFields[] = {
    {"magic", FieldUInt32, 1, offsetof(RegionHeader, magic)},
    {"version", FieldUInt32, 1, offsetof(RegionHeader, version)},
};

// Gives the bare centre array a struct of its own, so that a field table can address it by offset.
struct Centre {
    double centre[3];
};
const FieldDescriptor kCentreFields[] = {
    {"centre", FieldDouble, 3, offsetof(Centre, centre)},
};

// R covers the nine doubles of the rotation and t the three of the translation as unbroken runs,
// so both members must stay plain consecutive doubles.
const FieldDescriptor kResidualFields[] = {
    {"R", FieldDouble, 9, offsetof(SimilarityTransform, rotation)},
    {"t", FieldDouble, 3, offsetof(SimilarityTransform, translation)},
    {"s", FieldDouble, 1, offsetof(SimilarityTransform, scale)},
};

class ReconstructionRegion final : public ComObject<ReconstructionRegion, IReconstructionRegion> {
public:
    // The starting texts match what resetRegionParameters uses for a region without a coordinate
    // system.
    HRESULT init()
    {
        VM_RETURN_IF_FAILED(setString(block_.globalCoordinateSystem, u"NONE"));
        return setString(block_.globalCoordinateSystemName, u"NONE");
    }
    // The four getters return pointers into the object, not copies, so they are valid only while
    // the caller holds the region.
    const RegionHeader* getHeader() override { return &header_; }
    const RegionBlock* getRegionBlock() override { return &block_; }
    const double* getCentre() override { return centre_.centre; }
    const SimilarityTransform* getSimilarity() override { return &similarity_; }
    HRESULT save(IStream* stream) override { return writeReconstructionRegion(this, stream); }
    HRESULT getCoordinateSystem(ICoordinateSystem** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // A caller that needs a system must test the pointer as well as the result, since success
        // with null is the normal answer here.
        if (!block_.isGeoreferenced)
            return S_OK;
        return CreateCoordinateSystem(stringText(block_.globalCoordinateSystem), out);
    }

    HRESULT read(IStream* stream)
    {
        KeyedBlockReader reader;
        VM_RETURN_IF_FAILED(reader.addKeyDescriptor("ReconstructionRegion\\", &block_, kBlockFields, 6));
        VM_RETURN_IF_FAILED(reader.addKeyDescriptor("ReconstructionRegion\\Header", &header_, kHeaderFields, 2));
        VM_RETURN_IF_FAILED(reader.addKeyDescriptor("ReconstructionRegion\\CentreEuclid", &centre_, kCentreFields, 1));
        VM_RETURN_IF_FAILED(
            reader.addKeyDescriptor("ReconstructionRegion\\Residual", &similarity_, kResidualFields, 3));
        // The member starts with a valid magic and version. Clearing it first means a stream
        // without a header block leaves magic 0 and fails the check below, where it would
        // otherwise pass.
        header_ = RegionHeader{};
        VM_RETURN_IF_FAILED(reader.readKeyedBlock(stream));
        // Checked after the whole read because the blocks may come in any order. Both versions use
        // the same tables.
        if (header_.magic != kRegionMagic || (header_.version != 1 && header_.version != 2))
            return E_INVALIDARG;
        return S_OK;
    }

    RegionHeader header_{kRegionMagic, kRegionVersion};
    RegionBlock block_{};
    Centre centre_{};
    SimilarityTransform similarity_ = SimilarityTransform::identity();
};

} // namespace

HRESULT createRegionRecord(IReconstructionRegion** out, const RegionBlock& block, const double centre[3],
                           const SimilarityTransform& similarity)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!centre)
        return E_INVALIDARG;
    Holder<IReconstructionRegion> made;
    VM_RETURN_IF_FAILED((createObject<IReconstructionRegion, ReconstructionRegion>(made.put())));
    // The cast holds because the object was created as this class just above.
    auto* region = static_cast<ReconstructionRegion*>(made.get());
    // Copied member by member into the private block. The header is not taken from the caller and
    // keeps its initial version 2.
    region->block_.globalCoordinateSystem = block.globalCoordinateSystem;
    region->block_.globalCoordinateSystemName = block.globalCoordinateSystemName;
    region->block_.isGeoreferenced = block.isGeoreferenced;
    region->block_.isLatLon = block.isLatLon;
    for (int k = 0; k < 3; ++k) {
        region->block_.yawPitchRoll[k] = block.yawPitchRoll[k];
        region->block_.widthHeightDepth[k] = block.widthHeightDepth[k];
        region->centre_.centre[k] = centre[k];
    }
    region->similarity_ = similarity;
    *out = made.detach();
    return S_OK;
}

// Works through the interface alone and does not touch the class's members; save() simply forwards
// here.
HRESULT writeReconstructionRegion(IReconstructionRegion* region, IStream* stream)
{
    if (!region || !stream)
        return E_POINTER;
    // A fresh header, not the region's own: a region read as version 1 still reports 1 from
    // getHeader() but is written as 2.
    const RegionHeader header{kRegionMagic, kRegionVersion};
    Centre centre{};
    for (int k = 0; k < 3; ++k)
        centre.centre[k] = region->getCentre()[k];
    XmlDocument document;
    VM_RETURN_IF_FAILED(document.resetXmlDocumentRoot());
    VM_RETURN_IF_FAILED(setKeyedBlock(document, u"ReconstructionRegion\\", region->getRegionBlock(), kBlockFields, 6,
                                      KeyedWriteMode::AddFields));
    VM_RETURN_IF_FAILED(setKeyedBlock(document, u"ReconstructionRegion\\Header\\", &header, kHeaderFields, 2,
                                      KeyedWriteMode::AddFields));
    VM_RETURN_IF_FAILED(setKeyedBlock(document, u"ReconstructionRegion\\CentreEuclid\\", &centre, kCentreFields, 1,
                                      KeyedWriteMode::AddFields));
    VM_RETURN_IF_FAILED(setKeyedBlock(document, u"ReconstructionRegion\\Residual\\", region->getSimilarity(),
                                      kResidualFields, 3, KeyedWriteMode::AddFields));
    return document.writeXmlDocument(stream);
}

HRESULT createReconstructionRegionObject(IStream* stream, IReconstructionRegion** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    // The holder releases the half-filled object if the read fails, and the caller's pointer stays
    // null.
    Holder<IReconstructionRegion> made;
    VM_RETURN_IF_FAILED((createObject<IReconstructionRegion, ReconstructionRegion>(made.put())));
    VM_RETURN_IF_FAILED(static_cast<ReconstructionRegion*>(made.get())->read(stream));
    *out = made.detach();
    return S_OK;
}

} // namespace vm

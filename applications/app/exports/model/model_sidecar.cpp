/*
 * Writes and reads the XML file beside a model that records its coordinate system and matrix, and
 * uses it to place imported vertices. ModelBlockValues is the form callers see; StoredBlock is the
 * private form that the field tables address by offset. Writing fills a temporary file that
 * replaces the target only once it is complete. Reading checks the header before it hands anything
 * out. On import a bad sidecar is not an error: the vertices stay as read and the outcome reports
 * it.
 */
#include "applications/app/exports/model/model_sidecar.h"

#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/xml/keyed_block.h"
#include "applications/core/xml/xml_document.h"
#include "platform/file_io.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

namespace vm {

namespace {

// Separate from StoredBlock because it is stored under a key of its own, Model\Header.
struct BlockHeader {
    std::uint32_t magic;
    std::uint32_t version;
};

// The table below reaches these members by type, count and offset, so a change to a member's type
// or array length has to be made in both places.
struct StoredBlock {
    StringHolder coordinateSystem;
    StringHolder coordinateSystemName;
    std::uint32_t kind;
    double transformToModel[16];
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// StringHolder members can keep StoredBlock from being a standard-layout type, for which offsetof
// is only conditionally supported, hence the silenced warning. The calls that use this table pass
// its length, 4, by hand; a new row needs those numbers raised too.
const FieldDescriptor kBlockFields[] = {
    {"globalCoordinateSystem", FieldVerbatimString, 1, offsetof(StoredBlock, coordinateSystem)},
    {"globalCoordinateSystemName", FieldVerbatimString, 1, offsetof(StoredBlock, coordinateSystemName)},
    {"exportCoordinateSystemType", FieldUInt32, 1, offsetof(StoredBlock, kind)},
    {"transformToModel", FieldDouble, 16, offsetof(StoredBlock, transformToModel)},
};
#pragma GCC diagnostic pop

const FieldDescriptor kHeaderFields[] = {
    {"magic", FieldUInt32, 1, offsetof(BlockHeader, magic)},
    {"version", FieldUInt32, 1, offsetof(BlockHeader, version)},
};

// Serves both directions: writing passes the caller's values through it, reading uses it to load
// the defaults.
HRESULT toStored(const ModelBlockValues& values, StoredBlock& stored)
{
    VM_RETURN_IF_FAILED(setString(stored.coordinateSystem, values.coordinateSystem.c_str()));
    VM_RETURN_IF_FAILED(setString(stored.coordinateSystemName, values.coordinateSystemName.c_str()));
    stored.kind = values.kind;
    for (int i = 0; i < 16; ++i)
        stored.transformToModel[i] = values.transformToModel[i];
    return S_OK;
}

// Only these two codes mean that there is no file. Any other, such as denied access, is treated as
// a failure by both callers.
bool isMissingFile(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

HRESULT writeSidecarTrees(IStream* stream, ModelExportFrame& frame, const XmlModelExportParams& params,
                          const SidecarBlockWriter& imageSettings)
{
    ModelBlockValues block;
    const char16_t* definition = frame.definition();
    const char16_t* name = frame.definitionName();
    // A null text becomes an empty one, since a u16string cannot be assigned from a null pointer.
    block.coordinateSystem = definition ? definition : u"";
    block.coordinateSystemName = name ? name : u"";
    block.kind = frame.kind();
    frame.matrix(block.transformToModel);
    VM_RETURN_IF_FAILED(writeModelBlock(block, stream));
    VM_RETURN_IF_FAILED(writeModelExportParams(params, stream));
    // An empty callback is allowed; the stream then ends after the export parameters.
    return imageSettings ? imageSettings(stream) : S_OK;
}

} // namespace

// Takes a stream and returns a code, just as the image settings callback of writeModelSidecar is
// called, so it can serve as one.
HRESULT writeDefaultCameraImageSettings(IStream* stream)
{
    CameraImageSettings settings;
    setDefaultCameraImageSettings(&settings);
    return writeCameraImageSettings(settings, stream);
}

// The suffix follows the whole file name, extension included: "part.obj" gives "part.obj.vmInfo",
// so "part.fbx" in the same folder has a sidecar of its own. A null name gives the suffix alone.
std::u16string modelSidecarPath(const char16_t* modelFile)
{
    return std::u16string(modelFile ? modelFile : u"") + u".vmInfo";
}

HRESULT writeModelBlock(const ModelBlockValues& values, IStream* stream)
{
    if (!stream)
        return E_POINTER;
    StoredBlock stored{};
    VM_RETURN_IF_FAILED(toStored(values, stored));
    const BlockHeader header{kModelBlockMagic, kModelBlockVersion};
    XmlDocument document;
    VM_RETURN_IF_FAILED(document.resetXmlDocumentRoot());
    VM_RETURN_IF_FAILED(setKeyedBlock(document, u"Model\\", &stored, kBlockFields, 4, KeyedWriteMode::AddFields));
    VM_RETURN_IF_FAILED(
        setKeyedBlock(document, u"Model\\Header\\", &header, kHeaderFields, 2, KeyedWriteMode::AddFields));
    return document.writeXmlDocument(stream);
}

HRESULT readModelBlock(IStream* stream, ModelBlockValues* values)
{
    if (!stream || !values)
        return E_POINTER;
    // Both structures have defined contents before the reader runs: the block holds the defaults
    // of ModelBlockValues, the header zeros.
    const ModelBlockValues defaults;
    StoredBlock stored{};
    VM_RETURN_IF_FAILED(toStored(defaults, stored));
    BlockHeader header{};
    KeyedBlockReader reader;
    VM_RETURN_IF_FAILED(reader.addKeyDescriptor("Model\\", &stored, kBlockFields, 4));
    VM_RETURN_IF_FAILED(reader.addKeyDescriptor("Model\\Header", &header, kHeaderFields, 2));
    VM_RETURN_IF_FAILED(reader.readKeyedBlock(stream));
    // Magic and version must match exactly, so a block of any other version is refused. `values`
    // is written only after this test, which leaves the caller's block unchanged when reading
    // fails.
    if (header.magic != kModelBlockMagic || header.version != kModelBlockVersion)
        return E_INVALIDARG;
    const char16_t* cs = stringText(stored.coordinateSystem);
    const char16_t* name = stringText(stored.coordinateSystemName);
    values->coordinateSystem = cs ? cs : u"";
    values->coordinateSystemName = name ? name : u"";
    values->kind = stored.kind;
    for (int i = 0; i < 16; ++i)
        values->transformToModel[i] = stored.transformToModel[i];
    return S_OK;
}

HRESULT writeModelSidecar(const char16_t* modelFile, ModelExportFrame& frame, const XmlModelExportParams& params,
                          const SidecarBlockWriter& imageSettings)
{
    if (!modelFile || !modelFile[0])
        return E_INVALIDARG;
    const std::u16string target = modelSidecarPath(modelFile);
    const std::u16string temporary = target + u".new";
    // Clears away a temporary file left by an interrupted write. Finding none is the normal case
    // and not an error.
    const HRESULT removed = deleteFile(temporary.c_str());
    if (FAILED(removed) && !isMissingFile(removed))
        return removed;
    HRESULT hr;
    {
        // The holder's scope ends before the move, so this reference to the stream is gone by
        // then; a file still open could block the rename on Windows.
        Holder<IStream> stream;
        hr = openFileStream(temporary.c_str(), kFileStreamCreate | kFileStreamWrite, stream.put());
        if (SUCCEEDED(hr))
            hr = writeSidecarTrees(stream.get(), frame, params, imageSettings);
    }
    // An existing sidecar stays in place until this move, so a failed write costs only the
    // temporary file.
    if (SUCCEEDED(hr))
        hr = moveFileReplacing(temporary.c_str(), target.c_str());
    // The result of the clean-up is dropped so that the caller sees the failure that led to it.
    if (FAILED(hr))
        (void)deleteFile(temporary.c_str());
    return hr;
}

// The code returned speaks only of null pointers and lack of memory. A sidecar that cannot be
// opened or read, or a conversion that fails, gives S_OK with the outcome Failed and usable
// vertices in `out`. `points` holds 3 * count doubles; with a count of zero both arrays may be
// null.
HRESULT convertImportedVertices(const char16_t* modelFile, const ModelBlockValues* fallback, ImportPlacement* placement,
                                std::uint64_t count, const double* points, ModelExportPoint* out,
                                PlacementOutcome* outcome)
{
    if (!outcome || (count && (!points || !out)))
        return E_POINTER;
    *outcome = PlacementOutcome::NoSidecar;
    const auto copyAsRead = [&](const double* source) {
        for (std::uint64_t i = 0; i < count; ++i)
            out[i] = {static_cast<float>(source[3 * i]), static_cast<float>(source[3 * i + 1]),
                      static_cast<float>(source[3 * i + 2]), 1.0f};
    };
    ModelBlockValues block;
    bool haveBlock = false;
    {
        const std::u16string path = modelSidecarPath(modelFile);
        Holder<IStream> stream;
        const HRESULT opened = openFileStream(path.c_str(), 0, stream.put());
        if (SUCCEEDED(opened)) {
            // An existing but unreadable sidecar does not give way to `fallback`; only a missing
            // one does. Otherwise the file would be placed by a block that is not its own, without
            // a warning.
            if (FAILED(readModelBlock(stream.get(), &block))) {
                *outcome = PlacementOutcome::Failed;
                copyAsRead(points);
                return S_OK;
            }
            haveBlock = true;
        } else if (!isMissingFile(opened)) {
            *outcome = PlacementOutcome::Failed;
            copyAsRead(points);
            return S_OK;
        } else if (fallback) {
            block = *fallback;
            haveBlock = true;
        }
    }
    // Without a placement object the outcome stays NoSidecar, even when a sidecar was read.
    if (!haveBlock || !placement) {
        copyAsRead(points);
        return S_OK;
    }
    std::vector<double> work;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // The conversion works in place on this copy, because the points as read are still needed
        // if it fails.
        work.assign(points, points + 3 * count);
        return S_OK;
    }));
    if (placement->sourceIsGeographic(block))
        for (std::uint64_t i = 0; i < count; ++i) {
            // Degrees to radians (pi / 180) for the first two values of each point; the third
            // stays as it is. (180, 45, 100) becomes about (3.14159, 0.785398, 100).
            work[3 * i] *= 0.017453292519943295;
            work[3 * i + 1] *= 0.017453292519943295;
        }
    const HRESULT converted = placement->convert(block, count, work.data());
    bool finite = SUCCEEDED(converted);
    // One value that is not finite rejects the whole set, so a mesh never ends up with some
    // vertices placed and others as read.
    for (std::uint64_t i = 0; finite && i < 3 * count; ++i)
        finite = std::isfinite(work[i]);
    if (!finite) {
        *outcome = PlacementOutcome::Failed;
        copyAsRead(points);
        return S_OK;
    }
    *outcome = PlacementOutcome::Converted;
    // The values are narrowed to float only now, so the conversion itself ran in double precision.
    copyAsRead(work.data());
    return S_OK;
}

} // namespace vm

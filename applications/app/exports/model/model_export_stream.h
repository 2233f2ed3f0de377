// Streaming a model stored as parts into a model exchange library
// exporter: the border vertices that neighbouring parts share merged into
// one output vertex (`PartVertexMerger`), every vertex carried into the
// output frame, vertex normals and colours on request, the triangles
// rewritten to output indices in a copy, and the exporter driven in its
// fixed order; or one part alone, unmerged.
#pragma once

#include "applications/app/exports/model/model_export_frame.h"
#include "applications/app/exports/model/model_sidecar.h"
#include "applications/core/tasks/progress_report.h"
#include "libraries/importexport/include/importexport.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vm {

using Orvanta::ModelExport::CameraExportSource;
using Orvanta::ModelExport::CameraImageWriter;
using Orvanta::ModelExport::ExportBeginRecord;
using Orvanta::ModelExport::IReconstructionExporter;
using Orvanta::ModelExport::ITexCoordSource;
using Orvanta::ModelExport::ITextureSource;

inline constexpr std::uint32_t kModelExportStage = 0x2200;

// Border vertices of different parts with equal (key1, key2) are one point.
struct PartBorderRecord {
    std::uint32_t key1;
    std::uint32_t key2;
    std::uint32_t extra;
};
static_assert(sizeof(PartBorderRecord) == 12);

// One part as the streaming reads it; the arrays belong to the source and
// stay valid until the next part is asked for. Vertices: the own vertices,
// then the border vertices (one border record each). Colours: four floats
// per vertex (blue, green, red, alpha; 0..255).
struct ModelStreamPart {
    double origin[3] = {0, 0, 0};
    const ModelExportPoint* vertices = nullptr;
    std::uint32_t ownVertexCount = 0;
    std::uint32_t borderVertexCount = 0;
    const PartBorderRecord* borders = nullptr;
    const std::uint32_t* triangles = nullptr; // three part-local indices each
    std::uint32_t triangleCount = 0;
    bool hasColours = false;
    const float* colours = nullptr; // null: the part has no colour source
    std::uint32_t colourCount = 0;
    bool hasTexCoords = false;
    std::uint32_t texCoordCount = 0;
    ITexCoordSource* texCoords = nullptr;
};

class ModelStreamSource {
public:
    virtual ~ModelStreamSource() = default;
    virtual std::uint32_t partCount() = 0;
    virtual HRESULT part(std::uint32_t index, ModelStreamPart* out) = 0;
    // Null for an untextured model.
    virtual ITextureSource* textures() = 0;
    virtual std::uint32_t textureSide() = 0;
};

// 0xFF000000 | b << 16 | g << 8 | r from a (b, g, r, a) colour: red lands
// in bits 0-7. Components are truncated.
std::uint32_t packExportColour(const float* bgra);

// The merged vertex set of a parted model.
class PartVertexMerger {
public:
    // Gathers every part: own vertices in order, border vertices merged by
    // key (the first part to bring a key creates the vertex and gives it
    // its colour), all carried through the frame. Colours are kept only
    // when every part has them. E_UNEXPECTED for a part that says it has
    // colours but gives none, E_FAIL for fewer colours than vertices,
    // E_INVALIDARG for a border vertex without its record or a count beyond
    // the output array.
    HRESULT gather(ModelStreamSource& source, ModelExportFrame& frame, bool wantColours,
                   IProgressReportCallback* progress);
    // Unit vertex normals over every part's triangles (a vertex used by no
    // triangle keeps (0, 0, 0, 2^-23)).
    HRESULT computeNormals(ModelStreamSource& source, IProgressReportCallback* progress);
    // The part's triangles with output indices, in a new array; E_INVALIDARG
    // for a corner outside the part's vertices.
    HRESULT outputTriangles(std::uint32_t partIndex, const ModelStreamPart& part, std::vector<std::int32_t>& out) const;

    std::uint32_t vertexCount() const { return static_cast<std::uint32_t>(positions_.size() / 3); }
    const std::vector<double>& positions() const { return positions_; }
    // Empty unless every part has colours.
    const std::vector<std::uint32_t>& colours() const { return colours_; }
    bool allPartsColoured() const { return allColoured_; }
    const std::vector<float>& normals() const { return normals_; }
    std::uint64_t triangleCount() const { return triangleCount_; }

private:
    HRESULT outputIndex(std::uint32_t partIndex, std::uint32_t local, std::uint32_t ownCount, std::uint32_t vertexCount,
                        std::uint32_t* out) const;

    std::vector<double> positions_;
    std::vector<std::uint32_t> colours_;
    std::vector<float> normals_;
    std::vector<std::uint32_t> firstOutput_;
    std::unordered_map<std::uint64_t, std::uint32_t> borderMap_; // (part, local) -> output
    std::uint64_t triangleCount_ = 0;
    bool allColoured_ = true;
};

struct ModelStreamExtras {
    CameraExportSource* cameras = nullptr;
    CameraImageWriter* cameraImages = nullptr;
    IProgressReportCallback* progress = nullptr;
    // The camera image settings tree of the sidecar; may be empty.
    SidecarBlockWriter imageSettings;
};

// The whole model into one exporter, then its sidecar when the exporter's
// settings ask for one. A state other than 0: E_NOTIMPL. EndGeometry and
// Finish run whenever Begin succeeded; cancellation gives E_ABORT and no
// sidecar.
HRESULT exportModelToExporter(IReconstructionExporter* exporter, ModelStreamSource& source, ModelExportFrame& frame,
                              const ModelStreamExtras& extras);

// One part, its vertices unmerged and its triangles part-local; textures and
// camera images with part 0 only.
HRESULT exportModelPartToExporter(IReconstructionExporter* exporter, std::uint32_t partIndex, ModelStreamSource& source,
                                  ModelExportFrame& frame, const ModelStreamExtras& extras);

} // namespace vm

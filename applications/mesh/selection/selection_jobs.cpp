#include "applications/mesh/selection/selection_jobs.h"

#include "applications/core/base/memory.h"
#include "applications/core/pools/job_list.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/groups/model_frame.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/selection/part_selection_mask.h"

#include <cfloat>
#include <cstring>
#include <vector>

namespace vm {

void flagVerticesOutsideBox(const MeshDescription& mesh, const Matrix3& rotation, const Float4& min, const Float4& max,
                            std::uint32_t count, std::uint8_t* flags)
{
    const std::uint32_t known = std::min(count, mesh.vertexTotal);
    for (std::uint32_t v = 0; v < known; ++v) {
        const Float4& p = mesh.positions[v];
        const double x = p.x, y = p.y, z = p.z;
        const float c[3] = {static_cast<float>(rotation(0, 0) * x + rotation(0, 1) * y + rotation(0, 2) * z),
                            static_cast<float>(rotation(1, 0) * x + rotation(1, 1) * y + rotation(1, 2) * z),
                            static_cast<float>(rotation(2, 0) * x + rotation(2, 1) * y + rotation(2, 2) * z)};
        const float lo[3] = {min.x, min.y, min.z};
        const float hi[3] = {max.x, max.y, max.z};
        bool outside = false;
        for (int k = 0; k < 3; ++k)
            outside = outside || c[k] < lo[k] || c[k] > hi[k];
        flags[v] = outside ? 1 : 0;
    }
    for (std::uint32_t v = known; v < count; ++v)
        flags[v] = 0;
}

HRESULT flagVerticesByEdgeLength(const MeshDescription& mesh, double threshold, std::uint32_t mode, std::uint32_t count,
                                 std::uint8_t* flags)
{
    if (mode != kLongEdges && mode != kShortEdges)
        return E_INVALIDARG;
    std::memset(flags, 0, count);
    const double t2 = threshold * threshold;
    const std::uint32_t first = mesh.ownTriangles.start;
    for (std::uint32_t t = 0; t < mesh.ownTriangles.count; ++t) {
        const std::uint32_t* corners = mesh.triangles + 3 * std::size_t{first + t};
        if (corners[0] >= mesh.vertexTotal || corners[1] >= mesh.vertexTotal || corners[2] >= mesh.vertexTotal)
            continue;
        bool qualifies = false;
        for (int e = 0; e < 3; ++e) {
            const Float4& a = mesh.positions[corners[e]];
            const Float4& b = mesh.positions[corners[(e + 1) % 3]];
            const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            const float squared = dx * dx + dy * dy + dz * dz;
            qualifies = qualifies || (mode == kLongEdges ? double(squared) > t2 : double(squared) < t2);
        }
        // A vertex is selected when any of its triangles qualifies, whatever
        // the order of the triangles.
        if (!qualifies)
            continue;
        for (int k = 0; k < 3; ++k)
            if (corners[k] < count)
                flags[corners[k]] = 1;
    }
    return S_OK;
}

void flagTrianglesFromVertices(const MeshDescription& mesh, const std::uint8_t* vertexFlags, std::uint32_t vertexCount,
                               std::uint32_t triangleCount, std::uint8_t* out)
{
    std::memset(out, 0, triangleCount);
    const std::uint32_t known = std::min(triangleCount, mesh.ownTriangles.count);
    for (std::uint32_t t = 0; t < known; ++t) {
        const std::uint32_t* corners = mesh.triangles + 3 * std::size_t{mesh.ownTriangles.start + t};
        int selected = 0;
        for (int k = 0; k < 3; ++k)
            selected += corners[k] < vertexCount && vertexFlags[corners[k]] == 1;
        out[t] = selected >= 2 ? 1 : 0;
    }
}

PartBox marginalBox(IReconstruction* model)
{
    PartBox box = unionPartBoxes(model);
    box.min.w = std::min(box.min.w, 1.0f);
    box.max.w = std::max(box.max.w, 1.0f);
    const float d[4] = {(box.max.x - box.min.x) * 0.001f, (box.max.y - box.min.y) * 0.001f,
                        (box.max.z - box.min.z) * 0.001f, (box.max.w - box.min.w) * 0.001f};
    box.min = Float4{box.min.x + d[0], box.min.y + d[1], box.min.z + d[2], box.min.w + d[3]};
    box.max = Float4{box.max.x - d[0], box.max.y - d[1], box.max.z - d[2], box.max.w - d[3]};
    return box;
}

namespace {

bool cornerOutside(const Float4& p, const PartBox& box)
{
    return p.x < box.min.x || p.y < box.min.y || p.z < box.min.z || p.x > box.max.x || p.y > box.max.y ||
           p.z > box.max.z;
}

enum class PartSelection { OutsideBox, EdgeLength, Convert };

struct PartSelectionParameters {
    PartSelection what = PartSelection::EdgeLength;
    ISelectionRows* output = nullptr;
    // Outside the box.
    Matrix3 rotation{};
    PartBox box{};
    // Edge length.
    double threshold = 0;
    std::uint32_t mode = 0;
    // Conversion: a vertex selection or a spatial selection.
    IUnknown* input = nullptr;
};

// One part's row of a selection: pin the part, compute its flags, write
// the row, release the part and count it done.
class PartSelectionJob final : public ComObject<PartSelectionJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, const PartSelectionParameters* parameters, ModelProcessor* processor)
    {
        if (!parameters || !processor || !parameters->output)
            return E_INVALIDARG;
        part_ = part;
        parameters_ = parameters;
        processor_ = processor;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const ModelPartInfo* record = partRecord(*processor_, part_);
        if (!record)
            return E_FAIL;
        const bool triangles = parameters_->output->kind() == kTriangleRows;
        if (parameters_->what == PartSelection::Convert && parameters_->output->kind() > kTriangleRows)
            return E_NOTIMPL;
        const std::uint32_t vertexCount = record->vertexCount;
        const std::uint32_t length = triangles ? record->triangleCount : vertexCount;
        std::uint8_t* vertexFlags = allocateZeroed<std::uint8_t>(vertexCount);
        std::uint8_t* rowFlags = triangles ? allocateZeroed<std::uint8_t>(length) : vertexFlags;
        HRESULT hr = (vertexFlags || !vertexCount) && (rowFlags || !length) ? S_OK : E_OUTOFMEMORY;
        if (SUCCEEDED(hr) && parameters_->what == PartSelection::Convert) {
            PartSelectionMask mask;
            hr = initPartSelectionMask(mask, part_, *processor_, parameters_->input);
            const std::uint8_t* triangleMask = nullptr;
            std::uint32_t triangleCount = 0;
            if (SUCCEEDED(hr) && triangles)
                hr = getTriangleMask(mask, &triangleMask, &triangleCount);
            if (SUCCEEDED(hr) && triangles)
                std::memcpy(rowFlags, triangleMask, std::min(triangleCount, length));
            else if (SUCCEEDED(hr) && vertexCount)
                std::memcpy(vertexFlags, mask.vertices.data(), vertexCount);
        }
        const bool needsMesh = parameters_->what != PartSelection::Convert;
        if (SUCCEEDED(hr) && needsMesh)
            hr = computeFromMesh(vertexCount, length, vertexFlags, rowFlags);
        if (SUCCEEDED(hr))
            hr = parameters_->output->setRow(part_, length, rowFlags);
        if (rowFlags != vertexFlags)
            freeBlock(rowFlags);
        freeBlock(vertexFlags);
        if (FAILED(hr))
            return hr;
        return reportPartDone(*processor_);
    }

private:
    HRESULT computeFromMesh(std::uint32_t vertexCount, std::uint32_t length, std::uint8_t* vertexFlags,
                            std::uint8_t* rowFlags)
    {
        HRESULT hr = S_OK;
        {
            Holder<IModelObject> part;
            hr = pinPart(*processor_, part_, part.put());
            if (SUCCEEDED(hr) && part->hasMesh()) {
                Holder<IPartMesh> mesh;
                MeshDescription description;
                hr = part->loadMesh(mesh.put());
                if (SUCCEEDED(hr) && mesh)
                    hr = getMeshDescription(mesh.get(), description);
                if (SUCCEEDED(hr) && mesh) {
                    switch (parameters_->what) {
                    case PartSelection::OutsideBox:
                        flagVerticesOutsideBox(description, parameters_->rotation, parameters_->box.min,
                                               parameters_->box.max, vertexCount, vertexFlags);
                        break;
                    case PartSelection::EdgeLength:
                        hr = flagVerticesByEdgeLength(description, parameters_->threshold, parameters_->mode,
                                                      vertexCount, vertexFlags);
                        break;
                    case PartSelection::Convert:
                        flagTrianglesFromVertices(description, vertexFlags, vertexCount, length, rowFlags);
                        break;
                    }
                }
            }
        }
        if (processor_->residency->GetPinCount(part_) == 1) {
            const HRESULT released = unpinPart(*processor_, part_);
            if (FAILED(released))
                hr = released;
        } else if (SUCCEEDED(hr)) {
            hr = kPartReleaseNotPinned;
        }
        return hr;
    }

    std::uint32_t part_ = 0;
    const PartSelectionParameters* parameters_ = nullptr;
    ModelProcessor* processor_ = nullptr;
};

// One job per part for which `wanted` answers true, within half the
// physical memory, each costing its part's geometry bytes.
template <class Wanted>
HRESULT runPartSelection(ModelProcessor& processor, const PartSelectionParameters& parameters,
                         IProgressReportCallback* progress, Wanted wanted)
{
    processor.progressDone = 0;
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    const std::uint32_t count = partCount(processor);
    for (std::uint32_t i = 0; i < count; ++i) {
        const ModelPartInfo* record = partRecord(processor, i);
        if (!record)
            return E_FAIL;
        if (!wanted(*record))
            continue;
        Holder<IPoolTask> job;
        const HRESULT made = createObject<IPoolTask, PartSelectionJob>(job.put(), i, &parameters, &processor);
        VM_RETURN_IF_FAILED(made);
        VM_RETURN_IF_FAILED(jobs->Add(i, record->meshMemoryBytes, job.get()));
    }
    if (jobs->GetCount() == 0)
        return S_OK;
    return runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress);
}

// Opens a processor over the model, makes an empty vertex selection for it
// and fills it with `fill`.
template <class Fill>
HRESULT selectOverModel(IReconstruction* model, IProgressReportCallback* progress, ISelectionSet** out, Fill fill)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model)
        return E_INVALIDARG;
    ModelProcessor processor;
    HRESULT hr = openModelProcessor(processor, 0, memoryBudget(0.5), model, progress);
    Holder<ISelectionSet> selection;
    Holder<ISelectionRows> rows;
    if (SUCCEEDED(hr))
        hr = createVertexSelectionForProcessor(selection.put(), processor);
    if (SUCCEEDED(hr))
        hr = selection.queryTo(rows);
    if (SUCCEEDED(hr))
        hr = fill(processor, rows.get());
    closeModelProcessor(processor);
    if (SUCCEEDED(hr))
        *out = selection.detach();
    return hr;
}

Matrix3 modelRotation(IReconstruction* model)
{
    double m[9];
    model->getRegionRotation(m);
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r(i, j) = m[3 * i + j];
    return r;
}

} // namespace

HRESULT selectMarginalVertices(IReconstruction* model, IProgressReportCallback* progress, ISelectionSet** out)
{
    return selectOverModel(model, progress, out, [&](ModelProcessor& processor, ISelectionRows* rows) {
        PartSelectionParameters parameters;
        parameters.what = PartSelection::OutsideBox;
        parameters.output = rows;
        parameters.box = marginalBox(model);
        parameters.rotation = modelRotation(model);
        return runPartSelection(processor, parameters, progress, [&](const ModelPartInfo& record) {
            return cornerOutside(record.boundsMin, parameters.box) || cornerOutside(record.boundsMax, parameters.box);
        });
    });
}

HRESULT selectByEdgeLength(double threshold, std::uint32_t mode, IReconstruction* model,
                           IProgressReportCallback* progress, ISelectionSet** out)
{
    if (mode != kLongEdges && mode != kShortEdges)
        return E_INVALIDARG;
    return selectOverModel(model, progress, out, [&](ModelProcessor& processor, ISelectionRows* rows) {
        PartSelectionParameters parameters;
        parameters.what = PartSelection::EdgeLength;
        parameters.output = rows;
        parameters.threshold = threshold;
        parameters.mode = mode;
        return runPartSelection(processor, parameters, progress, [](const ModelPartInfo&) { return true; });
    });
}

HRESULT convertSelection(ModelProcessor& processor, IUnknown* input, IProgressReportCallback* progress,
                         ISelectionSet* output)
{
    if (!input || !output)
        return E_INVALIDARG;
    Holder<ISelectionRows> rows;
    VM_RETURN_IF_FAILED(output->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(rows.put())));
    if (rows->kind() > kTriangleRows)
        return E_NOTIMPL;
    Holder<IUnknown> vertices;
    if (FAILED(input->QueryInterface(iidOf<IVertexSelectionParts>(), reinterpret_cast<void**>(vertices.put()))) &&
        FAILED(input->QueryInterface(iidOf<ISpatialSelection>(), reinterpret_cast<void**>(vertices.put()))))
        return E_INVALIDARG;
    PartSelectionParameters parameters;
    parameters.what = PartSelection::Convert;
    parameters.output = rows.get();
    parameters.input = vertices.get();
    return runPartSelection(processor, parameters, progress, [](const ModelPartInfo&) { return true; });
}

HRESULT toTriangleSelection(ModelProcessor& processor, ISelectionSet* selection, IProgressReportCallback* progress,
                            ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!selection)
        return E_INVALIDARG;
    Holder<ITriangleSelectionParts> triangles;
    if (SUCCEEDED(
            selection->QueryInterface(iidOf<ITriangleSelectionParts>(), reinterpret_cast<void**>(triangles.put())))) {
        selection->AddRef();
        *out = selection;
        return S_OK;
    }
    Holder<ISelectionSet> created;
    VM_RETURN_IF_FAILED(createTriangleSelectionForProcessor(created.put(), processor));
    if (!created)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(convertSelection(processor, selection, progress, created.get()));
    *out = created.detach();
    return S_OK;
}

HRESULT toVertexSelectionRows(ModelProcessor& processor, IUnknown* selection, IProgressReportCallback* progress,
                              ISelectionRows** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!selection)
        return E_INVALIDARG;
    if (SUCCEEDED(selection->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(out))))
        return S_OK;
    Holder<IUnknown> model;
    if (FAILED(selection->QueryInterface(kVertexSelectionKind, reinterpret_cast<void**>(model.put()))) &&
        FAILED(selection->QueryInterface(iidOf<ISpatialSelection>(), reinterpret_cast<void**>(model.put()))))
        return E_UNEXPECTED;
    Holder<ISelectionSet> created;
    VM_RETURN_IF_FAILED(createVertexSelectionForProcessor(created.put(), processor));
    VM_RETURN_IF_FAILED(convertSelection(processor, selection, progress, created.get()));
    return created->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(out));
}

} // namespace vm

/*
 * Computes selections part by part with pool jobs that each write one row of a shared output. The
 * flag functions turn a mesh description into bytes, the job classes load a part or build its mask
 * and store the resulting row, and the public functions create the output, queue a job per part
 * and run them. Two selections are computed from the model itself, by a slightly shrunken box and
 * by edge length; the rest converts an existing selection to vertex or triangle rows. Box and edge
 * jobs keep plain pointers to their parameters, so those must outlive the run.
 */
#include "applications/mesh/selection/selection_jobs.h"

#include "applications/core/base/memory.h"
#include "applications/core/pools/job_list.h"
#include "applications/core/pools/pool_job_queue.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/groups/model_frame.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/selection/part_selection_mask.h"

#include <cfloat>
#include <cstring>
#include <vector>

namespace vm {

// The box is given in the rotated frame, so each position is turned by the matrix before it is
// compared; no translation is applied. Vertices on a face of the box count as inside, and a NaN
// coordinate fails both comparisons and so does not flag its vertex.
void flagVerticesOutsideBox(const MeshDescription& mesh, const Matrix3& rotation, const Float4& min, const Float4& max,
                            std::uint32_t count, std::uint8_t* flags)
{
    // The row length comes from the caller and may differ from the mesh's own vertex total.
    // Positions are read only up to the smaller of the two, and the remaining flags are cleared
    // below.
    const std::uint32_t known = std::min(count, mesh.vertexTotal);
    for (std::uint32_t v = 0; v < known; ++v) {
        const Float4& p = mesh.positions[v];
        const double x = p.x, y = p.y, z = p.z;
        // The sum is formed in double and then rounded to float, so it is compared at the
        // precision of the box limits.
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

// Flags all corners of each own triangle that has at least one edge beyond the threshold, longer
// or shorter by mode. An edge of exactly the threshold length qualifies in neither mode: with
// threshold 5, the edge (3, 4, 0) has square 25, which is neither above nor below 25.
HRESULT flagVerticesByEdgeLength(const MeshDescription& mesh, double threshold, std::uint32_t mode, std::uint32_t count,
                                 std::uint8_t* flags)
{
    if (mode != kLongEdges && mode != kShortEdges)
        return E_INVALIDARG;
    // The loop only ever writes ones, so the row must start out cleared.
    std::memset(flags, 0, count);
    // Comparing squares saves a root per edge. It also drops the sign, so a threshold of -2 acts
    // like 2.
    const double t2 = threshold * threshold;
    const std::uint32_t first = mesh.ownTriangles.start;
    for (std::uint32_t t = 0; t < mesh.ownTriangles.count; ++t) {
        const std::uint32_t* corners = mesh.triangles + 3 * std::size_t{first + t};
        // A triangle that names a vertex beyond the positions is left out entirely, before any
        // position is read.
        if (corners[0] >= mesh.vertexTotal || corners[1] >= mesh.vertexTotal || corners[2] >= mesh.vertexTotal)
            continue;
        bool qualifies = false;
        for (int e = 0; e < 3; ++e) {
            const Float4& a = mesh.positions[corners[e]];
            // The remainder closes the ring, so the edges run 0-1, 1-2 and 2-0.
            const Float4& b = mesh.positions[corners[(e + 1) % 3]];
            const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            const float squared = dx * dx + dy * dy + dz * dz;
            qualifies = qualifies || (mode == kLongEdges ? double(squared) > t2 : double(squared) < t2);
        }
        // A vertex is selected when any of its triangles qualifies, whatever
        // the order of the triangles.
        if (!qualifies)
            continue;
        // Corners are also checked against the row length, which may be shorter than the mesh's
        // vertex total.
        for (int k = 0; k < 3; ++k)
            if (corners[k] < count)
                flags[corners[k]] = 1;
    }
    return S_OK;
}

// A triangle is selected when at least two of its corners are: corner flags 1, 1, 0 give 1, and 1,
// 0, 0 give 0. out[t] counts from the part's first own triangle, not from the start of the mesh's
// triangle array.
void flagTrianglesFromVertices(const MeshDescription& mesh, const std::uint8_t* vertexFlags, std::uint32_t vertexCount,
                               std::uint32_t triangleCount, std::uint8_t* out)
{
    // Entries past the mesh's own triangles are not visited by the loop and keep this zero.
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

// Pulls each side of the model's box inward by a thousandth of its extent. An x range of 0 to 10
// becomes 0.01 to 9.99, so a vertex at x = 10 falls outside and one at x = 5 does not on that
// axis. An axis with no extent stays unchanged.
PartBox marginalBox(IReconstruction* model)
{
    PartBox box = unionPartBoxes(model);
    // Stretches the w range to include 1 before it is shrunk like the others; the box tests in
    // these jobs compare x, y and z only.
    box.min.w = std::min(box.min.w, 1.0f);
    box.max.w = std::max(box.max.w, 1.0f);
    // The margins are taken before either corner moves, so both sides shrink by the same amount.
    const float d[4] = {(box.max.x - box.min.x) * 0.001f, (box.max.y - box.min.y) * 0.001f,
                        (box.max.z - box.min.z) * 0.001f, (box.max.w - box.min.w) * 0.001f};
    box.min = Float4{box.min.x + d[0], box.min.y + d[1], box.min.z + d[2], box.min.w + d[3]};
    box.max = Float4{box.max.x - d[0], box.max.y - d[1], box.max.z - d[2], box.max.w - d[3]};
    return box;
}

namespace {

// Uses the same strict comparisons as the vertex test, so a stored corner lying on a face does not
// by itself cause a part to be read.
bool cornerOutside(const Float4& p, const PartBox& box)
{
    return p.x < box.min.x || p.y < box.min.y || p.z < box.min.z || p.x > box.max.x || p.y > box.max.y ||
           p.z > box.max.z;
}

// The model hands over nine doubles row by row, so m[3] becomes r(1, 0).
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

// One part's vertex row computed from a fresh copy of its mesh read from
// the model: `flag` fills the row's bytes from the mesh description.
template <class Derived>
class MeshRowJob : public ComObject<Derived, IPoolTask> {
public:
    // The derived class supplies model(), output() and flag(), reached by a static cast without
    // virtual calls. The row is stored only when every step succeeded; a failed part leaves the
    // output untouched.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        auto& self = static_cast<Derived&>(*this);
        IReconstruction* model = self.model();
        ISelectionRows* output = self.output();
        const ModelPartInfo* record = model->getModelInfo(part_);
        if (!record)
            return E_FAIL;
        const std::uint32_t n = record->vertexCount;
        // Zeroed memory matters: a part without a mesh, or whose load yields none, skips flag()
        // and stores this block as an empty selection.
        std::uint8_t* flags = allocateZeroed<std::uint8_t>(n);
        if (!flags && n)
            return E_OUTOFMEMORY;
        HRESULT hr = S_OK;
        {
            // The inner scope lets go of the mesh and the model object before the row is stored.
            Holder<IModelObject> object;
            hr = model->getModel(part_, object.put());
            if (SUCCEEDED(hr) && !object)
                hr = E_FAIL;
            if (SUCCEEDED(hr) && object->hasMesh()) {
                Holder<IPartMesh> mesh;
                MeshDescription description;
                hr = object->loadMesh(mesh.put());
                if (SUCCEEDED(hr) && mesh)
                    hr = getMeshDescription(mesh.get(), description);
                // The row length is the vertex count of the model's record, not of the loaded
                // mesh, which is why the flag functions bound both.
                if (SUCCEEDED(hr) && mesh)
                    hr = self.flag(description, n, flags);
            }
        }
        if (SUCCEEDED(hr))
            hr = output->setRow(part_, n, flags);
        // The job owns this block, and every path after the allocation comes through here,
        // failures included.
        freeBlock(flags);
        return hr;
    }

protected:
    std::uint32_t part_ = 0;
};

class BoxSelectionJob final : public MeshRowJob<BoxSelectionJob> {
public:
    // Reads the rotation once while the job is created, so the pool thread finds it ready. The
    // parameters are kept by pointer and must stay alive until the job has run.
    HRESULT init(std::uint32_t part, const BoxSelectionParameters* parameters)
    {
        if (!parameters || !parameters->output || !parameters->model)
            return E_INVALIDARG;
        part_ = part;
        parameters_ = parameters;
        rotation_ = modelRotation(parameters->model);
        return S_OK;
    }
    IReconstruction* model() const { return parameters_->model; }
    ISelectionRows* output() const { return parameters_->output; }
    HRESULT flag(const MeshDescription& mesh, std::uint32_t n, std::uint8_t* flags) const
    {
        flagVerticesOutsideBox(mesh, rotation_, parameters_->min, parameters_->max, n, flags);
        return S_OK;
    }

private:
    const BoxSelectionParameters* parameters_ = nullptr;
    Matrix3 rotation_{};
};

class EdgeLengthSelectionJob final : public MeshRowJob<EdgeLengthSelectionJob> {
public:
    // Keeps only a pointer to the parameters, which the jobs of one run share. The mode is not
    // checked here; flagVerticesByEdgeLength refuses an unknown one.
    HRESULT init(std::uint32_t part, const EdgeLengthParameters* parameters)
    {
        if (!parameters || !parameters->output || !parameters->model)
            return E_INVALIDARG;
        part_ = part;
        parameters_ = parameters;
        return S_OK;
    }
    IReconstruction* model() const { return parameters_->model; }
    ISelectionRows* output() const { return parameters_->output; }
    HRESULT flag(const MeshDescription& mesh, std::uint32_t n, std::uint8_t* flags) const
    {
        return flagVerticesByEdgeLength(mesh, parameters_->threshold, parameters_->mode, n, flags);
    }

private:
    const EdgeLengthParameters* parameters_ = nullptr;
};

// One part's row of a converted selection, through the part's mask.
class SelectionConversionJob final : public ComObject<SelectionConversionJob, IPoolTask> {
public:
    // The job holds on to input and output through holders, while the processor is a plain pointer
    // and has to outlive the run.
    HRESULT init(std::uint32_t part, ModelProcessor* processor, IUnknown* input, ISelectionRows* output)
    {
        if (!processor || !input || !output)
            return E_INVALIDARG;
        part_ = part;
        processor_ = processor;
        input_ = Holder<IUnknown>(input);
        output_ = Holder<ISelectionRows>(output);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The part is reported as done even when its conversion failed, so the count of finished
        // parts still advances. The conversion's error takes precedence over one from the report.
        const HRESULT hr = convert();
        const HRESULT done = reportPartDone(*processor_);
        return FAILED(hr) ? hr : done;
    }

private:
    // Both row kinds start from the part's vertex mask. Vertex rows store it directly, and
    // triangle rows are derived from it by getTriangleMask.
    HRESULT convert()
    {
        const std::uint32_t kind = output_->kind();
        if (kind > kTriangleRows)
            return E_NOTIMPL;
        // The mask is local and lent to setRow as a pointer, so it has to live until that call
        // returns.
        PartSelectionMask mask;
        VM_RETURN_IF_FAILED(initPartSelectionMask(mask, part_, *processor_, input_.get()));
        if (kind == kVertexRows)
            return output_->setRow(part_, mask.vertexCount, mask.vertices.data());
        const std::uint8_t* triangles = nullptr;
        std::uint32_t count = 0;
        VM_RETURN_IF_FAILED(getTriangleMask(mask, &triangles, &count));
        return output_->setRow(part_, count, triangles);
    }

    std::uint32_t part_ = 0;
    ModelProcessor* processor_ = nullptr;
    Holder<IUnknown> input_;
    Holder<ISelectionRows> output_;
};

// Fills a new vertex selection of the model through `fill`.
template <class Fill>
HRESULT selectOverModel(IReconstruction* model, ISelectionSet** out, Fill fill)
{
    // Checked before the model so that `out` can be cleared first; every later failure then leaves
    // the caller with null.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model)
        return E_INVALIDARG;
    Holder<ISelectionSet> selection;
    VM_RETURN_IF_FAILED(createVertexSelectionForModel(selection.put(), model));
    Holder<ISelectionRows> rows;
    VM_RETURN_IF_FAILED(selection.queryTo(rows));
    // The selection is handed over only after the fill succeeded. Until then the holder owns it
    // and drops a partly filled one on failure.
    VM_RETURN_IF_FAILED(fill(rows.get()));
    *out = selection.detach();
    return S_OK;
}

} // namespace

// Moves the listed jobs into a pool queue and runs them. An empty list succeeds without creating a
// queue, and a job that cannot be fetched or pushed ends the call before Run.
HRESULT runJobsOnPool(IJobList* jobs, IProgressReportCallback* progress)
{
    if (!jobs)
        return E_INVALIDARG;
    if (jobs->GetCount() == 0)
        return S_OK;
    Holder<IPoolJobQueue> queue;
    VM_RETURN_IF_FAILED(createPoolJobQueue(queue.put(), memoryBudget(0.5), partJobThreadCount(), progress));
    for (std::uint32_t k = 0; k < jobs->GetCount(); ++k) {
        Holder<ITask> job;
        VM_RETURN_IF_FAILED(jobs->GetItem(k, job.put()));
        VM_RETURN_IF_FAILED(queue->Push(jobs->GetItemData(k), job.get()));
    }
    return queue->Run();
}

HRESULT createBoxSelectionJob(IPoolTask** out, std::uint32_t part, const BoxSelectionParameters* parameters)
{
    return createObject<IPoolTask, BoxSelectionJob>(out, part, parameters);
}

HRESULT createEdgeLengthSelectionJob(IPoolTask** out, std::uint32_t part, const EdgeLengthParameters* parameters)
{
    return createObject<IPoolTask, EdgeLengthSelectionJob>(out, part, parameters);
}

// Takes over the caller's reference in *output and nulls it at once, whether or not the job can be
// created, so the caller must not release it afterwards. A null output leaves the holder empty,
// and the job's init answers E_INVALIDARG.
HRESULT createSelectionConversionJob(IPoolTask** out, std::uint32_t part, ModelProcessor* processor, IUnknown* input,
                                     ISelectionRows** output)
{
    Holder<ISelectionRows> taken;
    if (output) {
        taken.attach(*output);
        *output = nullptr;
    }
    return createObject<IPoolTask, SelectionConversionJob>(out, part, processor, input, taken.get());
}

// Selects the vertices in the thin outer shell of the model's box. Stored part bounds and rotated
// vertex positions are compared with the same box, so both have to be in the region's frame.
HRESULT selectMarginalVertices(IReconstruction* model, IProgressReportCallback* progress, ISelectionSet** out)
{
    return selectOverModel(model, out, [&](ISelectionRows* rows) -> HRESULT {
        const PartBox box = marginalBox(model);
        // Declared before the job list because the jobs point at it: it is destroyed after them,
        // and the pool run ends inside this lambda.
        BoxSelectionParameters parameters;
        parameters.min = box.min;
        parameters.max = box.max;
        parameters.output = rows;
        parameters.model = model;
        Holder<IJobList> jobs;
        VM_RETURN_IF_FAILED(createJobList(jobs.put()));
        for (std::uint32_t p = 0; p < model->getModelCount(); ++p) {
            const ModelPartInfo* record = model->getModelInfo(p);
            if (!record)
                return E_FAIL;
            // A part whose stored box lies inside the marginal box keeps
            // its empty row and is not read.
            if (!cornerOutside(record->boundsMin, box) && !cornerOutside(record->boundsMax, box))
                continue;
            Holder<IPoolTask> job;
            VM_RETURN_IF_FAILED(createBoxSelectionJob(job.put(), p, &parameters));
            VM_RETURN_IF_FAILED(jobs->Add(p, record->meshMemoryBytes, job.get()));
        }
        return runJobsOnPool(jobs.get(), progress);
    });
}

HRESULT selectByEdgeLength(double threshold, std::uint32_t mode, IReconstruction* model,
                           IProgressReportCallback* progress, ISelectionSet** out)
{
    // Checked before any selection is created. `out` may still be null here, so it is cleared only
    // if present, and a bad mode gives E_INVALIDARG even without an `out`.
    if (mode != kLongEdges && mode != kShortEdges) {
        if (out)
            *out = nullptr;
        return E_INVALIDARG;
    }
    return selectOverModel(model, out, [&](ISelectionRows* rows) -> HRESULT {
        EdgeLengthParameters parameters;
        parameters.output = rows;
        parameters.model = model;
        parameters.threshold = threshold;
        parameters.mode = mode;
        Holder<IJobList> jobs;
        VM_RETURN_IF_FAILED(createJobList(jobs.put()));
        // Stored bounds say nothing about edge lengths, so no part is skipped here as the box
        // selection does.
        for (std::uint32_t p = 0; p < model->getModelCount(); ++p) {
            const ModelPartInfo* record = model->getModelInfo(p);
            if (!record)
                return E_FAIL;
            Holder<IPoolTask> job;
            VM_RETURN_IF_FAILED(createEdgeLengthSelectionJob(job.put(), p, &parameters));
            VM_RETURN_IF_FAILED(jobs->Add(p, record->meshMemoryBytes, job.get()));
        }
        return runJobsOnPool(jobs.get(), progress);
    });
}

// Fills `output` in place, with one job per part. A run that fails midway may already have stored
// the rows of some parts, so callers should discard the output on error, as the two functions
// below do.
HRESULT convertSelection(ModelProcessor& processor, IUnknown* input, IProgressReportCallback* progress,
                         ISelectionSet* output)
{
    if (!input || !output)
        return E_INVALIDARG;
    Holder<ISelectionRows> rows;
    VM_RETURN_IF_FAILED(output->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(rows.put())));
    // Each job checks this too, but refusing here avoids queueing work that is bound to fail.
    if (rows->kind() > kTriangleRows)
        return E_NOTIMPL;
    // Only a probe that the input offers rows or a spatial test; the jobs are given `input`
    // itself.
    Holder<IUnknown> source;
    if (FAILED(input->QueryInterface(iidOf<IVertexSelectionParts>(), reinterpret_cast<void**>(source.put()))) &&
        FAILED(input->QueryInterface(iidOf<ISpatialSelection>(), reinterpret_cast<void**>(source.put()))))
        return E_INVALIDARG;
    // The processor may have run earlier work, so its count of finished parts starts over for this
    // run.
    processor.progressDone = 0;
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    const std::uint32_t count = partCount(processor);
    for (std::uint32_t p = 0; p < count; ++p) {
        const ModelPartInfo* record = partRecord(processor, p);
        if (!record)
            return E_FAIL;
        // This inner `output` hides the parameter. It carries one reference for each job, which
        // createSelectionConversionJob takes over.
        ISelectionRows* output = nullptr;
        rows.copyTo(&output);
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED(createSelectionConversionJob(job.put(), p, &processor, input, &output));
        VM_RETURN_IF_FAILED(jobs->Add(p, record->meshMemoryBytes, job.get()));
    }
    if (jobs->GetCount() == 0)
        return S_OK;
    return runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress);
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
        // The selection already has triangle parts, so the caller receives the same object with
        // one more reference and not a copy.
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

// Vertex rows are returned as they are, sharing the caller's object. Anything else that is a
// vertex selection or a spatial one, such as a lazy combination, is computed into new rows.
HRESULT toVertexSelectionRows(ModelProcessor& processor, IUnknown* selection, IProgressReportCallback* progress,
                              ISelectionRows** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!selection)
        return E_INVALIDARG;
    // Triangle rows are rows too, but no vertex selection: they fall
    // through to the kind test below, which they fail.
    Holder<ISelectionRows> own;
    if (SUCCEEDED(selection->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(own.put()))) &&
        own->kind() == kVertexRows) {
        *out = own.detach();
        return S_OK;
    }
    Holder<IUnknown> model;
    // A combination answers a query for its own kind, so one of vertex kind passes the first test;
    // a purely spatial selection passes the second.
    if (FAILED(selection->QueryInterface(kVertexSelectionKind, reinterpret_cast<void**>(model.put()))) &&
        FAILED(selection->QueryInterface(iidOf<ISpatialSelection>(), reinterpret_cast<void**>(model.put()))))
        return E_UNEXPECTED;
    Holder<ISelectionSet> created;
    VM_RETURN_IF_FAILED(createVertexSelectionForProcessor(created.put(), processor));
    VM_RETURN_IF_FAILED(convertSelection(processor, selection, progress, created.get()));
    // The reference gained by this query goes to the caller, while `created` gives up its own on
    // return.
    return created->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(out));
}

} // namespace vm

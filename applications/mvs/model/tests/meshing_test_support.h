// Stand-ins for the meshing stages' tests: a progress sink that records the
// phases and cancels on request, a camera source without samples, a part
// geometry that makes a small closed mesh (or fails for chosen parts), and
// the shading lights of a colouring record.
#pragma once

#include "applications/core/base/owned_critical_section.h"
#include "applications/mvs/model/part_geometry_calls.h"
#include "applications/mvs/model/part_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace vm::testing {

// Records every BeginStage code of the sink and its children in order and
// checks that each end closes a begun phase. With cancelAt set, reports a
// cancel from the first call after BeginStage(cancelAt).
class PhaseSink final : public ComObject<PhaseSink, IProgressReportCallback> {
public:
    struct Shared {
        std::mutex lock;
        std::vector<std::uint32_t> begun;
        std::vector<HRESULT> ended;
        int open = 0;
        int unbalanced = 0;
        std::uint32_t cancelAt = 0;
        bool armed = false;
        std::atomic<bool> cancelled{false};
        std::atomic<int> progressCalls{0};
    };

    HRESULT init(std::shared_ptr<Shared> shared, bool child)
    {
        shared_ = std::move(shared);
        child_ = child;
        return S_OK;
    }

    void BeginStage(std::uint32_t code, float) override
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        observe();
        if (!child_) {
            shared_->begun.push_back(code);
            ++shared_->open;
        }
        if (code == shared_->cancelAt && shared_->cancelAt != 0)
            shared_->armed = true;
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override
    {
        ++shared_->progressCalls;
        std::lock_guard<std::mutex> guard(shared_->lock);
        observe();
        return shared_->cancelled.load() ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        observe();
        return shared_->cancelled.load();
    }
    void EndStage(HRESULT hr, std::int32_t*) override
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        observe();
        if (!child_) {
            if (shared_->open == 0)
                ++shared_->unbalanced;
            else
                --shared_->open;
            shared_->ended.push_back(hr);
        }
    }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        return createObject<IProgressReportCallback, PhaseSink>(out, shared_, true);
    }

private:
    // A call after the armed phase began turns the cancel on.
    void observe()
    {
        if (shared_->armed)
            shared_->cancelled.store(true);
    }

    std::shared_ptr<Shared> shared_;
    bool child_ = false;
};

inline Holder<PhaseSink> phaseSink(std::shared_ptr<PhaseSink::Shared>& shared)
{
    shared = std::make_shared<PhaseSink::Shared>();
    Holder<PhaseSink> sink;
    EXPECT_EQ(S_OK, (createObject<PhaseSink, PhaseSink>(sink.put(), shared, false)));
    return sink;
}

// A camera source without samples or cameras: one empty leaf; the region
// record is the box's corners.
class EmptyCameraSource final : public ComObject<EmptyCameraSource, IDepthSampleSource> {
public:
    const DepthSampleLeaf* getLeaf(std::uint32_t index) override { return index == 0 ? &leaf : nullptr; }
    const DepthSampleBlock* getBlock(std::uint32_t) override { return nullptr; }
    std::int32_t getRoot() override { return -1; }
    std::uint32_t getPieceId(std::uint32_t) override { return 0; }
    std::uint32_t getLeafCount() override { return 1; }
    std::uint32_t getNodeCount() override { return 0; }
    std::uint32_t getBlockCount() override { return blockCount; }
    std::uint32_t getCameraCount() override { return 0; }
    std::uint32_t getCameraOfKey(std::uint32_t) override { return 0; }
    const float* getRotation() override { return rotation; }
    const double* getOrigin() override { return origin; }
    const DepthSampleNode* getNode(std::uint32_t) override { return nullptr; }
    const DepthSampleCamera* getCamera(std::uint32_t) override { return nullptr; }
    HRESULT getDataObject(std::uint32_t, IDepthResult** out) override { return *out = nullptr, E_INVALIDARG; }
    HRESULT regionBoundsInFrame(const ReconstructionRegionBox* region, RegionInFrame* out) override
    {
        if (!region)
            return E_INVALIDARG;
        *out = RegionInFrame{};
        for (int a = 0; a < 3; ++a) {
            (&out->min.x)[a] = float(region->centre[a]) - region->halfExtents[a];
            (&out->max.x)[a] = float(region->centre[a]) + region->halfExtents[a];
        }
        return regionFailure;
    }
    HRESULT writeDepthSamples(IStream*) override { return E_NOTIMPL; }

    DepthSampleLeaf leaf{{0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 0}, 0, 0, 0, 0};
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double origin[3] = {0, 0, 0};
    std::uint32_t blockCount = 0xFFFFFFFFu;
    HRESULT regionFailure = S_OK;
};

// What the stand-in geometry does, set by each test.
struct FakeGeometry {
    std::mutex lock;
    std::set<std::uint32_t> failingParts; // part indices whose geometry fails
    std::set<std::uint32_t> emptyParts; // part indices meshed without triangles
    std::uint32_t sampleTag = 0; // word 1 of vertex v: sampleTag + v
    std::vector<Vector4f> sparseBounds; // bounds handed to the camera source
    bool previewHadRegion = false; // meshing bounds handed to the preview geometry
    RegionInFrame previewRegion{};
    std::vector<std::uint32_t> meshedParts;
    int previewCalls = 0;
    // Per meshed part: the team its loops were handed, and the threads a
    // region opened on that team ran on.
    std::vector<int> partTeams;
    std::vector<int> partRegionThreads;
};
inline FakeGeometry* gGeometry = nullptr;

// A tetrahedron around (offset, 0, 0), closed, four slots, four triangles.
inline HRESULT tetrahedron(IPartMesh* mesh, float offset, bool empty, std::uint32_t tag)
{
    auto* m = static_cast<PartMesh*>(mesh);
    const double origin[3] = {100.0, 0.0, 0.0};
    const std::uint32_t triangles = empty ? 0 : 4;
    VM_RETURN_IF_FAILED(m->allocate(origin, makeVertexLayout(4, 4, 0), makeTriangleLayout(triangles, triangles), 0, 0));
    const Float4 p[4] = {{offset, 0, 0, 1}, {offset + 1, 0, 0, 1}, {offset, 1, 0, 1}, {offset, 0, 1, 1}};
    const MeshTriangle t[4] = {{{0, 2, 1}}, {{0, 1, 3}}, {{0, 3, 2}}, {{1, 2, 3}}};
    for (std::uint32_t v = 0; v < 4; ++v) {
        m->positions()[v] = p[v];
        m->vertexRecords()[v] = {0, tag + v, 0.0f};
    }
    for (std::uint32_t i = 0; i < triangles; ++i)
        m->triangles()[i] = t[i];
    m->setRanges(triangles, 4, 0);
    return S_OK;
}

inline HRESULT fakePartGeometry(IPartMesh* mesh, const RegionInFrame*, const MvsGeometryParams&, IMeshPart* part,
                                IDepthSampleSource*, IProgressReportCallback*)
{
    const std::uint32_t index = part->index();
    // A region on the job's team, as the part geometry's loops open them.
    const ParallelTeam team = ParallelTeam::ofThisThread();
    std::atomic<int> regionThreads{0};
    (void)parallelRegion(
        team, [] { return S_OK; },
        [&](int) {
            regionThreads.fetch_add(1);
            return S_OK;
        });
    bool empty = false;
    {
        std::lock_guard<std::mutex> guard(gGeometry->lock);
        gGeometry->meshedParts.push_back(index);
        gGeometry->partTeams.push_back(team.size());
        gGeometry->partRegionThreads.push_back(regionThreads.load());
        if (gGeometry->failingParts.count(index))
            return E_FAIL;
        empty = gGeometry->emptyParts.count(index) > 0;
    }
    return tetrahedron(mesh, 2.0f * float(index), empty, 0);
}

inline HRESULT fakePreviewGeometry(IPartMesh* mesh, const RegionInFrame* region, const MvsGeometryParams&,
                                   ISampleSet* samples, IDepthSampleSource* source, IProgressReportCallback* progress)
{
    if (!samples || !source)
        return E_INVALIDARG;
    std::uint32_t tag = 0;
    {
        std::lock_guard<std::mutex> guard(gGeometry->lock);
        ++gGeometry->previewCalls;
        gGeometry->previewHadRegion = region != nullptr;
        if (region)
            gGeometry->previewRegion = *region;
        tag = gGeometry->sampleTag;
    }
    if (progress && progress->IsCancelled())
        return E_ABORT;
    return tetrahedron(mesh, 0.0f, false, tag);
}

inline HRESULT fakeSparseSource(IDepthSampleSource** out, const Vector4f bounds[2], ICameraImageSource*, const float*)
{
    {
        std::lock_guard<std::mutex> guard(gGeometry->lock);
        gGeometry->sparseBounds.assign(bounds, bounds + 2);
    }
    return createObject<IDepthSampleSource, EmptyCameraSource>(out);
}

inline constexpr PartGeometryCalls kFakeGeometryCalls{fakePartGeometry, fakePreviewGeometry, fakeSparseSource};

// Installs the stand-in geometry for one test.
class FakeGeometryScope {
public:
    FakeGeometryScope()
    {
        gGeometry = &state;
        setPartGeometryCalls(&kFakeGeometryCalls);
    }
    ~FakeGeometryScope()
    {
        setPartGeometryCalls(nullptr);
        gGeometry = nullptr;
    }
    FakeGeometry state;
};

// One light from +z, white, no ambient: a vertex facing +z is (254, 254,
// 254, 255).
inline ColouringLightSet oneLight()
{
    ColouringLightSet lights{};
    lights.directions[0] = {0, 0, 1, 0};
    lights.colours[0] = {255, 255, 255, 0};
    return lights;
}

inline const ColouringParams* asColouring(const ColouringLightSet& lights)
{
    return reinterpret_cast<const ColouringParams*>(&lights);
}

} // namespace vm::testing

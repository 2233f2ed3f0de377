// ModelProcessor: the context every out-of-core mesh operation works
// through. It opens a model stored as parts, keeps one loadable item per
// part within a byte budget, lets per-part jobs pin, replace and release
// parts, and commits the result into a new model.
//
// Jobs run on worker threads and call the part services concurrently; the
// residency manager serialises pinning and eviction, the triangle total and
// the progress counter change atomically, and `pinParts` holds the
// context's lock. One job pins a part at a time: the schedule never hands
// one part to two jobs.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/pools/interface_list.h"
#include "applications/core/pools/job_list.h"
#include "applications/core/pools/residency_manager.h"
#include "applications/core/pools/resident_item.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/processor/part_group_list.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vm {

// A model part to update is not loaded in its item.
inline constexpr HRESULT kPartItemNotLoaded = makeHresult(0x86500005u);
// A part to update is not loaded.
inline constexpr HRESULT kPartNotLoaded = makeHresult(0x86500006u);
// A part to update is not pinned exactly once.
inline constexpr HRESULT kPartNotPinnedOnce = makeHresult(0x86500007u);
// A part to pin is already pinned.
inline constexpr HRESULT kPartAlreadyPinned = makeHresult(0x86500008u);
// A part to release is not pinned exactly once.
inline constexpr HRESULT kPartReleaseNotPinned = makeHresult(0x86500009u);

// Mode bits of a processor.
inline constexpr std::uint32_t kProcessColours = 1;
inline constexpr std::uint32_t kProcessTextureMaps = 2;

// A part's working copy as the jobs see it.
struct IPartStorage : IUnknown {
    static constexpr IID IID_ = makeGuid("2402BB6B-BB03-43D2-8773-AD2B9B0F51F0");
    // The loaded mesh with a reference; E_POINTER without out, E_FAIL when
    // nothing is loaded.
    virtual HRESULT GetMesh(IModelObject** out) = 0;
    virtual bool IsCorrupted() = 0;
    // Replaces the loaded content and stores it into the result part.
    virtual HRESULT Update(const PartBox& bounds, IPartMesh* mesh, IPartVertexColours* colours,
                           IPartTextureMap* textureMap) = 0;
    // Makes the part an empty mesh.
    virtual HRESULT Clear() = 0;
    // The record of the loaded mesh, else of the result part when modified,
    // else of the source part.
    virtual const ModelPartInfo* GetRecord() = 0;
    virtual HRESULT GetCurrentPart(IModelObject** out) = 0;
    virtual void SetSize(std::uint64_t bytes) = 0;
};

struct ModelProcessor {
    Holder<IProgressReportCallback> progress;
    Holder<IReconstruction> source;
    Holder<IReconstruction> result;
    Holder<IFileDiskCache> resultStore;
    Holder<IInterfaceList> items;
    Holder<IResidencyManager> residency;
    // The items' working-copy face, in part order.
    std::vector<Holder<IPartStorage>> partItems;
    // One per source part; an entry is cleared once committed.
    std::vector<Holder<IModelObject>> resultParts;
    std::atomic<std::int64_t> triangleTotal{0};
    std::mutex lock;
    bool lockReady = false;
    std::uint32_t mode = 0;
    std::atomic<std::uint32_t> progressDone{0};
    std::uint32_t progressTotal = 0;
};

// x times the physical memory in bytes (fraction dropped).
std::uint64_t memoryBudget(double fraction);

// Opens `source` with the given mode and opening budget. The caller closes
// the context on every path (a ModelProcessorScope does it).
HRESULT openModelProcessor(ModelProcessor& context, std::uint32_t mode, std::uint64_t budget, IReconstruction* source,
                           IProgressReportCallback* progress);
// Safe on a partly opened context.
void closeModelProcessor(ModelProcessor& context);

// Closes a processor on every way out of the scope that opened or adopted
// it, early returns and exceptions included. Moving hands the duty on;
// `close` closes at a point of the caller's choosing (where the close must
// come before a later step) and `release` gives the duty up.
class ModelProcessorScope {
public:
    ModelProcessorScope() = default;
    // Takes over closing `context`, opened or not.
    explicit ModelProcessorScope(ModelProcessor& context) noexcept : context_(&context) {}
    ~ModelProcessorScope() { close(); }
    ModelProcessorScope(ModelProcessorScope&& other) noexcept : context_(other.context_) { other.context_ = nullptr; }
    ModelProcessorScope& operator=(ModelProcessorScope&& other) noexcept
    {
        if (this != &other) {
            close();
            context_ = other.context_;
            other.context_ = nullptr;
        }
        return *this;
    }
    ModelProcessorScope(const ModelProcessorScope&) = delete;
    ModelProcessorScope& operator=(const ModelProcessorScope&) = delete;

    // Closes what the scope held, then opens `context` and holds it; a
    // context that failed to open part-way is held too, so that whatever
    // it did open is closed.
    HRESULT open(ModelProcessor& context, std::uint32_t mode, std::uint64_t budget, IReconstruction* source,
                 IProgressReportCallback* progress)
    {
        close();
        context_ = &context;
        return openModelProcessor(context, mode, budget, source, progress);
    }
    // Closes the held context now; later calls do nothing.
    void close() noexcept
    {
        if (context_)
            closeModelProcessor(*context_);
        context_ = nullptr;
    }
    // The held context, left open for the caller to close.
    ModelProcessor* release() noexcept
    {
        ModelProcessor* context = context_;
        context_ = nullptr;
        return context;
    }
    ModelProcessor* get() const noexcept { return context_; }

private:
    ModelProcessor* context_ = nullptr;
};

std::uint32_t partCount(ModelProcessor& context);
HRESULT pinPart(ModelProcessor& context, std::uint32_t index, IModelObject** out);
HRESULT unpinPart(ModelProcessor& context, std::uint32_t index);
void releasePinnedParts(ModelProcessor& context, std::uint32_t count, const std::uint32_t* indices);
HRESULT pinParts(ModelProcessor& context, std::uint32_t count, const std::uint32_t* indices,
                 std::vector<Holder<IModelObject>>& out);
HRESULT updatePart(ModelProcessor& context, std::uint32_t index, const PartBox& bounds, IPartMesh* mesh,
                   IPartVertexColours* colours, IPartTextureMap* textureMap);
HRESULT clearPart(ModelProcessor& context, std::uint32_t index);
// Null when the item cannot be obtained. The record stays valid while the
// part is not changed.
const ModelPartInfo* partRecord(ModelProcessor& context, std::uint32_t index);
bool isPartLoaded(ModelProcessor& context, std::uint32_t index);
std::uint64_t sumPartSizes(ModelProcessor& context, std::uint32_t count, const std::uint32_t* indices);
std::uint32_t countCorruptedParts(ModelProcessor& context);
// Raises the residency budget to the largest sum of a group's part sizes
// plus 1024 bytes, so that any part can be resident together with all
// parts of its group. E_INVALIDARG without a list.
HRESULT fitBudgetToGroups(ModelProcessor& context, IPartGroupList* groups);

// Every result part is written into a new model on the source's store; the
// source model is left as it was. `filter` (one byte per part, 1 = keep)
// may be null. On failure no stored record of any result part is left.
HRESULT commitAsNewModel(ModelProcessor& context, IReconstruction** out, IProgressReportCallback* progress,
                         const std::uint8_t* filter);
// The same for a copy of the whole model: the copy gets texture pages of
// its own (the source's copied into a table keyed by the copy), so that
// writing the copy's pages never changes the source's, and a failed or
// cancelled progress report ends the commit. On failure neither the parts'
// records nor copied pages are left.
HRESULT commitAsNewCopy(ModelProcessor& context, IReconstruction** out, IProgressReportCallback* progress);
// Every source part whose result part has geometry takes over its records;
// then the source recounts its totals. All or nothing: on a failure or a
// cancel each source part gets its entries, links and record back and the
// result parts' records are deleted.
HRESULT commitInPlace(ModelProcessor& context, IProgressReportCallback* progress);
// Deletes the stored records of every result part still held.
HRESULT discardResultParts(ModelProcessor& context);
// The result model with each selected part's current object as it is now
// (the loaded mesh, else the result part when changed, else the source
// part), the texture pages (textured model, mode with texture maps) and
// the part tree; ownership moves to the caller. Nothing is stored: the
// in-memory variant for operations that go on with the model.
HRESULT buildResultModel(ModelProcessor& context, IReconstruction** out, const std::uint8_t* filter);
// The same with the parts that have triangles.
HRESULT buildResultFromNonEmptyParts(ModelProcessor* context, IReconstruction** out);

// Runs the jobs of `jobs` (value = part index, data = cost) on a pool with
// `budget`; jobs whose parts are loaded start first.
HRESULT runPartJobs(std::uint64_t budget, IJobList* jobs, ModelProcessor* context, IProgressReportCallback* progress);
// Adds one finished part to the context's progress and reports it.
HRESULT reportPartDone(ModelProcessor& context);

// The worker count of part-job runs: the calling thread's team, each
// worker one of its threads.
std::uint32_t partJobThreadCount();
// The share of the calling thread's team that each of `jobs` part jobs run
// side by side on such a pool may use for loops of its own, so that the
// jobs together never hold more threads than the team; a single job gets
// the whole team.
ParallelTeam partJobTeam(std::uint32_t jobs);

} // namespace vm

/*
 * Runs one operation per component of the engine's work list, in one of two ways. The adjusting,
 * normalising and selective splitting passes go through overWorkList, which fixes the number of
 * entries at the start and so does not visit pieces appended meanwhile. splitComponentsLoop draws
 * from a shared cursor and checks the current count at each draw, so it reaches those pieces too.
 * The list is read and extended under the engine's main lock, while the work on a component runs
 * outside it.
 */
#include "applications/alignment/registration/work_list_passes.h"

#include "applications/alignment/engine/engine_parallel.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/registration/component_adjustment.h"
#include "applications/alignment/registration/pending_adjustment.h"

#include <memory>
#include <mutex>
#include <new>

namespace vm {
namespace {

// The count is a snapshot: another thread may append as soon as the lock is released.
std::uint64_t workListCount(SfmEngine& engine)
{
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    return engine.workList.handedOut();
}

// The lookup takes the lock because another thread may be extending the list at that moment. An
// index past the end gives null, which overWorkList passes over as success.
SfmComponent* workListEntry(SfmEngine& engine, std::uint64_t i)
{
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    return i < engine.workList.handedOut() ? engine.workList[i] : nullptr;
}

// One repair context per thread of the engine, for one pass.
class RepairContexts {
public:
    HRESULT init(SfmEngine& engine)
    {
        const std::uint32_t n = engine.threadCount ? engine.threadCount : 1;
        contexts_.reset(new (std::nothrow) ComponentRepairContext[n]);
        if (!contexts_)
            return E_OUTOFMEMORY;
        count_ = n;
        for (std::uint32_t t = 0; t < n; ++t)
            VM_RETURN_IF_FAILED(initComponentRepairContext(contexts_[t], &engine));
        return S_OK;
    }
    // Needs a successful init first: until then count_ is 0 and the modulo would divide by zero.
    // Thread numbers below count_ each get a context of their own.
    ComponentRepairContext& of(int thread) { return contexts_[static_cast<std::uint32_t>(thread) % count_]; }

private:
    std::unique_ptr<ComponentRepairContext[]> contexts_;
    std::uint32_t count_ = 0;
};

// Hands the pieces of the last repair to the work list, then empties the context's list so that
// the next repair on this thread does not append them again.
HRESULT appendNewComponents(SfmEngine& engine, ComponentRepairContext& context)
{
    for (std::uint64_t i = 0; i < context.newComponents.size(); ++i)
        VM_RETURN_IF_FAILED(appendToWorkList(engine, context.newComponents.data()[i]));
    return context.newComponents.setSize(0);
}

template <class Body>
HRESULT overWorkList(SfmEngine& engine, Body body)
{
    // The thread count is also the modulus that picks a thread's state below, so zero has to be
    // refused here.
    if (!engine.threadStates || engine.threadCount == 0)
        return E_UNEXPECTED;
    const std::uint64_t n = workListCount(engine);
    return parallelFor(n, 1, static_cast<int>(engine.threadCount), [&](std::uint64_t i, int thread) -> HRESULT {
        SfmComponent* component = workListEntry(engine, i);
        if (!component)
            return S_OK;
        return body(component, static_cast<std::uint32_t>(thread) % engine.threadCount);
    });
}

} // namespace

HRESULT appendToWorkList(SfmEngine& engine, SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    SfmComponent** slot = nullptr;
    // The slot is taken and filled under one lock, so a reader that holds the lock cannot meet an
    // entry that is counted but not yet written.
    VM_RETURN_IF_FAILED(engine.workList.takeNextSlot(&slot));
    *slot = component;
    return S_OK;
}

HRESULT adjustPendingCameras(SfmEngine& engine)
{
    return overWorkList(engine, [&](SfmComponent* c, std::uint32_t t) {
        return adjustPendingComponent(engine.threadStates[t].workspace, c);
    });
}

HRESULT adjustWorkListComponents(SfmEngine& engine)
{
    return overWorkList(engine, [&](SfmComponent* c, std::uint32_t t) {
        return adjustWorkListComponent(engine.threadStates[t].workspace, c);
    });
}

HRESULT normaliseFullyAdjustedComponents(SfmEngine& engine)
{
    return overWorkList(engine, [&](SfmComponent* c, std::uint32_t) -> HRESULT {
        if (!(c->passFlags & kComponentPassFullAdjustment))
            return S_OK;
        const HRESULT hr = normaliseComponent(c);
        // Success codes other than S_OK are folded into S_OK.
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT normaliseWorkListComponents(SfmEngine& engine)
{
    return overWorkList(engine, [&](SfmComponent* c, std::uint32_t) -> HRESULT {
        if (c->state != kSlotComponent)
            return S_OK;
        const HRESULT hr = normaliseComponent(c);
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT splitWholeComponent(SfmEngine& engine, SfmComponent* component, ComponentRepairContext& context)
{
    const HRESULT hr = repairComponent(context, component);
    VM_RETURN_IF_FAILED(hr);
    // Pieces are appended only on S_OK; any other success code leaves the work list as it was.
    if (hr == 0)
        VM_RETURN_IF_FAILED(appendNewComponents(engine, context));
    return S_OK;
}

HRESULT splitAroundWindows(SfmEngine& engine, SfmComponent* component, ComponentRepairContext& context)
{
    const HRESULT hr = repairComponentChains(context, component);
    VM_RETURN_IF_FAILED(hr);
    if (hr == 0)
        VM_RETURN_IF_FAILED(appendNewComponents(engine, context));
    return S_OK;
}

HRESULT splitAdjustedComponents(SfmEngine& engine)
{
    RepairContexts contexts;
    VM_RETURN_IF_FAILED(contexts.init(engine));
    return overWorkList(engine, [&](SfmComponent* c, std::uint32_t t) -> HRESULT {
        ComponentRepairContext& context = contexts.of(static_cast<int>(t));
        // Full adjustment is tested first, so a component that also has adjusted windows is
        // repaired once, as a whole.
        if (c->passFlags & kComponentPassFullAdjustment)
            return splitWholeComponent(engine, c, context);
        if (c->adjustedWindows)
            return splitAroundWindows(engine, c, context);
        return S_OK;
    });
}

HRESULT splitComponentsLoop(SfmEngine& engine)
{
    if (!engine.threadStates || engine.threadCount == 0)
        return E_UNEXPECTED;
    RepairContexts contexts;
    VM_RETURN_IF_FAILED(contexts.init(engine));
    // Entries appended while the loop runs are taken too: each thread takes
    // the next unread entry until none is left.
    std::atomic<std::uint64_t> next{0};
    FirstFailure failure;
    const HRESULT hr = parallelRegion(
        static_cast<int>(engine.threadCount), [] { return S_OK; },
        [&](int thread) -> HRESULT {
            ComponentRepairContext& context = contexts.of(thread);
            // A thread that finds no unread entry leaves, even while others are still repairing.
            // No piece is missed by that: a repairing thread appends its pieces before it returns
            // to this test, so it draws them itself if nobody else has.
            while (!failure.failed()) {
                SfmComponent* component = nullptr;
                {
                    std::lock_guard<CriticalSection> lock(engine.mainLock);
                    // The cursor is read and advanced under the main lock, which is why relaxed
                    // order is enough and no two threads draw the same entry.
                    const std::uint64_t i = next.load(std::memory_order_relaxed);
                    if (i >= engine.workList.handedOut())
                        break;
                    next.store(i + 1, std::memory_order_relaxed);
                    component = engine.workList[i];
                }
                // Stands outside the lock's scope, so that a long repair does not keep the other
                // threads from drawing or appending entries.
                const HRESULT result = splitWholeComponent(engine, component, context);
                failure.record(result);
            }
            return failure.result();
        });
    return failure.failed() ? failure.result() : hr;
}

} // namespace vm

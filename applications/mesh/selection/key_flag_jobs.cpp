/*
 * Runs one pool job per part to turn selected vertices into key flags and, later, key flags back
 * into vertex rows. The order is initSelectionKeyFlags, gatherSelectionKeys, spreadGlobalKeyFlags,
 * scatterSelectionKeys, with one SelectionKeyFlags carrying the state between them. Jobs hold that
 * structure and the processor by plain pointer, so both must outlive the run. A gather job writes
 * its own part's flags without locking and shares only the global flags with other jobs, so the
 * spread has to wait until the gather pass has ended. Both jobs reach a part's mesh through
 * withPartKeys.
 */
#include "applications/mesh/selection/key_flag_jobs.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/pools/job_list.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/structures/mesh_description.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace vm {

namespace {

// Pins the part, hands `body` its mesh description and the key of each of
// its owned and shared vertices, and releases the part on every path after
// the pin attempt (a part not pinned exactly once then fails the job).
template <class Body>
HRESULT withPartKeys(ModelProcessor& processor, IPartKeyMap* map, std::uint32_t part, Body body)
{
    // The vectors here and in `body` allocate inside answerOutOfMemory, which hands back an
    // HRESULT, so control returns to the release step below.
    HRESULT hr = answerOutOfMemory([&]() -> HRESULT {
        Holder<IModelObject> object;
        VM_RETURN_IF_FAILED(pinPart(processor, part, object.put()));
        MeshDescription d;
        Holder<IPartMesh> mesh;
        // A part without a mesh is not an error: `body` still runs, with an empty key list.
        if (object->hasMesh()) {
            VM_RETURN_IF_FAILED(object->loadMesh(mesh.put()));
            if (mesh)
                VM_RETURN_IF_FAILED(getMeshDescription(mesh.get(), d));
        }
        // Keys cover vertices 0 to n - 1. With owned.start 0, 100 owned and 20 shared vertices n
        // is 120, or 110 if the mesh has only 110 vertices.
        const std::uint32_t n = mesh ? std::min(d.vertexTotal, d.owned.start + d.owned.count + d.shared.count) : 0;
        std::vector<std::uint32_t> keys(n);
        // The triangle pointer is advanced by three indices per triangle, so a start of 10 skips
        // 30 entries; the size_t factor keeps that product out of 32-bit arithmetic. With no keys
        // the mesh data is not touched.
        if (n)
            VM_RETURN_IF_FAILED(map->vertexKeys(part, n, d.ownTriangles.count,
                                                d.triangles + 3 * std::size_t{d.ownTriangles.start}, keys.data()));
        return body(keys);
    });
    // What happens here takes precedence over the result of `body`: a failed release, or a pin
    // count other than 1, replaces hr.
    if (processor.residency && processor.residency->GetPinCount(part) == 1) {
        const HRESULT released = unpinPart(processor, part);
        if (FAILED(released))
            hr = released;
    } else {
        hr = kPartReleaseNotPinned;
    }
    return hr;
}

// Flags the keys of one part's selected vertices, then the global keys behind them. It holds a
// reference to the input selection only.
class KeyFlagGatherJob final : public ComObject<KeyFlagGatherJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, ModelProcessor* processor, IVertexSelectionParts* input, SelectionKeyFlags* flags)
    {
        if (!processor || !input || !flags || !flags->map)
            return E_INVALIDARG;
        part_ = part;
        processor_ = processor;
        input_ = Holder<IVertexSelectionParts>(input);
        flags_ = flags;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // runKeyJobs stays below this bound; the test matters for jobs made directly through the
        // factory function.
        if (part_ >= flags_->parts.size())
            return E_INVALIDARG;
        const HRESULT hr = withPartKeys(*processor_, flags_->map.get(), part_, [&](std::vector<std::uint32_t>& keys) {
            std::vector<std::uint8_t>& keyFlags = flags_->parts[part_].flags;
            // The row may be longer than the key list, since some vertices can have no key, and
            // getRow of the row store refuses a length beyond the row; the smaller of the two
            // suits both.
            const std::uint32_t length = std::min(static_cast<std::uint32_t>(keys.size()), input_->rowLength(part_));
            std::vector<std::uint8_t> row(length);
            VM_RETURN_IF_FAILED(input_->getRow(part_, length, row.data()));
            // Flags of an earlier gather are dropped here. The global flags are not cleared,
            // because other jobs may already have set some.
            std::fill(keyFlags.begin(), keyFlags.end(), std::uint8_t{0});
            // One selected vertex is enough for its key: keys 0, 0, 1 with row 0, 1, 0 flag key 0
            // and leave key 1 clear.
            for (std::uint32_t v = 0; v < length; ++v)
                if (row[v] == 1 && keys[v] < keyFlags.size())
                    keyFlags[keys[v]] = 1;
            std::uint32_t count = 0;
            const std::uint32_t* global = nullptr;
            VM_RETURN_IF_FAILED(flags_->map->partKeys(part_, &count, &global));
            // global[k] is the global key of the part's key k. Parts that share a global key may
            // store to the same byte at once, which would be a data race with plain writes even
            // though each writes 1.
            for (std::uint32_t k = 0; k < count && k < keyFlags.size(); ++k)
                if (keyFlags[k] && global[k] < flags_->global.size())
                    std::atomic_ref<std::uint8_t>(flags_->global[global[k]]).store(1, std::memory_order_relaxed);
            return S_OK;
        });
        // Reported after a failure too; the error of the work itself then wins over that of the
        // report.
        const HRESULT done = reportPartDone(*processor_);
        return FAILED(hr) ? hr : done;
    }

private:
    std::uint32_t part_ = 0;
    ModelProcessor* processor_ = nullptr;
    Holder<IVertexSelectionParts> input_;
    SelectionKeyFlags* flags_ = nullptr;
};

// Writes one part's complete output row from its key flags. The two summary bytes must match the
// flags, so spreadGlobalKeyFlags has to run first.
class KeyFlagScatterJob final : public ComObject<KeyFlagScatterJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, ModelProcessor* processor, SelectionKeyFlags* flags, ISelectionSet* output)
    {
        if (!processor || !flags || !output || !flags->map)
            return E_INVALIDARG;
        part_ = part;
        processor_ = processor;
        flags_ = flags;
        output_ = Holder<ISelectionSet>(output);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (part_ >= flags_->parts.size())
            return E_INVALIDARG;
        // The record supplies the vertex count, so a uniform part gets its row without loading its
        // mesh.
        const ModelPartInfo* record = partRecord(*processor_, part_);
        if (!record)
            return E_FAIL;
        const SelectionKeyFlags::Part& part = flags_->parts[part_];
        std::vector<std::uint8_t> row;
        HRESULT hr = answerOutOfMemory([&]() {
            // This is already the final row for a uniform part; for a mixed one it is the
            // all-clear start.
            row.assign(record->vertexCount, part.everythingSelected && !part.nothingSelected ? 1 : 0);
            return S_OK;
        });
        if (SUCCEEDED(hr) && !part.nothingSelected && !part.everythingSelected) {
            hr = withPartKeys(*processor_, flags_->map.get(), part_, [&](std::vector<std::uint32_t>& keys) {
                // Vertices beyond the key list stay unselected. Keys 2, 0, 2 with flags 0, 0, 1
                // give the row 1, 0, 1.
                for (std::size_t v = 0; v < keys.size() && v < row.size(); ++v)
                    row[v] = keys[v] < part.flags.size() && part.flags[keys[v]] ? 1 : 0;
                return S_OK;
            });
        }
        const HRESULT done = reportPartDone(*processor_);
        if (SUCCEEDED(hr))
            hr = done;
        if (FAILED(hr))
            return hr;
        Holder<ISelectionRows> rows;
        VM_RETURN_IF_FAILED(output_.queryTo(rows));
        // Jobs of several parts may do this at once on one output: the row store touches only the
        // given row and adjusts its shared total atomically.
        return rows->setRow(part_, static_cast<std::uint32_t>(row.size()), row.data());
    }

private:
    std::uint32_t part_ = 0;
    ModelProcessor* processor_ = nullptr;
    SelectionKeyFlags* flags_ = nullptr;
    Holder<ISelectionSet> output_;
};

// Builds the job list by calling `make` for each part and runs it. `make` may succeed and leave
// the job empty, which skips that part.
template <class Make>
HRESULT runKeyJobs(ModelProcessor& processor, SelectionKeyFlags& flags, IProgressReportCallback* progress, Make make)
{
    processor.progressDone = 0;
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    const std::uint32_t count = std::min<std::uint32_t>(partCount(processor), flags.parts.size());
    for (std::uint32_t p = 0; p < count; ++p) {
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED(make(p, job));
        if (!job)
            continue;
        const ModelPartInfo* record = partRecord(processor, p);
        if (!record)
            return E_FAIL;
        // The part's mesh memory goes in with the job, and runPartJobs receives a memory budget
        // next to the list.
        VM_RETURN_IF_FAILED(jobs->Add(p, record->meshMemoryBytes, job.get()));
    }
    // With each part skipped there is nothing to run, and that counts as success.
    if (jobs->GetCount() == 0)
        return S_OK;
    return runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress);
}

} // namespace

HRESULT initSelectionKeyFlags(SelectionKeyFlags& flags, IPartKeyMap* map)
{
    if (!map)
        return E_INVALIDARG;
    flags.map = Holder<IPartKeyMap>(map);
    return answerOutOfMemory([&]() -> HRESULT {
        // Both summary bytes start at 0, so the first gather visits every part.
        flags.parts.assign(map->partCount(), SelectionKeyFlags::Part{});
        flags.global.assign(map->globalKeyCount(), 0);
        for (std::uint32_t p = 0; p < flags.parts.size(); ++p) {
            std::uint32_t count = 0;
            const std::uint32_t* keys = nullptr;
            VM_RETURN_IF_FAILED(map->partKeys(p, &count, &keys));
            flags.parts[p].flags.assign(count, 0);
        }
        return S_OK;
    });
}

HRESULT spreadGlobalKeyFlags(SelectionKeyFlags& flags)
{
    if (!flags.map)
        return E_INVALIDARG;
    for (std::uint32_t p = 0; p < flags.parts.size(); ++p) {
        SelectionKeyFlags::Part& part = flags.parts[p];
        std::uint32_t count = 0;
        const std::uint32_t* keys = nullptr;
        VM_RETURN_IF_FAILED(flags.map->partKeys(p, &count, &keys));
        // Flags are only added, so keys set by the gather pass stay. With global keys 5 and 9 and
        // only global flag 9 set, part flags 0, 0 become 0, 1.
        for (std::uint32_t k = 0; k < count && k < part.flags.size(); ++k)
            if (keys[k] < flags.global.size() && flags.global[keys[k]])
                part.flags[k] = 1;
        const bool any = std::any_of(part.flags.begin(), part.flags.end(), [](std::uint8_t f) { return f != 0; });
        const bool all = std::all_of(part.flags.begin(), part.flags.end(), [](std::uint8_t f) { return f != 0; });
        part.nothingSelected = any ? 0 : 1;
        // all_of is true for an empty range, so `any` is needed: a part without keys ends as
        // nothing selected. Flags 1, 0, 1 leave both bytes 0.
        part.everythingSelected = all && any ? 1 : 0;
    }
    return S_OK;
}

HRESULT createKeyFlagGatherJob(IPoolTask** out, std::uint32_t part, ModelProcessor* processor,
                               IVertexSelectionParts* input, SelectionKeyFlags* flags)
{
    return createObject<IPoolTask, KeyFlagGatherJob>(out, part, processor, input, flags);
}

HRESULT createKeyFlagScatterJob(IPoolTask** out, std::uint32_t part, ModelProcessor* processor,
                                SelectionKeyFlags* flags, ISelectionSet* output)
{
    return createObject<IPoolTask, KeyFlagScatterJob>(out, part, processor, flags, output);
}

HRESULT gatherSelectionKeys(ModelProcessor& processor, IVertexSelectionParts* input, IProgressReportCallback* progress,
                            SelectionKeyFlags& flags)
{
    return runKeyJobs(processor, flags, progress, [&](std::uint32_t p, Holder<IPoolTask>& job) -> HRESULT {
        // A skipped part adds nothing to the global flags in this pass, and its own flags stay as
        // they were.
        if (flags.parts[p].nothingSelected || flags.parts[p].everythingSelected)
            return S_OK;
        return createKeyFlagGatherJob(job.put(), p, &processor, input, &flags);
    });
}

HRESULT scatterSelectionKeys(ModelProcessor& processor, SelectionKeyFlags& flags, IProgressReportCallback* progress,
                             ISelectionSet* output)
{
    // Uniform parts get a job as well, because their output rows still have to be written.
    return runKeyJobs(processor, flags, progress, [&](std::uint32_t p, Holder<IPoolTask>& job) {
        return createKeyFlagScatterJob(job.put(), p, &processor, &flags, output);
    });
}

} // namespace vm

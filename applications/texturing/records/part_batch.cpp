/*
 * Groups consecutive texturing parts into batches whose estimated memory stays under a limit, and
 * presents a batch's blocks as one continuous numbering. An iterator holds one part opened ahead;
 * filling a batch takes that part, loads and adds it while the following one is being opened, and
 * stops when the next part would reach the limit. The part left pending then starts the next
 * batch. Cost combines the distinct texture pages the parts touch with the parts' own memory
 * estimates.
 */
#include "applications/texturing/records/part_batch.h"

#include "applications/core/base/out_of_memory.h"

#include <new>
#include <vector>

namespace vm {

namespace {

// The batch block numbers of one part. Parts of 3 and 2 blocks get {0, 3} and {3, 2}.
struct BlockRange {
    std::uint32_t first;
    std::uint32_t count;
};

// Entry i of the parts, ranges, indices and memories describes the same part, in the order of
// adding; lookups depend on the four staying in step.
class TexturingPartBatch final : public ComObject<TexturingPartBatch, ITexturingPartBatch> {
public:
    HRESULT init(ITexturePageSet* pages, bool fromModel, std::uint32_t modelPartCount)
    {
        pages_ = Holder<ITexturePageSet>(pages);
        fromModel_ = fromModel;
        modelPartCount_ = modelPartCount;
        return S_OK;
    }

    // A page shared by several parts is paid for once, as the page set counts distinct pages over
    // the whole list.
    std::uint64_t batchCost() override { return pageCost(indices_) + memory_; }

    std::uint64_t batchCostWith(std::uint32_t index) override
    {
        if (index >= modelPartCount_)
            return batchCost();
        std::uint64_t cost = 0;
        try {
            std::vector<std::uint32_t> with(indices_);
            with.push_back(index);
            cost = pageCost(with);
        } catch (const std::bad_alloc&) { // the fallback cost is worked out only when the trial fails
            cost = pageCost(indices_);
        }
        // The candidate is not loaded yet, so the mean memory of the parts already held stands in
        // for its own. Two parts of 500 bytes together, and 6 pages of 100 bytes with the
        // candidate, give 600 + 500 + 250 = 1350.
        const std::uint64_t mean = parts_.empty() ? 0 : memory_ / parts_.size();
        return cost + memory_ + mean;
    }

    HRESULT addBatchItem(std::uint32_t index, ITexturingPart* part) override
    {
        if (!part)
            return E_POINTER;
        Holder<ITexturingPart> held(part);
        const std::uint32_t blocks = part->partBlockCount();
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // The new range starts at the block count so far, so it must be recorded before that
            // count grows.
            ranges_.push_back({blockCount_, blocks});
            return S_OK;
        }));
        blockCount_ += blocks;
        // Asked once and kept, so that the total and the value partMemory reports for this part
        // agree.
        const std::uint64_t memory = part->estimatePartMemory();
        memory_ += memory;
        vertexCount_ += part->vertexCount();
        return answerOutOfMemory([&] {
            parts_.push_back(held);
            indices_.push_back(index);
            memories_.push_back(memory);
            return S_OK;
        });
    }

    HRESULT acquireBatch() override
    {
        // Pages are opened by model part index, not by position in the batch; the first failure
        // ends the loop.
        for (std::uint32_t index : indices_)
            VM_RETURN_IF_FAILED(pages_->openPartPages(fromModel_, index));
        return S_OK;
    }

    HRESULT releaseBatch() override
    {
        for (std::uint32_t index : indices_)
            VM_RETURN_IF_FAILED(pages_->closePartPages(index));
        return S_OK;
    }

    HRESULT prepareBatchBlock(std::uint32_t index, PreparedTextureBlock& out) override
    {
        std::uint32_t local = 0;
        // Translates the batch's block number into the part's own: with ranges {0, 3} and {3, 2},
        // block 4 is block 1 of the second part.
        ITexturingPart* part = owner(index, local);
        return part ? part->prepareBlock(local, out) : E_INVALIDARG;
    }

    std::uint32_t batchBlockConstant(std::uint32_t index) override
    {
        std::uint32_t local = 0;
        ITexturingPart* part = owner(index, local);
        // An index outside the batch gives 0, which a caller cannot tell from a part whose
        // constant is 0.
        return part ? part->partConstant() : 0;
    }

    std::uint32_t blockCount() override { return blockCount_; }
    std::uint32_t vertexCount() override { return vertexCount_; }
    std::uint32_t partCount() override { return static_cast<std::uint32_t>(parts_.size()); }
    std::uint32_t partIndex(std::uint32_t i) override { return i < indices_.size() ? indices_[i] : 0; }
    std::uint64_t partMemory(std::uint32_t i) override { return i < memories_.size() ? memories_[i] : 0; }

private:
    std::uint64_t pageCost(const std::vector<std::uint32_t>& list)
    {
        // An empty list costs nothing and the page set is not asked.
        const std::uint32_t pages = list.empty() ? 0
                                                 : pages_->countDistinctPages(static_cast<std::uint32_t>(list.size()),
                                                                              list.data());
        return std::uint64_t(pages) * pages_->pageBytes();
    }

    // The part whose range holds `index` (first range in order).
    ITexturingPart* owner(std::uint32_t index, std::uint32_t& local)
    {
        // Comparing the difference with the count avoids a sum that could wrap, and a part without
        // blocks matches no index.
        for (std::size_t i = 0; i < ranges_.size(); ++i)
            if (index >= ranges_[i].first && index - ranges_[i].first < ranges_[i].count) {
                local = index - ranges_[i].first;
                return parts_[i].get();
            }
        return nullptr;
    }

    Holder<ITexturePageSet> pages_;
    bool fromModel_ = false;
    // Bound for the indices batchCostWith accepts as candidates.
    std::uint32_t modelPartCount_ = 0;
    std::vector<Holder<ITexturingPart>> parts_;
    std::vector<BlockRange> ranges_;
    std::vector<std::uint32_t> indices_;
    std::vector<std::uint64_t> memories_;
    std::uint32_t blockCount_ = 0;
    std::uint64_t memory_ = 0;
    std::uint32_t vertexCount_ = 0;
};

} // namespace

HRESULT createTexturingPartBatch(ITexturingPartBatch** out, ITexturePageSet* pages, bool pagesFromModel,
                                 std::uint32_t modelPartCount)
{
    if (out)
        *out = nullptr;
    // The cost and page calls use the page set without checking it, so a batch cannot be made
    // without one.
    if (!pages)
        return E_POINTER;
    return createObject<ITexturingPartBatch, TexturingPartBatch>(out, pages, pagesFromModel, modelPartCount);
}

// Opens the part at nextIndex into pending. It has to run before the first fill, which expects its
// first part to be open already; with no parts left it succeeds and leaves pending empty.
HRESULT startTexturingPartIterator(TexturingPartIterator& iterator)
{
    iterator.pending.reset();
    if (iterator.nextIndex >= iterator.partCount)
        return S_OK;
    if (!iterator.open)
        return E_POINTER;
    return iterator.open(iterator.nextIndex, iterator.pending.put());
}

// On success nextIndex has moved past the parts consumed, so calling again continues from there.
// The batch may hold no parts, when none were left or the rest had no vertices.
HRESULT fillNextPartBatch(TexturingPartIterator& iterator, ITexturePageSet* pages, bool pagesFromModel,
                          ParallelTeam team, ITexturingPartBatch** out)
{
    if (out)
        *out = nullptr;
    Holder<ITexturingPartBatch> batch;
    VM_RETURN_IF_FAILED(createTexturingPartBatch(batch.put(), pages, pagesFromModel, iterator.partCount));
    HRESULT result = S_OK;
    while (iterator.nextIndex < iterator.partCount) {
        // The first part is taken whatever it costs, so one part above the limit still gets a
        // batch and the iteration moves on. A cost equal to the limit already closes the batch.
        if (batch->partCount() != 0 && batch->batchCostWith(iterator.nextIndex) >= iterator.memoryLimit)
            break;
        // A reference of its own, because the first section drops the pending one while the second
        // still works on the part.
        Holder<ITexturingPart> held(iterator.pending.get());
        // Copied before the sections start, since one advances nextIndex while the other needs the
        // old value.
        const std::uint32_t index = iterator.nextIndex;
        // The next part is opened while the held one is loaded, prepared
        // and added; both always run, the first failure is the result.
        result = parallelSections(
            team,
            [&]() -> HRESULT {
                // Only this section touches the iterator; the other works on the held part and the
                // batch, so the two share no changing state.
                ++iterator.nextIndex;
                iterator.pending.reset();
                if (iterator.nextIndex >= iterator.partCount)
                    return S_OK;
                return iterator.open ? iterator.open(iterator.nextIndex, iterator.pending.put()) : E_POINTER;
            },
            [&]() -> HRESULT {
                if (!held)
                    return E_POINTER;
                // A part without vertices is consumed but not loaded or added, and so does not
                // count as the batch's first part.
                if (held->vertexCount() == 0)
                    return S_OK;
                // Loading and preparation come before adding, because adding reads the part's
                // block count, vertex count and memory estimate.
                HRESULT hr = held->loadTexturingPart();
                if (SUCCEEDED(hr))
                    hr = held->prepareTexturingPartForModel();
                if (SUCCEEDED(hr))
                    hr = batch->addBatchItem(index, held.get());
                return hr;
            });
        held.reset();
        if (FAILED(result))
            break;
    }
    // The holder releases the unfinished batch here, and the caller's pointer stays null.
    if (FAILED(result))
        return result;
    if (!out)
        return E_POINTER;
    *out = batch.detach();
    return S_OK;
}

} // namespace vm

/*
 * Runs small in-memory models through part batching and the work records that draw on a batch. A
 * model describes its parts, an iterator opens them one by one, the fill gathers them into batches
 * under a memory limit, and a record then takes one batch block through prepare, accumulate, write
 * and release. The iterator refers back to its model, so the model must stay in place while the
 * iterator is used. Expected costs, block numbers and pixels are worked out by hand from the
 * numbers each test sets. The last test checks the operation table that record arrays carry.
 */
#include "applications/texturing/records/layered_work_record.h"
#include "applications/texturing/records/part_batch.h"
#include "applications/texturing/records/work_record.h"

#include "applications/texturing/records/tests/records_test_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace vm {
namespace {

// What one fake part reports. loadResult comes last with a default, so a three-value list gives a
// part that loads and a fourth value makes its load fail.
struct PartSpec {
    std::uint64_t memory;
    std::uint32_t vertices;
    std::uint32_t blocks;
    HRESULT loadResult = S_OK;
};

// A part whose block i hands out `texels` with a box [0, 1]^3 and the
// identity frame, and footprint count 10 x part + i.
class FakePart final : public ComObject<FakePart, ITexturingPart> {
public:
    HRESULT init(std::uint32_t index, PartSpec spec, Holder<LayoutSet> texels)
    {
        index_ = index;
        spec_ = spec;
        texels_ = texels;
        return S_OK;
    }
    std::uint64_t estimatePartMemory() override { return spec_.memory; }
    HRESULT prepareBlock(std::uint32_t block, PreparedTextureBlock& out) override
    {
        // Set before the failure check, so a block that fails has still reported its count.
        out.footprintCount = 10 * index_ + block;
        if (block == failingBlock)
            return E_ABORT;
        out.texels = Holder<ITexelSampleSet>(texels_.get());
        for (int i = 0; i < 3; ++i) {
            out.boxMin[i] = 0.0f;
            out.boxMax[i] = 1.0f;
            // Steps 0, 4, 8: the diagonal of a 3 x 3 frame. The other entries keep what the
            // caller's struct holds.
            out.frame[4 * i] = 1.0;
        }
        return S_OK;
    }
    HRESULT loadTexturingPart() override
    {
        // Set before the result is returned, so a load that fails also counts as tried.
        loaded = true;
        return spec_.loadResult;
    }
    HRESULT prepareTexturingPartForModel() override
    {
        prepared = true;
        return S_OK;
    }
    std::uint32_t partBlockCount() override { return spec_.blocks; }
    // Differs from part to part, which lets a test tell which part a batch block was traced to.
    std::uint32_t partConstant() override { return kTexturingPartConstant + index_; }
    std::uint32_t vertexCount() override { return spec_.vertices; }

    bool loaded = false;
    bool prepared = false;
    // No block has this number, so nothing fails until a test sets one.
    std::uint32_t failingBlock = ~0u;

private:
    std::uint32_t index_ = 0;
    PartSpec spec_{};
    Holder<LayoutSet> texels_;
};

// The parts to open and the pages they use, plus a reference to each part opened, so that tests
// can read its flags or make it fail later.
struct Model {
    std::vector<PartSpec> specs;
    std::vector<Holder<FakePart>> opened;
    // Guards opened while parts are being added; the tests read the list without it once the fill
    // has returned.
    std::mutex lock;
    Holder<FakePages> pages;
    Holder<LayoutSet> texels;
    HRESULT openFailure = S_OK;
    std::uint32_t failingOpen = ~0u;

    // The returned iterator captures this model's address: the model must neither move nor end
    // before it.
    TexturingPartIterator iterator(std::uint64_t limit)
    {
        TexturingPartIterator it;
        it.partCount = std::uint32_t(specs.size());
        it.memoryLimit = limit;
        it.open = [this](std::uint32_t index, ITexturingPart** out) -> HRESULT {
            // Refused before a part is created, so opened gains no entry for it.
            if (index == failingOpen)
                return E_ACCESSDENIED;
            // This holder gives up its reference on return. The caller therefore gets one of its
            // own through AddRef, and the copy in opened keeps a third party's view of the part
            // alive after the batch is gone.
            Holder<FakePart> part;
            VM_RETURN_IF_FAILED((createObject<FakePart, FakePart>(part.put(), index, specs[index], texels)));
            {
                std::lock_guard<std::mutex> guard(lock);
                opened.push_back(part);
            }
            *out = part.get();
            (*out)->AddRef();
            return S_OK;
        };
        return it;
    }
};

// partPages lists the pages each part touches: {{0}, {0, 1}} puts part 0 on page 0 and part 1 on
// pages 0 and 1. The function returns void because ASSERT_EQ leaves it with a plain return; a
// failure here does not by itself end the calling test.
void makeModel(Model& m, std::vector<PartSpec> specs, std::vector<std::vector<std::uint32_t>> partPages)
{
    m.specs = std::move(specs);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    ASSERT_EQ(S_OK, (createObject<FakePages, FakePages>(m.pages.put(), 3u, ~0u)));
    m.pages->partPages = std::move(partPages);
    // A round size well above most part estimates, so the thousands in an expected cost show the
    // page count.
    m.pages->bytesPerPage = 1000;
    ASSERT_EQ(S_OK, (createObject<LayoutSet, LayoutSet>(m.texels.put())));
}

std::vector<std::uint32_t> partsOf(ITexturingPartBatch* batch)
{
    std::vector<std::uint32_t> parts;
    for (std::uint32_t i = 0; i < batch->partCount(); ++i)
        parts.push_back(batch->partIndex(i));
    return parts;
}

TEST(PartBatchTest, BatchesCloseBeforeThePartThatWouldReachTheLimit)
{
    Model m;
    // Part 2 has no vertices; part 3 alone exceeds the limit.
    makeModel(m, {{100, 5, 2}, {100, 7, 3}, {100, 0, 4}, {5000, 9, 1}}, {{0}, {0, 1}, {1}, {2}});
    TexturingPartIterator it = m.iterator(2400);
    ASSERT_EQ(S_OK, startTexturingPartIterator(it));
    Holder<ITexturingPartBatch> first, second;
    ASSERT_EQ(S_OK, fillNextPartBatch(it, m.pages.get(), false, ParallelTeam::whole(), first.put()));
    // With part 1: 2 pages x 1000 + 100 + mean 100 = 2200 < 2400; part 2
    // is skipped; with part 3: 3000 + 200 + 100 reaches the limit.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), partsOf(first.get()));
    // Page 0 is shared by both parts and counted once: 2 x 1000 + 100 + 100.
    EXPECT_EQ(2200u, first->batchCost());
    // The candidate's own estimate of 5000 is not in this figure; the mean of the parts already
    // held, 200 / 2, takes its place.
    EXPECT_EQ(3300u, first->batchCostWith(3));
    EXPECT_EQ(first->batchCost(), first->batchCostWith(4)); // past the model's parts
    // Part 2 has been passed over for good, while part 3 waits for the next fill.
    EXPECT_EQ(3u, it.nextIndex);
    EXPECT_EQ(5u, first->blockCount());
    EXPECT_EQ(12u, first->vertexCount());
    ASSERT_EQ(S_OK, fillNextPartBatch(it, m.pages.get(), false, ParallelTeam::whole(), second.put()));
    // Part 3 goes in although it costs 1000 + 5000 against a limit of 2400. A batch has to accept
    // its first part whatever the cost, or the fill would never get past it.
    EXPECT_EQ((std::vector<std::uint32_t>{3}), partsOf(second.get()));
    EXPECT_EQ(6000u, second->batchCost());
    EXPECT_EQ(4u, it.nextIndex);
    EXPECT_FALSE(it.pending);
    // Four opens for four parts: part 3, left over by the first fill, was not opened again for the
    // second.
    ASSERT_EQ(4u, m.opened.size());
    for (const auto& part : m.opened) {
        // A part without vertices has to be opened to learn that, but is then neither loaded nor
        // prepared.
        const bool skipped = part->vertexCount() == 0;
        EXPECT_EQ(!skipped, part->loaded);
        EXPECT_EQ(!skipped, part->prepared);
    }

    // Blocks are numbered across the parts: block 2 is part 1's block 0.
    PreparedTextureBlock block;
    ASSERT_EQ(S_OK, first->prepareBatchBlock(2, block));
    EXPECT_EQ(10u, block.footprintCount);
    // Part 0 has blocks 0 and 1, so batch block 4 is part 1's block 2, giving 10 x 1 + 2.
    ASSERT_EQ(S_OK, first->prepareBatchBlock(4, block));
    EXPECT_EQ(12u, block.footprintCount);
    // The batch has 2 + 3 blocks, so 5 is the first number past the end.
    EXPECT_EQ(E_INVALIDARG, first->prepareBatchBlock(5, block));
    EXPECT_EQ(kTexturingPartConstant + 1, first->batchBlockConstant(3));
    EXPECT_EQ(kTexturingPartConstant, first->batchBlockConstant(1));

    // An empty batch costs its (no) pages, with no mean term for a part.
    Holder<ITexturingPartBatch> empty;
    ASSERT_EQ(S_OK, createTexturingPartBatch(empty.put(), m.pages.get(), false, 4));
    EXPECT_EQ(0u, empty->batchCost());
    EXPECT_EQ(2000u, empty->batchCostWith(1));
    EXPECT_EQ(S_OK, empty->acquireBatch());
}

TEST(PartBatchTest, AFailedLoadOrOpenEndsTheFill)
{
    {
        Model m;
        makeModel(m, {{100, 5, 1}, {100, 5, 1, E_ABORT}, {100, 5, 1}}, {{0}, {0}, {0}});
        // A limit far above the parts' total cost, so that the failure alone can end the fill.
        TexturingPartIterator it = m.iterator(1u << 30);
        ASSERT_EQ(S_OK, startTexturingPartIterator(it));
        Holder<ITexturingPartBatch> batch;
        EXPECT_EQ(E_ABORT, fillNextPartBatch(it, m.pages.get(), false, ParallelTeam::whole(), batch.put()));
        // Part 0 loaded without trouble, yet no partial batch is handed out.
        EXPECT_FALSE(batch);
        EXPECT_EQ(2u, it.nextIndex); // the next part was still opened
        EXPECT_TRUE(it.pending);
    }
    {
        Model m;
        makeModel(m, {{100, 5, 1}, {100, 5, 1}, {100, 5, 1}}, {{0}, {0}, {0}});
        // Parts 0 and 1 are good, but the failed open of the part after them still costs the
        // caller the batch.
        m.failingOpen = 2;
        TexturingPartIterator it = m.iterator(1u << 30);
        ASSERT_EQ(S_OK, startTexturingPartIterator(it));
        Holder<ITexturingPartBatch> batch;
        EXPECT_EQ(E_ACCESSDENIED, fillNextPartBatch(it, m.pages.get(), false, ParallelTeam::whole(), batch.put()));
        EXPECT_FALSE(batch);
    }
}

TEST(PartBatchTest, PagesOpenAndCloseInPartOrderAndStopAtAFailure)
{
    Model m;
    makeModel(m, {{100, 5, 1}, {100, 5, 1}, {100, 5, 1}}, {{0}, {1}, {2}});
    TexturingPartIterator it = m.iterator(1u << 30);
    ASSERT_EQ(S_OK, startTexturingPartIterator(it));
    Holder<ITexturingPartBatch> batch;
    ASSERT_EQ(S_OK, fillNextPartBatch(it, m.pages.get(), true, ParallelTeam::whole(), batch.put()));
    ASSERT_EQ(S_OK, batch->acquireBatch());
    ASSERT_EQ(S_OK, batch->releaseBatch());
    // An open is logged as the part's number p and a close as -(p + 1), which keeps part 0's close
    // distinct from its open.
    EXPECT_EQ((std::vector<int>{0, 1, 2, -1, -2, -3}), m.pages->log);
    m.pages->log.clear();
    m.pages->failingPart = 1;
    EXPECT_EQ(E_FAIL, batch->acquireBatch());
    // The failing part is logged as tried and part 2 is not reached. There is no -1 either: a
    // failed acquire does not itself close part 0's pages.
    EXPECT_EQ((std::vector<int>{0, 1}), m.pages->log);
}

TEST(WorkRecordTest, PreparedRecordsListTheirBoxTexelsAndWriteTheBlend)
{
    Model m;
    makeModel(m, {{100, 5, 2}}, {{0}});
    // One block at (1, 2) of page 0: a row of 3 texels, the middle one
    // outside the box, the last on its face.
    m.texels->texels = {{0.5f, 0.5f, 0.5f, 0}, {1.5f, 0.5f, 0.5f, 0}, {1.0f, 0.0f, 1.0f, 0}};
    m.texels->blocks = {{1, 2, 3, 1, 0, 1}};
    m.texels->rows = {{0, 1}};
    m.texels->runs = {{0, 0, 3}};
    TexturingPartIterator it = m.iterator(1u << 30);
    ASSERT_EQ(S_OK, startTexturingPartIterator(it));
    Holder<ITexturingPartBatch> batch;
    ASSERT_EQ(S_OK, fillNextPartBatch(it, m.pages.get(), false, ParallelTeam::whole(), batch.put()));
    // Fills the 4 x 4 page of 4-byte pixels with a known pattern, so that a pixel left alone can
    // be told from one written as zero.
    std::memset(m.pages->images[0]->getPixels(), 0x11, 64);

    TexturingCameraArray cameras;
    AccumulatingWorkRecord record;
    ASSERT_EQ(S_OK, prepareWorkRecord(record, 1, batch.get(), &cameras, m.pages.get()));
    EXPECT_EQ(kWorkRecordPrepared, record.state);
    EXPECT_EQ(1u, record.footprintCount);
    // The box includes its faces: texel 2 at (1, 0, 1) is in, texel 1 at x = 1.5 is out.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 2}), record.inRegion);
    ASSERT_EQ(3u, record.mask.size());
    EXPECT_EQ(0, record.mask.data()[1]);
    // Sized by the block's 3 texels, not by the 2 inside the box: 24 + 1000 = 1024. The
    // accumulators later add 48 x 3, for 1168.
    EXPECT_EQ(8u * 3 + 1000, estimateWorkRecordMemory(record));

    ASSERT_EQ(S_OK, prepareAccumulators(record));
    EXPECT_EQ(2, record.statistics[kStatInRegionTexels].load());
    EXPECT_EQ(8u * 3 + 1000 + 48 * 3, estimateAccumulatingRecordMemory(record));
    for (const auto& band : record.bands)
        for (std::uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(1e-38f, band.data()[i].w);
    // Texel 0 reached by a camera; texel 2 never reached.
    record.bands[0].data()[0] = {20, 40, 60, 2};
    record.bands[1].data()[0] = {500, 0, 0, 1};
    // Given to the texel outside the box, to show that the write passes it over even when it has
    // accumulated something.
    record.bands[0].data()[1] = {90, 90, 90, 1};
    ASSERT_EQ(S_OK, writeAccumulatedTexels(record));
    const auto* page = static_cast<const std::uint32_t*>(m.pages->images[0]->getPixels());
    // The block starts at column 1 of row 2 on a page 4 pixels wide. The first channel is in the
    // lowest byte: FE, 14, 1E, then alpha FF.
    EXPECT_EQ(0xFF1E14FEu, page[2 * 4 + 1]); // 254 (clamped), 20, 30, alpha 255
    EXPECT_EQ(0x11111111u, page[2 * 4 + 2]); // outside the box: untouched
    EXPECT_EQ(0u, page[2 * 4 + 3]); // in the box, never reached

    ASSERT_EQ(S_OK, releaseAccumulators(record));
    EXPECT_EQ(kWorkRecordReleased, record.state);
    EXPECT_TRUE(record.inRegion.empty());
    // Being empty is not enough: clearing a vector keeps its storage, and release has to give that
    // back. The mask is kept.
    EXPECT_EQ(0u, record.inRegion.capacity());
    EXPECT_EQ(3u, record.mask.size());
    EXPECT_FALSE(record.texels);
    EXPECT_FALSE(record.atlas);
    EXPECT_EQ(0u, record.bands[0].size());

    // A failing block preparation still leaves the record prepared, with
    // the new atlas and the camera array.
    m.opened[0]->failingBlock = 0;
    EXPECT_EQ(E_ABORT, prepareWorkRecord(record, 0, batch.get(), &cameras, m.pages.get()));
    // The state alone does not show whether the preparation succeeded; the returned result does.
    EXPECT_EQ(kWorkRecordPrepared, record.state);
    EXPECT_EQ(m.pages.get(), record.atlas.get());
    EXPECT_EQ(&cameras, record.cameras);
}

TEST(WorkRecordTest, LayeredRecordsTakeTheirLayerCountFromThePages)
{
    Model m;
    makeModel(m, {{100, 5, 2}}, {{0}});
    m.texels->texels = {{0.5f, 0.5f, 0.5f, 0}, {1.5f, 0.5f, 0.5f, 0}, {1.0f, 0.0f, 1.0f, 0}};
    m.texels->blocks = {{1, 2, 3, 1, 0, 1}};
    m.texels->rows = {{0, 1}};
    m.texels->runs = {{0, 0, 3}};
    TexturingPartIterator it = m.iterator(1u << 30);
    ASSERT_EQ(S_OK, startTexturingPartIterator(it));
    Holder<ITexturingPartBatch> batch;
    ASSERT_EQ(S_OK, fillNextPartBatch(it, m.pages.get(), false, ParallelTeam::whole(), batch.put()));
    TexturingCameraArray cameras;

    m.pages->layers = 3;
    LayeredWorkRecord record;
    ASSERT_EQ(S_OK, prepareLayeredRecord(record, 1, batch.get(), &cameras, m.pages.get(), 0x101));
    // One less than the pages' layer count: 3 gives 2 here, and a single layer gives 0 below.
    EXPECT_EQ(2u, record.layerCount);
    EXPECT_EQ(3u, record.texelPointCount);
    EXPECT_EQ(2, record.statistics[kStatInRegionTexels].load());
    ASSERT_TRUE(record.accumulator);
    // 402 x 3 + 8 x 3 + 1000 = 2230, again counted over the block's 3 texels.
    EXPECT_EQ(402u * 3 + 8u * 3 + 1000, estimateLayeredRecordMemory(record));
    ASSERT_EQ(S_OK, releaseLayeredRecord(record));
    EXPECT_FALSE(record.accumulator);

    // Twelve layers ask for 11 clusters a texel: refused, statistic 7 kept.
    m.pages->layers = 12;
    // A count cannot be negative, so finding -1 afterwards proves that the refused call did not
    // write it.
    record.statistics[kStatInRegionTexels].store(-1);
    EXPECT_EQ(E_NOTIMPL, prepareLayeredRecord(record, 1, batch.get(), &cameras, m.pages.get(), 0x100));
    EXPECT_EQ(-1, record.statistics[kStatInRegionTexels].load());
    m.pages->layers = 1;
    // The next call differs in its last argument alone and succeeds, so that argument is what is
    // refused here.
    EXPECT_EQ(E_INVALIDARG, prepareLayeredRecord(record, 1, batch.get(), &cameras, m.pages.get(), 0x106));
    EXPECT_EQ(S_OK, prepareLayeredRecord(record, 1, batch.get(), &cameras, m.pages.get(), 0x100));
    EXPECT_EQ(0u, record.layerCount);
}

// A camera step that counts its calls and fails for camera 7. It counts first, so a failed call
// shows in the statistic too.
HRESULT countCamera(AccumulatingWorkRecord& record, CountedBuffer<std::uint8_t>&, std::uint32_t camera,
                    const PixelRect&, const std::uint8_t*, std::uint32_t, const PixelRect&, const DepthGridCell*)
{
    record.statistics[kStatCameraSteps] += 1;
    return camera == 7 ? E_ABORT : S_OK;
}

TEST(WorkRecordTest, RecordArraysInstallTheirTableAndItsAddCameraStep)
{
    CountedBuffer<std::uint8_t> scratch;
    const PixelRect window{0, 0, 3, 3};
    // The records keep the address of this table, not a copy, so it must outlive the array.
    const AccumulatingRecordOperations counting = accumulatingRecordOperations(countCamera);
    AccumulatingWorkRecordArray* array = createAccumulatingWorkRecords(3, &counting);
    ASSERT_NE(nullptr, array);
    ASSERT_EQ(3u, array->count);
    for (std::uint64_t i = 0; i < array->count; ++i) {
        AccumulatingWorkRecord& record = array->records[i];
        EXPECT_EQ(&counting, record.operations);
        EXPECT_EQ(kWorkRecordNew, record.state);
        EXPECT_EQ(0, record.statistics[kStatCameraSteps].load());
        EXPECT_EQ(S_OK, record.operations->addCamera(record, scratch, 1, window, nullptr, 1, window, nullptr));
        EXPECT_EQ(E_ABORT, record.operations->addCamera(record, scratch, 7, window, nullptr, 1, window, nullptr));
        // One call for camera 1 and one for camera 7; the count starts from zero in each record,
        // so statistics are not shared.
        EXPECT_EQ(2, record.statistics[kStatCameraSteps].load());
    }
    // The shared slots are the record operations; the common step does
    // nothing.
    EXPECT_EQ(&writeAccumulatedTexels, counting.finish);
    EXPECT_EQ(&releaseAccumulators, counting.release);
    EXPECT_EQ(&estimateAccumulatingRecordMemory, counting.estimateMemory);
    AccumulatingWorkRecord& first = array->records[0];
    // Camera 7 would fail in countCamera. Here it succeeds and the count stays at 2, so the common
    // step really ran instead.
    EXPECT_EQ(S_OK,
              baseAccumulatingRecordOperations().addCamera(first, scratch, 7, window, nullptr, 1, window, nullptr));
    EXPECT_EQ(2, first.statistics[kStatCameraSteps].load());
    // Without a camera step, the table falls back to the common one.
    EXPECT_EQ(baseAccumulatingRecordOperations().addCamera, accumulatingRecordOperations(nullptr).addCamera);
    // Records holding buffers are freed with the array.
    ASSERT_EQ(S_OK, first.bands[0].reallocate(16));
    ASSERT_EQ(S_OK, first.mask.reallocate(16));
    first.inRegion.assign(5, 1);
    destroyAccumulatingWorkRecords(array);
    destroyAccumulatingWorkRecords(nullptr);

    // With a record of 4 bytes or more, 2^62 of them overflow a 64-bit byte count. The request
    // must yield null, not a small wrapped allocation.
    EXPECT_EQ(nullptr, createAccumulatingWorkRecords(std::uint64_t{1} << 62, &counting));
    EXPECT_EQ(nullptr, createAccumulatingWorkRecords(1, nullptr));
    // No records is still a valid array, distinct from the null of a refusal, and it has to be
    // destroyed as well.
    AccumulatingWorkRecordArray* empty = createAccumulatingWorkRecords(0, &counting);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, empty->count);
    destroyAccumulatingWorkRecords(empty);
}

} // namespace
} // namespace vm

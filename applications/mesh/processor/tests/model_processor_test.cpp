/*
 * Tests the model processor from opening to commit on small generated models kept in a temporary
 * store. The fixture builds a model whose part i has 2 + i triangles, so an expected total can be
 * worked out by hand, and owns one context that its teardown closes. Most tests open that context
 * with a budget of one byte, change parts through pin, update and unpin, commit or build a result,
 * and then compare part records, stored bytes and the files in the cache. Failures are provoked by
 * removing a stored entry between the updates and the commit. The last tests duplicate a textured
 * model with its pages.
 */
#include "applications/mesh/processor/model_processor.h"

#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/testing/model_block_writers.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/mesh/processor/model_duplicate.h"
#include "applications/mesh/processor/testing/stage_cancel_sink.h"

#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace vm {
namespace {

// A strip of `triangles` triangles along x, offset by `shift`.
Holder<IPartMesh> stripMesh(std::uint32_t triangles, float shift)
{
    // Neighbouring triangles share an edge, so n triangles need n + 2 vertices: 2 triangles use 4.
    const std::uint32_t vertices = triangles + 2;
    const double origin[3] = {0, 0, 0};
    Holder<IPartMesh> mesh;
    // A failed allocation gives an empty holder, which a caller's `get()` turns into a null mesh.
    if (FAILED(allocatePartMesh(mesh.put(), origin, makeVertexLayout(vertices, vertices, 0),
                                makeTriangleLayout(triangles, triangles), 0, 0)))
        return {};
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    // The arrays belong to the mesh, so writing through these pointers fills it in place.
    mesh->getVertexArrays(&positions, &records, &layout);
    for (std::uint32_t v = 0; v < vertices; ++v) {
        // The integer division comes before the conversion to float, so vertices pair up in
        // columns: 0 to 3 land at (0,0), (0,1), (1,0) and (1,1), each moved by `shift` in x.
        positions[v] = Float4{shift + float(v / 2), float(v % 2), 0, 1};
        records[v] = VertexRecord{1, v, 0};
    }
    MeshTriangle* tris = nullptr;
    TriangleLayout tl{};
    mesh->getTriangleArray(&tris, &tl);
    for (std::uint32_t t = 0; t < triangles; ++t)
        tris[t] = MeshTriangle{{t, t + 1, t + 2}};
    return mesh;
}

// Reads the count from the part's record without decoding the mesh. A null part and a part without
// a mesh both give 0, so tests that must know the stored data is readable call `loadMesh` as well.
std::uint32_t triangles(IModelObject* part) { return part && part->hasMesh() ? part->getPartInfo()->triangleCount : 0; }

// Shared state of the tests: the source model and one processor context. A test calls `makeModel`
// first and then opens the context itself, with the mode and budget it needs.
class ModelProcessorTest : public testing::ModelStoreTest {
protected:
    // A model of parts with 2, 3, 4, ... triangles.
    void makeModel(std::uint32_t parts)
    {
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model_->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        for (std::uint32_t i = 0; i < parts; ++i) {
            const double origin[3] = {1.0 * i, 0, 0};
            // The box is one unit wide whatever the length of the strip. It marks which part is
            // which: part 1 starts at x = 1.
            const PartBox box{{float(i), 0, 0, 0}, {float(i + 1), 1, 1, 0}};
            Holder<IModelObject> part;
            ASSERT_EQ(S_OK, createModelObject(std::int32_t(i), box, origin, cache_.get(), part.put()));
            auto mesh = stripMesh(2 + i, float(i));
            ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(box, mesh.get()));
            ASSERT_EQ(S_OK, data->addModel(part.get()));
        }
        // The recount follows the last added part, so that the header's totals cover them all;
        // three parts give 2 + 3 + 4 = 9 triangles.
        ASSERT_EQ(S_OK, data->recountModels());
    }

    // Asks the model afresh on every call, so after a commit the caller sees the part the model
    // holds now.
    Holder<IModelObject> sourcePart(std::uint32_t i)
    {
        Holder<IModelObject> part;
        EXPECT_EQ(S_OK, model_->getModel(i, part.put()));
        return part;
    }

    std::set<std::string> cacheFiles()
    {
        std::set<std::string> files;
        // Collects paths and not contents, so comparing two sets shows files added or removed but
        // not a file rewritten under its own name. Files with "index" in their name are left out.
        for (auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "cache"))
            if (entry.is_regular_file() && entry.path().filename().string().find("index") == std::string::npos)
                files.insert(entry.path().string());
        return files;
    }

    void TearDown() override
    {
        // The context goes first because it holds references to the model and its parts, and the
        // store is torn down last. This also runs after a failed assertion, and for tests that
        // never opened the context or already closed it.
        closeModelProcessor(context_);
        model_.reset();
        testing::ModelStoreTest::TearDown();
    }

    Holder<IReconstruction> model_;
    ModelProcessor context_;
};

TEST_F(ModelProcessorTest, PinUpdateAndCommitIntoNewModel)
{
    makeModel(3);
    // With a budget of one byte no two loaded parts fit together, yet pinning a part still
    // succeeds: the budget decides what is evicted, not whether a pinned part may load.
    ASSERT_EQ(S_OK, openModelProcessor(context_, 0, 1, model_.get(), nullptr));
    EXPECT_EQ(3u, partCount(context_));
    EXPECT_EQ(2 + 3 + 4, context_.triangleTotal.load());

    Holder<IModelObject> mesh;
    ASSERT_EQ(S_OK, pinPart(context_, 1, mesh.put()));
    EXPECT_EQ(3u, triangles(mesh.get()));
    Holder<IModelObject> again;
    // A second pin is refused, not counted, which keeps a part with one job at a time. Part 0 was
    // never pinned, so its update is refused too and the triangle total stays at 9.
    EXPECT_EQ(kPartAlreadyPinned, pinPart(context_, 1, again.put()));
    EXPECT_EQ(kPartNotPinnedOnce, updatePart(context_, 0, PartBox{}, stripMesh(1, 0).get(), nullptr, nullptr));

    auto smaller = stripMesh(1, 5);
    const PartBox bounds{{5, 0, 0, 0}, {6, 1, 0, 0}};
    ASSERT_EQ(S_OK, updatePart(context_, 1, bounds, smaller.get(), nullptr, nullptr));
    // An update moves the total by the difference between new and old count: 9 - 3 + 1 = 7.
    EXPECT_EQ(2 + 1 + 4, context_.triangleTotal.load());
    EXPECT_EQ(1u, partRecord(context_, 1)->triangleCount);
    EXPECT_EQ(S_OK, unpinPart(context_, 1));
    // Every successful pin is paid back by exactly one unpin; a second one is reported as an
    // error.
    EXPECT_EQ(kPartReleaseNotPinned, unpinPart(context_, 1));

    // Clearing works on a part that is not pinned, unlike an update. Its 4 triangles leave the
    // total, 7 - 4 = 3.
    ASSERT_EQ(S_OK, clearPart(context_, 2));
    EXPECT_EQ(2 + 1 + 0, context_.triangleTotal.load());

    Holder<IReconstruction> committed;
    // Without a filter all three parts go in: part 0 untouched, part 1 replaced and part 2
    // cleared. The cleared part keeps its place as a loadable mesh with no triangles, so the part
    // indices do not shift.
    ASSERT_EQ(S_OK, commitAsNewModel(context_, committed.put(), nullptr, nullptr));
    ASSERT_EQ(3u, committed->getModelCount());
    const std::uint32_t expected[] = {2, 1, 0};
    for (std::uint32_t i = 0; i < 3; ++i) {
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, committed->getModel(i, part.put()));
        Holder<IPartMesh> loaded;
        ASSERT_EQ(S_OK, part->loadMesh(loaded.put())) << i;
        MeshTriangle* tris = nullptr;
        TriangleLayout tl{};
        ASSERT_EQ(S_OK, loaded->getTriangleArray(&tris, &tl));
        EXPECT_EQ(expected[i], tl.words[2]) << i;
    }
    // The source keeps its parts.
    EXPECT_EQ(3u, triangles(sourcePart(1).get()));
    EXPECT_EQ(4u, triangles(sourcePart(2).get()));

    Holder<IReconstruction> second;
    // The first commit handed the result model out, so the context has nothing left to commit and
    // must be opened again for another run.
    EXPECT_EQ(E_UNEXPECTED, commitAsNewModel(context_, second.put(), nullptr, nullptr));
}

TEST_F(ModelProcessorTest, FilterSelectingNoPartGivesEmptyModel)
{
    makeModel(2);
    ASSERT_EQ(S_OK, openModelProcessor(context_, 1, memoryBudget(0.25), model_.get(), nullptr));
    const std::uint8_t none[2] = {0, 0};
    Holder<IReconstruction> committed;
    // Filtering out every part is not an error: the commit succeeds with a model of no parts, and
    // the result parts that were left out are let go as well.
    ASSERT_EQ(S_OK, commitAsNewModel(context_, committed.put(), nullptr, none));
    EXPECT_EQ(0u, committed->getModelCount());
    for (auto& part : context_.resultParts)
        EXPECT_FALSE(part);
}

// A part whose stored mesh cannot be decoded loads as an empty mesh and is
// counted; pinning it succeeds, so one bad part does not fail the operation.
TEST_F(ModelProcessorTest, UnreadablePartLoadsEmptyAndIsCounted)
{
    makeModel(3);
    const auto bad = dir_ / "bad.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the import below reads it.
    std::ofstream(bad, std::ios::binary) << "TGS garbage";
    auto part = sourcePart(1);
    ASSERT_EQ(S_OK,
              importEntryReplacing(cache_.get(), kPartMeshEntryCode, part.get(), 0, utf8ToUtf16(bad.string()).c_str()));

    ASSERT_EQ(S_OK, openModelProcessor(context_, 1, 1, model_.get(), nullptr));
    Holder<IModelObject> mesh;
    ASSERT_EQ(S_OK, pinPart(context_, 1, mesh.put()));
    EXPECT_FALSE(mesh->hasMesh());
    PartBox box{};
    mesh->getPartBox(&box);
    EXPECT_EQ(1.0f, box.min.x);
    EXPECT_EQ(1, mesh->getPartIndex());
    EXPECT_EQ(1.0, mesh->getPartInfo()->origin[0]);
    EXPECT_EQ(S_OK, unpinPart(context_, 1));
    EXPECT_EQ(1u, countCorruptedParts(context_));

    Holder<IModelObject> good;
    ASSERT_EQ(S_OK, pinPart(context_, 2, good.put()));
    EXPECT_EQ(4u, triangles(good.get()));
    EXPECT_EQ(S_OK, unpinPart(context_, 2));
    // Loading a readable part leaves the count at one.
    EXPECT_EQ(1u, countCorruptedParts(context_));
}

// Whether nothing of an opened processor is held any more; only then can
// it be opened again.
bool isClosed(const ModelProcessor& context)
{
    return !context.source && !context.result && !context.residency && context.partItems.empty() &&
           context.resultParts.empty() && !context.lockReady;
}

// A scope closes its processor on an early return and on an exception, and
// the processor opens again afterwards.
TEST_F(ModelProcessorTest, ScopeClosesOnEarlyReturnAndException)
{
    makeModel(2);
    // The lambda ends in E_ABORT so that the caller can tell a normal run to the end from a failed
    // open, which would leave through the macro with its own code.
    auto leaveEarly = [&]() -> HRESULT {
        ModelProcessorScope scope;
        VM_RETURN_IF_FAILED(scope.open(context_, 0, 1, model_.get(), nullptr));
        EXPECT_FALSE(isClosed(context_));
        EXPECT_EQ(&context_, scope.get());
        return E_ABORT;
    };
    auto leaveByThrow = [&]() {
        // The scope adopts the context before it is opened, so that an open failing half-way would
        // be covered as well.
        ModelProcessorScope scope(context_);
        EXPECT_EQ(S_OK, openModelProcessor(context_, 0, 1, model_.get(), nullptr));
        EXPECT_FALSE(isClosed(context_));
        throw std::runtime_error("job");
    };
    // The second round opens the same context again, which shows that closing leaves it fit for
    // reuse.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(E_ABORT, leaveEarly());
        EXPECT_TRUE(isClosed(context_));
        EXPECT_THROW(leaveByThrow(), std::runtime_error);
        EXPECT_TRUE(isClosed(context_));
    }
}

// The duty to close moves with the scope, is given up by `release`, ends
// early with `close`, and a scope that opens another processor closes the
// one it held first.
TEST_F(ModelProcessorTest, ScopeHandsOnOrGivesUpTheClose)
{
    makeModel(2);
    ModelProcessorScope outer;
    {
        ModelProcessorScope inner;
        ASSERT_EQ(S_OK, inner.open(context_, 0, 1, model_.get(), nullptr));
        // The outer scope holds nothing yet, so the assignment closes nothing. It takes the
        // pointer and empties `inner`, whose destructor then leaves the context open.
        outer = std::move(inner);
        EXPECT_EQ(nullptr, inner.get());
    }
    EXPECT_FALSE(isClosed(context_));
    outer.close();
    EXPECT_TRUE(isClosed(context_));
    // The first close emptied the scope, so this one has no context to close.
    outer.close();

    ModelProcessor* released = nullptr;
    {
        ModelProcessorScope scope;
        ASSERT_EQ(S_OK, scope.open(context_, 0, 1, model_.get(), nullptr));
        released = scope.release();
    }
    EXPECT_EQ(&context_, released);
    EXPECT_FALSE(isClosed(context_));
    // After `release` nobody closes the context automatically, so it is done by hand here; the
    // block below opens it again.
    closeModelProcessor(context_);

    // Declared outside the block so that it outlives the scope, whose destructor still has to
    // close it.
    ModelProcessor other;
    {
        ModelProcessorScope scope;
        ASSERT_EQ(S_OK, scope.open(context_, 0, 1, model_.get(), nullptr));
        // Opening through a scope that already holds a context closes that one first, so the scope
        // never owes two closes.
        ASSERT_EQ(S_OK, scope.open(other, 0, 1, model_.get(), nullptr));
        EXPECT_TRUE(isClosed(context_));
        EXPECT_FALSE(isClosed(other));
    }
    EXPECT_TRUE(isClosed(other));
}

// A commit that fails after some parts went into the new model leaves no
// stored record of any result part behind.
TEST_F(ModelProcessorTest, FailedCommitLeavesNoResultRecords)
{
    makeModel(3);
    const auto before = cacheFiles();
    ASSERT_EQ(S_OK, openModelProcessor(context_, 0, 1, model_.get(), nullptr));
    // Parts 0 and 2 get stored results while part 1 stays as it was. The commit therefore meets a
    // finished part, then one to copy from the source.
    for (std::uint32_t i : {0u, 2u}) {
        Holder<IModelObject> mesh;
        ASSERT_EQ(S_OK, pinPart(context_, i, mesh.put()));
        ASSERT_EQ(S_OK, updatePart(context_, i, PartBox{}, stripMesh(1, 0).get(), nullptr, nullptr));
        ASSERT_EQ(S_OK, unpinPart(context_, i));
    }
    // An update stores its result at once, before any commit, so there are new files here that a
    // failed commit has to remove.
    EXPECT_GT(cacheFiles().size(), before.size());
    // Part 1 is untouched, so its source mesh is copied at the commit; its
    // entry is gone, so the copy fails after part 0 was added.
    ASSERT_EQ(S_OK, cache_->removeEntry(kPartMeshEntryCode, sourcePart(1).get(), 0));
    const auto withoutSource = cacheFiles();

    Holder<IReconstruction> committed;
    EXPECT_TRUE(FAILED(commitAsNewModel(context_, committed.put(), nullptr, nullptr)));
    EXPECT_FALSE(committed);
    auto after = cacheFiles();
    // The expected set is the starting set less the file the test itself removed. A file in
    // `before` but not in `withoutSource` can only be that one, and no file of a result part may
    // be left beside the rest.
    std::set<std::string> expected = before;
    for (auto& f : before)
        if (!withoutSource.count(f))
            expected.erase(f);
    EXPECT_EQ(expected, after);
}

// Bytes of a part's stored mesh entry.
testing::Bytes meshEntry(IFileDiskCache* cache, IModelObject* part)
{
    Holder<IStream> stream;
    // An entry that cannot be opened reads as empty bytes. Two missing entries would compare
    // equal, so a test that depends on the entry being there checks for that separately.
    if (FAILED(cache->openEntryStream(kPartMeshEntryCode, part, 0, stream.put())))
        return {};
    return testing::streamBytes(stream.get());
}

TEST_F(ModelProcessorTest, CommitInPlaceReplacesChangedParts)
{
    makeModel(3);
    // The count is compared and not the names, so the files of replaced parts may be named
    // differently after the commit.
    const auto files = cacheFiles().size();
    const auto untouched = meshEntry(cache_.get(), sourcePart(1).get());
    ASSERT_EQ(S_OK, openModelProcessor(context_, 0, 1, model_.get(), nullptr));
    for (std::uint32_t i : {0u, 2u}) {
        Holder<IModelObject> mesh;
        ASSERT_EQ(S_OK, pinPart(context_, i, mesh.put()));
        ASSERT_EQ(S_OK, updatePart(context_, i, PartBox{}, stripMesh(1, 0).get(), nullptr, nullptr));
        ASSERT_EQ(S_OK, unpinPart(context_, i));
    }
    ASSERT_EQ(S_OK, commitInPlace(context_, nullptr));
    EXPECT_EQ(1u, triangles(sourcePart(0).get()));
    EXPECT_EQ(3u, triangles(sourcePart(1).get()));
    EXPECT_EQ(1u, triangles(sourcePart(2).get()));
    // The header is recounted by the commit: 1 + 3 + 1 = 5. Part 1 has no new geometry, so its
    // stored bytes must be exactly the old ones.
    EXPECT_EQ(5u, model_->getHeader()->totalTriangles);
    EXPECT_EQ(untouched, meshEntry(cache_.get(), sourcePart(1).get()));
    Holder<IPartMesh> loaded;
    // Loading the mesh proves that the new record came with its stored data, which the triangle
    // count alone would not show.
    ASSERT_EQ(S_OK, sourcePart(2)->loadMesh(loaded.put()));
    // Nothing set aside stays behind.
    EXPECT_EQ(files, cacheFiles().size());
}

// A takeover that fails part-way puts every source part back as it was:
// the parts already taken over get their old entries and records again.
TEST_F(ModelProcessorTest, FailedCommitInPlaceLeavesModelUnchanged)
{
    makeModel(3);
    const auto files = cacheFiles().size();
    std::vector<testing::Bytes> entries;
    for (std::uint32_t i = 0; i < 3; ++i)
        entries.push_back(meshEntry(cache_.get(), sourcePart(i).get()));
    const auto total = model_->getHeader()->totalTriangles;
    ASSERT_EQ(S_OK, openModelProcessor(context_, 0, 1, model_.get(), nullptr));
    for (std::uint32_t i : {0u, 2u}) {
        Holder<IModelObject> mesh;
        ASSERT_EQ(S_OK, pinPart(context_, i, mesh.put()));
        ASSERT_EQ(S_OK, updatePart(context_, i, PartBox{}, stripMesh(1, 0).get(), nullptr, nullptr));
        ASSERT_EQ(S_OK, unpinPart(context_, i));
    }
    // The result of part 0 stays complete and that of part 2 loses its mesh, so the commit has a
    // takeover to undo when it fails.
    ASSERT_EQ(S_OK, cache_->removeEntry(kPartMeshEntryCode, context_.resultParts[2].get(), 0));

    EXPECT_TRUE(FAILED(commitInPlace(context_, nullptr)));
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The original counts 2, 3 and 4 are back. Records and bytes are both checked, since
        // restoring one without the other would leave a part whose record does not match its data.
        EXPECT_EQ(2u + i, triangles(sourcePart(i).get())) << i;
        EXPECT_EQ(entries[i], meshEntry(cache_.get(), sourcePart(i).get())) << i;
    }
    EXPECT_EQ(total, model_->getHeader()->totalTriangles);
    EXPECT_EQ(files, cacheFiles().size());
}

// A source part whose mesh entry is linked to a file outside the cache (as
// the project's data file holds it) keeps that link when a commit in place
// fails, and the linked file is left as it was.
TEST_F(ModelProcessorTest, FailedCommitInPlaceKeepsLinkedEntries)
{
    makeModel(3);
    const auto outside = dir_ / "linked_mesh.bin";
    const std::u16string outsidePath = utf8ToUtf16(outside.string());
    // Exporting also links the entry to the exported file, so from here on the mesh of part 0 is
    // read from outside the cache.
    ASSERT_EQ(S_OK, cache_->exportEntry(0, kPartMeshEntryCode, sourcePart(0).get(), 0, outsidePath.c_str()));
    const auto linkedBytes = meshEntry(cache_.get(), sourcePart(0).get());
    // Guards the comparison at the end, which would also hold if both reads came back empty.
    ASSERT_FALSE(linkedBytes.empty());
    ASSERT_EQ(S_OK, openModelProcessor(context_, 0, 1, model_.get(), nullptr));
    for (std::uint32_t i : {0u, 2u}) {
        Holder<IModelObject> mesh;
        ASSERT_EQ(S_OK, pinPart(context_, i, mesh.put()));
        ASSERT_EQ(S_OK, updatePart(context_, i, PartBox{}, stripMesh(1, 0).get(), nullptr, nullptr));
        ASSERT_EQ(S_OK, unpinPart(context_, i));
    }
    ASSERT_EQ(S_OK, cache_->removeEntry(kPartMeshEntryCode, context_.resultParts[2].get(), 0));

    EXPECT_TRUE(FAILED(commitInPlace(context_, nullptr)));
    char16_t path[1024] = {};
    ASSERT_EQ(S_OK, cache_->getFileName(kPartMeshEntryCode, sourcePart(0).get(), 0, false, 1024, path));
    // The path shows that the link itself came back; equal bytes alone would also be seen if the
    // entry had been restored as a copy inside the cache.
    EXPECT_EQ(outsidePath, std::u16string(path));
    EXPECT_EQ(linkedBytes, meshEntry(cache_.get(), sourcePart(0).get()));
    EXPECT_EQ(2u, triangles(sourcePart(0).get()));
    Holder<IPartMesh> loaded;
    EXPECT_EQ(S_OK, sourcePart(0)->loadMesh(loaded.put()));
}

// A part job that replaces its part with a single triangle, or fails with a preset code before
// touching the context. The context is borrowed and must outlive the run.
class CountingJob final : public ComObject<CountingJob, IPoolTask> {
public:
    HRESULT init(ModelProcessor* context, std::uint32_t part, HRESULT outcome)
    {
        context_ = context;
        part_ = part;
        outcome_ = outcome;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (FAILED(outcome_))
            return outcome_;
        Holder<IModelObject> mesh;
        VM_RETURN_IF_FAILED(pinPart(*context_, part_, mesh.put()));
        const HRESULT hr = updatePart(*context_, part_, PartBox{}, stripMesh(1, 0).get(), nullptr, nullptr);
        // The result of the update is kept until the part is unpinned. Returning it earlier would
        // leave the part pinned, and the next pin of it would be refused.
        VM_RETURN_IF_FAILED(unpinPart(*context_, part_));
        VM_RETURN_IF_FAILED(hr);
        return reportPartDone(*context_);
    }

private:
    ModelProcessor* context_ = nullptr;
    std::uint32_t part_ = 0;
    HRESULT outcome_ = S_OK;
};

TEST_F(ModelProcessorTest, PartJobsRunEveryPartWithinATinyBudget)
{
    makeModel(6);
    ASSERT_EQ(S_OK, openModelProcessor(context_, 0, 1, model_.get(), nullptr));
    Holder<IJobList> jobs;
    ASSERT_EQ(S_OK, createJobList(jobs.put()));
    for (std::uint32_t i = 0; i < 6; ++i) {
        Holder<IPoolTask> job;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ(S_OK, (createObject<IPoolTask, CountingJob>(job.put(), &context_, i, S_OK)));
        ASSERT_EQ(S_OK, jobs->Add(i, 1, job.get()));
    }
    // The test sets the total itself before the run; the six jobs together must bring the progress
    // to 600, which is 100 per part on average.
    context_.progressTotal = 600;
    // This budget belongs to the job pool and is separate from the context's one byte. The jobs
    // can thus overlap while the context keeps evicting parts.
    ASSERT_EQ(S_OK, runPartJobs(memoryBudget(0.5), jobs.get(), &context_, nullptr));
    EXPECT_EQ(600u, context_.progressDone.load());
    // The parts start with 2 + 3 + ... + 7 = 27 triangles and end with one each. A lost update of
    // the shared total by concurrent jobs would show here.
    EXPECT_EQ(6, context_.triangleTotal.load());
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(1u, partRecord(context_, i)->triangleCount);

    EXPECT_EQ(E_INVALIDARG, runPartJobs(1, nullptr, &context_, nullptr));
    Holder<IJobList> failing;
    ASSERT_EQ(S_OK, createJobList(failing.put()));
    Holder<IPoolTask> job;
    ASSERT_EQ(S_OK, (createObject<IPoolTask, CountingJob>(job.put(), &context_, 0u, E_ACCESSDENIED)));
    ASSERT_EQ(S_OK, failing->Add(0, 1, job.get()));
    // The job's own error code comes out of the run unchanged.
    EXPECT_EQ(E_ACCESSDENIED, runPartJobs(1, failing.get(), &context_, nullptr));
}

// The result model takes each part as the jobs left it: a loaded part as
// its loaded mesh, a changed part that was evicted from its result part, an
// untouched part from the source.
TEST_F(ModelProcessorTest, ResultModelTakesEachPartAsItIsNow)
{
    makeModel(3);
    ASSERT_EQ(S_OK, openModelProcessor(context_, 0, 1, model_.get(), nullptr));
    Holder<IModelObject> mesh;
    ASSERT_EQ(S_OK, pinPart(context_, 1, mesh.put()));
    ASSERT_EQ(S_OK, updatePart(context_, 1, PartBox{}, stripMesh(1, 0).get(), nullptr, nullptr));
    ASSERT_EQ(S_OK, unpinPart(context_, 1));
    // Drops the test's reference to the mesh of part 1 before the holder is used for part 0.
    mesh.reset();
    // Within the tiny budget, loading part 0 evicts part 1.
    ASSERT_EQ(S_OK, pinPart(context_, 0, mesh.put()));
    ASSERT_EQ(S_OK, unpinPart(context_, 0));
    // Makes sure the three cases really exist: part 0 loaded, part 1 changed but evicted, part 2
    // never touched.
    ASSERT_TRUE(isPartLoaded(context_, 0));
    ASSERT_FALSE(isPartLoaded(context_, 1));

    Holder<IReconstruction> none;
    // The missing output is rejected before the result model is given away, so the proper call
    // below still succeeds.
    EXPECT_EQ(E_POINTER, buildResultModel(context_, nullptr, nullptr));
    Holder<IReconstruction> result;
    ASSERT_EQ(S_OK, buildResultModel(context_, result.put(), nullptr));
    ASSERT_EQ(3u, result->getModelCount());
    Holder<IModelObject> parts[3];
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(S_OK, result->getModel(i, parts[i].put()));
    // Pointers are compared here: the result model takes the existing objects themselves and makes
    // no copies.
    EXPECT_EQ(mesh.get(), parts[0].get());
    EXPECT_EQ(context_.resultParts[1].get(), parts[1].get());
    EXPECT_EQ(1u, triangles(parts[1].get()));
    EXPECT_EQ(sourcePart(2).get(), parts[2].get());
    EXPECT_EQ(2u + 1 + 4, result->getHeader()->totalTriangles);
    // The result model has been handed out.
    EXPECT_EQ(E_UNEXPECTED, buildResultModel(context_, none.put(), nullptr));
    // Building and committing both hand out the one result model, so after either of them the
    // other is refused too.
    EXPECT_EQ(E_UNEXPECTED, commitAsNewModel(context_, none.put(), nullptr, nullptr));
}

TEST_F(ModelProcessorTest, ResultFromNonEmptyPartsLeavesClearedPartsOut)
{
    makeModel(3);
    ASSERT_EQ(S_OK, openModelProcessor(context_, 1, memoryBudget(0.25), model_.get(), nullptr));
    ASSERT_EQ(S_OK, clearPart(context_, 1));
    EXPECT_EQ(E_INVALIDARG, buildResultFromNonEmptyParts(nullptr, nullptr));
    Holder<IReconstruction> result;
    ASSERT_EQ(S_OK, buildResultFromNonEmptyParts(&context_, result.put()));
    // Leaving out the cleared part 1 closes the gap: index 1 of the result is source part 2 with
    // its 4 triangles.
    ASSERT_EQ(2u, result->getModelCount());
    Holder<IModelObject> first, second;
    ASSERT_EQ(S_OK, result->getModel(0, first.put()));
    ASSERT_EQ(S_OK, result->getModel(1, second.put()));
    EXPECT_EQ(2u, triangles(first.get()));
    EXPECT_EQ(4u, triangles(second.get()));
}

// A group list with fixed contents for the budget test. It reports no group as taken and ignores
// marking, so every group counts each time the list is walked. The part pointers it returns point
// into its own storage and last as long as the list.
class FixedGroups final : public ComObject<FixedGroups, IPartGroupList> {
public:
    HRESULT init(std::vector<std::vector<std::uint32_t>> groups)
    {
        groups_ = std::move(groups);
        return S_OK;
    }
    std::uint32_t groupCount() override { return static_cast<std::uint32_t>(groups_.size()); }
    HRESULT isGroupTaken(std::uint32_t, std::uint8_t* out) override
    {
        *out = 0;
        return S_OK;
    }
    HRESULT groupParts(std::uint32_t index, std::uint32_t* count, const std::uint32_t** parts) override
    {
        if (index >= groups_.size())
            return E_INVALIDARG;
        *count = static_cast<std::uint32_t>(groups_[index].size());
        *parts = groups_[index].data();
        return S_OK;
    }
    HRESULT markGroupTaken(std::uint32_t) override { return S_OK; }

private:
    std::vector<std::vector<std::uint32_t>> groups_;
};

TEST_F(ModelProcessorTest, BudgetFitsTheLargestGroup)
{
    makeModel(4);
    ASSERT_EQ(S_OK, openModelProcessor(context_, 0, 1, model_.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, fitBudgetToGroups(context_, nullptr));
    Holder<IPartGroupList> groups;
    ASSERT_EQ(S_OK, (createObject<IPartGroupList, FixedGroups>(
                        groups.put(), std::vector<std::vector<std::uint32_t>>{{0, 1}, {1, 2, 3}, {3}})));
    // The groups overlap, and the one with the largest sum sets the budget, not the sum over all
    // groups: parts 1, 2 and 3 plus the 1024 bytes.
    const std::uint32_t largest[] = {1, 2, 3};
    const std::uint64_t needed = sumPartSizes(context_, 3, largest) + 1024;
    // The budget must start below the need, or the fit would have nothing to raise and the check
    // after it would prove nothing.
    ASSERT_GT(needed, context_.residency->GetBudget());
    ASSERT_EQ(S_OK, fitBudgetToGroups(context_, groups.get()));
    EXPECT_EQ(needed, context_.residency->GetBudget());
    // A budget that already fits stays.
    context_.residency->SetBudget(needed * 2);
    ASSERT_EQ(S_OK, fitBudgetToGroups(context_, groups.get()));
    EXPECT_EQ(needed * 2, context_.residency->GetBudget());
}

} // namespace
} // namespace vm

namespace vm {
namespace {

// Adds textures to the generated model. The tests call `duplicateModelParts` on the model directly
// and never open the fixture's own context.
class ModelDuplicateTest : public ModelProcessorTest {
protected:
    // Gives every part a texture map over two 4 x 4 pages of one layer,
    // page p filled with colour p.
    void texture()
    {
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model_->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        Holder<ITexturePageTable> table;
        ASSERT_EQ(S_OK, model_->getTexturePageTable(table.put()));
        Holder<ITexturePageWriter> writer;
        ASSERT_EQ(S_OK, table.queryTo(writer));
        // The layer is added before pages are stored into it.
        ASSERT_EQ(S_OK, writer->addLayer(0));
        for (std::uint32_t p = 0; p < 2; ++p)
            ASSERT_EQ(S_OK, writer->storePage(0, p, page(kColours[p]).get()));
        for (std::uint32_t i = 0; i < model_->getModelCount(); ++i) {
            const std::uint32_t tris = triangles(sourcePart(i).get());
            const TextureMapLayout layout{1, 4, 2, 0};
            const std::vector<TextureUv> uvs = {{0.5f, 0.5f}};
            // There is one record per mesh triangle, and all corners use the single coordinate at
            // index 0. The page alternates by part: parts 0 and 2 use page 0, part 1 uses page 1.
            const std::vector<TextureTriangle> records(tris, TextureTriangle{i % 2, {0, 0, 0}});
            Holder<IPartTextureMap> map;
            // The map is written as a stored block and read back, so it comes from the same reader
            // as a map from a file.
            ASSERT_EQ(
                S_OK,
                readTextureMap(map.put(), testing::streamOver(testing::textureMapBlockV7(layout, uvs, records)).get()));
            ASSERT_EQ(S_OK, queryModelPart(sourcePart(i).get())->storeTextureMap(map.get()));
        }
        ASSERT_EQ(S_OK, data->recountModels());
        // The recount above has to see a map on every part; otherwise the copy tests would run on
        // a model that does not count as textured.
        ASSERT_TRUE(model_->allModelsTextured());
    }

    static Holder<IRasterImage> page(std::uint32_t colour)
    {
        Holder<IRasterImage> image;
        EXPECT_EQ(S_OK, makeRgba8Image(image.put(), 4, 4));
        auto* texels = static_cast<std::uint32_t*>(image->getPixels());
        std::fill(texels, texels + 16, colour);
        return image;
    }

    // Returns 0 when the page cannot be loaded. None of the colours stored by these tests is 0, so
    // a failed load cannot pass for a match.
    static std::uint32_t firstTexel(IReconstruction* model, std::uint32_t p)
    {
        Holder<ITexturePageTable> table;
        EXPECT_EQ(S_OK, model->getTexturePageTable(table.put()));
        Holder<IRasterImage> image;
        if (!table || FAILED(table->loadPage(0, p, image.put())) || !image)
            return 0;
        return static_cast<const std::uint32_t*>(image->getPixels())[0];
    }

    static constexpr std::uint32_t kColours[2] = {0xFF3366CCu, 0xFF10A020u};
};

TEST_F(ModelDuplicateTest, CopyHoldsEveryPartAndTexturePagesOfItsOwn)
{
    makeModel(3);
    texture();
    Holder<IReconstruction> copy;
    // Starts at a value other than 0, so that the check below shows the call really wrote the
    // count.
    std::uint32_t corrupted = 9;
    ASSERT_EQ(S_OK, duplicateModelParts(model_.get(), nullptr, copy.put(), &corrupted));
    ASSERT_TRUE(copy);
    EXPECT_EQ(0u, corrupted);
    const GUID sourceId = model_->getReconstructionId();
    const GUID copyId = copy->getReconstructionId();
    EXPECT_NE(0, std::memcmp(&sourceId, &copyId, sizeof(GUID)));
    ASSERT_EQ(3u, copy->getModelCount());
    for (std::uint32_t i = 0; i < 3; ++i) {
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, copy->getModel(i, part.put()));
        EXPECT_EQ(2 + i, triangles(part.get()));
        EXPECT_TRUE(part->hasTextureMap());
    }
    EXPECT_TRUE(copy->allModelsTextured());
    EXPECT_EQ(kColours[1], firstTexel(copy.get(), 1));

    // A page stored into the copy's table leaves the source's page alone.
    Holder<ITexturePageTable> pages;
    ASSERT_EQ(S_OK, copy->getTexturePageTable(pages.put()));
    Holder<ITexturePageTable> sourcePages;
    ASSERT_EQ(S_OK, model_->getTexturePageTable(sourcePages.put()));
    EXPECT_NE(pages.get(), sourcePages.get());
    Holder<ITexturePageWriter> writer;
    ASSERT_EQ(S_OK, pages.queryTo(writer));
    // Overwrites page 0 through the copy's table. Both models are read afterwards, since a shared
    // page would show the new colour in the source too.
    ASSERT_EQ(S_OK, writer->storePage(0, 0, page(0xFF000001u).get()));
    EXPECT_EQ(0xFF000001u, firstTexel(copy.get(), 0));
    EXPECT_EQ(kColours[0], firstTexel(model_.get(), 0));
}

TEST_F(ModelDuplicateTest, CancelledCopyLeavesNoStoredEntry)
{
    makeModel(3);
    texture();
    const auto before = cacheFiles();
    Holder<testing::StageCancelSink> sink;
    // The holder has the concrete type, so that the test can arm `cancelAt` and read `open`, which
    // the interface does not offer.
    ASSERT_EQ(S_OK, (createObject<testing::StageCancelSink, testing::StageCancelSink>(sink.put())));
    // Cancelling at the commit stage lets the earlier stages run first, so the cleanup has to deal
    // with work already done.
    sink->cancelAt = kDuplicateCommitStage;
    Holder<IReconstruction> copy;
    EXPECT_EQ(E_ABORT, duplicateModelParts(model_.get(), sink.get(), copy.put(), nullptr));
    EXPECT_FALSE(copy);
    // Each stage that was begun is also ended, even on the way out of a cancelled run.
    EXPECT_EQ(0, sink->open);
    EXPECT_EQ(before, cacheFiles());
    EXPECT_EQ(E_INVALIDARG, duplicateModelParts(nullptr, nullptr, copy.put(), nullptr));
    EXPECT_EQ(E_POINTER, duplicateModelParts(model_.get(), nullptr, nullptr, nullptr));
}

} // namespace
} // namespace vm

/*
 * Checks what a run leaves behind when its finished slots are written as components. The fixture
 * turns the scene's six cameras into one finished slot with recognisable ids, detector values and
 * colour arrays. The tests then add points, control points, rejected pairs or a second slot, and
 * read the results back from the component and its input table. Single slots go through
 * writeComponent, whole runs through writeRunComponents into a recording output whose call list
 * shows both the order and the absence of calls.
 */
#include "applications/alignment/output/component_writing.h"

#include "applications/alignment/adjustment/tests/engine_scene.h"
#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/output/component_frame.h"
#include "applications/imaging/input/testing/fake_image_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// The scene's six cameras in one finished slot, with inputs that carry
// feature colours.
struct WritingScene : testing::EngineScene {
    void SetUp() override
    {
        // The base set-up has to come first, because the lines below already use the engine and
        // its component.
        EngineScene::SetUp();
        component->state = kSlotComponent;
        component->outputModelCode = 0x102;
        for (std::uint32_t i = 0; i < kCameras; ++i) {
            SfmCamera& c = engine->inputs.cameras[i];
            c.inputId = 100 + i;
            // The id goes into both parameter blocks. The written camera record is compared with
            // the saved block, where this word reads back as inputIndex, 100 to 105.
            c.workingBlock->carried[0] = c.savedBlock->carried[0] = c.inputId;
            // The first value differs per camera (1000 to 1005), so a tag written under the wrong
            // camera shows up in the comparison.
            c.detector = DetectorSettings{1000 + std::int32_t(i), 40000, 1, 2.5f};
            Holder<testing::FakeImageInput> input;
            // The extra parentheses keep the comma between the template arguments from splitting
            // the macro's argument.
            ASSERT_EQ(S_OK, (createObject<testing::FakeImageInput, testing::FakeImageInput>(input.put(), nullptr)));
            ASSERT_EQ(S_OK, createFeatureArray(input->colourArray.put(), kMaxPoints, kFeatureColours, 4));
            // Features whose colour no test sets count as black, which keeps the averaged colours
            // predictable.
            std::memset(input->colourArray->getData(), 0, kMaxPoints * 4);
            inputs.push_back(input);
            c.input = input.get();
            // The camera's pointer gets a reference of its own, besides the one held in `inputs`.
            c.input->AddRef();
        }
        engine->inputs.cameraCount = kCameras;
    }
    void TearDown() override
    {
        // A test may store an array here without AddRef, and its local holder is gone by the time
        // TearDown runs. Clearing the entry keeps a stale pointer from staying in the engine.
        for (std::uint32_t i = 0; i < kCameras; ++i)
            engine->inputs.cameras[i].featureArrays[1] = nullptr;
    }

    void setColour(std::uint32_t camera, std::uint32_t feature, std::uint32_t rgb)
    {
        // The index is not checked: `feature` must stay below kMaxPoints, the size given to the
        // array in SetUp.
        static_cast<std::uint32_t*>(inputs[camera]->colourArray->getData())[feature] = rgb;
    }

    // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a
    // value. After a failure the holder may be empty, so callers test it before reading from it.
    Holder<IComponent> write()
    {
        Holder<IInputRecordTable> table;
        EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
        Holder<IComponent> out;
        EXPECT_EQ(S_OK, writeComponent(*engine, GUID{7, 0, 0, {}}, table.get(), *component, out.put()));
        return out;
    }

    std::vector<Holder<testing::FakeImageInput>> inputs;
};

// Red sits in the lowest byte and the top byte stays 0: rgb(10, 20, 30) is 0x001E140A. Each part
// must be at most 255 or it spills into the next one.
std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | g << 8 | b << 16; }

TEST_F(WritingScene, CamerasPointsAndObservationsAreWrittenInSlotOrder)
{
    const double a[3] = {0.1, 0.2, 0.3}, b[3] = {-0.2, 0.1, 0.4}, c[3] = {0.3, -0.1, 0.0};
    SfmPoint* p = addPoint(a, {0, 1, 2});
    SfmPoint* q = addPoint(b, {1, 3}, kPointPoorlyConditioned | kPointImportedMatch);
    SfmPoint* r = addPoint(c, {4, 5}, kPointImportedMatch);
    // The channel sums over the three cameras are 61, 91 and 121, so the means are a third above
    // 20, 30 and 40. The written colour must come out as exactly those whole numbers, with the top
    // byte set to 0xFF.
    setColour(0, 0, rgb(10, 20, 30));
    setColour(1, 0, rgb(20, 30, 40));
    setColour(2, 0, rgb(31, 41, 51));
    // Camera 1 knows its detected feature indexes.
    Holder<IFeatureArray> detected;
    // Camera 1 sees the first point as its feature 0 and the second as its feature 1, so these two
    // entries must appear as 70 and 71 in the written observations.
    ASSERT_EQ(S_OK, createFeatureArray(detected.put(), 2, 3, 4));
    static_cast<std::uint32_t*>(detected->getData())[0] = 70;
    static_cast<std::uint32_t*>(detected->getData())[1] = 71;
    engine->inputs.cameras[1].featureArrays[1] = detected.get();

    Holder<IComponent> out = write();
    ASSERT_TRUE(out);
    EXPECT_EQ(CameraModelCode(0x102), out->getCameraModelCode());
    CameraRecord* cameras = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(S_OK, out->getCameras(&cameras, &n));
    ASSERT_EQ(6, n);
    for (std::uint32_t i = 0; i < kCameras; ++i) {
        EXPECT_EQ(0, std::memcmp(&cameras[i], engine->inputs.cameras[i].savedBlock, sizeof(CameraRecord)));
        EXPECT_EQ(100 + i, cameras[i].inputIndex);
        // The index left on the camera is its position in the written array, the same numbering
        // the observations' cameraIndex uses.
        EXPECT_EQ(i, engine->inputs.cameras[i].writtenIndex);
    }
    InputTag* tags = nullptr;
    ASSERT_EQ(S_OK, out->getInputTags(&tags, &n));
    DetectorSettings d{};
    // The tag is copied out as raw bytes, since it carries the camera's detector settings.
    std::memcpy(&d, &tags[3], sizeof d);
    EXPECT_EQ(1003, d.maxFeaturesPerMegapixel);

    TrackPoint* points = nullptr;
    ASSERT_EQ(S_OK, out->getPoints(&points, &n));
    ASSERT_EQ(3, n);
    EXPECT_EQ(0xFF281E14u, points[0].colour); // (20, 30, 40), opaque
    EXPECT_EQ(1u, points[0].pointFlags);
    // 11 is written (1) plus poorly conditioned (2) plus imported (8); the next point lacks the
    // conditioning flag and gives 9.
    EXPECT_EQ(11u, points[1].pointFlags);
    EXPECT_EQ(9u, points[2].pointFlags);
    // Tie points have no control point id, which is stored as -1.
    EXPECT_EQ(-1, points[0].referenceIndex);
    ASSERT_EQ(3u, points[0].observationCount);
    EXPECT_EQ(0u, points[0].observations[0].cameraIndex);
    EXPECT_EQ(70u, points[0].observations[1].featureIndex); // through the detected indexes
    EXPECT_EQ(71u, points[1].observations[0].featureIndex);
    EXPECT_EQ(p->observations->feature->x, points[0].observations[0].x);
    // Observations of successive points lie back to back in one array: the first point has three,
    // so the second starts three further on.
    EXPECT_EQ(points[0].observations + 3, points[1].observations);
    EXPECT_EQ(q->position[2], points[1].position[2]);
    EXPECT_EQ(r->observations->next->feature->y, points[2].observations[1].y);
    EXPECT_EQ(5u, points[2].observations[1].cameraIndex);
}

TEST_F(WritingScene, ControlPointsGoToTheSecondArrayWithTheirStoreIds)
{
    // A control observation numbered after the camera's 1000 features.
    SfmControlPoint point{};
    point.id = 42;
    SfmControlObservation o{};
    o.controlPoint = &point;
    SfmCamera& camera = engine->inputs.cameras[2];
    // With 1000 detected features, index 1005 is written as 1005 - 1000 = 5.
    camera.featureCount = 1000;
    o.feature.camera = &camera;
    o.feature.index = 1005;
    o.feature.x = 0.25f;
    o.feature.y = -0.5f;
    SfmPoint* p = nullptr;
    ASSERT_EQ(S_OK, engine->tracks.pointPool.takeNextSlot(&p));
    *p = SfmPoint{};
    p->flags = kPointControl;
    p->position[3] = 1.0;
    PointObservationNode node{nullptr, &o.feature};
    p->observations = &node;
    p->observationCount = 1;
    // Linking the point just before the sentinel appends it to the circular list. The sentinel's
    // old `previous` is needed twice, so it is overwritten last.
    SfmPoint& s = component->pointSentinel;
    p->next = &s;
    p->previous = s.previous;
    s.previous->next = p;
    s.previous = p;

    Holder<IComponent> out = write();
    ASSERT_TRUE(out);
    TrackPoint* ties = nullptr;
    TrackPoint* controls = nullptr;
    // Starting at -1 shows that the zero tie points were really reported and not left over.
    std::int32_t nTies = -1, nControls = -1;
    ASSERT_EQ(S_OK, out->getPoints(&ties, &nTies));
    ASSERT_EQ(S_OK, out->getReferencePoints(&controls, &nControls));
    EXPECT_EQ(0, nTies);
    ASSERT_EQ(1, nControls);
    EXPECT_EQ(42, controls[0].referenceIndex);
    // Camera 2's colours are all zero, so averaging would have given 0xFF000000; control points
    // get the fixed colour instead.
    EXPECT_EQ(0xFFFFFFFFu, controls[0].colour);
    EXPECT_EQ(1u, controls[0].pointFlags);
    EXPECT_EQ(5u, controls[0].observations[0].featureIndex);
    EXPECT_EQ(2u, controls[0].observations[0].cameraIndex);
    EXPECT_EQ(0.25f, controls[0].observations[0].x);
}

TEST_F(WritingScene, APointWithoutObservationsIsWrittenWithoutAveraging)
{
    const double a[3] = {0.1, 0.2, 0.3};
    addPoint(a, {});
    Holder<IComponent> out = write();
    ASSERT_TRUE(out);
    TrackPoint* points = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(S_OK, out->getPoints(&points, &n));
    ASSERT_EQ(1, n);
    // The point is kept although there is nothing to divide by, and its colour falls back to
    // opaque black.
    EXPECT_EQ(0u, points[0].observationCount);
    EXPECT_EQ(0xFF000000u, points[0].colour);
}

TEST_F(WritingScene, RejectedNeighboursKeepTheirWorstPair)
{
    // Cameras 4 and 5 leave the slot; each shares rejected pairs with it.
    engine->inputs.cameras[3].nextInComponent = nullptr;
    SfmCameraPair* pairs[3] = {};
    const std::uint32_t ends[3][2] = {{0, 4}, {1, 4}, {2, 5}};
    // Codes compare as unsigned. Read as signed, 0x80000001 would be negative and lose to 3.
    const std::uint32_t codes[3] = {3, 0x80000001u, 0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[ends[i][0]],
                                                     &engine->inputs.cameras[ends[i][1]], &pairs[i]));
        engine->pairGraph.linkPairToCameras(pairs[i]);
        pairs[i]->rejectCode = codes[i];
        // Value and extra word differ per pair, so 11 and 21 below prove that they come from the
        // same pair as the winning code.
        pairs[i]->rejectValue = 10 + i;
        pairs[i]->rejectExtra = 20 + i;
    }
    Holder<IInputRecordTable> table;
    ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
    Holder<IComponent> out;
    ASSERT_EQ(S_OK, writeComponent(*engine, GUID{}, table.get(), *component, out.put()));
    std::int32_t values[kInputRecordValueCount] = {};
    // Entries are keyed by input id: camera 4 has id 104. Its two rejected pairs share one entry.
    ASSERT_EQ(S_OK, table->getEntry(104, values));
    EXPECT_EQ(std::int32_t(0x80000001u), values[0]);
    EXPECT_EQ(11, values[1]);
    EXPECT_EQ(21, values[2]);
    EXPECT_EQ(0, values[3]);
    EXPECT_EQ(1u, table->getEntryCount()); // camera 5's pair was never rejected
}

TEST_F(WritingScene, TheRunRecordIsCompletedFromTheSettingsAndTheSlot)
{
    AlignmentRunRecord run{};
    // These three fields belong to the caller and must survive completion; the version, left at 0
    // here, must become 3.
    run.preset = 4;
    run.controlPointCount = 6;
    run.feedingSeconds = 1.5;
    // Only bit 0x2 is set, so componentFlag2 must read 1 while georeferenced stays 0.
    component->flags = 0x2;
    Holder<IInputRecordTable> table;
    ASSERT_EQ(S_OK, createRunInputTable(*engine, run, *component, table.put()));
    AlignmentRunRecord stored{};
    std::memcpy(&stored, table->getRecord(), sizeof stored);
    EXPECT_EQ(3, stored.version);
    EXPECT_EQ(4, stored.preset);
    EXPECT_EQ(6, stored.controlPointCount);
    EXPECT_EQ(1.5, stored.feedingSeconds);
    EXPECT_EQ(engine->detector.maxFeaturesPerImage, stored.maxFeaturesPerImage);
    EXPECT_EQ(engine->detector.maxFeaturesPerMegapixel, stored.maxFeaturesPerMegapixel);
    EXPECT_GE(stored.downscale, 1.0f);
    EXPECT_EQ(0, stored.georeferenced);
    EXPECT_EQ(1, stored.componentFlag2);
    EXPECT_EQ(1, stored.cameraPrior);
    EXPECT_EQ(1, stored.finalOptimisation);
    EXPECT_EQ(double(engine->settings.maxError), stored.maxReprojectionError);
    EXPECT_EQ(engine->detector.sensitivity, stored.detectorSensitivity);
    const std::uint8_t zero[4] = {};
    EXPECT_EQ(0, std::memcmp(stored.reserved0, zero, 4));
    EXPECT_EQ(0, std::memcmp(stored.reserved1, zero, 4));
}

// What the front end's run output was handed.
struct RecordingOutput final : ComObject<RecordingOutput, ISfmRunOutput> {
    HRESULT setRunComponentCount(std::uint64_t n) override
    {
        // The count is recorded as a negative number so that it cannot be mistaken for an index: 2
        // components give -3, and even 0 gives -1.
        calls.push_back(-1 - std::int64_t(n));
        return S_OK;
    }
    HRESULT setRunComponent(std::uint64_t index, IComponent* c) override
    {
        calls.push_back(std::int64_t(index));
        Holder<IComponent> kept;
        // Takes a reference, so the component can still be examined after writeRunComponents has
        // returned.
        kept.retain(c);
        components.push_back(kept);
        return S_OK;
    }
    std::vector<std::int64_t> calls;
    std::vector<Holder<IComponent>> components;
};

TEST_F(WritingScene, FinishedSlotsAreHandedOverOnlyOnceAllAreWritten)
{
    // Slot 0 holds cameras 0-2 (state 2), slot 1 cameras 3-5; a third slot
    // with one camera is not finished.
    SfmComponent& second = engine->componentSlots[1];
    // Cutting the chain after camera 2 leaves cameras 3 to 5 linked to each other, ready to serve
    // as the second slot's list.
    engine->inputs.cameras[2].nextInComponent = nullptr;
    second.firstCamera = &engine->inputs.cameras[3];
    second.state = kSlotComponent;
    second.outputModelCode = 0x102;
    for (std::uint32_t i = 3; i < kCameras; ++i)
        engine->inputs.cameras[i].component = &second;
    // Both slots are local frames whose frame needs no front end lookups.
    component->flags = second.flags = kComponentOriented;
    GroundControlSet* control = nullptr;
    ASSERT_EQ(S_OK, engineGroundControl(*engine, &control));
    control->localFrame = true;

    Holder<RecordingOutput> output;
    ASSERT_EQ(S_OK, (createObject<RecordingOutput, RecordingOutput>(output.put())));
    AlignmentRunRecord run{};
    ASSERT_EQ(S_OK, writeRunComponents(*engine, frontEnd.get(), run, output.get()));
    // The count comes first, then the components by ascending index.
    EXPECT_EQ((std::vector<std::int64_t>{-3, 0, 1}), output->calls);
    EXPECT_EQ(2u, countFinishedComponents(*engine));
    ASSERT_EQ(2u, output->components.size());
    GUID first{}, other{};
    ASSERT_EQ(S_OK, output->components[0]->getRunId(&first));
    ASSERT_EQ(S_OK, output->components[1]->getRunId(&other));
    // Both components carry one run id, and it is not the empty GUID.
    EXPECT_EQ(first, other);
    EXPECT_NE(GUID{}, first);
    EXPECT_EQ(kWrittenGeoreferencedFlags, output->components[0]->getFlags());

    // A slot that cannot be written (no such camera model) leaves the run
    // output untouched.
    second.outputModelCode = 0x7777;
    // Drops the calls of the successful run, so anything recorded afterwards would come from the
    // failing one. Slot 0 is still writable, yet not even the count may be announced.
    output->calls.clear();
    EXPECT_TRUE(FAILED(writeRunComponents(*engine, frontEnd.get(), run, output.get())));
    EXPECT_TRUE(output->calls.empty());
}

TEST_F(WritingScene, AFrameThatCannotBeComputedFailsTheRun)
{
    // A component without a georeference needs the front end for its frame.
    Holder<RecordingOutput> output;
    ASSERT_EQ(S_OK, (createObject<RecordingOutput, RecordingOutput>(output.put())));
    AlignmentRunRecord run{};
    // The null front end is refused when the frame is computed, and that error code is returned
    // unchanged.
    EXPECT_EQ(E_INVALIDARG, writeRunComponents(*engine, nullptr, run, output.get()));
    EXPECT_TRUE(output->calls.empty());
}

} // namespace
} // namespace vm

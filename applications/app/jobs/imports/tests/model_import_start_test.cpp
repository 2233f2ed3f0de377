// The window's model import: the placement question with and without the
// sidecar, on georeferenced and plain components, every answer including a
// closed box; what is posted after it; and the block that places a file
// without sidecar in the project's output system as a model export there
// wrote it.
#include "applications/app/context/application_context.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/exports/export_transform.h"
#include "applications/app/exports/model/model_export_job.h"
#include "applications/app/exports/model/model_import.h"
#include "applications/app/jobs/imports/model_import_job.h"
#include "applications/app/jobs/imports/model_import_start.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/math/ellipsoid.h"
#include "applications/document/component/component.h"
#include "applications/document/model/tests/model_test_support.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

// Answers every choice box with `answer` and keeps what was asked.
class AnsweringUi final : public UiServices {
public:
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override { return 1; }
    // The texts are copied into strings, so they can be compared after the caller's box is gone.
    // The box is recorded before the answer is returned, so even an answer of -1 leaves an entry.
    std::int32_t showChoiceBox(const ChoiceBox& box) override
    {
        Asked asked;
        asked.caption = box.title ? box.title : u"";
        asked.text = box.text ? box.text : u"";
        // Unused button slots are null and are skipped; the recorded list holds the buttons
        // actually offered.
        for (const char16_t* button : box.buttons)
            if (button)
                asked.buttons.emplace_back(button);
        boxes.push_back(std::move(asked));
        return answer;
    }
    void setWaitCursor(bool) override {}
    struct Asked {
        std::u16string caption;
        std::u16string text;
        std::vector<std::u16string> buttons;
    };
    // In these tests 6 stands for the first button and 7 for the second. What 7 means depends on
    // the box: Cancel in the plain question, the output system in the georeferenced one.
    std::int32_t answer = 6;
    std::vector<Asked> boxes;
};

// Holds tasks for the main queue instead of running them, so a test can check first that something
// was posted and then decide whether it runs.
class RecordingQueues final : public testing::AppQueuesStub<RecordingQueues> {
public:
    HRESULT postMainTask(ITask* task) override
    {
        ++posted;
        tasks.emplace_back(task);
        return S_OK;
    }
    // Runs what was posted, as the main queue would later.
    void runPosted()
    {
        // A task may post further tasks while it runs, which can reallocate the vector. The loop
        // therefore goes by index and reads the size again each time, and the copied holder keeps
        // the running task alive. Tasks added this way run in the same call.
        for (std::size_t i = 0; i < tasks.size(); ++i)
            (void)Holder<ITask>(tasks[i])->Invoke(0, nullptr);
        tasks.clear();
    }
    // Counts all posts since construction; runPosted() empties the tasks but leaves this number.
    int posted = 0;
    std::vector<Holder<ITask>> tasks;
};

// The model host of a test, over a disk cache in the test's folder.
class CachedStores final : public testing::ProjectStoresStub<CachedStores> {
public:
    // The host is a member, so the pointer is good only as long as this object lives.
    ModelDocumentHost* modelDocumentHost() override { return &host; }
    testing::TestModelHost host;
};

// Gives each test a project with one fake component, set as current, and a one-triangle model file
// without sidecar. The choice boxes go to ui_, whose answer the test sets beforehand.
class ModelImportQuestionTest : public testing::TempFolderTest {
protected:
    ModelImportQuestionTest() : TempFolderTest("vm-model-question") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // A plain view of the object that holder_ owns; it adds no reference.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, createComponentEntry(entry_.put()));
        component_ = Holder<testing_support::FakeComponent>(
            new testing_support::FakeComponent(makeGuid("5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D"), 3));
        ASSERT_EQ(S_OK, entry_->initComponentEntry(component_.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        // The import works on the current component, so the entry has to be added and then
        // selected; adding it comes first.
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entry_.get()));
        model_ = utf8ToUtf16((dir_ / "grid.obj").string());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it.
        std::ofstream(dir_ / "grid.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    }
    void TearDown() override
    {
        // SetUp can stop at a failed assertion before the context exists, and TearDown still runs
        // then. The context is shut down before the base class tears down.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        TempFolderTest::TearDown();
    }
    // The sidecar's name is the full model file name plus ".vmInfo", so grid.obj becomes
    // grid.obj.vmInfo and the extension is kept.
    void writeSidecar() { std::ofstream(dir_ / "grid.obj.vmInfo") << "<Model/>"; }

    AnsweringUi ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ComponentEntry> entry_;
    Holder<testing_support::FakeComponent> component_;
    std::u16string model_;
};

const std::u16string kTitle = u"Model Info File not Found";

TEST_F(ModelImportQuestionTest, EachAnswerOfBothQuestions)
{
    struct Case {
        bool georeferenced;
        std::int32_t answer;
        HRESULT result;
        std::int32_t coordinates;
    };
    // Georeferenced or not, answer, result, placement. The same answer 7 aborts in the plain
    // question and selects the project output in the georeferenced one. Every abort also reports
    // the grid plane.
    const Case cases[] = {
        {false, 6, S_OK, kModelImportGridPlane},     {false, 7, E_ABORT, kModelImportGridPlane}, // Cancel
        {false, 2, E_ABORT, kModelImportGridPlane}, // Escape or the close box
        {false, -1, E_ABORT, kModelImportGridPlane}, // no box could be shown
        {true, 6, S_OK, kModelImportGridPlane},      {true, 7, S_OK, kModelImportProjectOutput},
        {true, 2, E_ABORT, kModelImportGridPlane},   {true, -1, E_ABORT, kModelImportGridPlane},
    };
    for (const Case& c : cases) {
        // Replaces the whole flag set, so nothing is carried over from the case before.
        component_->setFlags(c.georeferenced ? kExportGeoreferencedFlag : 0);
        ui_.boxes.clear();
        ui_.answer = c.answer;
        // A value no case expects: if the call left the output untouched, the comparison below
        // would fail, also for the aborted cases.
        std::int32_t coordinates = -5;
        EXPECT_EQ(c.result, askModelImportPlacement(AppServices(context_), model_.c_str(), &coordinates))
            << c.georeferenced << " " << c.answer;
        EXPECT_EQ(c.coordinates, coordinates) << c.georeferenced << " " << c.answer;
        ASSERT_EQ(1u, ui_.boxes.size());
        EXPECT_EQ(kTitle, ui_.boxes[0].caption);
        const std::vector<std::u16string> buttons = c.georeferenced
                                                        ? std::vector<std::u16string>{u"Use &grid plane",
                                                                                      u"Use &output CS", u"&Cancel"}
                                                        : std::vector<std::u16string>{u"Import", u"Cancel"};
        EXPECT_EQ(buttons, ui_.boxes[0].buttons);
        const std::u16string& text = ui_.boxes[0].text;
        EXPECT_EQ(0u, text.find(u"The mesh importer could not find a companion .vmInfo file for the imported model. "));
        EXPECT_NE(std::u16string::npos, text.find(u"please check \"Export info file\" option"));
        // The output system is mentioned only when the component can use it, matching the extra
        // button.
        EXPECT_EQ(c.georeferenced, text.find(u"project output coordinate system") != std::u16string::npos);
    }
}

TEST_F(ModelImportQuestionTest, ASidecarAsksNothing)
{
    writeSidecar();
    for (const std::uint32_t flags : {0u, kExportGeoreferencedFlag}) {
        component_->setFlags(flags);
        // With a box, 7 would either abort or choose the project output. Success with the grid
        // plane shows that the answer was never used.
        ui_.answer = 7;
        std::int32_t coordinates = -5;
        EXPECT_EQ(S_OK, askModelImportPlacement(AppServices(context_), model_.c_str(), &coordinates));
        EXPECT_EQ(kModelImportGridPlane, coordinates);
    }
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(ModelImportQuestionTest, OnlyAnAnsweredQuestionPostsTheImport)
{
    AppServices services(context_);
    Holder<RecordingQueues> queues(new RecordingQueues);
    // Only this copy of the services gets the recording queues; the context keeps its own.
    services.queues = Holder<IAppQueues>(queues.get());
    // The component is not georeferenced here, so 7 is Cancel and both answers abort.
    for (const std::int32_t answer : {2, 7}) {
        ui_.answer = answer;
        EXPECT_EQ(E_ABORT, startModelImport(services, model_.c_str())) << answer;
    }
    EXPECT_EQ(0, queues->posted);
    ui_.answer = 6;
    EXPECT_EQ(S_OK, startModelImport(services, model_.c_str()));
    EXPECT_EQ(1, queues->posted);

    // Without a current component nothing is asked or posted.
    ASSERT_EQ(S_OK, context_->removeComponentAt(0));
    // Drops the boxes of the earlier answers, so that an empty list afterwards proves nothing was
    // asked.
    ui_.boxes.clear();
    EXPECT_TRUE(FAILED(startModelImport(services, model_.c_str())));
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(1, queues->posted);
    // The posted import holds the queues it was posted to: let it go.
    queues->tasks.clear();
}

// Three triangles on one edge: the import adds the model and warns, the
// window by its box after the import, a batch by a notification and no box.
TEST_F(ModelImportQuestionTest, NonManifoldEdgesWarnInABoxOnlyInTheWindow)
{
    // Vertices 1 and 2 form an edge of all three faces, while a manifold edge has at most two. The
    // fan is otherwise an ordinary file that can be read.
    std::ofstream(dir_ / "fan.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\nf 1 2 5\n";
    const std::u16string fan = utf8ToUtf16((dir_ / "fan.obj").string());
    AppServices services(context_);
    Holder<RecordingQueues> queues(new RecordingQueues);
    services.queues = Holder<IAppQueues>(queues.get());
    Holder<CachedStores> stores(new CachedStores);
    // The import stores its meshes through this cache, which lives in a subfolder of the test's
    // own folder.
    ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "cache").string()).c_str(),
                                    stores->host.cache.put()));
    // A component of the document model, current in place of the fake one.
    Holder<IInputRecordTable> table;
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
    ASSERT_EQ(S_OK, createComponent(makeGuid("6B7C8D9E-0F1A-4B2C-8D3E-4F5A6B7C8D9E"), 0x102, 0, 0, 0, 0, table.get(),
                                    component.put()));
    Holder<ComponentEntry> entry;
    ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
    ASSERT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
    ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
    ASSERT_EQ(S_OK, context_->setCurrentComponent(entry.get()));
    // The host and the current entry must refer to the same component and id, as the import uses
    // the services for both.
    stores->host.component = component;
    ASSERT_EQ(S_OK, component->getId(&stores->host.componentId));
    services.stores = Holder<IProjectStores>(stores.get());
    const std::u16string warning = u"Model contains non-manifold edges";
    // Both passes import the same file into the same component, so the models add up to two by the
    // end.
    for (const bool interactive : {false, true}) {
        ModelImportOptions options;
        options.interactive = interactive;
        ui_.boxes.clear();
        ASSERT_EQ(S_OK, runModelImport(services, fan.c_str(), nullptr, options)) << interactive;
        // Tasks posted by the import run only here. Counting the boxes before this call would miss
        // those shown from the main queue.
        queues->runPosted();
        int warned = 0;
        for (const AnsweringUi::Asked& box : ui_.boxes)
            if (box.caption == warning) {
                ++warned;
                EXPECT_EQ(std::vector<std::u16string>{u"&Close"}, box.buttons);
                EXPECT_EQ(0u, box.text.find(u"The imported model contains non-manifold edges."));
            }
        EXPECT_EQ(interactive ? 1 : 0, warned) << interactive;
    }
    // The warning doesn't stop the import: the batch pass and the window pass each added a model.
    EXPECT_EQ(2u, entry->getModelCount());
    // Closes the cache while its folder still exists, ahead of the fixture's teardown.
    stores->host.cache->close();
}

// A model exported into the project's output system without its info file
// comes back where it was through the block of the project output, the
// grid plane keeps the vertices as read, and a component without output
// system has no such block.
class ModelImportWithoutSidecarTest : public testing::ModelStoreTest {
protected:
    // Returns the vertices of the first part as x, y, z in a row. A part or mesh that can't be
    // loaded gives an empty vector, which the size check in the test then catches.
    std::vector<double> positions(IReconstruction* model)
    {
        std::vector<double> out;
        Holder<IModelObject> part;
        Holder<IPartMesh> mesh;
        if (FAILED(model->getModel(0, part.put())) || FAILED(part->loadMesh(mesh.put())))
            return out;
        Float4* p = nullptr;
        std::uint32_t n = 0;
        mesh->getPositions(&p, &n);
        // The mesh keeps float offsets from a double origin. The sum has to be formed in double:
        // near 5 million a float can only step by 0.5.
        const double* o = mesh->getOrigin();
        for (std::uint32_t i = 0; i < n; ++i)
            out.insert(out.end(), {p[i].x + o[0], p[i].y + o[1], p[i].z + o[2]});
        return out;
    }
};

TEST_F(ModelImportWithoutSidecarTest, TheProjectOutputPlacesAnExportWithoutItsInfoFile)
{
    // All nine values are exact in binary, so the later cast to float loses nothing and the round
    // trip can be compared with them directly.
    const double model[3][3] = {{0.5, -1.25, 2}, {3, 0.75, -0.5}, {-2, 4, 1.5}};
    Holder<IInputRecordTable> table;
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
    ASSERT_EQ(S_OK, createComponent(GUID{}, 0x102, 0, 0, 0, 0, table.get(), component.put()));
    // A scale, a shift and a quarter turn about z, so the round trip fails if one of them is left
    // out or applied in the wrong order.
    SimilarityTransform similarity = SimilarityTransform::identity();
    similarity.scale = 2.0;
    similarity.translation = {0, 0, 3};
    similarity.rotation = {{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    component->setSimilarity(similarity);

    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    ModelBlockValues block;
    // Starts as true to show that the call clears it even when it fails.
    bool have = true;
    EXPECT_EQ(E_INVALIDARG,
              modelImportBlockWithoutSidecar(component.get(), store.get(), kModelImportProjectOutput, block, &have))
        << "no output system without georeference";
    EXPECT_FALSE(have);

    const Ellipsoid earth;
    // Dividing by 57.29577951308232, the degrees in a radian, turns 48.1 and 11.5 degrees into
    // radians; the height is 520 m. Longitude 11.5 lies inside UTM zone 32, which spans 6 to 12
    // degrees east and is the output system set below.
    const Vector3 o = earth.geodeticToEcef(48.1 / 57.29577951308232, 11.5 / 57.29577951308232, 520.0);
    const double at[3] = {o.x, o.y, o.z};
    component->setOrigin(at);
    component->setGeoRotation(transposed(earth.localFrameAtEcef(o)).m);
    // Adds the flag to those the component already has, since this is a real component and not the
    // fake one of the question tests.
    component->setFlags(component->getFlags() | kExportGeoreferencedFlag);
    ASSERT_EQ(S_OK, store->SetString(u"CoordinateSystemOutput", u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs"));
    // The import block takes the move and scale from these settings, while the export frame below
    // gets them through params. Both must hold the same numbers, 10 for x and 3 for the y scale,
    // or the vertices won't return to their places.
    ASSERT_EQ(S_OK, store->SetFloat(u"MvsExportMoveX", 10.0f));
    ASSERT_EQ(S_OK, store->SetFloat(u"MvsExportScaleY", 3.0f));

    EXPECT_EQ(S_OK, modelImportBlockWithoutSidecar(component.get(), store.get(), kModelImportGridPlane, block, &have));
    EXPECT_FALSE(have) << "the grid plane keeps the vertices as read";

    // The file as a model export of kind 1 with the same settings writes it.
    XmlModelExportParams params{};
    // Fills every field first; the assignments after it replace only what this export needs, so
    // their order matters.
    setModelExportDefaults(&params, nullptr);
    params.coordinateKind = kExportOutputSystem;
    params.move[0] = 10;
    params.scale[1] = 3;
    std::unique_ptr<ModelExportFrame> frame;
    ASSERT_EQ(S_OK, createModelExportFrame(component.get(), params, store.get(), nullptr, frame));
    ModelExportPoint points[3];
    for (int i = 0; i < 3; ++i)
        points[i] = {float(model[i][0]), float(model[i][1]), float(model[i][2]), 1.0f};
    double out[9];
    ASSERT_EQ(S_OK, frame->transformPoints(nullptr, 3, points, out));
    std::string text;
    char line[160];
    for (int i = 0; i < 3; ++i) {
        // 17 significant digits bring a double back unchanged from text, so the file adds no
        // rounding of its own.
        std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", out[3 * i], out[3 * i + 1], out[3 * i + 2]);
        text += line;
    }
    text += "f 1 2 3\n";
    // Binary mode keeps the line ends as written on every platform.
    std::ofstream(dir_ / "out.obj", std::ios::binary) << text;
    const std::u16string path = utf8ToUtf16((dir_ / "out.obj").string());

    ASSERT_EQ(S_OK,
              modelImportBlockWithoutSidecar(component.get(), store.get(), kModelImportProjectOutput, block, &have));
    ASSERT_TRUE(have);
    EXPECT_EQ(1u, block.kind);
    const SimilarityTransform& s = *component->getSimilarity();
    // The import expects one flat array: the rotation at 0 to 8, the translation at 9 to 11 and
    // the scale at 12.
    double values[13];
    for (int k = 0; k < 9; ++k)
        values[k] = s.rotation.m[k];
    values[9] = s.translation.x;
    values[10] = s.translation.y;
    values[11] = s.translation.z;
    values[12] = s.scale;
    // The same file is imported twice. Without the block the vertices stay as the export wrote
    // them and the outcome is NoSidecar; with it they are converted back to the model's
    // coordinates.
    for (const bool placed : {false, true}) {
        Holder<IReconstruction> imported;
        PlacementOutcome outcome{};
        ASSERT_EQ(S_OK, importModelFile(path.c_str(), cache_.get(), GUID{}, values, component->getOrigin(),
                                        component->getGeoRotation(), imported.put(), nullptr, &outcome,
                                        placed ? &block : nullptr));
        const std::vector<double> back = positions(imported.get());
        ASSERT_EQ(9u, back.size());
        EXPECT_EQ(placed ? PlacementOutcome::Converted : PlacementOutcome::NoSidecar, outcome);
        for (int i = 0; i < 9; ++i) {
            // Index 5, for example, is vertex 1 and axis 2, so the placed import should give -0.5
            // there.
            const double expected = placed ? model[i / 3][i % 3] : out[i];
            // The unplaced vertices are still output coordinates, with northings in the millions
            // at this latitude. A tolerance of 1.0 still tells them clearly from model
            // coordinates, while the placed ones must agree to a thousandth.
            EXPECT_NEAR(expected, back[i], placed ? 1e-3 : 1.0) << placed << " " << i;
        }
    }
}

} // namespace
} // namespace vm

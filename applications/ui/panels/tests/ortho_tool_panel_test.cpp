// The region and ortho tool panels over a headless context, a real store, a
// box node outside any scene (its listeners hear each move at once) and a
// direction widget that answers from its fields: the raster rows' single
// and double precision, the pixel size that is refused or unusable, the
// moves of the direction by the projection type, the rotations a type
// clears, the map projection's switch to WGS 84, the reentrancy counter
// against the panel's own moves and the widget's, the work system's copy,
// Render and Add to batch with their refusal, the colour-type combo and the
// hooks' open and close.
#include "applications/ui/panels/ortho_tool_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_services.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/model/model_document.h"
#include "applications/document/model/tests/model_test_support.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/ortho_view_frame.h"
#include "applications/document/ortho/region_parameters.h"
#include "applications/render/tools/transform_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vm {
namespace {

// No shell services at all.
struct NoShell final : ShellService {};

// The direction widget as the panels read it: the box node, the tables and
// the extents from the node's rows; its choice as the real widget sets it.
class FakeWidget final : public ComObject<FakeWidget, IOrthoDirectionWidget, IOrthoDirectionSelection> {
public:
    // Takes the arguments that the fixture passes to createObject. The node and the store are
    // retained, so both outlive the fixture's own references for as long as the widget is held.
    HRESULT init(const AppServices& services, ISceneNode* box, IPropertySet* store)
    {
        services_ = services;
        box_.retain(box);
        store_.retain(store);
        initBoxTables(tables_);
        return S_OK;
    }
    ISceneNode* boxNode() override { return box_.get(); }
    IPropertySet* settingsStore() override { return store_.get(); }
    const BoxTables& boxTables() override { return tables_; }
    // Works out the full size along each box axis from the length of that axis row in the
    // transform. The rows hold half sizes, so a row of (25, 0, 0) gives 2 * 25 = 50, and taking
    // the length keeps the result right for a rotated box. Without a node the old extents stay and
    // the call fails.
    HRESULT refreshBoxExtents() override
    {
        if (!box_)
            return E_FAIL;
        const float* m = box_->getLocalTransform();
        for (int r = 0; r < 3; ++r)
            extents_[r] = 2 *
                          std::sqrt(m[4 * r] * m[4 * r] + m[4 * r + 1] * m[4 * r + 1] + m[4 * r + 2] * m[4 * r + 2]);
        return S_OK;
    }
    // Hands out the extents of the last refresh. They are zero before the first one and do not
    // follow a box that has moved since.
    void getBoxExtents(float out[3]) override
    {
        for (int k = 0; k < 3; ++k)
            out[k] = extents_[k];
    }
    // Records the choice and counts it, then does what the panels depend on: the type goes into
    // the store, and the image's width and height for the new direction are posted as a size
    // update. The extents have to be refreshed first, or the update would carry those of an
    // earlier box. The fields are set before the steps that can fail, so a failed call still shows
    // as a selection.
    HRESULT setSelection(std::uint32_t d, std::uint32_t mode) override
    {
        direction = d;
        this->mode = mode;
        ++selections;
        VM_RETURN_IF_FAILED(refreshBoxExtents());
        VM_RETURN_IF_FAILED(store_->SetInt32(kOrthoCommandTypeKey, std::int32_t(mode)));
        return postOrthoSizeUpdate(services_, store_.get(), extents_[orthoHorizontalAxis(tables_, d)],
                                   extents_[orthoVerticalAxis(tables_, d)]);
    }
    std::uint32_t getSideCornerIndex() override { return direction; }
    std::uint32_t getSelectionMode() override { return mode; }

    // Public so that a test can put the widget into a starting state without going through
    // setSelection, which would raise the count and post a size update.
    std::uint32_t direction = kDefaultOrthoDirection;
    std::uint32_t mode = kOrthoTypeArbitrary;
    int selections = 0;

private:
    AppServices services_;
    Holder<ISceneNode> box_;
    Holder<IPropertySet> store_;
    BoxTables tables_{};
    float extents_[3] = {};
};

// An ortho document that hands out its parameters and region.
class FakeOrthoDocument final : public ComObject<FakeOrthoDocument, IOrthoDocument> {
public:
    // Hands the caller's buffer back without writing an id into it, as does the next method.
    GUID* getId(GUID* out) override { return out; }
    GUID* getComponentId(GUID* out) override { return out; }
    const char16_t* getName() override { return u"Ortho projection 1"; }
    HRESULT setName(const char16_t*) override { return E_NOTIMPL; }
    HRESULT getOrthoProjection(IOrthoProjection**) override { return E_NOTIMPL; }
    // The parameters and the region are the two parts that a test fills in. Both must be set
    // before the document is handed to a panel.
    HRESULT getExportSettings(IOrthoParameters** out) override { return parameters.copyTo(out); }
    HRESULT getRegionRecord(IReconstructionRegion** out) override { return region.copyTo(out); }
    HRESULT setVolumes(double, double, double, double) override { return E_NOTIMPL; }
    HRESULT getVolumes(double[4]) override { return E_NOTIMPL; }
    HRESULT getRegionExtents(double[3]) override { return E_NOTIMPL; }
    HRESULT getScaledExtents(double[2]) override { return E_NOTIMPL; }

    Holder<IOrthoParameters> parameters;
    Holder<IReconstructionRegion> region;
};

// A window that shows nothing.
class QuietWindow final : public PanelWindow {
public:
    void show() override {}
    void hide() override {}
    void place(const PaintRect&) override {}
};

// A box of full sizes (sx, sy, sz) along the node's axes around `centre`.
void boxMatrix(const float sizes[3], const float centre[3], float out[16])
{
    // Lays the box out as the widget and the panels read it: half sizes on the diagonal at
    // elements 0, 5 and 10, the centre at 12 to 14. Sizes of 50, 30 and 10 around (1, 2, 3) become
    // 25, 15 and 5 with 1, 2 and 3 in the last row. The box has no rotation, so the other elements
    // stay 0.
    for (int k = 0; k < 16; ++k)
        out[k] = 0;
    for (int r = 0; r < 3; ++r) {
        out[5 * r] = sizes[r] / 2;
        out[12 + r] = centre[r];
    }
    out[15] = 1;
}

// What a submitted job said, copied out of the parameter record when the sink is called, so that
// it can be compared after the parameters are gone.
struct Job {
    std::u16string name;
    std::u16string modelName;
    std::uint32_t direction = 0;
    bool unprocessed = false;
    double width = 0, height = 0;
};

class OrthoToolPanelTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        // The base sets up the temporary registry and has to run before the context is started.
        // From there each step needs the one before it: a project for the component, the component
        // for the model, and the box and the store for the widget.
        testing::TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices::of(shell), &ui);
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(context->startNewProject(), S_OK);
        services = AppServices(context);
        ASSERT_EQ(createEmptyComponent(component.put()), S_OK);
        ASSERT_EQ(createComponentEntry(entry.put()), S_OK);
        ASSERT_EQ(entry->initComponentEntry(component.get(), 0, {}), S_OK);
        ASSERT_EQ(context->addComponent(entry.get(), -1), S_OK);
        ASSERT_EQ(context->setCurrentComponent(entry.get()), S_OK);
        testing::TestContainer content;
        content.id = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        // The reconstruction carries the id of the component that its model is inserted into.
        ASSERT_EQ(component->getId(&content.componentId), S_OK);
        content.models.push_back(testing::TestPart{});
        ASSERT_EQ(testing::createTestReconstruction(content, nullptr, reconstruction.put()), S_OK);
        ASSERT_EQ(createModelDocument(context->modelDocumentHost(), model.put(), reconstruction.get()), S_OK);
        // This name comes back as the model name of a submitted job.
        ASSERT_EQ(model->setName(u"Ball"), S_OK);
        ASSERT_EQ(entry->insertModel(model.get(), -1), S_OK);
        Holder<IComponentItem> item;
        ASSERT_EQ(entry->getModel(0, item.put()), S_OK);
        // Makes the model the active item, which is how the panels can find it: no test passes
        // them a model.
        ASSERT_EQ(context->setActiveItem(item.get()), S_OK);
        ASSERT_EQ(createPropertySet(store.put()), S_OK);
        ASSERT_EQ(createMarkerNode(u"reconstructionBox", box.put()), S_OK);
        initBoxTables(tables);
        // Direction 21's image spans 50 x 30; the box is 10 deep along it.
        float sizes[3] = {};
        // Sizes are assigned through the axis tables, so the image is 50 wide and 30 high
        // whichever node axes the direction uses. The axis left at 0 is the one the image looks
        // along, and the loop gives it the depth of 10.
        sizes[orthoHorizontalAxis(tables, kDefaultOrthoDirection)] = 50;
        sizes[orthoVerticalAxis(tables, kDefaultOrthoDirection)] = 30;
        for (float& s : sizes)
            if (s == 0)
                s = 10;
        const float centre[3] = {1, 2, 3};
        float matrix[16];
        boxMatrix(sizes, centre, matrix);
        ASSERT_EQ(box->setLocalTransform(matrix), S_OK);
        ASSERT_EQ((createObject<FakeWidget, FakeWidget>(widget.put(), services, box.get(), store.get())), S_OK);
    }
    void TearDown() override
    {
        // Releasing the rows ends the panel's listening to the box, so it comes before the panel
        // and the box are let go.
        if (panel)
            (void)panel->onPanelEvent(nullptr, kRegionRowsReleasedEvent, nullptr, nullptr);
        if (region)
            (void)region->onPanelEvent(nullptr, kRegionRowsReleasedEvent, nullptr, nullptr);
        panel.reset();
        region.reset();
        widget.reset();
        // Panels the test left registered go with the box's listeners.
        if (box)
            (void)box->reset();
        box.reset();
        // Tasks still posted run here, while the context is alive. The base's TearDown follows.
        pump();
        testing::TemporaryRegistryContext::TearDown();
    }
    // Runs the posted tasks. Several rounds give a task that was posted by another one its turn as
    // well.
    void pump()
    {
        for (int i = 0; i < 8; ++i)
            (void)context->pumpApplication();
    }
    // Opens the panel and runs the tasks that the opening posted, so the raster rows are filled
    // when a test reads them. The close callback counts and reports success without closing
    // anything, which lets a test go on using the panel. The sink is set only on a panel that was
    // made, so a failed opening comes back as its result.
    HRESULT openPanel()
    {
        const HRESULT hr = createOrthoToolPanel(panel.put(), services, widget.get(), store.get(), nullptr,
                                                [this] { return ++closes, S_OK; });
        if (panel)
            panel->setOrthoJobSink([this](IOrthoParameters* parameters, IReconstructionRegion*) {
                const OrthoParametersRecord* r = parameters->getRecord();
                // The order follows the fields of Job. The texts are copied into strings of their
                // own, since the record belongs to the parameters.
                jobs.push_back({stringText(r->name), stringText(r->modelName), r->boxSideConerIndex, r->bEmpty,
                                r->width, r->height});
                return S_OK;
            });
        pump();
        return hr;
    }
    // The region panel takes the box node itself and no widget, and it has no job sink. Otherwise
    // it is opened and pumped as the ortho panel is.
    HRESULT openRegionPanel()
    {
        const HRESULT hr = createRegionCoordinatePanel(region.put(), services, box.get(), store.get(),
                                                       [this] { return ++closes, S_OK; });
        pump();
        return hr;
    }
    // A user's edit of a row: the value written, then the owner told.
    template <class Write>
    HRESULT edit(RegionCoordinatePanel* owner, const char16_t* key, std::uint32_t rowId, Write write)
    {
        // A write that fails ends the edit before the owner hears of it. Since the tasks are
        // pumped before the return, a test that wants to see the reentrancy counter raised has to
        // call onRowChanged itself.
        VM_RETURN_IF_FAILED(write(store.get(), key));
        const HRESULT hr = owner->onRowChanged(key, rowId);
        pump();
        return hr;
    }
    // Points at the transform held by the node. Tests that move the box copy the sixteen numbers,
    // change the copy and set it.
    const float* boxRows() { return box->getLocalTransform(); }

    NoShell shell;
    HeadlessUiServices ui;
    ApplicationContext* context = nullptr;
    AppServices services;
    Holder<IComponent> component;
    Holder<ComponentEntry> entry;
    Holder<IReconstruction> reconstruction;
    Holder<IModelDocument> model;
    Holder<IPropertySet> store;
    Holder<ISceneNode> box;
    Holder<FakeWidget> widget;
    Holder<OrthoToolPanel> panel;
    Holder<RegionCoordinatePanel> region;
    BoxTables tables{};
    std::vector<Job> jobs;
    int closes = 0;
};

TEST_F(OrthoToolPanelTest, TheRasterRowsFollowEachOtherInSingleAndTheBoxSizesInDoublePrecision)
{
    ASSERT_EQ(openPanel(), S_OK);
    // The box image spans 50 x 30, so 0.05 a pixel gives 1000 x 600.
    EXPECT_FLOAT_EQ(store->GetFloat(kOrthoPixelSizeKey, 0), 0.05f);
    EXPECT_EQ(store->GetUInt32(kOrthoHeightKey, 0), 600u);

    ASSERT_EQ(edit(panel.get(), kOrthoPixelSizeKey, kOrthoPixelSizeRow,
                   [](IPropertySet* s, const char16_t* k) { return s->SetFloat(k, 0.1f); }),
              S_OK);
    EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 0), 500u);
    EXPECT_EQ(store->GetUInt32(kOrthoHeightKey, 0), 300u);

    // An edited height sets the pixel size, 30 / 299 = 0.100334, and that sets the width: 50 /
    // 0.100334 = 498.33, cut to 498. The typed 299 itself stays.
    ASSERT_EQ(edit(panel.get(), kOrthoHeightKey, kOrthoHeightRow,
                   [](IPropertySet* s, const char16_t* k) { return s->SetUInt32(k, 299); }),
              S_OK);
    EXPECT_FLOAT_EQ(store->GetFloat(kOrthoPixelSizeKey, 0), 30.0f / 299.0f);
    EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 0), 498u);

    // The box-size rows divide doubles: 50 / 0.100000001490116 is
    // 499.99999, where the single-precision quotient rounds to 500.
    const std::uint32_t axisH = orthoHorizontalAxis(tables, kDefaultOrthoDirection);
    const char16_t* sizeKeys[3] = {kRegionScaleXKey, kRegionScaleYKey, kRegionScaleZKey};
    const std::uint32_t sizeRows[3] = {kRegionScaleXRow, kRegionScaleYRow, kRegionScaleZRow};
    // Puts 0.1 back after the edit of the height, without telling the panel. The size edit that
    // follows writes the 50 the box already has, so the new raster comes from the division alone.
    ASSERT_EQ(store->SetFloat(kOrthoPixelSizeKey, 0.1f), S_OK);
    ASSERT_EQ(edit(panel.get(), sizeKeys[axisH], sizeRows[axisH],
                   [](IPropertySet* s, const char16_t* k) { return s->SetDouble(k, 50); }),
              S_OK);
    EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 0), 499u);
    // The height falls by one for the same reason: 30 / 0.100000001490116 is just under 300.
    EXPECT_EQ(store->GetUInt32(kOrthoHeightKey, 0), 299u);
    // The helper for the raster rows takes floats and reaches 500 from the same two numbers.
    EXPECT_EQ(orthoPixelCount(50.0f, 0.1f), 500u);
}

TEST_F(OrthoToolPanelTest, APixelSizeOfZeroIsRefusedAndNeverDividesTheRaster)
{
    // The row's range starts above 0, and a typed 0 is refused before the
    // row clamps it.
    const SettingsRowTable* rows = orthoToolRowTable();
    const SettingsRow* pixelRow = nullptr;
    for (std::uint32_t i = 0; i < rows->count; ++i)
        if (rows->rows[i].rowId == kOrthoPixelSizeRow)
            pixelRow = &rows->rows[i];
    ASSERT_NE(pixelRow, nullptr);
    EXPECT_GT(pixelRow->minimum.real, 0.0);
    ASSERT_EQ(openPanel(), S_OK);
    // The refusal is not a plain test for zero: 1e-9 is positive and refused, while 1e-6 is
    // accepted. Text that is no number passes this check without a message.
    struct Typed {
        const char16_t* text;
        HRESULT answer;
    } typed[] = {{u"0", S_FALSE}, {u"-0.5", S_FALSE}, {u"1e-9", S_FALSE}, {u"0.0 ", S_FALSE},
                 {u"0.1", S_OK},  {u"1e-6", S_OK},    {u"abc", S_OK}};
    for (const Typed& t : typed) {
        std::u16string refusal;
        EXPECT_EQ(panel->checkRowText(kOrthoPixelSizeKey, kOrthoPixelSizeRow, t.text, &refusal), t.answer)
            << std::string(t.text, t.text + std::char_traits<char16_t>::length(t.text));
        // The message is filled exactly when the text is refused.
        EXPECT_EQ(refusal.empty(), t.answer == S_OK);
    }
    std::u16string refusal;
    // The check concerns the pixel size; a width of 0 passes it.
    EXPECT_EQ(panel->checkRowText(kOrthoWidthKey, kOrthoWidthRow, u"0", &refusal), S_OK);

    // A zero that reaches the store anyway changes no raster; a huge extent
    // per pixel stays within the largest raster.
    const std::uint32_t width = store->GetUInt32(kOrthoWidthKey, 0);
    const std::uint32_t height = store->GetUInt32(kOrthoHeightKey, 0);
    ASSERT_EQ(edit(panel.get(), kOrthoPixelSizeKey, kOrthoPixelSizeRow,
                   [](IPropertySet* s, const char16_t* k) { return s->SetFloat(k, 0.0f); }),
              S_OK);
    EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 0), width);
    EXPECT_EQ(store->GetUInt32(kOrthoHeightKey, 0), height);
    // 50 / 1e-9 is 5e10, more than 32 bits can hold, so the count has to be limited before it is
    // stored as an integer. Both sides end at 1000000, and the proportion of the image is lost.
    ASSERT_EQ(edit(panel.get(), kOrthoPixelSizeKey, kOrthoPixelSizeRow,
                   [](IPropertySet* s, const char16_t* k) { return s->SetFloat(k, 1e-9f); }),
              S_OK);
    EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 0), 1000000u);
    EXPECT_EQ(store->GetUInt32(kOrthoHeightKey, 0), 1000000u);
}

// Typed into the settings panel that shows the rows: 0 is refused before
// the row would clamp it; an accepted size sizes the raster. The closed
// panel lets go of the box.
TEST_F(OrthoToolPanelTest, TheSettingsPanelRefusesATypedZeroPixelSize)
{
    ASSERT_EQ(openPanel(), S_OK);
    Holder<IStackPanel> shown;
    // The ortho panel is passed as the listener of the settings panel, so a row committed there
    // reaches the same onRowChanged that the other tests call directly.
    ASSERT_EQ(createSettingsPanelItem(shown.put(), services, nullptr, kOrthoToolPanelTitleText, 0, orthoToolRowTable(),
                                      store.get(), panel.get(), GUID{}),
              S_OK);
    QuietWindow window;
    // The rows are looked up in the grid after this call, which gives the panel its window and its
    // area.
    ASSERT_EQ(shown->create(&window, PaintRect{0, 0, 300, 900}, 1, 0), S_OK);
    auto rowNamed = [&](const char16_t* name) -> PropertyRow* {
        for (PropertyRow* row : propertyGridPanelOf(shown.get())->grid().allRows())
            if (row->name() == name)
                return row;
        return nullptr;
    };
    PropertyRow* pixel = rowNamed(u"Ortho pixel size");
    ASSERT_NE(pixel, nullptr);
    const RowCommit refused = pixel->commitText(u"0");
    EXPECT_EQ(refused.kind, RowCommit::Refused);
    EXPECT_EQ(refused.message, kOrthoPixelSizeRefusal);
    // The refused text has not reached the store: the size from the opening is still there.
    EXPECT_FLOAT_EQ(store->GetFloat(kOrthoPixelSizeKey, 0), 0.05f);
    ASSERT_EQ(pixel->commitText(u"0.1").kind, RowCommit::Changed);
    pump();
    EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 0), 500u);
    EXPECT_EQ(store->GetUInt32(kOrthoHeightKey, 0), 300u);

    // Closed, the panel hears the box no more.
    ASSERT_EQ(shown->close(), S_OK);
    shown.reset();
    // A marker that the box cannot produce: at 0.1 a pixel, a panel still listening would write
    // 500 over it. The box is moved by 1 along x to give it the occasion.
    ASSERT_EQ(store->SetUInt32(kOrthoWidthKey, 7), S_OK);
    float moved[16];
    for (int k = 0; k < 16; ++k)
        moved[k] = boxRows()[k];
    moved[12] += 1;
    ASSERT_EQ(box->setLocalTransform(moved), S_OK);
    pump();
    EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 0), 7u);
}

TEST_F(OrthoToolPanelTest, TheProjectionTypeMovesOnlyTheDirectionsItExcludes)
{
    // Finds the first direction that is not vertical, so the test does not depend on the
    // numbering. The loop relies on the tables having such a direction.
    std::uint32_t side = 0;
    while (isVerticalOrthoDirection(tables, side))
        ++side;
    // Top sends a side view to the default direction, and Side sends a vertical view to the
    // default side direction. A direction that already suits the type stays, and the arbitrary
    // type accepts whatever is there.
    struct Case {
        std::uint32_t start, type, expected;
    } cases[] = {
        {side, kOrthoTypeTop, kDefaultOrthoDirection},
        {kDefaultOrthoDirection, kOrthoTypeSide, kDefaultSideOrthoDirection},
        {side, kOrthoTypeArbitrary, side},
        {kDefaultOrthoDirection, kOrthoTypeTop, kDefaultOrthoDirection},
        {side, kOrthoTypeSide, side},
    };
    ASSERT_EQ(openPanel(), S_OK);
    for (const Case& c : cases) {
        // Set through the fields, so that the preparation does not count as a selection.
        widget->direction = c.start;
        widget->mode = kOrthoTypeArbitrary;
        ASSERT_EQ(store->SetUInt32(kOrthoCommandTypeKey, c.type), S_OK);
        const int before = widget->selections;
        ASSERT_EQ(panel->syncDirectionWithProjectionType(), S_OK);
        // The widget starts each case in the arbitrary mode. A top or side type is therefore
        // submitted even when the direction stays, because the widget has to learn the type. The
        // arbitrary case changes neither and submits nothing.
        const bool submitted = c.type != kOrthoTypeArbitrary || c.expected != c.start;
        // The choice moves no box, so it leaves nothing to absorb: the
        // next move of the box is the user's and is read back.
        EXPECT_EQ(panel->reentrancyCounter(), 0) << c.start << " " << c.type;
        pump();
        EXPECT_EQ(widget->direction, c.expected) << c.start << " " << c.type;
        EXPECT_EQ(widget->mode, c.type);
        EXPECT_EQ(widget->selections, before + (submitted ? 1 : 0));
        EXPECT_EQ(panel->reentrancyCounter(), 0);
    }
}

TEST_F(OrthoToolPanelTest, TopClearsYawAndPitchAndATinyAngleCountsAsNone)
{
    ASSERT_EQ(openRegionPanel(), S_OK);
    ASSERT_EQ(store->SetUInt32(kOrthoCommandTypeKey, kOrthoTypeTop), S_OK);
    struct Case {
        double yaw, pitch;
        // The last two angles, 1e-8 and about 1.19e-7, are small enough to count as no rotation.
        bool changed;
    } cases[] = {{10, 0, true}, {0, -3, true}, {1e-8, 0, false}, {0, 1.1920928955078125e-7, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(store->SetDouble(kRegionRotYKey, c.yaw), S_OK);
        ASSERT_EQ(store->SetDouble(kRegionRotXKey, c.pitch), S_OK);
        ASSERT_EQ(store->SetDouble(kRegionRotZKey, 4), S_OK);
        // Starts as the opposite of the expected answer, so a call that leaves the flag alone
        // fails.
        bool changed = !c.changed;
        ASSERT_EQ(region->resetRotationsForProjectionType(&changed), S_OK);
        EXPECT_EQ(changed, c.changed) << c.yaw << " " << c.pitch;
        // Yaw and pitch are written as exactly 0 in all four cases, also where the flag says that
        // nothing changed. The roll of 4 is kept, since turning about the vertical still leaves a
        // view from the top.
        EXPECT_EQ(store->GetDouble(kRegionRotYKey, -1), 0.0);
        EXPECT_EQ(store->GetDouble(kRegionRotXKey, -1), 0.0);
        EXPECT_EQ(store->GetDouble(kRegionRotZKey, -1), 4.0);
    }
    // Without a flag asked for, nothing is reset.
    ASSERT_EQ(store->SetDouble(kRegionRotYKey, 10), S_OK);
    ASSERT_EQ(region->resetRotationsForProjectionType(nullptr), S_OK);
    EXPECT_EQ(store->GetDouble(kRegionRotYKey, 0), 10.0);

    // Edited with yaw 10, the box is levelled: the rows move once, counted
    // once, and the move is not read back.
    ASSERT_EQ(store->SetDouble(kRegionRotZKey, 0), S_OK);
    // Called without the edit helper, because its pump would bring the counter back to 0 before it
    // could be read.
    ASSERT_EQ(region->onRowChanged(kRegionRotYKey, kRegionYawRow), S_OK);
    EXPECT_EQ(store->GetDouble(kRegionRotYKey, -1), 0.0);
    EXPECT_EQ(region->reentrancyCounter(), 1);
    pump();
    EXPECT_EQ(region->reentrancyCounter(), 0);
    const float* rows = boxRows();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (r != c)
                EXPECT_NEAR(rows[4 * r + c], 0.0f, 1e-5f) << r << c;
}

TEST_F(OrthoToolPanelTest, ThePanelsOwnMoveIsNotReadBackButAMoveWithTheWidgetIs)
{
    // The count covers all open region panels, so the test compares with the value it found.
    const std::int32_t open = openRegionPanelCount();
    ASSERT_EQ(openRegionPanel(), S_OK);
    EXPECT_EQ(openRegionPanelCount(), open + 1);
    // Opening the panel has read the box into the settings: its centre is at x = 1.
    ASSERT_NEAR(store->GetDouble(kRegionPosXKey, 0), 1.0, 1e-6);

    // The panel's own move: the settings keep what was typed after it.
    ASSERT_EQ(store->SetDouble(kRegionPosXKey, 5), S_OK);
    ASSERT_EQ(region->onRowChanged(kRegionPosXKey, kRegionPosXRow), S_OK);
    EXPECT_EQ(region->reentrancyCounter(), 1);
    // The settings panel then announces the key: the move is made already.
    SettingChange edited{store.get(), kRegionPosXKey};
    // The same key arrives a second time, now as an announcement. If it were taken for a new edit,
    // the counter would go to 2.
    ASSERT_EQ(region->onPanelEvent(nullptr, kAppEventSettingChanged, &edited, nullptr), S_OK);
    EXPECT_EQ(region->reentrancyCounter(), 1);
    // A marker written while the move is still pending. If the panel read its own move back, the y
    // of the box would replace the 99.
    ASSERT_EQ(store->SetDouble(kRegionPosYKey, 99), S_OK);
    pump();
    EXPECT_EQ(region->reentrancyCounter(), 0);
    EXPECT_NEAR(boxRows()[12], 5.0f, 1e-5f);
    EXPECT_EQ(store->GetDouble(kRegionPosYKey, 0), 99.0);

    // A key another party changed and announced moves the box, counted.
    ASSERT_EQ(store->SetDouble(kRegionPosZKey, -2), S_OK);
    SettingChange elsewhere{store.get(), kRegionPosZKey};
    // No onRowChanged came before this one, so the announcement itself has to move the box.
    ASSERT_EQ(region->onPanelEvent(nullptr, kAppEventSettingChanged, &elsewhere, nullptr), S_OK);
    EXPECT_EQ(region->reentrancyCounter(), 1);
    pump();
    EXPECT_EQ(region->reentrancyCounter(), 0);
    EXPECT_NEAR(boxRows()[14], -2.0f, 1e-5f);

    // A drag with the 3-D widget: the box is read into the settings.
    float moved[16];
    for (int k = 0; k < 16; ++k)
        moved[k] = boxRows()[k];
    moved[12] = -7;
    moved[13] = 4;
    // No pump is needed before the next checks, as the node tells its listeners at once. The
    // counter is 0 here, so the panel takes the move for one from outside and reads it.
    ASSERT_EQ(box->setLocalTransform(moved), S_OK);
    EXPECT_NEAR(store->GetDouble(kRegionPosXKey, 0), -7.0, 1e-5);
    EXPECT_NEAR(store->GetDouble(kRegionPosYKey, 0), 4.0, 1e-5);

    // The box tool closed: the panel closes itself.
    ASSERT_EQ(region->onNodeChanged(box.get(), 0, kRegionBoxToolClosed), S_OK);
    EXPECT_EQ(closes, 1);
    // With the rows released and the last reference dropped, the panel leaves the count.
    ASSERT_EQ(region->onPanelEvent(nullptr, kRegionRowsReleasedEvent, nullptr, nullptr), S_OK);
    region.reset();
    EXPECT_EQ(openRegionPanelCount(), open);
}

TEST_F(OrthoToolPanelTest, TheOrthoPanelCountsItsOwnBoxMovesAndSizesTheRasterAfterAWidgetMove)
{
    ASSERT_EQ(openPanel(), S_OK);
    ASSERT_EQ(panel->reentrancyCounter(), 0);
    // The pixel size and the width are set without telling the panel, so they do not fit together:
    // at 0.1 the width would be 500. The 123 can stay only if the raster is not worked out again.
    ASSERT_EQ(store->SetFloat(kOrthoPixelSizeKey, 0.1f), S_OK);
    ASSERT_EQ(store->SetUInt32(kOrthoWidthKey, 123), S_OK);
    ASSERT_EQ(store->SetDouble(kRegionPosXKey, 2), S_OK);
    ASSERT_EQ(panel->onRowChanged(kRegionPosXKey, kRegionPosXRow), S_OK);
    // Written after the move was made with x = 2, so 42 surviving the pump shows that the box was
    // not read back.
    ASSERT_EQ(store->SetDouble(kRegionPosXKey, 42), S_OK);
    pump();
    // Its own move: neither the region keys nor the raster are rewritten.
    EXPECT_EQ(panel->reentrancyCounter(), 0);
    EXPECT_EQ(store->GetDouble(kRegionPosXKey, 0), 42.0);
    EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 0), 123u);

    // A move with the widget that doubles the box: both are read.
    float grown[16];
    // Doubles the three axis rows, elements 0 to 11, and leaves the centre. The image becomes 100
    // x 60, which at 0.1 a pixel is 1000 x 600.
    for (int k = 0; k < 16; ++k)
        grown[k] = boxRows()[k] * (k < 12 ? 2.0f : 1.0f);
    ASSERT_EQ(box->setLocalTransform(grown), S_OK);
    // Reading the box also replaces the stray 42 by the x that the box really has.
    EXPECT_NEAR(store->GetDouble(kRegionPosXKey, 0), 2.0, 1e-5);
    EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 0), 1000u);
    EXPECT_EQ(store->GetUInt32(kOrthoHeightKey, 0), 600u);
}

TEST_F(OrthoToolPanelTest, RenderNeedsMoreThanSixteenPixelsAndNamesTheProjectionByTheCount)
{
    ASSERT_EQ(openPanel(), S_OK);
    struct Case {
        // Both sides must exceed 16: one side of 16 is enough to refuse, however large the other
        // is, and 17 x 17 is the smallest raster accepted.
        std::uint32_t width, height;
        bool submitted;
    } cases[] = {{16, 100, false}, {100, 16, false}, {16, 16, false}, {17, 17, true}};
    for (const Case& c : cases) {
        ASSERT_EQ(store->SetUInt32(kOrthoWidthKey, c.width), S_OK);
        ASSERT_EQ(store->SetUInt32(kOrthoHeightKey, c.height), S_OK);
        // Messages and jobs pile up over the cases, so each case compares with the numbers before
        // it.
        const std::size_t messages = ui.messages().size();
        const std::size_t submitted = jobs.size();
        // Render and Add to batch are called with the same key; the row id tells them apart.
        const HRESULT hr = panel->onRowChanged(u"mvsFltOpCalculate", kOrthoRenderRow);
        EXPECT_EQ(hr, c.submitted ? S_OK : E_INVALIDARG) << c.width << " x " << c.height;
        EXPECT_EQ(jobs.size(), submitted + (c.submitted ? 1 : 0));
        const std::vector<HeadlessUiServices::Message> shown = ui.messages();
        ASSERT_EQ(shown.size(), messages + (c.submitted ? 0 : 1));
        if (!c.submitted) {
            EXPECT_EQ(shown.back().title, u"Ortho Projection Tool");
            EXPECT_EQ(shown.back().text, kOrthoRasterTooSmallMessage);
        }
    }
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].name, u"Ortho projection 1");
    EXPECT_EQ(jobs[0].modelName, u"Ball");
    EXPECT_EQ(jobs[0].direction, kDefaultOrthoDirection);
    EXPECT_FALSE(jobs[0].unprocessed);
    EXPECT_EQ(jobs[0].width, 17);

    // Two projections made or loaded since the project began: the third.
    orthoProjectionNameCounter().store(2);
    ASSERT_EQ(panel->onRowChanged(u"mvsFltOpCalculate", kOrthoAddToBatchRow), S_OK);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].name, u"Ortho projection 3");
    // A batch job differs from a rendered one in this flag, which the sink reads from the record's
    // bEmpty.
    EXPECT_TRUE(jobs[1].unprocessed);
    // The counter outlives this test, so it is set back for the tests that expect the name to
    // start at 1.
    orthoProjectionNameCounter().store(0);
}

TEST_F(OrthoToolPanelTest, TheColourTypeComboNeedsEveryPartTextured)
{
    struct Case {
        // With no parts at all the two counts are equal, yet the combo stays hidden; equality
        // alone is not enough.
        std::uint32_t parts, textured, shown;
    } cases[] = {{0, 0, 0}, {2, 1, 0}, {2, 2, 1}};
    for (const Case& c : cases) {
        IModelData* data = queryModelData(reconstruction.get());
        ASSERT_NE(data, nullptr);
        // Written into the reconstruction that the active model was made from. The panel is let go
        // and opened again in each case, so that the opening sees the new counts.
        data->getHeaderForWrite()->modelCount = c.parts;
        data->getHeaderForWrite()->texturedModelCount = c.textured;
        if (panel)
            (void)panel->onPanelEvent(nullptr, kRegionRowsReleasedEvent, nullptr, nullptr);
        panel.reset();
        ASSERT_EQ(openPanel(), S_OK);
        // The default of 9 is none of the expected values, so a key that was never written fails.
        EXPECT_EQ(store->GetUInt32(kOrthoShowColorTypeKey, 9), c.shown) << c.parts << " " << c.textured;
    }
}

TEST_F(OrthoToolPanelTest, AFreshStoreTakesTheWorkCoordinateSystemUnlessAnUndoRuns)
{
    IPropertySet* application = context->userSettings();
    ASSERT_NE(application, nullptr);
    ASSERT_EQ(application->SetString(u"CoordinateSystemWork", u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"),
              S_OK);
    ASSERT_EQ(application->SetString(u"CoordinateSystemWorkType", u"UTM 33N"), S_OK);
    ASSERT_EQ(application->SetString(u"CoordinateSystemWorkUnits", u"metre"), S_OK);

    // Made inside an undo, the panel leaves the fresh store's system alone.
    class OpenOnUndo final : public UndoableCommandObject<OpenOnUndo> {
    public:
        // The first run does nothing, so the panel is made inside Undo and nowhere else.
        HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
        HRESULT Undo() override { return open(); }
        HRESULT Redo() override { return S_OK; }
        HRESULT GetName(IString** out) override { return createStaticString(out, u"open"); }
        std::function<HRESULT()> open;
    };
    Holder<OpenOnUndo> command(new OpenOnUndo);
    Holder<IPropertySet> during;
    ASSERT_EQ(createPropertySet(during.put()), S_OK);
    Holder<RegionCoordinatePanel> undone;
    command->open = [&] {
        return createRegionCoordinatePanel(undone.put(), services, box.get(), during.get(), [] { return S_OK; });
    };
    Holder<ITaskExecutor> executor;
    ASSERT_EQ(context->getTaskExecutor(executor.put()), S_OK);
    ASSERT_EQ(executor->Submit(command.get()), S_OK);
    // The submitted command has to run before there is anything to undo.
    pump();
    ASSERT_EQ(executor->Undo(), S_OK);
    ASSERT_TRUE(undone);
    // The absent units show that nothing was copied, although the work system was set above. The
    // type reads as the local default instead.
    EXPECT_EQ(during->GetString(u"mvsRR_COORDUnits", nullptr), nullptr);
    EXPECT_EQ(std::u16string(during->GetString(kRegionCoordTypeKey, u"")), u"local:1 - Euclidean");
    (void)undone->onPanelEvent(nullptr, kRegionRowsReleasedEvent, nullptr, nullptr);
    // Released before the second half opens a panel on the same box, so that the two do not both
    // listen to it.
    undone.reset();

    // Made at any other time, it copies the work system into the store; a
    // store that has a system keeps it.
    ASSERT_EQ(openRegionPanel(), S_OK);
    EXPECT_EQ(std::u16string(store->GetString(u"mvsRR_COORDUnits", u"")), u"metre");
    // The copied system also brings its input kind, here 0; the default of 9 would show a missing
    // key.
    EXPECT_EQ(store->GetInt32(u"mvsRR_COORDInput", 9), 0);
    Holder<IPropertySet> kept;
    ASSERT_EQ(createPropertySet(kept.put()), S_OK);
    // A definition alone counts as having a system. The work units are therefore not copied in,
    // even though this store has none.
    ASSERT_EQ(kept->SetString(kRegionCoordKey, kRegionDefaultDefinition), S_OK);
    Holder<RegionCoordinatePanel> other;
    ASSERT_EQ(createRegionCoordinatePanel(other.put(), services, box.get(), kept.get(), [] { return S_OK; }), S_OK);
    EXPECT_EQ(kept->GetString(u"mvsRR_COORDUnits", nullptr), nullptr);
    (void)other->onPanelEvent(nullptr, kRegionRowsReleasedEvent, nullptr, nullptr);
}

// A georeferenced component near 45.8 N 15.5 E whose box is stated in UTM
// 33N: choosing "Map (GPS)" clears the angles and states the box in WGS 84
// geographic coordinates, re-read once; choosing it again changes nothing.
TEST_F(OrthoToolPanelTest, TheMapProjectionStatesTheBoxInGeographicCoordinatesOnce)
{
    Holder<ICoordinateSystem> gps;
    ASSERT_EQ(CreateCoordinateSystem(kMapProjectionDefinition, gps.put()), S_OK);
    // Longitude, latitude and height, in that order. transformPoints rewrites the three numbers in
    // place, and the result becomes the origin of the component.
    double origin[3] = {15.5, 45.8, 200};
    ASSERT_EQ(gps->transformPoints(1, origin), S_OK);
    // Adds the flag to those the component already has.
    component->setFlags(component->getFlags() | kComponentGeoreferenced);
    component->setOrigin(origin);
    const Matrix3 identity = Matrix3::identity();
    component->setGeoRotation(identity.m);
    // Set before the panel is opened, since a store without a system would take the work system.
    ASSERT_EQ(store->SetString(kRegionCoordKey, u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"), S_OK);
    ASSERT_EQ(store->SetString(kRegionCoordTypeKey, u"UTM 33N"), S_OK);
    ASSERT_EQ(openRegionPanel(), S_OK);
    EXPECT_EQ(store->GetUInt32(kRegionDisplayCoordSystemKey, 0), 1u);
    EXPECT_EQ(store->GetInt32(u"mvsRR_COORDInput", 9), 0);

    ASSERT_EQ(store->SetUInt32(kOrthoCommandTypeKey, kOrthoTypeMap), S_OK);
    bool changed = false;
    ASSERT_EQ(region->resetRotationsForProjectionType(&changed), S_OK);
    EXPECT_EQ(std::u16string(store->GetString(kRegionCoordKey, u"")), kMapProjectionDefinition);
    EXPECT_EQ(std::u16string(store->GetString(kRegionCoordTypeKey, u"")), kMapProjectionName);
    EXPECT_EQ(store->GetInt32(u"mvsRR_COORDInput", 9), 1);
    const std::u16string latitude = store->GetString(kRegionPosLatKey, u"");
    // The box lies a few units from the origin, too little to change the whole degrees, so
    // comparing the first three characters is enough.
    EXPECT_EQ(latitude.substr(0, 3), u"N45");
    EXPECT_EQ(std::u16string(store->GetString(kRegionPosLonKey, u"")).substr(0, 3), u"E15");
    EXPECT_EQ(store->GetDouble(kRegionRotZKey, -1), 0.0);

    ASSERT_EQ(region->resetRotationsForProjectionType(&changed), S_OK);
    EXPECT_FALSE(changed);
    // Stated a second time, the position would pass through another conversion; the unchanged text
    // shows that it did not.
    EXPECT_EQ(std::u16string(store->GetString(kRegionPosLatKey, u"")), latitude);
}

// An ortho document handed over (0x50A1): the box moves to its region, the
// widget looks from its side with its type, and the settings take its
// raster with the pixel size its region gives.
TEST_F(OrthoToolPanelTest, ATakenOverProjectionMovesTheBoxAndTheDirectionAndFillsTheRaster)
{
    ASSERT_EQ(openPanel(), S_OK);
    Holder<FakeOrthoDocument> document(new FakeOrthoDocument);
    ASSERT_EQ(createDefaultOrthoParameters(document->parameters.put()), S_OK);
    // The record is part of the parameters that the document hands out, so these values are what
    // the panel will read.
    OrthoParametersRecord* record = document->parameters->getRecord();
    record->width = 400;
    record->height = 240;
    record->boxSideConerIndex = kDefaultSideOrthoDirection;
    record->projectionType = kOrthoTypeSide;
    RegionParameters params{};
    ASSERT_EQ(resetRegionParameters(params), S_OK);
    const double sizes[3] = {20, 12, 8};
    for (int k = 0; k < 3; ++k) {
        params.block.widthHeightDepth[k] = sizes[k];
        // The centre becomes (4, 5, 6), away from the fixture's (1, 2, 3), so the move of the box
        // can be seen.
        params.centre[k] = 4 + k;
    }
    ASSERT_EQ(buildRegion(params, document->region.put()), S_OK);

    // The event carries its data as an untyped pointer. The cast makes it the address of the
    // interface, which can differ from that of the object.
    ASSERT_EQ(panel->onPanelEvent(nullptr, kOrthoTakeOverEvent, static_cast<IOrthoDocument*>(document.get()), nullptr),
              S_OK);
    pump();
    const float* rows = boxRows();
    for (int r = 0; r < 3; ++r) {
        // The axis rows hold half the region's sizes: 10, 6 and 4.
        EXPECT_NEAR(rows[5 * r], sizes[r] / 2, 1e-5) << r;
        EXPECT_NEAR(rows[12 + r], 4 + r, 1e-5) << r;
    }
    EXPECT_EQ(widget->direction, kDefaultSideOrthoDirection);
    EXPECT_EQ(widget->mode, kOrthoTypeSide);
    const std::uint32_t axisH = orthoHorizontalAxis(tables, kDefaultSideOrthoDirection);
    // The raster of the document is kept and the pixel size follows from it: a horizontal extent
    // of 20 over 400 pixels would be 0.05. The pixel size the panel had before plays no part.
    EXPECT_FLOAT_EQ(store->GetFloat(kOrthoPixelSizeKey, 0), float(sizes[axisH] / 400));
    EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 0), 400u);
    EXPECT_NEAR(store->GetDouble(kRegionPosZKey, 0), 6.0, 1e-9);
    // An event without a document is refused.
    EXPECT_EQ(panel->onPanelEvent(nullptr, kOrthoTakeOverEvent, nullptr, nullptr), E_INVALIDARG);
}

// A removed model closes the panel; a replaced store is followed only when
// it is the panel's; released rows end the box's notifications.
TEST_F(OrthoToolPanelTest, TheEventsThePanelAnswers)
{
    ASSERT_EQ(openPanel(), S_OK);
    ASSERT_EQ(panel->onPanelEvent(nullptr, kRegionModelRemovedEvent, nullptr, nullptr), S_OK);
    EXPECT_EQ(closes, 1);
    // Starts as a failure, so S_OK proves that the panel wrote the result even though it answers
    // false.
    HRESULT result = E_FAIL;
    EXPECT_FALSE(panel->onPanelButton(nullptr, 1, &result));
    EXPECT_EQ(result, S_OK);
    pump();

    Holder<IPropertySet> other, replacement;
    ASSERT_EQ(createPropertySet(other.put()), S_OK);
    ASSERT_EQ(createPropertySet(replacement.put()), S_OK);
    // Names the old store first and its replacement second. The old one is not the panel's, so the
    // panel keeps its own.
    SettingsReplacement elsewhere{other.get(), replacement.get()};
    ASSERT_EQ(panel->onPanelEvent(nullptr, kRegionStoreReplacedEvent, &elsewhere, nullptr), S_OK);
    EXPECT_EQ(panel->store(), store.get());
    SettingsReplacement ours{store.get(), replacement.get()};
    ASSERT_EQ(panel->onPanelEvent(nullptr, kRegionStoreReplacedEvent, &ours, nullptr), S_OK);
    EXPECT_EQ(panel->store(), replacement.get());

    ASSERT_EQ(panel->onPanelEvent(nullptr, kRegionRowsReleasedEvent, nullptr, nullptr), S_OK);
    // The same notice would make a listening panel close itself and raise the count to 2.
    ASSERT_EQ(box->notifyChange(kRegionBoxToolClosed), S_OK);
    EXPECT_EQ(closes, 1);
}

// The settings stack as the open task reaches it.
class RecordingHost final : public PanelHost {
public:
    HRESULT openPanel(const char16_t*, std::int32_t, const GUID&, std::uint32_t, const SettingsRowTable*, IPropertySet*,
                      IPanelListener*, bool) override
    {
        // The open hook is expected to come through createPanel; a call that lands here fails.
        return E_UNEXPECTED;
    }
    HRESULT createPanel(const char16_t*, std::int32_t typeId, const GUID& identity, std::uint32_t,
                        const SettingsRowTable* table, IPropertySet* shown, IPanelListener* sink, bool) override
    {
        types.push_back(typeId);
        zeroIdentity = identity == GUID{};
        rows = table;
        store = shown;
        // The owner is not retained, and the test does no more than compare it with null.
        owner = sink;
        return S_OK;
    }
    std::vector<std::int32_t> types;
    bool zeroIdentity = false;
    const SettingsRowTable* rows = nullptr;
    IPropertySet* store = nullptr;
    IPanelListener* owner = nullptr;
};

TEST_F(OrthoToolPanelTest, TheHooksOpenThePanelUnderItsTitleAndCloseIt)
{
    RecordingHost host;
    setPanelHost(&host);
    const OrthoToolPanelHooks hooks = openOrthoToolPanelHooks(services);
    ASSERT_TRUE(hooks.open);
    ASSERT_TRUE(hooks.close);
    const std::int32_t open = openRegionPanelCount();
    EXPECT_EQ(hooks.open(widget.get(), store.get(), nullptr), S_OK);
    // The panel object exists as soon as the hook returns, while the host is asked to show it by a
    // task that runs in the pump.
    EXPECT_EQ(openRegionPanelCount(), open + 1);
    pump();
    ASSERT_EQ(host.types, std::vector<std::int32_t>{kOrthoToolPanelType});
    EXPECT_TRUE(host.zeroIdentity);
    EXPECT_EQ(host.rows, orthoToolRowTable());
    EXPECT_EQ(host.store, store.get());
    ASSERT_NE(host.owner, nullptr);
    // A panel cannot be made without a widget, so the hook refuses a null one.
    EXPECT_EQ(hooks.open(nullptr, store.get(), nullptr), E_INVALIDARG);
    // No settings stack takes the close here; it is posted all the same.
    EXPECT_EQ(hooks.close(), S_OK);
    // Runs the posted close while the host is still registered. The host is a local object, so its
    // pointer is cleared afterwards and before it goes.
    pump();
    setPanelHost(nullptr);
}

} // namespace
} // namespace vm

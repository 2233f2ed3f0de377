// The model information panel over a stand-in model document: the count
// texts, the values it fills (imported textures, negative times, texel
// lengths in the model's units), the conditional texel rows, the rename
// through the name row and the events it follows or closes on.
#include "applications/ui/panels/model_info_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/document/model/testing/model_document_stub.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Builds a model information panel over a fake document and fake application services, then checks
// the values it fills, the rows made from them and the events and tasks it sends out. The fixture
// wires the fakes into the services; make() creates the panel and with it the first set of values,
// and stackPanel() puts a settings panel over those values. From then on the fake event service
// passes each broadcast straight back to the owner, so an announcement takes effect before the
// call that caused it returns. A model changed after make() shows its new figures only after an
// event or an explicit refill. The fake queue stores tasks without running them, so a close is
// seen as a posted task.
class FakePages final : public ComObject<FakePages, ITexturePageTable> {
public:
    FakePages(std::uint32_t count, std::uint32_t side) : count_(count), side_(side) {}
    std::uint32_t getPageSize() override { return side_; }
    std::uint32_t getPageCount() override { return count_; }
    // The panel is filled from the page count and side alone, so the calls that would deliver
    // pixels can stay unimplemented.
    HRESULT getLayer(std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    std::uint32_t getLayerCount() override { return 1; }
    HRESULT loadPage(std::uint32_t, std::uint32_t, IRasterImage**) override { return E_NOTIMPL; }
    HRESULT writeTexturePageTable(IStream*) override { return E_NOTIMPL; }

private:
    std::uint32_t count_;
    std::uint32_t side_;
};

// A model document that answers from its fields; lengths scale by
// `lengthScale` into the component's frame.
class FakeModel final : public testing::ModelDocumentStub<FakeModel> {
public:
    // Created up front because durations() writes straight into it.
    FakeModel() { reconstruction_ = Holder<Reconstruction>(new Reconstruction); }

    // Ids are left as the caller passed them; the fakes here tell models apart by address.
    GUID* getId(GUID* out) override { return out; }
    GUID* getComponentId(GUID* out) override { return out; }
    const char16_t* getName() override { return name.c_str(); }
    HRESULT setName(const char16_t* text) override
    {
        // A null text becomes an empty name, since a string must not be assigned from a null
        // pointer.
        name = text ? text : u"";
        return S_OK;
    }
    std::uint32_t getModelCount() override { return header.modelCount; }
    HRESULT getReconstruction(IReconstruction** out) override
    {
        return Holder<IReconstruction>(reconstruction_.get()).copyTo(out);
    }
    // Points into the fake itself, so a test can change the header after make() and the next
    // refill reads the new figures.
    const ReconstructionHeader* getReconstructionHeader() override { return &header; }
    double getMinimalTexelSize() override { return minimalTexel; }
    double getTexturesUtilization() override { return utilisation; }
    double getTexelSize() override { return texel; }
    double getMinimalAdaptiveTexelSize() override { return minAdaptive; }
    double getMaximalAdaptiveTexelSize() override { return maxAdaptive; }
    std::uint32_t getChartsGutterSize() override { return gutter; }
    std::uint32_t getTexturingStyle() override { return texturingStyle; }
    std::uint32_t getUnwrappingStyle() override { return unwrappingStyle; }
    HRESULT getUnitScale(IString** unitName, double* factor) override
    {
        // The new string is made before the caller's old one is released, so a failure leaves both
        // outputs as they were. The caller must pass a null or a valid string in, as whatever is
        // there gets released.
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, unit.c_str()));
        if (*unitName)
            (*unitName)->Release();
        *unitName = text.detach();
        *factor = unitFactor;
        return S_OK;
    }
    HRESULT getTextureSet(ITexturePageTable** out) override
    {
        // Having no pages is how the fake stands for an untextured model; the panel then shows no
        // textures and a side of 0 x 0.
        if (!pages)
            return E_FAIL;
        return pages.copyTo(out);
    }
    HRESULT scaleLength(double length, double* out) override
    {
        *out = length * lengthScale;
        return S_OK;
    }

    // This is the array inside the reconstruction that getReconstruction() hands out, so the panel
    // reads what a test writes here. It is indexed by the slot constants.
    double* durations() { return reconstruction_->calculation().durations; }

    std::u16string name = u"Relief";
    ReconstructionHeader header{};
    Holder<ITexturePageTable> pages;
    // Both styles start unset, which the panel shows as "Unknown".
    std::uint32_t texturingStyle = kUnsetModelStyle;
    std::uint32_t unwrappingStyle = kUnsetModelStyle;
    double minimalTexel = 0, texel = 0, minAdaptive = 0, maxAdaptive = 0, utilisation = 0;
    std::uint32_t gutter = 0;
    std::u16string unit = u"units";
    double unitFactor = 1;
    // With both factors at 1, lengths reach the panel unchanged; a test sets these to follow a
    // conversion.
    double lengthScale = 1;

private:
    Holder<Reconstruction> reconstruction_;
};

class RecordingEvents final : public testing::AppEventsStub<RecordingEvents> {
public:
    // The event is recorded first and then delivered within the same call. Events that the owner
    // broadcasts in response are therefore logged after the one that caused them.
    void broadcastAppEvent(std::uint32_t code, void* data) override
    {
        codes.push_back(code);
        if (code == kModelInfoModelChanged && data) {
            // For this code the data is an array of two pointers, the component entry and the
            // model. They are copied out because the array may live on the sender's stack.
            void* const* pair = static_cast<void* const*>(data);
            pairs.push_back({pair[0], pair[1]});
        }
        if (listener)
            (void)listener->onPanelEvent(panel, code, data, nullptr);
    }
    // The codes in the order they were broadcast, whether or not a listener is set.
    std::vector<std::uint32_t> codes;
    std::vector<std::pair<void*, void*>> pairs;
    // The panel's owner hears what is broadcast, as in the window.
    IPanelListener* listener = nullptr;
    // Neither pointer holds a reference. stackPanel() sets both, and until then broadcasts are
    // only recorded.
    IStackPanel* panel = nullptr;
};

class Components final : public testing::ComponentStoreStub<Components> {
public:
    // Knows a single component, and finds it only for the very object in holds. The output is
    // cleared first, so a failed search leaves no stale pointer behind.
    HRESULT findComponentContaining(IUnknown* object, IComponentEntry** out) override
    {
        *out = nullptr;
        if (!entry || object != holds)
            return E_FAIL;
        return Holder<IComponentEntry>(entry.get()).copyTo(out);
    }
    // The one entry has index 0 while it is listed; anything else gives -1. A test can thus keep
    // an entry that holds the model but has left the list.
    std::int32_t indexOfComponent(IComponentEntry* e) override { return listed && e == entry.get() ? 0 : -1; }
    Holder<IComponentEntry> entry;
    IUnknown* holds = nullptr;
    bool listed = true;
};

class Queues final : public testing::AppQueuesStub<Queues> {
public:
    // The task is kept but not run, so a panel that asks to be closed stays open and can be sent
    // further events.
    HRESULT postMainTask(ITask* task) override
    {
        posted.emplace_back(task);
        return S_OK;
    }
    std::vector<Holder<ITask>> posted;
};

class ModelInfoPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        services.events = Holder<IAppEvents>(events.get());
        services.components = Holder<IComponentStore>(components.get());
        services.queues = Holder<IAppQueues>(queues.get());
        components->entry = Holder<IComponentEntry>(new testing_support::FakeEntry(u"Component 1", 2));
        // The search compares addresses, so this has to be the same object that the panel is
        // created over.
        components->holds = model.get();
        // One count lies above the first threshold and one below it, so the abbreviated and the
        // plain form are both covered.
        model->header.totalTriangles = 1500;
        model->header.totalVertices = 777;
        model->header.modelCount = 4;
        model->header.downscaleFactor = 2;
        model->header.qualityLevel = 1;
    }

    // A posted task holds its panel, whose owner holds these services and
    // thus the queue: the queue lets its tasks go, as running them would.
    void TearDown() override { queues->posted.clear(); }

    Holder<ModelInfoPanel> make()
    {
        Holder<ModelInfoPanel> panel;
        // EXPECT, because the function returns a value. On failure the holder comes back empty,
        // which is why the tests assert it before use.
        EXPECT_EQ(createModelInfoPanel(panel.put(), services, model.get()), S_OK);
        return panel;
    }

    // A settings panel over the owner's values, as the stack makes it.
    Holder<IStackPanel> stackPanel(ModelInfoPanel* owner)
    {
        Holder<IStackPanel> panel;
        EXPECT_EQ(createSettingsPanelItem(panel.put(), services, owner->titleText().c_str(), kPanelNoNameId,
                                          kModelInfoPanelFlags, modelInfoRowTable(), owner->values(), owner,
                                          kModelInfoPanelId),
                  S_OK);
        // Set after creation, so the owner hears only what is broadcast from here on. The calling
        // test has to keep the owner and the returned panel for as long as events are sent.
        events->listener = owner;
        events->panel = panel.get();
        return panel;
    }

    static std::u16string text(ModelInfoPanel* panel, const char16_t* key)
    {
        // A key that was never written reads "<absent>", while a null value reads as empty, so the
        // two cannot be confused.
        const char16_t* value = panel->values()->GetString(key, u"<absent>");
        return value ? value : u"";
    }

    Holder<RecordingEvents> events{new RecordingEvents};
    Holder<Components> components{new Components};
    Holder<Queues> queues{new Queues};
    Holder<FakeModel> model{new FakeModel};
    AppServices services;
};

TEST(ModelCountTextTest, ThresholdsAreStrict)
{
    struct Case {
        std::uint64_t count;
        const char16_t* longText;
        const char16_t* shortText;
    };
    // A count has to exceed a threshold to move to the next unit: 1000 stays plain and 1001
    // becomes 1.0K, and 1000000 is still 1000.0K. The last entry is the largest 64-bit value,
    // which stays in billions because there is no larger unit.
    const Case cases[] = {
        {0, u"0", u"0"},
        {999, u"999", u"999"},
        {1000, u"1000", u"1000"},
        {1001, u"1.0K (1001)", u"1.0K"},
        {1500, u"1.5K (1500)", u"1.5K"},
        {1000000, u"1000.0K (1000000)", u"1000.0K"},
        {2000000, u"2.0M (2000000)", u"2.0M"},
        {1000000000, u"1000.0M (1000000000)", u"1000.0M"},
        {3000000000ull, u"3.0B (3000000000)", u"3.0B"},
        {18446744073709551615ull, u"18446744073.7B (18446744073709551615)", u"18446744073.7B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatCount(c.count), c.longText) << c.count;
        EXPECT_EQ(formatCountShort(c.count), c.shortText) << c.count;
    }
}

TEST_F(ModelInfoPanelTest, FillsCountsSettingsAndUnknownStylesOfAnUntexturedModel)
{
    Holder<ModelInfoPanel> panel = make();
    ASSERT_TRUE(panel);
    EXPECT_EQ(text(panel.get(), kModelNameKey), u"Relief");
    EXPECT_EQ(text(panel.get(), kModelTrianglesKey), u"1.5K (1500)");
    EXPECT_EQ(text(panel.get(), kModelVerticesKey), u"777");
    // The fallbacks differ from the expected values, so a missing key cannot pass for a right one;
    // the textures count below uses 99 for the same reason, as 0 is expected there.
    EXPECT_EQ(panel->values()->GetUInt32(kModelPartsKey, 0), 4u);
    EXPECT_EQ(panel->values()->GetUInt32(kModelDownscaleKey, 0), 2u);
    EXPECT_EQ(text(panel.get(), kModelQualityKey), u"Normal");
    EXPECT_EQ(text(panel.get(), kModelTexturingStyleKey), u"Unknown");
    EXPECT_EQ(text(panel.get(), kModelUnwrappingStyleKey), u"Unknown");
    EXPECT_EQ(text(panel.get(), kModelTextureSideKey), u"0 x 0");
    EXPECT_EQ(panel->values()->GetUInt32(kModelTexturesCountKey, 99), 0u);
    // The clean mark is only written for the internal setting.
    EXPECT_EQ(text(panel.get(), kModelCleanMarkKey), u"<absent>");
    Holder<ModelInfoPanel> none;
    // A null model is refused and the output holder stays empty.
    EXPECT_EQ(createModelInfoPanel(none.put(), services, nullptr), E_INVALIDARG);
    EXPECT_FALSE(none);
}

TEST_F(ModelInfoPanelTest, ImportedTexturesShowUnknownInEveryTexelRowButKeepCountAndResolution)
{
    model->pages = Holder<ITexturePageTable>(new FakePages(3, 4096));
    model->texturingStyle = kImportedTexturingStyle;
    model->unwrappingStyle = 1;
    // Usable figures are set on purpose. The "Unknown" texts below can then come only from the
    // imported style and not from missing numbers.
    model->texel = 0.5;
    model->minimalTexel = 0.25;
    model->utilisation = 0.8;
    Holder<ModelInfoPanel> panel = make();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->values()->GetUInt32(kModelTexturesCountKey, 0), 3u);
    EXPECT_EQ(text(panel.get(), kModelTextureSideKey), u"4096 x 4096");
    EXPECT_EQ(text(panel.get(), kModelTexturingStyleKey), u"Imported");
    // The unwrapping style is still named for imported textures; it is the texel figures that are
    // withheld.
    EXPECT_EQ(text(panel.get(), kModelUnwrappingStyleKey), u"Fixed texel size");
    // The key is narrowed character by character for the failure message, so a failing run names
    // the row.
    for (const char16_t* key : {kModelUtilizationKey, kModelTexelDetailKey, kModelGutterKey, kModelTexelUsedKey,
                                kModelTexelOptimalKey, kModelTexelMinAdaptiveKey, kModelTexelMaxAdaptiveKey})
        EXPECT_EQ(text(panel.get(), key), u"Unknown")
            << std::string(key, key + std::char_traits<char16_t>::length(key));
}

TEST_F(ModelInfoPanelTest, TexelFiguresAreTransformedIntoTheModelUnits)
{
    model->pages = Holder<ITexturePageTable>(new FakePages(2, 2048));
    model->texturingStyle = 1;
    model->unwrappingStyle = 2;
    // Lengths double into the component's frame; the unit is a foot.
    model->lengthScale = 2;
    model->unit = u"feet";
    model->unitFactor = 0.3048;
    model->minimalTexel = 0.003048;
    model->texel = 0.006096;
    model->minAdaptive = 0.01524;
    model->maxAdaptive = 0.03048;
    model->utilisation = 0.759;
    model->gutter = 3;
    Holder<ModelInfoPanel> panel = make();
    ASSERT_TRUE(panel);
    EXPECT_EQ(text(panel.get(), kModelTexturingStyleKey), u"Photoconsistency based");
    EXPECT_EQ(text(panel.get(), kModelUnwrappingStyleKey), u"Adaptive texel size");
    // The style is stored as a number next to its text.
    EXPECT_EQ(panel->values()->GetUInt32(kModelUnwrappingStyleIntKey, 9), 2u);
    // Percentages are cut off, not rounded: 0.759 gives 75%.
    EXPECT_EQ(text(panel.get(), kModelUtilizationKey), u"75%");
    // The detail is the optimal texel size over the used one, 0.003048 / 0.006096 = 50%. Scale and
    // unit cancel out of it.
    EXPECT_EQ(text(panel.get(), kModelTexelDetailKey), u"50%");
    EXPECT_EQ(text(panel.get(), kModelGutterKey), u"3 texels");
    EXPECT_EQ(text(panel.get(), kModelTexelOptimalKey), u"0.020000 feet per texel");
    EXPECT_EQ(text(panel.get(), kModelTexelUsedKey), u"0.040000 feet per texel");
    EXPECT_EQ(text(panel.get(), kModelTexelMinAdaptiveKey), u"0.100000 feet per texel");
    EXPECT_EQ(text(panel.get(), kModelTexelMaxAdaptiveKey), u"0.200000 feet per texel");
    // A used texel size of 0 gives no detail rather than a division by it.
    model->texel = 0;
    // The values were worked out by make(), so the changed field shows up only after this refill.
    ASSERT_EQ(panel->fillModelStatistics(model.get()), S_OK);
    EXPECT_EQ(text(panel.get(), kModelTexelDetailKey), u"0%");
}

TEST_F(ModelInfoPanelTest, TimesSumTheStagesAndANegativeTimeShowsHyphens)
{
    // The values must be set before make(), which reads them while it fills the panel.
    double* d = model->durations();
    d[kModelDepthMapSlot] = 3600;
    d[kModelDepthSampleSlot] = 60;
    d[kModelMeshingSlot] = 120;
    d[kModelVisibilitySlot] = 1;
    d[kModelColouringSlot] = -1;
    d[kModelUnwrappingSlot] = 86400;
    d[kModelTexturingSlot] = 2;
    // Slots the panel does not show stay out of the sum.
    d[0] = 1000;
    Holder<ModelInfoPanel> panel = make();
    ASSERT_TRUE(panel);
    EXPECT_EQ(text(panel.get(), kModelDepthMapsTimeKey), u"01h:00m:00s");
    // Meshing time is two slots together: 60 s of depth sampling and 120 s of meshing make 3
    // minutes.
    EXPECT_EQ(text(panel.get(), kModelMeshingTimeKey), u"00h:03m:00s");
    EXPECT_EQ(text(panel.get(), kModelVisibilityTimeKey), u"00h:00m:01s");
    // Hyphens replace the time in its own row only; the -1 still counts in the total below.
    EXPECT_EQ(text(panel.get(), kModelColoringTimeKey), u"---");
    // The day part appears once a time reaches 86400 seconds; the shorter times here have none.
    EXPECT_EQ(text(panel.get(), kModelUnwrappingTimeKey), u"01d 00h:00m:00s");
    EXPECT_EQ(text(panel.get(), kModelTexturingTimeKey), u"00h:00m:02s");
    // 3600 + 60 + 120 + 1 - 1 + 86400 + 2 = 90182 seconds, which is one day and 3782 seconds, or 1
    // h 3 min 2 s.
    EXPECT_EQ(text(panel.get(), kModelOverallTimeKey), u"01d 01h:03m:02s");
}

TEST_F(ModelInfoPanelTest, TheUnwrappingStyleChoosesTheTexelRows)
{
    model->texturingStyle = 2;
    struct Case {
        std::uint32_t style;
        bool adaptive;
        bool fixed;
    };
    // Styles 0 and 1 show the rows of a single texel size and style 2 those of the adaptive range.
    // An unset style shows neither, so the two flags are not simply opposites.
    const Case cases[] = {{0, false, true}, {1, false, true}, {2, true, false}, {kUnsetModelStyle, false, false}};
    for (const Case& c : cases) {
        model->unwrappingStyle = c.style;
        Holder<ModelInfoPanel> owner = make();
        ASSERT_TRUE(owner);
        Holder<IStackPanel> panel = stackPanel(owner.get());
        // The rows are read from the grid, so the panel has to be created first; no parent window
        // is needed for that.
        ASSERT_EQ(panel->create(nullptr, PaintRect{0, 0, 300, 10}, 1, 0), S_OK);
        PropertyGridPanel* grid = propertyGridPanelOf(panel.get());
        ASSERT_NE(grid, nullptr);
        bool adaptive = false;
        bool fixed = false;
        for (PropertyRow* row : grid->grid().allRows()) {
            // Some rows have no table row or no key and cannot be matched, so they are passed
            // over.
            if (!row->row() || !row->row()->key)
                continue;
            // Made into a string so that the comparisons below look at the text and not at the
            // pointer.
            const std::u16string key = row->row()->key;
            // Either key of a pair is enough to set its flag.
            adaptive = adaptive || key == kModelTexelMinAdaptiveKey || key == kModelTexelMaxAdaptiveKey;
            fixed = fixed || key == kModelTexelDetailKey || key == kModelTexelUsedKey;
        }
        EXPECT_EQ(adaptive, c.adaptive) << c.style;
        EXPECT_EQ(fixed, c.fixed) << c.style;
        (void)panel->close();
    }
}

TEST_F(ModelInfoPanelTest, EditingTheNameRenamesTheModelAnnouncesItAndRetitles)
{
    Holder<ModelInfoPanel> owner = make();
    ASSERT_TRUE(owner);
    Holder<IStackPanel> panel = stackPanel(owner.get());
    EXPECT_EQ(std::u16string(panel->getNameText()), u"Component 1\\Relief");
    // Any other row changes nothing in the model.
    ASSERT_EQ(owner->values()->SetString(kModelTrianglesKey, u"5"), S_OK);
    EXPECT_EQ(owner->onRowChanged(kModelTrianglesKey, 5), S_OK);
    // A null key is accepted and ignored.
    EXPECT_EQ(owner->onRowChanged(nullptr, 1), S_OK);
    EXPECT_EQ(model->name, u"Relief");
    // Nothing was announced, so the "5" written above stays in the values until the next refill.
    EXPECT_TRUE(events->codes.empty());

    ASSERT_EQ(owner->values()->SetString(kModelNameKey, u"Relief 2"), S_OK);
    EXPECT_EQ(owner->onRowChanged(kModelNameKey, 1), S_OK);
    EXPECT_EQ(model->name, u"Relief 2");
    ASSERT_EQ(events->pairs.size(), 1u);
    EXPECT_EQ(events->pairs[0].first, static_cast<void*>(components->entry.get()));
    // The pair stores untyped pointers, so the address compared must be that of the IModelDocument
    // part. Hence the cast to that interface before the one to void.
    EXPECT_EQ(events->pairs[0].second, static_cast<void*>(static_cast<IModelDocument*>(model.get())));
    // The panel heard its own announcement: the title and the values are
    // the new name's; the read-only row shows the model's count again.
    EXPECT_EQ(std::u16string(panel->getNameText()), u"Component 1\\Relief 2");
    // The refill that follows the rename replaces the "5" written earlier.
    EXPECT_EQ(text(owner.get(), kModelTrianglesKey), u"1.5K (1500)");

    // Without a component holding the model the title falls back.
    components->holds = nullptr;
    ASSERT_EQ(owner->setModelInfoTitle(panel.get()), S_OK);
    EXPECT_EQ(std::u16string(panel->getNameText()), u"???\\Relief 2");
}

TEST_F(ModelInfoPanelTest, AModelChangeKeepsTheTitleWhileTheKeepFlagIsSet)
{
    Holder<ModelInfoPanel> owner = make();
    ASSERT_TRUE(owner);
    Holder<IStackPanel> panel = stackPanel(owner.get());
    // The flag is added to those already set, so the panel keeps its others.
    panel->setFlags(panel->getFlags() | kModelInfoKeepTitleFlag);
    model->name = u"Other";
    void* pair[2] = {components->entry.get(), static_cast<IModelDocument*>(model.get())};
    ASSERT_EQ(owner->onPanelEvent(panel.get(), kModelInfoModelChanged, pair, nullptr), S_OK);
    // The event refills the values but leaves the title alone, so for now the two show different
    // names.
    EXPECT_EQ(std::u16string(panel->getNameText()), u"Component 1\\Relief");
    EXPECT_EQ(text(owner.get(), kModelNameKey), u"Other");
    // Starts as true, so that finding it false shows the call has written it.
    bool handled = true;
    EXPECT_FALSE(owner->onPanelNotify(panel.get(), kModelInfoNotifyTitle, &handled));
    EXPECT_FALSE(handled);
    // The title notification brings the title up to date although the keep flag is set, and then
    // clears the flag, so later model changes retitle again.
    EXPECT_EQ(std::u16string(panel->getNameText()), u"Component 1\\Other");
    EXPECT_EQ(panel->getFlags() & kModelInfoKeepTitleFlag, 0u);
}

TEST_F(ModelInfoPanelTest, ThePanelFollowsTheActiveModel)
{
    Holder<ModelInfoPanel> owner = make();
    ASSERT_TRUE(owner);
    Holder<IStackPanel> panel = stackPanel(owner.get());
    Holder<FakeModel> other(new FakeModel);
    other->name = u"Second";
    other->header.totalTriangles = 2000000;
    void* pair[2] = {components->entry.get(), static_cast<IModelDocument*>(other.get())};
    ASSERT_EQ(owner->onPanelEvent(panel.get(), kModelInfoActiveModelChanged, pair, nullptr), S_OK);
    // The owner now works on the new model; the values and the title follow within the same call.
    EXPECT_EQ(owner->model(), static_cast<IModelDocument*>(other.get()));
    EXPECT_EQ(text(owner.get(), kModelTrianglesKey), u"2.0M (2000000)");
    // Switching the model sends exactly one broadcast.
    EXPECT_EQ(events->codes, (std::vector<std::uint32_t>{kModelInfoSettingChanged}));
    EXPECT_EQ(std::u16string(panel->getNameText()), u"???\\Second");
    // Without data the panel stays with its model.
    ASSERT_EQ(owner->onPanelEvent(panel.get(), kModelInfoActiveModelChanged, nullptr, nullptr), S_OK);
    EXPECT_EQ(owner->model(), static_cast<IModelDocument*>(other.get()));
    // A changed component refills from the held model.
    other->header.totalTriangles = 999;
    ASSERT_EQ(owner->onPanelEvent(panel.get(), kModelInfoComponentChanged, nullptr, nullptr), S_OK);
    EXPECT_EQ(text(owner.get(), kModelTrianglesKey), u"999");
}

TEST_F(ModelInfoPanelTest, RemovingTheModelOrItsComponentClosesThePanel)
{
    struct Case {
        const char* name;
        std::uint32_t code;
        bool otherModel;
        bool held;
        bool listed;
        bool closes;
    };
    // The three component cases send the same pair and differ only in what the component store
    // answers. The panel closes when no component holds its model or when the one that does is no
    // longer listed.
    const Case cases[] = {
        {"the shown model removed", kModelInfoModelRemoved, false, true, true, true},
        {"another model removed", kModelInfoModelRemoved, true, true, true, false},
        {"a component removed, the model's still listed", kModelInfoComponentRemoved, false, true, true, false},
        {"the model's component no longer listed", kModelInfoComponentRemoved, false, true, false, true},
        {"no component holds the model", kModelInfoComponentRemoved, false, false, true, true},
    };
    for (const Case& c : cases) {
        // Tasks of the previous case are dropped, so the counts below belong to this case alone.
        queues->posted.clear();
        // Cast through the document interface, so the address matches the one the panel searches
        // with.
        components->holds = c.held ? static_cast<IUnknown*>(static_cast<IModelDocument*>(model.get())) : nullptr;
        components->listed = c.listed;
        Holder<ModelInfoPanel> owner = make();
        ASSERT_TRUE(owner);
        Holder<IStackPanel> panel = stackPanel(owner.get());
        Holder<FakeModel> other(new FakeModel);
        // Both branches give the same interface pointer, which is the form an event's data needs.
        void* pair[2] = {components->entry.get(),
                         c.otherModel ? static_cast<IModelDocument*>(other.get()) : model.get()};
        ASSERT_EQ(owner->onPanelEvent(panel.get(), c.code, pair, nullptr), S_OK) << c.name;
        // The queue runs nothing, so one stored task is the whole sign of a close.
        EXPECT_EQ(queues->posted.size(), c.closes ? 1u : 0u) << c.name;
        // The close is posted once.
        ASSERT_EQ(owner->onPanelEvent(panel.get(), c.code, pair, nullptr), S_OK) << c.name;
        EXPECT_EQ(queues->posted.size(), c.closes ? 1u : 0u) << c.name;
    }
}

TEST_F(ModelInfoPanelTest, TheOpenTaskNeedsAPanel)
{
    Holder<ITask> task;
    // Refused on creation, so the task itself can rely on having a panel.
    EXPECT_EQ(createOpenModelInfoPanelTask(task.put(), nullptr), E_INVALIDARG);
    Holder<ModelInfoPanel> owner = make();
    ASSERT_TRUE(owner);
    // The task is created but not run; the test covers its making and not the opening of a panel.
    EXPECT_EQ(createOpenModelInfoPanelTask(task.put(), owner.get()), S_OK);
    EXPECT_TRUE(task);
}

} // namespace
} // namespace vm

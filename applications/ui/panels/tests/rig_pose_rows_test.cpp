// The pose rows of a rig: their texts, their drawing into a recording
// context, the hit codes of the label and the "Import" link, the layout
// answers, what a click announces and what the link imports; the same rows
// below the two rows of a rig's panel; the value record's references and
// the pose-import row object; the rigging page's preview object.
#include "applications/ui/panels/rig_pose_rows.h"

#include "applications/ui/panels/rig_preview.h"
#include "applications/ui/panels/rig_properties_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Exercises the rows that show a rig's camera poses, first alone and then inside a real panel.
// Rows are made for a rig and an index, where -1 is the definition row and 0 upwards are cameras;
// clicks leave through a broadcast callback that the fixture records, and the import link runs an
// action held by a separate row object. Further tests count references to check who owns what in
// the value record, the import row's slots and the preview object's sources.
constexpr GUID kRigId = makeGuid("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");

// The camera starts at -100, which is neither a camera nor the definition's -1. An announcement of
// the definition carries no camera and leaves it so.
struct Announced {
    std::uint32_t code = 0;
    GUID rig{};
    std::int32_t camera = -100;
};

struct PoseRowsFixture : ::testing::Test {
    void SetUp() override
    {
        // Three cameras, one of each kind: camera 0 is exact, camera 1 a draft and camera 2
        // unknown. The tests below rely on this order.
        ASSERT_EQ(S_OK, createRigDefinition(rig.put(), kRigId, 3));
        setFlags(0, 0x800100);
        setFlags(1, 0x800600);
        setFlags(2, 0x800000);
    }
    // Reads the whole pose and writes it back with new flags, so its other fields keep their
    // values.
    void setFlags(std::uint32_t camera, std::uint32_t flags)
    {
        RigCamera pose{};
        ASSERT_EQ(S_OK, rig->getRigCamera(camera, &pose));
        pose.priorFlags = flags;
        ASSERT_EQ(S_OK, rig->setRigCamera(camera, &pose));
    }
    // The callback holds the fixture's address, so rows that use it must not outlive the fixture;
    // the tests keep them in locals. The type behind data depends on the code: a selection record
    // for a camera pose, a bare GUID otherwise. The values are copied out during the call.
    RigPoseBroadcast recorder()
    {
        return [this](std::uint32_t code, void* data) {
            Announced a;
            a.code = code;
            if (code == kAppEventRigCameraPoseSelected) {
                a.rig = static_cast<RigCameraPoseSelection*>(data)->rig;
                a.camera = static_cast<RigCameraPoseSelection*>(data)->camera;
            } else {
                a.rig = *static_cast<GUID*>(data);
            }
            announced.push_back(a);
        };
    }
    Holder<ITreeItem> row(std::int32_t index)
    {
        Holder<ITreeItem> item;
        EXPECT_EQ(S_OK, createRigPoseRow(item.put(), rig.get(), index, recorder()));
        return item;
    }
    // The returned pointer is not released by its users, so the item must stay held while it is in
    // use. That is why the loops below keep the row in a local holder.
    static IRigPoseRow* pose(ITreeItem* item) { return borrowInterface<IRigPoseRow>(item); }

    Holder<IRigDefinition> rig;
    std::vector<Announced> announced;
};

TEST(RigPoseTexts, LabelsAndPoseKinds)
{
    // Any negative index names the definition, not just -1.
    EXPECT_EQ(rigPoseRowLabel(-1), u"Rig definition");
    EXPECT_EQ(rigPoseRowLabel(-7), u"Rig definition");
    EXPECT_EQ(rigPoseRowLabel(0), u"Relative pose 0");
    EXPECT_EQ(rigPoseRowLabel(12), u"Relative pose 12");
    // Bit 0x100 means exact and wins over the others, so 0x700 is exact. Without it, 0x200 or
    // 0x400 gives draft: 0x800600 has both and is a draft. Bits 0x800 and 0x800000 do not count,
    // so alone they leave the pose unknown.
    const struct {
        std::uint32_t flags;
        const char16_t* kind;
    } cases[] = {
        {0x0, u"unknown"}, {0x800000, u"unknown"}, {0x800, u"unknown"}, {0x100, u"exact"},    {0x800100, u"exact"},
        {0x700, u"exact"}, {0x200, u"draft"},      {0x400, u"draft"},   {0x800600, u"draft"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rigPoseKindText(c.flags), c.kind) << std::hex << c.flags;
}

TEST_F(PoseRowsFixture, MadeOnlyForTheRigsCameras)
{
    Holder<ITreeItem> item;
    // The rig has three cameras, so index 3 is one past the end and 2 is the last that works. A
    // missing rig is an invalid argument, while a missing output is a pointer error.
    EXPECT_EQ(E_INVALIDARG, createRigPoseRow(item.put(), rig.get(), 3, {}));
    EXPECT_EQ(E_INVALIDARG, createRigPoseRow(item.put(), nullptr, 0, {}));
    EXPECT_EQ(E_POINTER, createRigPoseRow(nullptr, rig.get(), 0, {}));
    EXPECT_EQ(S_OK, createRigPoseRow(item.put(), rig.get(), 2, {}));
    EXPECT_EQ(2, pose(item.get())->rowIndex());
}

// The recording context measures 7 pixels per character.
TEST_F(PoseRowsFixture, DrawsTheLabelTheLinkAndThePoseKinds)
{
    TreePaintContext context;
    RecordingPaintContext paint;
    context.paint = &paint;
    context.divider = 150;
    context.right = 400;
    // A colour that no row uses itself, so the checks can tell whether a row draws in the given
    // colour and puts it back afterwards.
    paint.setTextColour(0x123456);

    // The label's rectangle runs from the given x of 20 to the divider at 150, whatever the text's
    // width, and is 15 high.
    row(-1)->drawName(20, 30, &context, 1, -1);
    row(-1)->drawValue(150, 30, &context, 1, -1);
    row(0)->drawValue(150, 45, &context, 1, -1);
    row(1)->drawValue(150, 60, &context, 1, -1);
    row(0)->drawValue(150, 75, &context, 1, 0); // an own line draws nothing

    std::vector<RecordingPaintContext::Call> texts;
    for (const auto& call : paint.calls())
        if (call.kind == RecordingPaintContext::CallKind::Text)
            texts.push_back(call);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0].text, u"Rig definition");
    EXPECT_EQ(texts[0].rect, (PaintRect{20, 30, 150, 45}));
    // "Import" 5 pixels after the label's 14 characters.
    EXPECT_EQ(texts[1].text, u"Import");
    // 14 characters of 7 pixels make 98, and "Import" is 6 times 7, or 42, wide. The link
    // therefore spans x from 253 to 295.
    EXPECT_EQ(texts[1].rect, (PaintRect{150 + 98 + 5, 30, 150 + 98 + 5 + 42, 45}));
    // Pose 0: its kind right-aligned, "reference" 5 pixels left of it in
    // its own colour; the text colour comes back afterwards.
    EXPECT_EQ(texts[2].text, u"exact");
    // "exact" is 35 wide and ends at the right edge of 400, so it starts at 365.
    EXPECT_EQ(texts[2].rect, (PaintRect{400 - 35, 45, 400, 60}));
    EXPECT_EQ(texts[2].rgb, 0x123456u);
    EXPECT_EQ(texts[3].text, u"reference");
    // "reference" is 63 wide and ends at 360, 5 pixels before the kind, so it starts at 297.
    EXPECT_EQ(texts[3].rect, (PaintRect{400 - 35 - 5 - 63, 45, 400 - 35 - 5, 60}));
    EXPECT_EQ(texts[3].rgb, 0x996033u);
    // Other poses show only their kind.
    EXPECT_EQ(texts[4].text, u"draft");
    EXPECT_EQ(texts[4].rgb, 0x123456u);
    EXPECT_EQ(paint.textColour(), 0x123456u);

    // The value text joins the two parts with one blank, where the drawing places them separately.
    const std::pair<std::int32_t, const char16_t*> shown[] = {
        {-1, u"Import"}, {0, u"reference exact"}, {2, u"unknown"}};
    for (const auto& [index, text] : shown) {
        Holder<ITreeItem> held = row(index);
        EXPECT_EQ(pose(held.get())->valueText(), text);
    }
}

TEST_F(PoseRowsFixture, HitCodesOfTheLabelAndTheLink)
{
    RecordingPaintContext paint;
    const struct {
        std::int32_t index;
        bool name;
        PaintPoint at;
        std::int32_t line;
        bool hit;
        std::int32_t part;
    } cases[] = {
        {-1, true, {0, 0}, -1, true, 10},      {-1, true, {97, 14}, -1, true, 10},
        {-1, true, {98, 5}, -1, false, -1},    {-1, true, {5, 15}, -1, false, -1},
        {1, true, {10, 3}, -1, true, 10},      {1, true, {10, 3}, 0, false, -1},
        {-1, false, {103, 0}, -1, true, 200},  {-1, false, {144, 14}, -1, true, 200},
        {-1, false, {102, 5}, -1, false, -1},  {-1, false, {145, 5}, -1, false, -1},
        {-1, false, {110, 15}, -1, false, -1}, {0, false, {110, 5}, -1, false, -1},
    };
    for (const auto& c : cases) {
        Holder<ITreeItem> item = row(c.index);
        // Starts at -1, the value expected after a miss, so a part written without a hit would be
        // noticed.
        std::int32_t part = -1;
        PaintRect rect;
        const bool hit = c.name ? item->hitTestName(c.at, 150, c.line, &paint, &part, &rect)
                                : item->hitTestValue(c.at, 250, c.line, &paint, &part, &rect);
        SCOPED_TRACE(::testing::Message()
                     << "row " << c.index << (c.name ? " name " : " value ") << c.at.x << "," << c.at.y);
        EXPECT_EQ(hit, c.hit);
        EXPECT_EQ(part, c.part);
        if (c.hit)
            EXPECT_EQ(rect.height(), 15);
    }
}

// A negative column is answered with 48 and 1. From column 0 on the answer is false and both
// outputs keep what they held, here 7.
TEST_F(PoseRowsFixture, TheLayoutQueryAnswersForANegativeColumn)
{
    for (std::int32_t index : {-1, 0}) {
        Holder<ITreeItem> held = row(index);
        IRigPoseRow* item = pose(held.get());
        std::int32_t first = 0;
        std::int32_t second = 0;
        EXPECT_TRUE(item->layoutQuery(-1, &first, &second));
        EXPECT_EQ(first, 48);
        EXPECT_EQ(second, 1);
        first = second = 7;
        EXPECT_FALSE(item->layoutQuery(0, &first, &second));
        EXPECT_FALSE(item->layoutQuery(1, &first, &second));
        EXPECT_EQ(first, 7);
        EXPECT_EQ(second, 7);
    }
}

TEST_F(PoseRowsFixture, ClicksAnnounceTheDefinitionOrTheCameraPose)
{
    Holder<ITreeItem> definition = row(-1);
    Holder<ITreeItem> second = row(1);
    TreeHitInfo label;
    label.part = kRigPoseLabelPart;
    // Hovering over the label is not taken and announces nothing; a left click is needed.
    EXPECT_FALSE(second->onMouseAction(kTreeMouseHover, 0, {}, &label));
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(definition->onMouseAction(kTreeMouseLeftClick, 0, {}, &label));
    EXPECT_TRUE(second->onMouseAction(kTreeMouseLeftClick, 0, {}, &label));
    ASSERT_EQ(announced.size(), 2u);
    // The codes are written as numbers to pin the values that go out: 0x5753 for the definition
    // and 0x5752 for a camera pose.
    EXPECT_EQ(announced[0].code, 0x5753u);
    EXPECT_TRUE(announced[0].rig == kRigId);
    EXPECT_EQ(announced[1].code, 0x5752u);
    EXPECT_TRUE(announced[1].rig == kRigId);
    EXPECT_EQ(announced[1].camera, 1);
}

TEST_F(PoseRowsFixture, TheImportLinkImportsIntoTheRig)
{
    std::vector<IRigDefinition*> imported;
    Holder<IPoseImportRow> target;
    PoseImportRecord record;
    record.values[0] = -1;
    // The rig in the first slot is what the action receives, so the import reaches the rig through
    // this object and not through the pose row.
    ASSERT_EQ(S_OK, createPoseImportRow(target.put(), record, rig.get(), nullptr, [&](IRigDefinition* into) {
                  imported.push_back(into);
                  return S_OK;
              }));
    Holder<ITreeItem> definition = row(-1);
    IRigPoseRow* item = pose(definition.get());
    // Without a target the link's action fails. Setting null is refused, so a target can be
    // replaced this way but not taken away.
    EXPECT_EQ(E_FAIL, item->runAction(false)) << "no target yet";
    EXPECT_EQ(E_INVALIDARG, item->setImportTarget(nullptr));
    ASSERT_EQ(S_OK, item->setImportTarget(target.get()));
    // With true the call answers S_FALSE and runs no import, although a target is set.
    EXPECT_EQ(S_FALSE, item->runAction(true));
    EXPECT_TRUE(imported.empty());

    // A press on the link runs the import and announces nothing.
    TreeHitInfo link;
    link.part = kRigPoseImportLinkPart;
    EXPECT_TRUE(definition->onMouseAction(kTreeMouseLeftClick, 0, {}, &link));
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0], rig.get());
    EXPECT_TRUE(announced.empty());

    // A pose row has no import.
    Holder<ITreeItem> first = row(0);
    // A camera row accepts the target without complaint but does not use it: its action answers
    // S_FALSE and the number of imports stays at 1.
    ASSERT_EQ(S_OK, pose(first.get())->setImportTarget(target.get()));
    EXPECT_EQ(S_FALSE, pose(first.get())->runAction(false));
    EXPECT_EQ(imported.size(), 1u);
}

// An object that counts its references.
class Counted final : public ComObject<Counted, IUnknown> {
public:
    std::uint32_t AddRef() override
    {
        ++refs;
        return ComObject::AddRef();
    }
    std::uint32_t Release() override
    {
        // Counted before the base is called, because the base's Release may destroy the object
        // together with this field.
        --refs;
        return ComObject::Release();
    }
    // Follows the calls beside the base's own count. The tests take a baseline after creation and
    // compare differences, so the starting value does not matter.
    int refs = 0;
};

TEST(PoseImportRecord, AssigningMovesTheReferences)
{
    Holder<Counted> a, b;
    ASSERT_EQ(S_OK, (createObject<Counted, Counted>(a.put())));
    ASSERT_EQ(S_OK, (createObject<Counted, Counted>(b.put())));
    const int baseA = a->refs;
    const int baseB = b->refs;
    PoseImportRecord source;
    source.values[0] = 1;
    source.values[3] = -4;
    // The entries are filled directly, without adding references, so the source owns none and the
    // counts below come from the target alone. The object stands in two entries, which makes the
    // target hold it twice.
    source.objects[0] = a.get();
    source.objects[1] = a.get();
    PoseImportRecord target;
    assignValueRecord(&target, &source);
    EXPECT_EQ(target.values[0], 1);
    EXPECT_EQ(target.values[3], -4);
    EXPECT_EQ(a->refs, baseA + 2);
    // Assigning the same record again, or the target to itself, keeps the
    // counts.
    assignValueRecord(&target, &source);
    // Assigning to itself is the delicate case: if the old references were released before the new
    // ones were taken, the object could be gone in between.
    assignValueRecord(&target, &target);
    EXPECT_EQ(a->refs, baseA + 2);
    // New objects gain, old ones lose.
    PoseImportRecord other;
    other.objects[0] = b.get();
    assignValueRecord(&target, &other);
    // Both references to the first object are given back, though the new record fills one entry.
    // The empty second entry replaces the old one, and the numbers are taken over as well.
    EXPECT_EQ(a->refs, baseA);
    EXPECT_EQ(b->refs, baseB + 1);
    EXPECT_EQ(target.objects[1], nullptr);
    EXPECT_EQ(target.values[0], 0);
    clearValueRecord(&target);
    EXPECT_EQ(b->refs, baseB);
    EXPECT_EQ(target.objects[0], nullptr);
}

TEST(PoseImportRow, HoldsTheRecordAndTwoSlots)
{
    Holder<Counted> other;
    ASSERT_EQ(S_OK, (createObject<Counted, Counted>(other.put())));
    const int base = other->refs;
    PoseImportRecord record;
    record.values[1] = 6;
    record.objects[0] = other.get();
    int runs = 0;
    auto action = [&](IRigDefinition*) {
        ++runs;
        return S_OK;
    };
    Holder<IPoseImportRow> target;
    // The action is required, so an empty one is refused. The two slot objects may be null.
    EXPECT_EQ(E_INVALIDARG, createPoseImportRow(target.put(), record, nullptr, nullptr, {}));
    EXPECT_EQ(E_POINTER, createPoseImportRow(nullptr, record, nullptr, nullptr, action));
    ASSERT_EQ(S_OK, createPoseImportRow(target.put(), record, other.get(), nullptr, action));
    EXPECT_EQ(other->refs, base + 2) << "the record's copy and the first slot";

    PoseImportRecord copy;
    // The copy carries references of its own, which clearValueRecord gives back. Were one missing
    // or left over, the final count would miss the baseline.
    ASSERT_EQ(S_OK, target->getValueRecord(&copy));
    EXPECT_EQ(copy.values[1], 6);
    EXPECT_EQ(copy.objects[0], other.get());
    clearValueRecord(&copy);
    Holder<IUnknown> slot;
    EXPECT_EQ(S_OK, target->getSlot(0, slot.put()));
    EXPECT_EQ(slot.get(), static_cast<IUnknown*>(other.get()));
    // There are two slots: index 1 exists but is empty, which is a failure, while index 2 is out
    // of range, which is an invalid argument.
    EXPECT_EQ(E_FAIL, target->getSlot(1, slot.put()));
    EXPECT_EQ(E_INVALIDARG, target->getSlot(2, slot.put()));
    EXPECT_EQ(E_POINTER, target->getSlot(0, nullptr));
    // Gives back the reference taken by getSlot, so that none but the import row's own are left
    // for the final check.
    slot = {};
    // The first slot holds no rig: nothing to import into.
    EXPECT_EQ(E_FAIL, target->runImport());
    EXPECT_EQ(runs, 0);
    // Letting the row go must release both the record's reference and the slot's, which brings the
    // count from base + 2 back to base.
    target = {};
    EXPECT_EQ(other->refs, base);
}

// The rows below the rig panel's own two, built by a real settings panel.
TEST_F(PoseRowsFixture, TheRigPanelShowsThePoseRowsBelowItsRows)
{
    Holder<RigPropertiesPanel> content;
    ASSERT_EQ(S_OK, (createObject<RigPropertiesPanel, RigPropertiesPanel>(content.put(), AppServices(),
                                                                          static_cast<IRigDefinition*>(rig.get()))));
    std::vector<IRigDefinition*> imported;
    // Broadcast and import action are set before the panel is created, so they are in place when
    // the pose rows are first used.
    content->setPoseRowBroadcast(recorder());
    content->setPoseImportAction([&](IRigDefinition* into) {
        imported.push_back(into);
        return S_OK;
    });
    Holder<IStackPanel> panel;
    ASSERT_EQ(S_OK, createSettingsPanelItem(panel.put(), AppServices(), u"Rig", kPanelNoNameId, 0,
                                            RigPropertiesPanel::rowTable(), content->store(), content.get(), GUID{}));
    ASSERT_EQ(S_OK, panel->create(nullptr, PaintRect{0, 0, 300, 200}, 0, 0));
    PropertyGrid& grid = propertyGridPanelOf(panel.get())->grid();
    std::vector<std::u16string> names, values;
    for (PropertyRow* row : grid.visibleRows()) {
        names.push_back(row->name());
        values.push_back(row->formatValue());
    }
    const std::vector<std::u16string> expected = {
        u"Rig ID", u"Name", u"Rig definition", u"Relative pose 0", u"Relative pose 1", u"Relative pose 2"};
    // Fatal, because fixed positions are used from here on: two rows of the table, the definition
    // at 2, and camera n at 3 + n.
    ASSERT_EQ(names, expected);
    EXPECT_EQ(values[0], u"{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");
    EXPECT_EQ(values[2], u"Import");
    EXPECT_EQ(values[3], u"reference exact");
    EXPECT_EQ(values[4], u"draft");
    EXPECT_EQ(values[5], u"unknown");

    // A press on a pose row opens its camera's pose; the link imports.
    std::vector<PropertyRow*> rows = grid.visibleRows();
    EXPECT_FALSE(rows[1]->click(RowClickPart::Name)) << "the table's rows take no clicks";
    // Row 4 is camera 1, since the cameras start at row 3.
    EXPECT_TRUE(rows[4]->click(RowClickPart::Name));
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].code, kAppEventRigCameraPoseSelected);
    EXPECT_EQ(announced[0].camera, 1);
    // The value cell of the definition row holds the link and its name cell the label. The first
    // click therefore imports, and the announcement count of 2 after the second one shows that the
    // import announced nothing.
    EXPECT_TRUE(rows[2]->click(RowClickPart::Value));
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0], rig.get());
    EXPECT_TRUE(rows[2]->click(RowClickPart::Name));
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1].code, kAppEventRigDefinitionSelected);
    EXPECT_TRUE(announced[1].rig == kRigId);

    // The rows follow a change of the rig's poses.
    setFlags(2, 0x800100);
    bool redraw = false;
    // The event makes the panel ask for a redraw through the flag. The rows are then fetched from
    // the grid again, and camera 2 has turned from unknown to exact.
    ASSERT_EQ(S_OK, content->onPanelEvent(panel.get(), 0x5756, nullptr, &redraw));
    EXPECT_TRUE(redraw);
    EXPECT_EQ(grid.visibleRows()[5]->formatValue(), u"exact");
    (void)panel->close();
}

TEST(RigPreviewObject, TenSlotsAnOwnerAndTheTreesSources)
{
    Holder<IRigList> list;
    Holder<IRigMapping> mapping;
    ASSERT_EQ(S_OK, createRigListObject(list.put()));
    ASSERT_EQ(S_OK, createRigMapping(mapping.put()));
    Holder<IRigPreviewSlots> preview;
    EXPECT_EQ(E_POINTER, createRigPreviewObject(nullptr, nullptr));
    // The owner may be null; asking for it then fails instead of returning S_OK with null.
    ASSERT_EQ(S_OK, createRigPreviewObject(preview.put(), nullptr));
    Holder<IUnknown> got;
    EXPECT_EQ(E_FAIL, preview->getOwner(got.put()));
    // Index 9 is the last of ten slots and still empty, so it fails, while 10 is refused for
    // reading and writing alike.
    EXPECT_EQ(E_FAIL, preview->getSlot(9, got.put()));
    EXPECT_EQ(E_INVALIDARG, preview->getSlot(10, got.put()));
    EXPECT_EQ(E_INVALIDARG, preview->setSlot(10, list.get()));

    auto* sources = borrowInterface<IRigPreviewSources>(preview.get());
    ASSERT_NE(sources, nullptr);
    IRigList* shownList = nullptr;
    IRigMapping* shownMapping = nullptr;
    // Objects of the wrong kind in the two slots are no sources.
    ASSERT_EQ(S_OK, preview->setSlot(kRigPreviewRigList, mapping.get()));
    ASSERT_EQ(S_OK, preview->setSlot(kRigPreviewRigMapping, list.get()));
    ASSERT_EQ(S_OK, sources->getRigSources(&shownList, &shownMapping));
    EXPECT_EQ(shownList, nullptr);
    EXPECT_EQ(shownMapping, nullptr);
    ASSERT_EQ(S_OK, preview->setSlot(kRigPreviewRigList, list.get()));
    ASSERT_EQ(S_OK, preview->setSlot(kRigPreviewRigMapping, mapping.get()));
    ASSERT_EQ(S_OK, sources->getRigSources(&shownList, &shownMapping));
    EXPECT_EQ(shownList, list.get());
    EXPECT_EQ(shownMapping, mapping.get());
    // The sources came back with references, and the temporary holders take these over and release
    // them at the end of the statement. Without these two lines the list and the mapping would
    // stay alive.
    Holder<IRigList>::adopt(shownList);
    Holder<IRigMapping>::adopt(shownMapping);
    EXPECT_EQ(E_POINTER, sources->getRigSources(nullptr, &shownMapping));

    ASSERT_EQ(S_OK, preview->getSlot(kRigPreviewRigList, got.put()));
    // Setting null empties a slot, so reading it again fails as it does for one never filled.
    ASSERT_EQ(S_OK, preview->setSlot(kRigPreviewRigList, nullptr));
    EXPECT_EQ(E_FAIL, preview->getSlot(kRigPreviewRigList, got.put()));

    Holder<IRigPreviewSlots> owned;
    ASSERT_EQ(S_OK, createRigPreviewObject(owned.put(), list.get()));
    ASSERT_EQ(S_OK, owned->getOwner(got.put()));
    EXPECT_EQ(got.get(), static_cast<IUnknown*>(list.get()));
}

} // namespace
} // namespace vm

// The ortho projection rows over a real context: a component entry holding
// ortho documents of known sizes, the rows drawn into a recording, their
// buttons and clicks run through the main queue, and the component row
// that lists them.
#include "applications/frame/tree/ortho_tree_item.h"

#include "applications/frame/tree/component_tree_item.h"
#include "applications/frame/tree/view_slot_markers.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/ui/notices/undo_countdown.h"
#include "applications/ui/tree/cell_row.h"
#include "applications/ui/tree/paint_context.h"
#include "platform/ui/input_state.h"
#include "platform/ui/timer_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using testing_support::idOf;

// Runs ortho projection rows against a live application context and checks their texts, cells, hit
// tests, clicks and deletion, then the component row that lists them. Each test adds its own
// projections through addOrtho() and wraps them in rows with makeRow(). Presses and clicks queue
// commands, which take effect once run() has drained the main executor, and tickSeconds() moves
// the deletion countdown. The digit key held during a click comes from a replaceable input state,
// so a test can choose the editor view. Results are read from the entry, the editor slots, the
// undo stack and a recording of the paint calls.
inline constexpr GUID kComponentId = makeGuid("7C2B9E10-3D4A-4F58-9A61-0B1C2D3E4F50");
// A well-formed definition in metres. It serves both as the region's global system and as the
// projection's own system in the test of unit names.
inline constexpr char16_t kUtm[] = u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs";

// What a projection of the tests is made of.
struct OrthoSpec {
    std::uint32_t width = 1000;
    std::uint32_t height = 800;
    // Copied into the settings' bEmpty, which decides whether the value text ends in
    // "unprocessed".
    bool unprocessed = true;
    // The projection's coordinate system; null for none.
    const char16_t* system = nullptr;
    // Concerns the region only and is independent of the projection's own system above. The row's
    // mark follows this one, its unit name the other.
    bool georeferencedRegion = false;
    const char16_t* name = u"Ortho projection 1";
};

// A projection of one tile without layers: its size is all the rows read.
HRESULT makeProjection(const GUID& id, const OrthoSpec& spec, IOrthoProjection** out)
{
    OrthoProjectionRecord record;
    OrthoProjectionHeader& h = record.header;
    h.tileWidth = spec.width;
    h.tileHeight = spec.height;
    // A single tile spans the whole projection, so the tile's size is the projection's size.
    h.tilesAcross = h.tilesDown = 1;
    h.projectionId = id;
    h.rotation = Matrix3::identity();
    h.similarity = SimilarityTransform::identity();
    // The second axis points along negative y while x and z keep their direction.
    const Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    buildOrthoFrame({0, 0, 0}, rows, spec.width, spec.height, 0.5, 0.5, h.frame);
    // The size is written again after the frame is built, so the frame agrees with the spec
    // whatever the builder stored there.
    h.frame.width = spec.width;
    h.frame.height = spec.height;
    h.frame.depth = 1;
    // Without a system the record keeps its defaults: it is not flagged as georeferenced and has
    // no definition, which is the case where the unit is just "unit".
    if (spec.system) {
        h.georeferenced = 1;
        VM_RETURN_IF_FAILED(setString(record.definition, spec.system));
        VM_RETURN_IF_FAILED(setString(record.name, u"a system"));
    }
    OrthoTileRecord tile;
    // The only tile covers the same area as the projection and so shares its frame.
    tile.header.frame = h.frame;
    Holder<IOrthoTile> made;
    VM_RETURN_IF_FAILED(createOrthoTileFromLayers(tile, nullptr, nullptr, nullptr, nullptr, made.put()));
    // The array only borrows the tile; made keeps it alive during the call.
    IOrthoTile* tiles[1] = {made.get()};
    return assembleOrthoProjection(record, tiles, nullptr, out);
}

HRESULT makeRegion(bool georeferenced, IReconstructionRegion** out)
{
    RegionBlock block{};
    // Definition, name and flag are set together so that they agree: "NONE" goes with a cleared
    // flag, the UTM system with a set one.
    VM_RETURN_IF_FAILED(setString(block.globalCoordinateSystem, georeferenced ? kUtm : u"NONE"));
    VM_RETURN_IF_FAILED(setString(block.globalCoordinateSystemName, georeferenced ? u"UTM 33" : u"NONE"));
    block.isGeoreferenced = georeferenced;
    for (double& side : block.widthHeightDepth)
        side = 10;
    const double centre[3] = {0, 0, 0};
    return createRegionRecord(out, block, centre, SimilarityTransform::identity());
}

// An input state whose held digit key the test sets.
class HeldKeys final : public IInputState {
public:
    std::uint32_t modifiers() const override { return 0; }
    // Compares the key's value and not its address. With held null no key counts as pressed.
    bool isKeyDown(HeldKey key) const override { return held && key == *held; }
    CursorPosition cursorPosition() const override { return {}; }
    void nudge() override {}
    // Borrowed from the test, so the key it points to must live for as long as rows may ask for
    // it.
    const HeldKey* held = nullptr;
};

// Fixture with a component entry but no projection in it, because the tests differ in size,
// system, region and name.
class OrthoTreeItemTest : public ::testing::Test {
protected:
    // The entry is initialised before it is added and added before it becomes current. If a step
    // fails, the test body is skipped and TearDown still runs.
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, context_->getTaskExecutor(main_.put()));
        ASSERT_EQ(S_OK, createComponentEntry(entry_.put()));
        Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(kComponentId, 3));
        ASSERT_EQ(S_OK, entry_->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entry_.get()));
    }
    void TearDown() override
    {
        // Rows hold on to the context's services, the timers and the entry, so they go before the
        // shutdown.
        rows_.clear();
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }

    // Builds projection, settings and region from the spec and puts the document made of them at
    // the end of the entry. No command is involved, so the undo stack stays empty until a test
    // presses something.
    Holder<IOrthoDocument> addOrtho(const OrthoSpec& spec)
    {
        Holder<IOrthoProjection> projection;
        // The counter gives each projection of a test an id of its own: 0x3000 for the first,
        // 0x3001 for the second. The rows' selection and the editor slots work with ids, so
        // duplicates would be confused there.
        EXPECT_EQ(S_OK, makeProjection(idOf(0x3000 + next_++), spec, projection.put()));
        Holder<IOrthoParameters> settings;
        EXPECT_EQ(S_OK, createDefaultOrthoParameters(settings.put()));
        settings->getRecord()->bEmpty = spec.unprocessed;
        EXPECT_EQ(S_OK, setString(settings->getRecord()->name, spec.name));
        Holder<IReconstructionRegion> region;
        EXPECT_EQ(S_OK, makeRegion(spec.georeferencedRegion, region.put()));
        Holder<IOrthoDocument> ortho;
        EXPECT_EQ(S_OK, createOrthoDocument(context_->orthoDocumentHost(), ortho.put(), settings.get(), region.get(),
                                            projection.get()));
        // The name is stored both in the settings and in the document itself; the two are kept
        // equal here.
        EXPECT_EQ(S_OK, ortho->setName(spec.name));
        EXPECT_EQ(S_OK, entry_->insertOrtho(ortho.get(), -1));
        return ortho;
    }
    ITreeItem* makeRow(IOrthoDocument* ortho, ITreeItem* parent = nullptr)
    {
        Holder<ITreeItem> row;
        EXPECT_EQ(S_OK, createOrthoProjectionTreeItem(AppServices(*context_), &timers_, &keys_, entry_.get(), ortho,
                                                      row.put()));
        if (!row)
            return nullptr;
        // The parent is attached before the first refresh, so the row already knows it when it
        // reads its state. Without a parent the row stands alone.
        if (parent) {
            EXPECT_EQ(S_OK, parent->addChild(row.get()));
        }
        (void)row->refresh();
        rows_.push_back(row);
        // Borrowed from rows_, which keeps the row until TearDown.
        return row.get();
    }
    void run() { ASSERT_EQ(S_OK, main_->RunPending()); }
    void tickSeconds(int seconds)
    {
        // Each step is one interval of the countdown, so three of them take a count from 3 to its
        // end.
        for (int i = 0; i < seconds; ++i)
            timers_.advance(kCountdownIntervalMs);
        for (int i = 0; i < 4; ++i)
            (void)context_->pumpApplication();
    }

    struct Drawn {
        std::u16string name;
        std::u16string value;
        RecordingPaintContext paint;
    };
    // Draws the item's own line at fixed columns, 40 to 200 for the name and 205 to 400 for the
    // value, and gathers the texts of each. The texts are appended, so every draw takes a new
    // Drawn.
    static void draw(ITreeItem* item, Drawn& out, std::int32_t hotPart = kPartNone)
    {
        TreePaintContext context;
        context.paint = &out.paint;
        context.divider = 200;
        context.right = 400;
        context.hotPart = hotPart;
        item->drawName(40, 30, &context, 1, -1);
        for (const auto& call : out.paint.calls())
            if (call.kind == RecordingPaintContext::CallKind::Text)
                out.name += call.text;
        // Calls recorded from here on belong to the value column.
        const std::size_t before = out.paint.calls().size();
        item->drawValue(205, 30, &context, 1, -1);
        for (std::size_t i = before; i < out.paint.calls().size(); ++i)
            if (out.paint.calls()[i].kind == RecordingPaintContext::CallKind::Text)
                out.value += out.paint.calls()[i].text;
    }
    // Copies of what the row hands out, so a test can compare the cells of an earlier state after
    // the row has changed.
    struct Cells {
        std::vector<std::uint32_t> values;
        std::vector<std::uint8_t> flags;
        std::vector<std::uint32_t> hints;
    };
    static Cells nameCells(ITreeItem* item)
    {
        Holder<ICellRowSource> source;
        EXPECT_EQ(S_OK, Holder<ITreeItem>(item).queryTo(source));
        Cells out;
        const std::uint32_t* values = nullptr;
        const std::uint8_t* flags = nullptr;
        const std::int32_t count = source ? source->getNameCells(-1, &values, &flags) : 0;
        for (std::int32_t i = 0; i < count; ++i) {
            out.values.push_back(values[i]);
            out.flags.push_back(flags[i]);
            // Hints are asked for one at a time by cell index, after the query that established
            // the cells.
            out.hints.push_back(source->getCellHint(i));
        }
        return out;
    }
    // Sends the press through the row's mouse handler with the part already named, as a hit test
    // would name it. The handler must report the press as taken, so this helper does not suit
    // cells that ignore clicks.
    static void pressCell(ITreeItem* item, std::int32_t cell)
    {
        TreeHitInfo hit;
        hit.part = nameCellPart(cell);
        hit.line = -1;
        EXPECT_TRUE(item->onMouseAction(kTreeMouseLeftClick, 0, {}, &hit));
    }
    // Returns the documents shown in an editor slot, or an empty holder if the slot has no tool or
    // its tool is not a document set. Tests use the empty holder to mean that nothing is shown
    // there.
    Holder<IDocumentSet> slotSet(std::uint32_t slot)
    {
        Holder<IUnknown> tool;
        Holder<IDocumentSet> set;
        if (SUCCEEDED(context_->getEditorTool(slot, tool.put())) && tool)
            (void)tool.queryTo(set);
        return set;
    }

    HeadlessUiServices ui_;
    ManualTimerHost timers_;
    // Handed to the rows by address in makeRow(), so a test can change the held key after its row
    // exists.
    HeldKeys keys_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ITaskExecutor> main_;
    Holder<ComponentEntry> entry_;
    std::vector<Holder<ITreeItem>> rows_;
    std::uint32_t next_ = 0;
};

TEST_F(OrthoTreeItemTest, TheValueTextShowsTheSizeAndUnprocessedUntilTheProjectionIsProcessed)
{
    Holder<IOrthoDocument> ortho = addOrtho({});
    ITreeItem* row = makeRow(ortho.get());
    ASSERT_NE(nullptr, row);
    Drawn before;
    draw(row, before);
    EXPECT_EQ(u"Ortho projection 1", before.name);
    // The text starts with a space, which belongs to the expected string.
    EXPECT_EQ(u" 1000 x 800 unprocessed", before.value);
    bool rightAligned = false;
    for (const auto& call : before.paint.calls())
        rightAligned = rightAligned || (call.kind == RecordingPaintContext::CallKind::Text &&
                                        call.text == before.value && call.rect.right == 396);
    EXPECT_TRUE(rightAligned) << "the value text ends 4 pixels inside the right edge";

    // The batch processes it; an edit of another projection leaves the
    // row's texts, the edit of this one makes the row read them again.
    Holder<IOrthoParameters> settings;
    ASSERT_EQ(S_OK, ortho->getExportSettings(settings.put()));
    // This changes the settings behind the row's back; nothing tells the row until the event
    // below.
    settings->getRecord()->bEmpty = false;
    Holder<IAppEventListener> listener;
    ASSERT_EQ(S_OK, Holder<ITreeItem>(row).queryTo(listener));
    Holder<IDocumentSet> other;
    // An id outside the range that addOrtho() hands out, so it cannot be the row's own.
    ASSERT_EQ(S_OK, createSingleDocumentSet(other.put(), idOf(0x9999)));
    EXPECT_EQ(S_FALSE, listener->onAppEvent(kAppEventOrthoEdited, other.get()));
    // The settings have already changed, but the row keeps its cached text because the event named
    // another projection.
    EXPECT_EQ(S_FALSE, row->refresh());
    Drawn stale;
    draw(row, stale);
    EXPECT_EQ(u" 1000 x 800 unprocessed", stale.value);

    GUID id{};
    ortho->getId(&id);
    Holder<IDocumentSet> edited;
    ASSERT_EQ(S_OK, createSingleDocumentSet(edited.put(), id));
    EXPECT_EQ(S_OK, listener->onAppEvent(kAppEventOrthoEdited, edited.get()));
    // An event without a set is ignored, and it must not cancel the pending re-read that the event
    // before it asked for.
    EXPECT_EQ(S_FALSE, listener->onAppEvent(kAppEventOrthoEdited, nullptr));
    EXPECT_EQ(S_OK, row->refresh());
    Drawn after;
    draw(row, after);
    EXPECT_EQ(u" 1000 x 800", after.value);
}

TEST_F(OrthoTreeItemTest, TheUnitNameIsTheSystemsShortNameOrUnitWithoutOne)
{
    struct Case {
        const char16_t* system;
        const char16_t* unit;
    };
    // No system gives the neutral word "unit", while a usable system gives the short name of its
    // unit: "m" for metres and "us-ft" for US survey feet. A definition that cannot be parsed
    // gives an empty name, so it can be told from having no system at all.
    const Case cases[] = {
        {nullptr, u"unit"},
        {kUtm, u"m"},
        {u"+proj=utm +zone=33 +datum=WGS84 +units=us-ft +no_defs", u"us-ft"},
        // A system that cannot be made leaves the name empty.
        {u"+proj=nonsense", u""},
    };
    for (const Case& c : cases) {
        OrthoSpec spec;
        spec.system = c.system;
        Holder<IOrthoDocument> ortho = addOrtho(spec);
        EXPECT_EQ(std::u16string(c.unit), readOrthoRowFacts(ortho.get()).unitName) << (c.system ? "a system" : "none");
    }
    const OrthoRowFacts none = readOrthoRowFacts(nullptr);
    EXPECT_EQ(0u, none.width);
    EXPECT_TRUE(none.unitName.empty()) << "without a projection nothing is read";
    // With both flags cleared the text is the bare size, with neither a unit nor "unprocessed"
    // added.
    EXPECT_EQ(u" 1 x 2", orthoRowValueText({1, 2, false, u"unit", false}));
}

TEST_F(OrthoTreeItemTest, TheGeoReferencedMarkComesWithAGeoreferencedRegion)
{
    OrthoSpec plain;
    OrthoSpec placed;
    placed.georeferencedRegion = true;
    // The document holders are temporaries that end with this statement; the entry goes on holding
    // the projections.
    ITreeItem* rows[2] = {makeRow(addOrtho(plain).get()), makeRow(addOrtho(placed).get())};
    const Cells first = nameCells(rows[0]);
    EXPECT_EQ((std::vector<std::uint32_t>{kOrthoDeleteIcon}), first.values);
    const Cells second = nameCells(rows[1]);
    // The mark comes first and the delete button last. The delete button is therefore cell 0 on a
    // plain row and cell 1 on a georeferenced one.
    EXPECT_EQ((std::vector<std::uint32_t>{kOrthoGeoReferencedIcon, kOrthoDeleteIcon}), second.values);
    EXPECT_EQ((std::vector<std::uint8_t>{kOrthoIndicatorFlags, kOrthoDeleteFlags}), second.flags);
    EXPECT_EQ((std::vector<std::uint32_t>{kOrthoGeoReferencedHint, kOrthoDeleteHint}), second.hints);
    // A press on the mark deletes nothing.
    TreeHitInfo hit;
    hit.part = nameCellPart(0);
    hit.line = -1;
    // The mouse handler reports the press as not taken, and the unchanged count of two confirms
    // that no command was queued.
    EXPECT_FALSE(rows[1]->onMouseAction(kTreeMouseLeftClick, 0, {}, &hit)) << "the mark takes no clicks";
    run();
    EXPECT_EQ(2u, entry_->getOrthoProjectionCount());
}

TEST_F(OrthoTreeItemTest, TheDeleteButtonIsOfferedOnlyWhileNeitherTheRowNorItsParentIsBlocked)
{
    Holder<IOrthoDocument> ortho = addOrtho({});
    Holder<ITreeItem> parent;
    // A plain named item takes the place of the component row, so the parent's blocked state can
    // be set on its own.
    ASSERT_EQ(S_OK, createNamedTreeItem(parent.put(), u"component"));
    ITreeItem* row = makeRow(ortho.get(), parent.get());
    ASSERT_NE(nullptr, row);
    EXPECT_EQ((std::vector<std::uint32_t>{kOrthoDeleteIcon}), nameCells(row).values);
    EXPECT_EQ((std::vector<std::uint32_t>{kOrthoDeleteHint}), nameCells(row).hints);

    // Drawn only while the pointer is over the row.
    const auto deleteIcons = [](const Drawn& d) {
        int n = 0;
        for (const auto& call : d.paint.calls())
            n += call.kind == RecordingPaintContext::CallKind::Icon && call.icon == int(kOrthoDeleteIcon);
        return n;
    };
    Drawn idle;
    draw(row, idle);
    Drawn hovered;
    // Hovering the text is enough to bring the button up; the pointer need not be on the button.
    draw(row, hovered, kPartItemText);
    EXPECT_EQ(0, deleteIcons(idle));
    EXPECT_EQ(1, deleteIcons(hovered));

    // The component row blocks its children with itself.
    parent->setHot(true);
    // Parent and row are both blocked by hand, which is the state a blocked component row leaves
    // behind.
    row->setHot(true);
    EXPECT_TRUE(nameCells(row).values.empty()) << "a blocked parent";
    row->setHot(false);
    EXPECT_NE(0u, row->getFlags() & kTreeItemHot) << "stays blocked under its blocked parent";
    // The flag is taken off the parent directly, without setHot(), so the row's own flag stays.
    // This leaves the row as the only blocked one and tests the second condition by itself.
    parent->setFlags(parent->getFlags() & ~kTreeItemHot);
    EXPECT_TRUE(nameCells(row).values.empty()) << "the row itself blocked";
    row->setHot(false);
    EXPECT_EQ((std::vector<std::uint32_t>{kOrthoDeleteIcon}), nameCells(row).values);
}

TEST_F(OrthoTreeItemTest, ASecondPressDuringTheCountdownKeepsTheProjection)
{
    Holder<IOrthoDocument> ortho = addOrtho({});
    ITreeItem* row = makeRow(ortho.get());
    ASSERT_NE(nullptr, row);
    // The region is not georeferenced, so the delete button is the row's cell 0.
    pressCell(row, 0);
    run();
    EXPECT_EQ(-1, entry_->indexOfOrtho(ortho.get())) << "the deletion runs at once";
    EXPECT_NE(0u, row->getFlags() & kTreeItemHot);
    const Cells counting = nameCells(row);
    // The countdown button replaces the delete icon instead of joining it, so there is still one
    // cell.
    ASSERT_EQ(1u, counting.values.size());
    EXPECT_EQ(kCountdownLabelMax, counting.values[0]);
    EXPECT_EQ(kOrthoPendingDeleteFlags, counting.flags[0]);
    EXPECT_EQ(kOrthoPendingDeleteHint, counting.hints[0]);
    Drawn pending;
    draw(row, pending);
    const auto texts = pending.paint.callsOf(RecordingPaintContext::CallKind::Text);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(u"Ortho projection 1", texts[0].text) << "the name first, struck, then the countdown's button";
    // The name column's texts are joined in drawing order; cutting off the name's length leaves
    // the button's label, with the 3 seconds still to go.
    EXPECT_EQ(u"UNDO 3", pending.name.substr(texts[0].text.size()));
    // While it counts the row takes no clicks and hands out no selection.
    row->onLineClicked(-1, kTreeClickPlain);
    run();
    EXPECT_FALSE(slotSet(0));
    Holder<ITreeItemLineSelection> lines;
    ASSERT_EQ(S_OK, Holder<ITreeItem>(row).queryTo(lines));
    // Starts as a non-null pointer so that the check for null proves the call has cleared it, not
    // just left it alone.
    IUnknown* selection = row;
    EXPECT_EQ(S_FALSE, lines->getLineSelection(-1, 0, &selection));
    EXPECT_EQ(nullptr, selection);

    tickSeconds(1);
    // The same cell index as the first press: while the count runs, pressing it means take back.
    pressCell(row, 0);
    run();
    EXPECT_EQ(0, entry_->indexOfOrtho(ortho.get())) << "taken back";
    EXPECT_EQ(0u, row->getFlags() & kTreeItemHot);
    EXPECT_FALSE(main_->CanUndo()) << "a deletion taken back leaves no undo entry";
    // The row is usable again without a refresh, and its button is back to deleting.
    EXPECT_EQ((std::vector<std::uint32_t>{kOrthoDeleteIcon}), nameCells(row).values);
}

TEST_F(OrthoTreeItemTest, ADeletionLeftToRunOutStaysUndoable)
{
    Holder<IOrthoDocument> ortho = addOrtho({});
    ITreeItem* row = makeRow(ortho.get());
    ASSERT_NE(nullptr, row);
    pressCell(row, 0);
    run();
    // Uses up the whole count of 3, so the deletion stands.
    tickSeconds(3);
    // The count ran out: the tree's next hover change lets the row go.
    row->setHot(false);
    // The row lets go although its projection is still gone, since no countdown holds it any more.
    EXPECT_EQ(0u, row->getFlags() & kTreeItemHot);
    EXPECT_EQ(-1, entry_->indexOfOrtho(ortho.get()));
    ASSERT_TRUE(main_->CanUndo());
    // Undo brings the projection back to index 0, its old place.
    ASSERT_EQ(S_OK, main_->Undo());
    EXPECT_EQ(0, entry_->indexOfOrtho(ortho.get()));
}

TEST_F(OrthoTreeItemTest, HitTestsFindTheButtonsBeforeTheTexts)
{
    OrthoSpec placed;
    placed.georeferencedRegion = true;
    ITreeItem* row = makeRow(addOrtho(placed).get());
    ASSERT_NE(nullptr, row);
    RecordingPaintContext paint;
    struct Case {
        bool name;
        PaintPoint point;
        std::int32_t part; // kPartNone: no hit
    };
    // Name column 160 wide: the delete button in the 13 pixels that end 4
    // inside its right edge, the mark in the 13 before; value column 195
    // wide: the text anywhere on the row's 15 pixels.
    const Case cases[] = {
        {true, {150, 5}, nameCellPart(1)}, {true, {137, 5}, nameCellPart(0)}, {true, {3, 5}, kPartItemText},
        {true, {158, 5}, kPartItemText},   {false, {100, 5}, kPartItemText},  {false, {194, 14}, kPartItemText},
        {false, {100, 15}, kPartNone},     {false, {195, 5}, kPartNone},
    };
    // The button ends at 160 - 4 = 156 and starts at 143, so x 150 hits it; the mark takes 130 to
    // 143, so x 137 hits that. The last 4 pixels, such as x 158, count as text. Right and bottom
    // edges are exclusive: x 194 and y 14 still hit, x 195 and y 15 do not.
    for (const Case& c : cases) {
        std::int32_t part = kPartNone;
        PaintRect rect;
        const bool hit = c.name ? row->hitTestName(c.point, 160, -1, &paint, &part, &rect)
                                : row->hitTestValue(c.point, 195, -1, &paint, &part, &rect);
        EXPECT_EQ(c.part != kPartNone, hit) << c.name << " " << c.point.x << "," << c.point.y;
        if (hit) {
            EXPECT_EQ(c.part, part) << c.name << " " << c.point.x << "," << c.point.y;
        }
    }
}

TEST_F(OrthoTreeItemTest, AClickPutsTheProjectionIntoTheEditorViewTheDigitKeyNames)
{
    struct Case {
        std::uint32_t digit;
        std::uint32_t slot;
        bool toggle;
    };
    // Digit 0 stands for no key held. It and digit 1 both mean slot 0, but only digit 1 toggles.
    // From 2 on the slot is the digit less one, so digit 4 gives slot 3.
    const Case cases[] = {{0, 0, false}, {1, 0, true}, {2, 1, false}, {3, 2, false}, {4, 3, false}};
    for (const Case& c : cases) {
        // Both outputs start with wrong values, so a function that left one of them unwritten
        // would fail the comparison.
        std::uint32_t slot = 99;
        bool toggle = !c.toggle;
        orthoClickSlot(c.digit, &slot, &toggle);
        EXPECT_EQ(c.slot, slot) << c.digit;
        EXPECT_EQ(c.toggle, toggle) << c.digit;
    }

    Holder<IOrthoDocument> ortho = addOrtho({});
    GUID id{};
    ortho->getId(&id);
    ITreeItem* row = makeRow(ortho.get());
    ASSERT_NE(nullptr, row);
    // Being selected here means being shown in an editor view, which no slot does yet.
    EXPECT_FALSE(row->isLineSelected(-1));
    row->onLineClicked(-1, 1);
    run();
    EXPECT_FALSE(slotSet(0)) << "a click that only focuses";
    row->onLineClicked(-1, kTreeClickPlain);
    run();
    ASSERT_TRUE(slotSet(0));
    EXPECT_TRUE(slotSet(0)->containsGuid(id));
    EXPECT_TRUE(row->isLineSelected(-1));
    // A second plain click keeps it; with the key 1 held it toggles off.
    row->onLineClicked(-1, kTreeClickPlain);
    run();
    EXPECT_TRUE(slotSet(0));
    const HeldKey one = HeldKey::Digit1;
    keys_.held = &one;
    row->onLineClicked(-1, kTreeClickPlain);
    run();
    EXPECT_FALSE(slotSet(0));
    EXPECT_FALSE(row->isLineSelected(-1));
    // Digit 3 addresses slot 2, which shows the projection without touching slot 0.
    const HeldKey three = HeldKey::Digit3;
    keys_.held = &three;
    row->onLineClicked(-1, kTreeClickPlain);
    run();
    ASSERT_TRUE(slotSet(2));
    EXPECT_TRUE(slotSet(2)->containsGuid(id));
    // Released before the drawing, so the bar reflects what the slots show and not a key still
    // held.
    keys_.held = nullptr;

    // The view's bar beside the name, in the slot's colour.
    Drawn drawn;
    draw(row, drawn);
    bool bar = false;
    // Slot 0 was toggled off earlier, which leaves slot 2 as the one whose colour is looked for,
    // in a bar 2 wide and 10 high.
    for (const auto& call : drawn.paint.calls())
        bar = bar || (call.kind == RecordingPaintContext::CallKind::Fill &&
                      call.rgb == deviceColourToRgb(kViewSlotColours[2]) && call.rect.width() == 2 &&
                      call.rect.height() == 10);
    EXPECT_TRUE(bar);
}

TEST_F(OrthoTreeItemTest, TheRowsSelectionIsTheProjectionsIdAndTheScriptedClickSelectsIt)
{
    Holder<IOrthoDocument> ortho = addOrtho({});
    GUID id{};
    ortho->getId(&id);
    ITreeItem* row = makeRow(ortho.get());
    ASSERT_NE(nullptr, row);
    Holder<ITreeItemLineSelection> lines;
    ASSERT_EQ(S_OK, Holder<ITreeItem>(row).queryTo(lines));
    Holder<IUnknown> selection;
    ASSERT_EQ(S_OK, lines->getLineSelection(-1, 0, selection.put()));
    Holder<IDocumentSet> set;
    ASSERT_EQ(S_OK, selection.queryTo(set));
    // The selection is a set with exactly one id, the projection's own, and not the document
    // object.
    EXPECT_EQ(1u, set->count());
    EXPECT_TRUE(set->containsGuid(id));
    Holder<IUnknown> none;
    EXPECT_EQ(S_FALSE, lines->getLineSelection(0, 1, none.put())) << "the row has no lines";

    Holder<IOrthoProjectionTreeItem> face;
    ASSERT_EQ(S_OK, Holder<ITreeItem>(row).queryTo(face));
    Holder<IOrthoDocument> shown;
    ASSERT_EQ(S_OK, face->getItemOrtho(shown.put()));
    EXPECT_EQ(ortho.get(), shown.get());
    EXPECT_EQ(E_POINTER, face->getItemOrtho(nullptr));

    // Found by its name and selected as a click on its row does.
    Holder<IOrthoDocument> found;
    // A name without a match is a failure and not an empty success, so callers have to check the
    // result.
    EXPECT_EQ(E_FAIL, findEntryOrthoByName(entry_.get(), u"North", found.put()));
    ASSERT_EQ(S_OK, findEntryOrthoByName(entry_.get(), u"Ortho projection 1", found.put()));
    EXPECT_EQ(ortho.get(), found.get());
    // Posts the same kind of command as a plain click, with no row involved, so it also takes
    // run() to have an effect.
    ASSERT_EQ(S_OK, postOrthoRowClick(AppServices(*context_), found.get()));
    run();
    ASSERT_TRUE(slotSet(0));
    EXPECT_TRUE(slotSet(0)->containsGuid(id));
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(S_OK, context_->getSelectionHolder(holder.put()));
    Holder<IUnknown> held;
    ASSERT_EQ(S_OK, holder->Get(held.put()));
    Holder<IDocumentSet> selected;
    // The call may succeed and still yield nothing, so the pointer is tested separately before it
    // is used.
    ASSERT_EQ(S_OK, queryHeldObject(held.get(), IDocumentSet::IID_, reinterpret_cast<void**>(selected.put())));
    ASSERT_TRUE(selected);
    EXPECT_TRUE(selected->containsGuid(id));
    EXPECT_EQ(E_INVALIDARG, postOrthoRowClick(AppServices(*context_), nullptr));

    Holder<ITreeItem> bad;
    // The component entry is a real object that is not an ortho document, so the factory must
    // query for the interface and refuse it.
    EXPECT_EQ(E_INVALIDARG, createOrthoProjectionTreeItem(AppServices(*context_), &timers_, nullptr, entry_.get(),
                                                          static_cast<IComponentEntry*>(entry_.get()), bad.put()))
        << "not an ortho document";
    EXPECT_EQ(E_INVALIDARG, createOrthoProjectionTreeItem(AppServices(*context_), nullptr, nullptr, entry_.get(),
                                                          ortho.get(), bad.put()));
    EXPECT_EQ(E_POINTER, createOrthoProjectionTreeItem(AppServices(*context_), &timers_, nullptr, entry_.get(),
                                                       ortho.get(), nullptr));
}

TEST_F(OrthoTreeItemTest, TheComponentRowListsOneRowPerOrthoAndKeepsThemAcrossRebuilds)
{
    Holder<IOrthoDocument> first = addOrtho({});
    OrthoSpec second;
    second.name = u"Ortho projection 2";
    second.width = 640;
    second.height = 480;
    second.unprocessed = false;
    Holder<IOrthoDocument> other = addOrtho(second);
    ComponentRowSetup setup;
    setup.services = AppServices(*context_);
    setup.timers = &timers_;
    // The component row hands over an entry and an untyped document; the factory adds the
    // services, the timers and the key state.
    setup.makeOrtho = [this](IComponentEntry* entry, IUnknown* document, ITreeItem** out) {
        return createOrthoProjectionTreeItem(AppServices(*context_), &timers_, &keys_, entry, document, out);
    };
    Holder<ITreeItem> component;
    ASSERT_EQ(S_OK, createComponentTreeItem(component.put(), 0, &setup));
    ASSERT_EQ(S_OK, component->refresh());
    // One child that is not an ortho row comes first, followed by the two projections, hence the
    // offset of one in the loop below.
    ASSERT_EQ(3, component->getChildCount());
    // The second projection is already processed, so its text is the size alone.
    const char16_t* values[] = {u" 1000 x 800 unprocessed", u" 640 x 480"};
    Holder<ITreeItem> rows[2];
    for (std::int32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(S_OK, component->getChild(static_cast<std::uint32_t>(i + 1), rows[i].put()));
        Holder<IOrthoProjectionTreeItem> face;
        ASSERT_EQ(S_OK, rows[i].queryTo(face));
        Drawn drawn;
        draw(rows[i].get(), drawn);
        EXPECT_EQ(std::u16string(values[i]), drawn.value);
    }

    // A rebuild keeps both rows; a deletion drops its row, the other stays.
    (void)component->invalidate();
    ASSERT_EQ(S_OK, component->refresh());
    Holder<ITreeItem> kept;
    ASSERT_EQ(S_OK, component->getChild(2, kept.put()));
    // The same object must come back after a forced rebuild; equal texts would not show whether
    // the row had been made anew.
    EXPECT_EQ(rows[1].get(), kept.get()) << "matched by its document";
    // Removed straight from the entry, with no event sent by the test, so the component row's
    // refresh has to notice the shorter list.
    ASSERT_TRUE(entry_->removeOrtho(0));
    ASSERT_EQ(S_OK, component->refresh());
    ASSERT_EQ(2, component->getChildCount());
    ASSERT_EQ(S_OK, component->getChild(1, kept.put()));
    // The second projection's row has moved up from child 2 to child 1 and is still the same
    // object, so rows are matched by document and not by position.
    EXPECT_EQ(rows[1].get(), kept.get());
}

} // namespace
} // namespace vm

// The model rows over a real context: a component entry holding a model of
// a few parts with known triangle counts, the rows drawn into a recording
// and their clicks run through the main queue.
#include "applications/frame/tree/model_tree_item.h"

#include "applications/frame/tree/component_tree_item.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/model/model_scene_commands.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/model/model_document.h"
#include "applications/document/modelstore/testing/model_block_writers.h"
#include "applications/ui/interface_resources.h"
#include "applications/ui/notices/undo_countdown.h"
#include "applications/ui/tree/cell_row.h"
#include "applications/ui/tree/paint_context.h"
#include "platform/ui/timer_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Runs model rows and their parts items against a live application context, using the interfaces a
// tree would: refresh, cell queries, clicks, draws and application events. The fixture builds the
// context, project, executor and component entry in that order, then adds a four-part model whose
// counts many tests expect. Clicks queue commands on the main executor, so a test calls run()
// before it looks at the entry or the model. Countdown time is moved by hand through
// tickSeconds(). Texts are read back from a recording paint context, and the fixture keeps the
// rows alive until TearDown, so tests can work with plain row pointers.
inline constexpr GUID kComponentId = makeGuid("5A0C4E21-7B3D-4F19-8E62-0D9A1B2C3D4E");

// A model of component kComponentId whose parts have these triangle counts.
HRESULT makeModelContainer(const std::vector<std::uint32_t>& triangles, IReconstruction** out)
{
    // Value initialisation zeroes the header, so whatever is not set below reads as zero.
    ReconstructionHeader h{};
    h.componentId = kComponentId;
    // Every container made here carries this same id, so a second model in a test differs from the
    // first by its document object, not by its header id. A row that matched models by this id
    // alone would take one for the other.
    h.id = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    h.modelCount = static_cast<std::uint32_t>(triangles.size());
    h.depthMapQuality = 2;
    h.downscaleFactor = 1;
    // Indices 0, 4 and 8 are the diagonal of a 3 by 3 matrix; with the other entries still zero
    // the region's axes are the identity.
    for (int k = 0; k < 3; ++k)
        h.region.axes[4 * k] = 1;
    const SimilarityTransform identity = SimilarityTransform::identity();
    // The length is taken from the destination field, so the copy cannot run past the header.
    std::memcpy(h.transform, &identity, sizeof h.transform);
    h.treeRoot = kNoPartTree;
    std::vector<testing::StoredPart> parts;
    for (std::uint32_t i = 0; i < triangles.size(); ++i) {
        testing::StoredPart part{};
        // Ids follow the position, so the part at index 3 gets the one made from 0x703. They are
        // unique within a model and repeat between models.
        part.id = testing_support::idOf(0x700 + i);
        part.info.hasMesh = 1;
        part.info.triangleCount = triangles[i];
        // Three vertices per triangle means that no vertex is shared: 300 triangles give 900
        // vertices.
        part.info.vertexCount = triangles[i] * 3;
        part.info.partBoxMax = Float4{1, 1, 1, 0};
        part.info.boundsMax = Float4{1, 1, 1, 0};
        // The stored index equals the position in the vector, which is also the line number the
        // parts item uses.
        part.info.partIndex = static_cast<std::int32_t>(i);
        parts.push_back(part);
    }
    // The model is written out as a block and loaded again, so the rows read what the loader
    // produces and not an object assembled by hand.
    const testing::Bytes bytes = testing::reconstructionBlock(kReconstructionBlockVersion, h, CalculationRecord{}, {},
                                                              testing::pageTableBlock(0, 0, {}), parts,
                                                              kModelObjectVersion);
    Holder<IStream> stream = testing::streamOver(bytes);
    if (!stream)
        return E_OUTOFMEMORY;
    return loadReconstruction(stream.get(), nullptr, out);
}

// Fixture with one component entry as the current component and one model in it. Rows are made by
// the tests themselves, because several of them need a row for another model or need the model
// changed before its row first reads it.
class ModelTreeItemTest : public ::testing::Test {
protected:
    // Each step needs the one before it: the project must exist before a component is added, and
    // the entry must be initialised before it joins the project. A failed ASSERT here ends SetUp
    // and skips the test body, but TearDown still runs, which is why it checks context_.
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // The tests need members of the concrete class, such as modelDocumentHost(). The pointer
        // is borrowed; holder_ keeps the object alive.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, context_->getTaskExecutor(main_.put()));
        ASSERT_EQ(S_OK, createComponentEntry(entry_.put()));
        // The component has the same id as the model header, so the model belongs to this entry.
        // Its 3 comes back as the first number of "3/0 cams" in the component row's test.
        Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(kComponentId, 3));
        ASSERT_EQ(S_OK, entry_->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entry_.get()));
        // 300 + 250 + 200 + 50 gives the 800 triangles of the row's expected text. The counts are
        // all below a thousand, so none of them is abbreviated.
        model_ = addModel({300, 250, 200, 50});
    }
    void TearDown() override
    {
        // The rows were created with references to the context and the timer host, so they are
        // released before the context shuts down.
        rows_.clear();
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }

    // Adds a further model at the end of the entry and returns a reference to it. It uses EXPECT
    // throughout because a gtest ASSERT can only be used in a function returning void. The model
    // is inserted directly and not by a command, so it leaves nothing on the undo stack.
    Holder<IModelDocument> addModel(const std::vector<std::uint32_t>& triangles)
    {
        Holder<IReconstruction> reconstruction;
        EXPECT_EQ(S_OK, makeModelContainer(triangles, reconstruction.put()));
        Holder<IModelDocument> model;
        EXPECT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), model.put(), reconstruction.get()));
        EXPECT_EQ(S_OK, entry_->insertModel(model.get(), -1));
        return model;
    }
    // A refreshed row with its parts item; the row is kept until TearDown.
    ITreeItem* makeRow(IModelDocument* model)
    {
        Holder<ITreeItem> row;
        EXPECT_EQ(S_OK, createModelTreeItem(*context_, &timers_, entry_.get(), model, row.put()));
        if (!row)
            return nullptr;
        // The first refresh has to report S_OK, meaning something changed; it is also what creates
        // the parts item that partsOf() fetches.
        EXPECT_EQ(S_OK, row->refresh());
        rows_.push_back(row);
        // The pointer is borrowed from the reference just stored in rows_. Callers check it for
        // null, which is returned when the row could not be created.
        return row.get();
    }
    // The parts item is the row's first child, so this works only on a row that has been
    // refreshed.
    static Holder<ITreeItem> partsOf(ITreeItem* row)
    {
        Holder<ITreeItem> parts;
        EXPECT_EQ(S_OK, row->getChild(0, parts.put()));
        return parts;
    }
    // Runs the commands that clicks have queued. A failing ASSERT leaves only this helper; the
    // calling test carries on.
    void run() { ASSERT_EQ(S_OK, main_->RunPending()); }

    // The texts a line draws in its name and value columns.
    struct Drawn {
        std::u16string name;
        std::u16string value;
        // Holds the calls of both columns in drawing order, so that tests can also look for icons,
        // fills and rectangles.
        RecordingPaintContext paint;
    };
    // Draws one line, with -1 standing for the item's own, and collects its texts. The strings are
    // appended to and never cleared, so each draw needs a fresh Drawn.
    static void draw(ITreeItem* item, std::int32_t line, Drawn& out, std::int32_t hotPart = kPartNone)
    {
        TreePaintContext context;
        context.paint = &out.paint;
        // The name column runs from 40 to 200 and the value column from 205 to 400. That makes
        // them 160 and 195 wide, the same widths the hit tests use.
        context.divider = 200;
        context.right = 400;
        context.hotPart = hotPart;
        item->drawName(40, 30, &context, 1, line);
        for (const auto& call : out.paint.calls())
            if (call.kind == RecordingPaintContext::CallKind::Text)
                out.name += call.text;
        // Both columns record into the same list, so the number of calls so far marks where the
        // value column's own calls begin.
        const std::size_t before = out.paint.calls().size();
        item->drawValue(205, 30, &context, 1, line);
        for (std::size_t i = before; i < out.paint.calls().size(); ++i)
            if (out.paint.calls()[i].kind == RecordingPaintContext::CallKind::Text)
                out.value += out.paint.calls()[i].text;
    }
    // Asks for the cells of one line and returns how many there are. The arrays are handed out by
    // the row and not copied, so callers read them while the row is alive and ask again after a
    // change.
    static std::int32_t cells(ITreeItem* item, bool name, std::int32_t line, const std::uint32_t** values,
                              const std::uint8_t** flags)
    {
        Holder<ICellRowSource> source;
        EXPECT_EQ(S_OK, Holder<ITreeItem>(item).queryTo(source));
        return name ? source->getNameCells(line, values, flags) : source->getValueCells(line, values, flags);
    }
    // Calls the cell handler directly, with no hit test in front of it. This lets a test press a
    // cell of a blocked row and prove that the handler itself refuses the press.
    static void click(ITreeItem* item, bool name, std::int32_t line)
    {
        Holder<ICellRowSource> source;
        ASSERT_EQ(S_OK, Holder<ITreeItem>(item).queryTo(source));
        TreeHitInfo hit;
        hit.line = line;
        if (name)
            source->onNameCellClicked(1, 0, 0, &hit);
        else
            source->onValueCellClicked(1, 0, 0, &hit);
    }
    void tickSeconds(int seconds)
    {
        // One countdown interval per step, so tickSeconds(3) moves a count that starts at 3
        // through every one of its values.
        for (int i = 0; i < seconds; ++i)
            timers_.advance(kCountdownIntervalMs);
        // Lets work that the timer steps may have posted be carried out. The number of rounds is
        // fixed and the results are ignored, so a round with nothing to do is no failure.
        for (int i = 0; i < 4; ++i)
            (void)context_->pumpApplication();
    }

    // Declared before the holders on purpose to be kept: members are destroyed in reverse order,
    // so the UI services and timers outlive the context and the rows that point at them.
    HeadlessUiServices ui_;
    ManualTimerHost timers_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ITaskExecutor> main_;
    Holder<ComponentEntry> entry_;
    // The test's own reference, which keeps the document alive and comparable after a deletion has
    // taken it out of the entry.
    Holder<IModelDocument> model_;
    std::vector<Holder<ITreeItem>> rows_;
};

TEST_F(ModelTreeItemTest, TheRowAndItsPartsShowCountsNamesAndTriangles)
{
    ITreeItem* row = makeRow(model_.get());
    ASSERT_NE(nullptr, row);
    Drawn header;
    draw(row, -1, header);
    EXPECT_EQ(std::u16string(model_->getName()), header.name);
    EXPECT_EQ(u"4 parts, 800 tris", header.value);

    ASSERT_EQ(1, row->getChildCount()) << "the parts item is made on the first refresh";
    // S_FALSE means nothing had changed. The repeated refresh must not add a second parts item,
    // hence the child count is checked again.
    EXPECT_EQ(S_FALSE, row->refresh());
    EXPECT_EQ(1, row->getChildCount());
    Holder<ITreeItem> parts = partsOf(row);
    ASSERT_EQ(4, parts->getLineCount());
    Drawn own;
    draw(parts.get(), -1, own);
    EXPECT_EQ(u"Model parts", own.name);
    EXPECT_EQ(u"4 parts, 4 enabled", own.value);
    const char16_t* expected[] = {u"300 tris", u"250 tris", u"200 tris", u"50 tris"};
    for (std::int32_t i = 0; i < 4; ++i) {
        Drawn line;
        draw(parts.get(), i, line);
        // Parts are numbered from zero. Building the digit from one character works for up to ten
        // parts.
        EXPECT_EQ(u"Part " + std::u16string(1, static_cast<char16_t>(u'0' + i)), line.name);
        EXPECT_EQ(std::u16string(expected[i]), line.value);
    }
    // The value text ends 4 pixels inside the right edge.
    bool rightAligned = false;
    // The right edge is 400 in draw(), so the text's rectangle has to end at 396.
    for (const auto& call : header.paint.calls())
        rightAligned = rightAligned || (call.kind == RecordingPaintContext::CallKind::Text &&
                                        call.text == header.value && call.rect.right == 396);
    EXPECT_TRUE(rightAligned);
}

// Covers the wordings that depend on the number of parts: none, exactly one, and several. In the
// last case 2,500,000 + 10 triangles are shown as 2.5M, so the small part vanishes in the
// rounding.
TEST_F(ModelTreeItemTest, SingletonAndEmptyModelsUseTheirOwnTexts)
{
    struct Case {
        std::vector<std::uint32_t> triangles;
        const char16_t* row;
        const char16_t* parts;
    };
    const Case cases[] = {
        {{1500}, u"1.5K tris, singleton", u"singleton, enabled"},
        {{}, u"empty", u"empty"},
        {{2500000, 10}, u"2 parts, 2.5M tris", u"2 parts, 2 enabled"},
    };
    for (const Case& c : cases) {
        // The models pile up in the same entry from case to case. Each row must still report its
        // own document's counts and not those of the entry.
        Holder<IModelDocument> model = addModel(c.triangles);
        ITreeItem* row = makeRow(model.get());
        ASSERT_NE(nullptr, row);
        Drawn header;
        draw(row, -1, header);
        EXPECT_EQ(std::u16string(c.row), header.value);
        Drawn own;
        draw(partsOf(row).get(), -1, own);
        EXPECT_EQ(std::u16string(c.parts), own.value);
    }
    // A hidden singleton part says so.
    Holder<IModelDocument> single = addModel({7});
    // Hidden before the row is made, because the parts item caches its count of enabled parts; a
    // change made afterwards would need an event to show up.
    single->setModelShown(0, false);
    Drawn own;
    draw(partsOf(makeRow(single.get())).get(), -1, own);
    EXPECT_EQ(u"singleton", own.value);
    Drawn line;
    // A part's line uses the long form, with the exact count in brackets, where the model's row
    // uses the short one. The temporary holders live until the end of this statement, long enough
    // for the drawing.
    draw(partsOf(makeRow(addModel({1234}).get())).get(), 0, line);
    EXPECT_EQ(u"1.2K (1234) tris", line.value);
}

TEST_F(ModelTreeItemTest, CountsAreAbbreviatedAboveAThousand)
{
    struct Case {
        std::uint64_t count;
        const char16_t* shortText;
        const char16_t* longText;
    };
    // The limits are exclusive: 1000 is still written out and 1001 is the first to become 1.0K. In
    // the same way 1,000,000 stays at 1000.0K, and M starts above it. The long form adds the exact
    // number only where the short one has dropped digits. The last count does not fit a signed
    // 32-bit integer.
    const Case cases[] = {
        {0, u"0", u"0"},
        {1000, u"1000", u"1000"},
        {1001, u"1.0K", u"1.0K (1001)"},
        {1000000, u"1000.0K", u"1000.0K (1000000)"},
        {1500001, u"1.5M", u"1.5M (1500001)"},
        {3000000000ull, u"3.0B", u"3.0B (3000000000)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::u16string(c.shortText), formatCountShort(c.count)) << c.count;
        EXPECT_EQ(std::u16string(c.longText), formatCount(c.count)) << c.count;
    }
}

TEST_F(ModelTreeItemTest, ARecutModelListsOnlyThePartsItHasAfterARefresh)
{
    ITreeItem* row = makeRow(model_.get());
    ASSERT_NE(nullptr, row);
    Holder<ITreeItem> parts = partsOf(row);
    ASSERT_EQ(S_OK, parts->refresh());
    ASSERT_EQ(4, parts->getLineCount());

    // The model is cut into two parts.
    Holder<IReconstruction> reconstruction;
    ASSERT_EQ(S_OK, model_->getReconstruction(reconstruction.put()));
    IModelData* data = queryModelData(reconstruction.get());
    ASSERT_NE(nullptr, data);
    // Only the count in the header shrinks; the four part records are left alone. The item must
    // therefore take its number of lines from the header.
    data->getHeaderForWrite()->modelCount = 2;
    // The event carries two untyped pointers, the entry first and the model second.
    void* pair[2] = {entry_.get(), model_.get()};
    Holder<IAppEventListener> listener;
    ASSERT_EQ(S_OK, Holder<ITreeItem>(row).queryTo(listener));
    EXPECT_EQ(S_OK, listener->onAppEvent(kAppEventModelChanged, pair));
    // The event went to the row, yet the parts item has to report a change here, so the row must
    // have passed it on.
    EXPECT_EQ(S_OK, parts->refresh());
    EXPECT_EQ(2, parts->getLineCount());
    EXPECT_EQ(2, parts->getVisibleRowCount());
    Drawn own;
    draw(parts.get(), -1, own);
    EXPECT_EQ(u"2 parts, 2 enabled", own.value);
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    EXPECT_EQ(0, cells(parts.get(), false, 2, &values, &flags)) << "no box past the parts";
}

TEST_F(ModelTreeItemTest, APartBoxTogglesThePartAndTheCountFollowsTheEvent)
{
    ITreeItem* row = makeRow(model_.get());
    ASSERT_NE(nullptr, row);
    Holder<ITreeItem> parts = partsOf(row);
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    ASSERT_EQ(1, cells(parts.get(), false, 1, &values, &flags));
    EXPECT_EQ(kCellKindStateIcon | 0x40, flags[0]) << "ticked while enabled";
    EXPECT_EQ(0, cells(parts.get(), false, -1, &values, &flags)) << "the item's own line has no box";
    Drawn before;
    draw(parts.get(), -1, before);
    EXPECT_EQ(u"4 parts, 4 enabled", before.value);

    click(parts.get(), false, 1);
    // The command runs on the main queue.
    EXPECT_NE(0u, model_->isModelShown(1));
    run();
    EXPECT_EQ(0u, model_->isModelShown(1));
    // The box is right as soon as the command has run, since its state is read from the model on
    // each query, unlike the count in the item's own line.
    ASSERT_EQ(1, cells(parts.get(), false, 1, &values, &flags));
    EXPECT_EQ(kCellKindStateIcon, flags[0]);
    // The command's own event reached the context's listeners, not the item:
    // the cached count stays until the item hears it.
    Drawn cached;
    draw(parts.get(), -1, cached);
    EXPECT_EQ(u"4 parts, 4 enabled", cached.value);
    // The event is delivered by hand and names the part by its index, 1. After it the count drops
    // from 4 to 3 enabled.
    ModelPartEvent event{nullptr, model_.get(), 1};
    Holder<IAppEventListener> listener;
    ASSERT_EQ(S_OK, Holder<ITreeItem>(row).queryTo(listener));
    EXPECT_EQ(S_OK, listener->onAppEvent(kAppEventModelPartShown, &event));
    Drawn after;
    draw(parts.get(), -1, after);
    EXPECT_EQ(u"4 parts, 3 enabled", after.value);
    // One undo puts the part back.
    ASSERT_EQ(S_OK, main_->Undo());
    EXPECT_NE(0u, model_->isModelShown(1));
}

TEST_F(ModelTreeItemTest, TheVisibilityBoxAndActivationShowTheModel)
{
    ITreeItem* row = makeRow(model_.get());
    ASSERT_NE(nullptr, row);
    Holder<IModelTreeItem> face;
    ASSERT_EQ(S_OK, Holder<ITreeItem>(row).queryTo(face));
    EXPECT_TRUE(face->isForModel(model_.get()));
    // This model has the same header id as the first one, so the check below holds only if the row
    // compares documents.
    Holder<IModelDocument> other = addModel({1});
    EXPECT_FALSE(face->isForModel(other.get()));
    EXPECT_FALSE(face->isForModel(nullptr));
    Holder<IModelDocument> held;
    ASSERT_EQ(S_OK, face->getItemModel(held.put()));
    EXPECT_EQ(model_.get(), held.get());
    EXPECT_EQ(E_POINTER, face->getItemModel(nullptr));

    // A model starts out hidden even though its parts are enabled; the two states are separate.
    EXPECT_FALSE(face->isModelShown());
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    ASSERT_EQ(1, cells(row, false, -1, &values, &flags)) << "an untextured model has no texture mark";
    EXPECT_EQ(kCellKindStateIcon, flags[0]);
    click(row, false, -1);
    run();
    EXPECT_TRUE(face->isModelShown());
    ASSERT_EQ(1, cells(row, false, -1, &values, &flags));
    EXPECT_EQ(kCellKindStateIcon | 0x40, flags[0]);
    // The same box works both ways, so a second press hides the model again.
    click(row, false, -1);
    run();
    EXPECT_FALSE(face->isModelShown());

    // A click on the row shows the model as one undo entry and makes it
    // the active model, which the row marks.
    row->onLineClicked(-1, kTreeClickPlain);
    run();
    EXPECT_TRUE(face->isModelShown());
    Drawn marked;
    draw(row, -1, marked);
    bool mark = false;
    // The name is drawn at x 40, y 30. The mark is the 2 pixels to the left of it, 38 to 40, and
    // runs from 32 to 42, which leaves 2 pixels above it.
    for (const auto& call : marked.paint.calls())
        mark = mark ||
               (call.kind == RecordingPaintContext::CallKind::Fill &&
                call.rgb == deviceColourToRgb(kActiveModelMarkColour) && call.rect == PaintRect{38, 32, 40, 42});
    EXPECT_TRUE(mark) << "the active model's mark left of the name";
    // One undo has to be enough to hide the model again, although the click both showed it and
    // made it active.
    ASSERT_EQ(S_OK, main_->Undo());
    EXPECT_FALSE(face->isModelShown());
}

TEST_F(ModelTreeItemTest, TheDeleteIconCountsDownAndASecondPressTakesTheDeletionBack)
{
    ITreeItem* row = makeRow(model_.get());
    ASSERT_NE(nullptr, row);
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    ASSERT_EQ(1, cells(row, true, -1, &values, &flags));
    EXPECT_EQ(kIconStripDeleteCell, values[0]);
    // The icon is drawn only while the row is hovered.
    Drawn idle;
    draw(row, -1, idle);
    Drawn hovered;
    // Passing any hot part tells the row that the pointer is over it; here it is the text, not the
    // icon itself.
    draw(row, -1, hovered, kPartItemText);
    const auto icons = [](const Drawn& d) {
        int n = 0;
        for (const auto& call : d.paint.calls())
            n += call.kind == RecordingPaintContext::CallKind::Icon && call.icon == int(kIconStripDeleteCell);
        return n;
    };
    EXPECT_EQ(0, icons(idle));
    EXPECT_EQ(1, icons(hovered));

    click(row, true, -1);
    run();
    EXPECT_EQ(-1, entry_->indexOfModel(model_.get())) << "the deletion runs at once";
    EXPECT_NE(0u, row->getFlags() & kTreeItemHot) << "the row is pending";
    Holder<ITreeItem> parts = partsOf(row);
    EXPECT_NE(0u, parts->getFlags() & kTreeItemHot) << "its parts take no input either";
    ASSERT_EQ(1, cells(row, true, -1, &values, &flags));
    // The cell that held the icon now holds the countdown's number, so the second press goes to
    // the same place as the first.
    EXPECT_EQ(kCountdownLabelMax, values[0]);
    EXPECT_EQ(kCellKindTextButton | kCellStyleRed, flags[0]);
    // Neither the boxes nor activation react while pending.
    click(row, false, -1);
    row->onLineClicked(-1, kTreeClickPlain);
    click(parts.get(), false, 0);
    run();
    // Part 0 is still enabled, so the press on its box was dropped and not merely delayed.
    EXPECT_NE(0u, model_->isModelShown(0));

    // One of three seconds has passed, so the deletion can still be taken back.
    tickSeconds(1);
    click(row, true, -1);
    run();
    // The model returns to index 0, the place it had before the deletion.
    EXPECT_EQ(0, entry_->indexOfModel(model_.get())) << "taken back";
    EXPECT_EQ(0u, row->getFlags() & kTreeItemHot);
    EXPECT_FALSE(main_->CanUndo()) << "a deletion taken back leaves no undo entry";
}

TEST_F(ModelTreeItemTest, ADeletionLeftToRunOutStaysUndoable)
{
    ITreeItem* row = makeRow(model_.get());
    ASSERT_NE(nullptr, row);
    click(row, true, -1);
    run();
    ASSERT_EQ(-1, entry_->indexOfModel(model_.get()));
    // Three steps use up the whole count, after which the deletion can no longer be cancelled from
    // the row, only undone.
    tickSeconds(3);
    Holder<IAppEventListener> listener;
    ASSERT_EQ(S_OK, Holder<ITreeItem>(row).queryTo(listener));
    // The end of the count reaches the row through its component row.
    EXPECT_EQ(S_OK, listener->onAppEvent(kAppEventCountdownFinished, nullptr));
    EXPECT_EQ(0u, row->getFlags() & kTreeItemHot) << "no longer pending: a rebuild drops it";
    EXPECT_EQ(-1, entry_->indexOfModel(model_.get()));
    ASSERT_TRUE(main_->CanUndo());
    ASSERT_EQ(S_OK, main_->Undo());
    EXPECT_EQ(0, entry_->indexOfModel(model_.get()));
}

TEST_F(ModelTreeItemTest, HitTestsFindTheIconsBeforeTheTexts)
{
    ITreeItem* row = makeRow(model_.get());
    ASSERT_NE(nullptr, row);
    RecordingPaintContext paint;
    struct Case {
        bool name;
        PaintPoint point;
        std::int32_t part; // kPartNone: no hit
    };
    // Name column 160 wide: the delete icon in its last 13 pixels; value
    // column 195 wide: the box in its first 13, the text up to 4 inside.
    const Case cases[] = {
        {true, {150, 5}, nameCellPart(0)}, {true, {3, 5}, kPartItemText},    {true, {120, 5}, kPartNone},
        {false, {5, 5}, valueCellPart(0)}, {false, {100, 5}, kPartItemText}, {false, {193, 5}, kPartNone},
        {false, {100, 16}, kPartNone},
    };
    // With the icon in pixels 147 to 160, x 150 hits it and x 120 falls into the gap after the
    // name. In the value column the text area ends at 195 - 4 = 191, so x 193 misses. The point at
    // y 16 lies below the row.
    for (const Case& c : cases) {
        std::int32_t part = kPartNone;
        PaintRect rect;
        const bool hit = c.name ? row->hitTestName(c.point, 160, -1, &paint, &part, &rect)
                                : row->hitTestValue(c.point, 195, -1, &paint, &part, &rect);
        EXPECT_EQ(c.part != kPartNone, hit) << c.point.x << "," << c.point.y;
        if (hit) {
            EXPECT_EQ(c.part, part) << c.point.x << "," << c.point.y;
        }
    }
    Holder<ITreeItem> parts = partsOf(row);
    std::int32_t part = kPartNone;
    PaintRect rect;
    EXPECT_TRUE(parts->hitTestName({10, 3}, 160, 2, &paint, &part, &rect));
    EXPECT_EQ(kPartItemText, part);
    // The recording context measures 7 pixels per character, so the six characters of "Part 2" are
    // 42 wide.
    EXPECT_EQ((PaintRect{0, 0, 7 * 6, kTreeItemRowHeight}), rect) << "\"Part 2\" measured";
}

TEST_F(ModelTreeItemTest, ABlockedParentKeepsItsChildrenBlocked)
{
    ITreeItem* row = makeRow(model_.get());
    ASSERT_NE(nullptr, row);
    Holder<ITreeItem> parts = partsOf(row);
    row->setHot(true);
    EXPECT_NE(0u, parts->getFlags() & kTreeItemHot);
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    // A blocked row without a running countdown offers no name cell at all, whereas a row pending
    // deletion is blocked too but keeps its countdown button.
    EXPECT_EQ(0, cells(row, true, -1, &values, &flags)) << "no delete icon while blocked";
    // Clearing only the child keeps it blocked under its blocked row.
    parts->setHot(false);
    EXPECT_NE(0u, parts->getFlags() & kTreeItemHot);
    // Releasing the row releases its children with it, so the parts item needs no call of its own.
    row->setHot(false);
    EXPECT_EQ(0u, parts->getFlags() & kTreeItemHot);
}

TEST_F(ModelTreeItemTest, TheEntrysModelsAreListedInOrderAndBadArgumentsAreRefused)
{
    Holder<IModelDocument> second = addModel({5, 5});
    std::vector<Holder<IModelDocument>> models;
    ASSERT_EQ(S_OK, listEntryModels(entry_.get(), models));
    ASSERT_EQ(2u, models.size());
    EXPECT_EQ(model_.get(), models[0].get());
    EXPECT_EQ(second.get(), models[1].get());
    EXPECT_EQ(E_INVALIDARG, listEntryModels(nullptr, models));
    // The list still held two models from the call above, so a refused call must also clear its
    // output.
    EXPECT_TRUE(models.empty());

    Holder<ITreeItem> row;
    EXPECT_EQ(E_POINTER, createModelTreeItem(*context_, &timers_, entry_.get(), model_.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, createModelTreeItem(*context_, nullptr, entry_.get(), model_.get(), row.put()));
    EXPECT_EQ(E_INVALIDARG, createModelTreeItem(*context_, &timers_, nullptr, model_.get(), row.put()));
    // The entry is a valid object of the wrong kind, which shows that the factory checks what it
    // is given and does not just cast it.
    EXPECT_EQ(E_INVALIDARG, createModelTreeItem(*context_, &timers_, entry_.get(),
                                                static_cast<IComponentEntry*>(entry_.get()), row.put()))
        << "not a model document";
    EXPECT_EQ(nullptr, row.get());
}

TEST_F(ModelTreeItemTest, AComponentRowOfAProjectEntryMakesARowForEachOfItsModelDocuments)
{
    // The rows as the main frame sets them up: the model factory takes the
    // document the component row hands it.
    ComponentRowSetup setup;
    setup.services = AppServices(*context_);
    setup.timers = &timers_;
    // The document arrives as a plain IUnknown, so it is the factory that has to find out whether
    // it is a model.
    setup.makeModel = [this](IComponentEntry* entry, IUnknown* document, ITreeItem** out) {
        return createModelTreeItem(*context_, &timers_, entry, document, out);
    };
    Holder<ITreeItem> component;
    ASSERT_EQ(S_OK, createComponentTreeItem(component.put(), 0, &setup));
    ASSERT_EQ(S_OK, component->refresh());
    // Child 0 is not a model row; the models start at index 1.
    ASSERT_EQ(2, component->getChildCount());
    Drawn counts;
    draw(component.get(), -1, counts);
    EXPECT_EQ(u"3/0 cams, 1 model", counts.value);

    Holder<ITreeItem> row;
    ASSERT_EQ(S_OK, component->getChild(1, row.put()));
    Holder<IModelTreeItem> face;
    ASSERT_EQ(S_OK, row.queryTo(face));
    Holder<IModelDocument> shown;
    ASSERT_EQ(S_OK, face->getItemModel(shown.put()));
    EXPECT_EQ(model_.get(), shown.get());
    // The component row's refresh has created this row but its texts are read here, by its own
    // refresh.
    ASSERT_EQ(S_OK, row->refresh());
    Drawn header;
    draw(row.get(), -1, header);
    EXPECT_EQ(std::u16string(model_->getName()), header.name);
    EXPECT_EQ(u"4 parts, 800 tris", header.value);
    Holder<ITreeItem> parts = partsOf(row.get());
    ASSERT_EQ(S_OK, parts->refresh());
    Drawn own;
    draw(parts.get(), -1, own);
    EXPECT_EQ(u"4 parts, 4 enabled", own.value);
    ASSERT_EQ(4, parts->getLineCount());

    // A second model adds its row; the first model's row is the same one.
    Holder<IModelDocument> second = addModel({5, 5});
    ASSERT_EQ(S_OK, component->refresh());
    ASSERT_EQ(3, component->getChildCount());
    Holder<ITreeItem> first;
    ASSERT_EQ(S_OK, component->getChild(1, first.put()));
    // Comparing pointers proves that the row was reused. A new row for the same document would
    // draw the same texts but lose whatever state the old one held, such as a running countdown.
    EXPECT_EQ(row.get(), first.get()) << "matched by its document";
    Holder<ITreeItem> added;
    ASSERT_EQ(S_OK, component->getChild(2, added.put()));
    Holder<IModelTreeItem> addedFace;
    ASSERT_EQ(S_OK, added.queryTo(addedFace));
    EXPECT_TRUE(addedFace->isForModel(second.get()));

    // A model row that cannot be made leaves a named row showing the same
    // document, kept by the next rebuild.
    setup.makeModel = [](IComponentEntry*, IUnknown*, ITreeItem**) { return E_OUTOFMEMORY; };
    Holder<ITreeItem> failing;
    ASSERT_EQ(S_OK, createComponentTreeItem(failing.put(), 0, &setup));
    ASSERT_EQ(S_OK, failing->refresh());
    ASSERT_EQ(3, failing->getChildCount());
    Holder<ITreeItem> named;
    ASSERT_EQ(S_OK, failing->getChild(1, named.put()));
    Holder<IModelTreeItem> namedFace;
    ASSERT_EQ(S_OK, named.queryTo(namedFace));
    Holder<IModelDocument> namedModel;
    ASSERT_EQ(S_OK, namedFace->getItemModel(namedModel.put()));
    EXPECT_EQ(model_.get(), namedModel.get());
    Drawn name;
    draw(named.get(), -1, name);
    EXPECT_EQ(std::u16string(model_->getName()), name.name);
    (void)failing->invalidate();
    ASSERT_EQ(S_OK, failing->refresh());
    Holder<ITreeItem> kept;
    ASSERT_EQ(S_OK, failing->getChild(1, kept.put()));
    // The substitute row must be matched by its document as well, or each rebuild would replace
    // it.
    EXPECT_EQ(named.get(), kept.get());
}

} // namespace
} // namespace vm

// The ortho properties over real ortho documents of a headless context:
// the titles, the values and flags of a selection, the change-tracking
// writes, the buttons, the events that close or refresh the panel, the
// shared selection, the direction hook, the HTML summary with its escaping
// and the page's builds in a panel view. The queues only record what is
// posted, so nothing runs behind the tests' backs.
#include "applications/ui/panels/ortho_properties.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/app/project/component_entry.h"
#include "applications/document/component/component.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "applications/ui/panels/ortho_properties_page.h"
#include "applications/ui/panels/testing/fixed_stack_hosts.h"
#include "applications/ui/scrollable_view.h"
#include "platform/ui/timer_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace vm {
namespace {

// Checks the ortho properties by building small projections in a real project and calling the
// panel, page and summary code directly. The fixture starts a context, copies its services and
// swaps in recording queues, events and scene views, so the tests see what was posted or announced
// instead of its effect. A test adds projections, gathers their ids in a set, creates properties
// over that set and then reads values, sends events or presses rows. A posted task takes effect
// only where a test invokes it by hand. The active selection lives outside the fixture, so each
// teardown has to clear it.
constexpr char16_t kUtm33[] = u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs";

// Accepts each task with S_OK and keeps it without running it. A test counts the tasks per queue,
// and may call Invoke on one to see its effect at a moment it chooses.
class RecordingQueues final : public testing::AppQueuesStub<RecordingQueues> {
public:
    HRESULT postMainTask(ITask* task) override { return keep(main, task); }
    HRESULT postProcessingTask(ITask* task) override { return keep(processing, task); }
    HRESULT postBackgroundTask(ITask* task) override { return keep(background, task); }
    // Answers true whichever thread asks, so code that checks its thread is told it is already on
    // the main one.
    bool isMainThread() override { return true; }
    // Drops the kept tasks without running them. Tests call it after creating properties, so that
    // later counts leave out whatever the creation itself posted.
    void clear()
    {
        main.clear();
        processing.clear();
        background.clear();
    }
    std::vector<Holder<ITask>> main;
    std::vector<Holder<ITask>> processing;
    std::vector<Holder<ITask>> background;

private:
    static HRESULT keep(std::vector<Holder<ITask>>& list, ITask* task)
    {
        list.emplace_back(task);
        return S_OK;
    }
};

// Notes event codes in arrival order and delivers them to nobody. A test that wants a panel to
// react has to call onPanelEvent or onAppEvent itself.
class RecordingEvents final : public testing::AppEventsStub<RecordingEvents> {
public:
    HRESULT dispatchAppEvent(std::uint32_t code, void* data) override
    {
        // Dispatched and broadcast events end up in the same list, so a test sees that a code was
        // sent but not by which of the two calls.
        broadcastAppEvent(code, data);
        return S_OK;
    }
    void broadcastAppEvent(std::uint32_t code, void* data) override
    {
        codes.push_back(code);
        // For this one code the data is read as a GUID and copied out, since the pointer is only
        // known to be good during the call. With null data the code is still listed but no kind
        // is, so the two lists can differ in length.
        if (code == kOrthoSharedSourceChanged && data)
            kinds.push_back(*static_cast<const GUID*>(data));
    }
    std::vector<std::uint32_t> codes;
    std::vector<GUID> kinds;
};

// Editor slot 0 holds `slot`; the scene has no region box.
class SlotViews final : public testing::SceneViewsStub<SlotViews> {
public:
    // Clears the result before any check, so a caller gets null together with E_FAIL. Index 1
    // fails even when the slot is filled, and index 0 fails while it is empty, which is the state
    // every test starts in.
    HRESULT getEditorTool(std::uint32_t index, IUnknown** out) override
    {
        *out = nullptr;
        if (index != 0 || !slot)
            return E_FAIL;
        return Holder<IUnknown>(slot.get()).copyTo(out);
    }
    Holder<IUnknown> slot;
};

// Filled by position in the tests, so the order of the fields matters: {u"Geo", false, true, true}
// is a processed projection with both the region and the projection georeferenced. The two
// georeferenced flags are apart because they land in different records, the region block and the
// projection header.
struct OrthoSpec {
    const char16_t* name = u"P";
    bool unprocessed = false;
    bool georeferencedRegion = false;
    bool georeferencedProjection = false;
};

// Gives each test a fresh project with two components and services that record. Values set in the
// documents are chosen here, so the numbers the tests expect can be traced back to addOrtho.
class OrthoPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        // The titles expected below spell out "Comp", so renaming this component breaks them. The
        // second one exists for selections that span two components.
        comp_ = addComponent(u"Comp");
        other_ = addComponent(u"Other");
        // The services are taken from the context first and three of them replaced afterwards; the
        // other way round this assignment would overwrite the recorders. Only this copy changes,
        // so code has to be given services_ to be recorded.
        services_ = AppServices(context_);
        queues_ = Holder<RecordingQueues>::adopt(new RecordingQueues());
        queues_->AddRef();
        events_ = Holder<RecordingEvents>::adopt(new RecordingEvents());
        events_->AddRef();
        views_ = Holder<SlotViews>::adopt(new SlotViews());
        views_->AddRef();
        services_.queues = Holder<IAppQueues>(queues_.get());
        services_.events = Holder<IAppEvents>(events_.get());
        services_.views = Holder<ISceneViews>(views_.get());
    }
    void TearDown() override
    {
        // The active selection is reached through free functions and would carry over into the
        // next test. It goes first, then the kept tasks and documents, so the fixture's holds on
        // them are gone before the context shuts down.
        setActiveOrthoSelection(AppServices{}, nullptr);
        queues_->clear();
        orthos_.clear();
        if (context_)
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
    }

    // Wraps an empty component in a named entry and adds it to the project. It checks with EXPECT
    // because the ASSERT macros of GoogleTest return without a value and so cannot be used in a
    // function that returns one.
    Holder<ComponentEntry> addComponent(const char16_t* name)
    {
        Holder<IComponent> component;
        EXPECT_EQ(S_OK, createEmptyComponent(component.put()));
        Holder<ComponentEntry> entry;
        EXPECT_EQ(S_OK, createComponentEntry(entry.put()));
        EXPECT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
        EXPECT_EQ(S_OK, entry->setName(name, {}));
        EXPECT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        return entry;
    }

    // Builds a projection from the inside out: header, one tile, the assembled projection,
    // parameters and region, then the document that joins them. The returned pointer is borrowed;
    // orthos_ holds the document until teardown, so a test may still ask for its id after removing
    // it from the component.
    IOrthoDocument* addOrtho(ComponentEntry* entry, const OrthoSpec& spec)
    {
        OrthoProjectionRecord record;
        OrthoProjectionHeader& h = record.header;
        h.tileWidth = h.tileHeight = 4;
        h.tilesAcross = h.tilesDown = 1;
        // The number of projections made so far keeps the ids apart: the first gets 0x7100, the
        // third 0x7102. orthos_ does not shrink during a test, so removing a projection from its
        // component never brings an id back.
        h.projectionId.Data1 = 0x7100u + static_cast<std::uint32_t>(orthos_.size());
        h.rotation = Matrix3::identity();
        h.similarity = SimilarityTransform::identity();
        const Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
        // Columns are 0.25 units and rows 0.5, so the 4 by 4 raster spans 1 by 2 units. The sizes
        // differ on purpose for the checks: swapped columns and rows would show in the values
        // test.
        buildOrthoFrame({0, 0, 0}, rows, 4, 4, 0.25, 0.5, h.frame);
        h.frame.width = 4;
        h.frame.height = 4;
        h.frame.depth = 1;
        // The name given here is the text the system type row shows later. Without the flag both
        // texts stay unset, and the rows of the coordinate system come out empty.
        if (spec.georeferencedProjection) {
            h.georeferenced = 1;
            EXPECT_EQ(S_OK, setString(record.definition, kUtm33));
            EXPECT_EQ(S_OK, setString(record.name, u"WGS 84 / UTM zone 33N"));
        }
        OrthoTileRecord tile;
        // The layout is one tile of 4 by 4, so the tile covers the whole projection and can take
        // its frame as it is. The copy has to come after the frame is complete.
        tile.header.frame = h.frame;
        Holder<IOrthoTile> made;
        EXPECT_EQ(S_OK, createOrthoTileFromLayers(tile, nullptr, nullptr, nullptr, nullptr, made.put()));
        IOrthoTile* tiles[1] = {made.get()};
        Holder<IOrthoProjection> projection;
        EXPECT_EQ(S_OK, assembleOrthoProjection(record, tiles, nullptr, projection.put()));

        Holder<IOrthoParameters> parameters;
        EXPECT_EQ(S_OK, createDefaultOrthoParameters(parameters.put()));
        EXPECT_EQ(S_OK, setString(parameters->getRecord()->name, spec.name));
        // This flag alone marks the projection as unprocessed; the tile and region are built the
        // same way in both cases.
        parameters->getRecord()->bEmpty = spec.unprocessed;

        RegionBlock block{};
        // The region's texts say "NONE" even when its flag is set. A system name seen in the panel
        // therefore comes from the projection's record and not from here.
        EXPECT_EQ(S_OK, setString(block.globalCoordinateSystem, u"NONE"));
        EXPECT_EQ(S_OK, setString(block.globalCoordinateSystemName, u"NONE"));
        block.isGeoreferenced = spec.georeferencedRegion;
        block.widthHeightDepth[0] = block.widthHeightDepth[1] = block.widthHeightDepth[2] = 1;
        const double centre[3] = {0, 0, 0};
        Holder<IReconstructionRegion> region;
        EXPECT_EQ(S_OK, createRegionRecord(region.put(), block, centre, SimilarityTransform::identity()));

        Holder<IOrthoDocument> ortho;
        EXPECT_EQ(S_OK, createOrthoDocument(context_->orthoDocumentHost(), ortho.put(), parameters.get(), region.get(),
                                            projection.get()));
        // With -1 the document goes behind the ones already there, so removeOrtho counts in order
        // of creation within the component: after A and B, index 1 is B.
        EXPECT_EQ(S_OK, entry->insertOrtho(ortho.get(), -1));
        orthos_.push_back(ortho);
        return ortho.get();
    }

    // Reads the id from the document itself, which also works once the document has left its
    // component.
    static GUID idOf(IOrthoDocument* ortho)
    {
        GUID id{};
        ortho->getId(&id);
        return id;
    }

    // Stores ids only, so a set can go on naming a projection that was removed; several tests
    // depend on that. The walk order of the set is its own and need not be the order of the
    // arguments.
    static Holder<IDocumentSet> setOf(std::initializer_list<IOrthoDocument*> docs)
    {
        Holder<IDocumentSet> set;
        EXPECT_EQ(S_OK, createDocumentSet(set.put()));
        for (IOrthoDocument* d : docs)
            EXPECT_EQ(S_OK, set->add(idOf(d)));
        return set;
    }

    // The false passed here makes the properties keep the given set instead of following the
    // shared selection. Creation already fills the values, so a test can read them straight away.
    // A null set is allowed.
    Holder<OrthoProperties> properties(IDocumentSet* set, const OrthoPropertiesHooks& hooks = {})
    {
        Holder<OrthoProperties> made;
        EXPECT_EQ(S_OK, createOrthoProperties(made.put(), services_, set, false, hooks));
        return made;
    }

    // Makes new properties for each call, so it shows the title of a fresh selection. To see how a
    // title changes later, a test keeps its own object and asks that one again.
    std::u16string titleOf(IDocumentSet* set)
    {
        Holder<OrthoProperties> made = properties(set);
        std::u16string title;
        EXPECT_EQ(S_OK, made->orthoPropertiesTitle(title));
        return title;
    }

    // A missing key reads as "<absent>", which keeps it apart from a key stored with empty text. A
    // check against u"" therefore also proves that the value was written. A stored null reads as
    // empty.
    static std::u16string text(OrthoProperties* p, const char16_t* key)
    {
        const char16_t* value = p->values()->GetString(key, u"<absent>");
        return value ? value : u"";
    }

    // Ties a panel to the properties twice, once through their values and once as the listener. It
    // starts with the text "title", so any other name found on it later was set by the code under
    // test.
    Holder<IStackPanel> stackPanel(OrthoProperties* owner)
    {
        Holder<IStackPanel> panel;
        EXPECT_EQ(S_OK,
                  createSettingsPanelItem(panel.put(), services_, u"title", kPanelNoNameId, 0, orthoPropertiesRows(),
                                          owner->values(), owner, kOrthoPropertiesPanelId));
        return panel;
    }

    Holder<IApplicationContext> holder_;
    // A plain pointer into what holder_ owns, kept to reach the concrete class. It is good only as
    // long as holder_ is.
    ApplicationContext* context_ = nullptr;
    Holder<ComponentEntry> comp_;
    Holder<ComponentEntry> other_;
    AppServices services_;
    Holder<RecordingQueues> queues_;
    Holder<RecordingEvents> events_;
    Holder<SlotViews> views_;
    // Keeps the documents alive past their removal from a component, supplies the count for new
    // ids, and is searched by firstNames to turn ids into names.
    std::vector<Holder<IOrthoDocument>> orthos_;
};

// The first four names of `set`'s projections in the set's walk order,
// which is the order the title lists them in.
std::u16string firstNames(IDocumentSet* set, const std::vector<Holder<IOrthoDocument>>& docs)
{
    // Walks at most four ids and looks each one up among the documents. The comma goes in front of
    // every name but the first: a walk of B, A gives "B, A".
    std::u16string names;
    std::size_t shown = 0;
    DocumentSetIterator it;
    for (set->begin(it); it.node && shown < 4; it.table->next(it), ++shown)
        for (const Holder<IOrthoDocument>& doc : docs) {
            GUID id{};
            doc->getId(&id);
            if (id == it.node->key)
                names += (shown ? u", " : u"") + std::u16string(doc->getName());
        }
    return names;
}

// One component puts its name in front; two drop that and add their count at the end. Beyond four
// names only a number is given: five projections leave 1 more, six leave 2.
TEST_F(OrthoPropertiesTest, TitlesNameTheComponentTheFirstFourAndTheRest)
{
    IOrthoDocument* a = addOrtho(comp_.get(), {u"A"});
    IOrthoDocument* b = addOrtho(comp_.get(), {u"B"});
    IOrthoDocument* c = addOrtho(comp_.get(), {u"C"});
    IOrthoDocument* d = addOrtho(comp_.get(), {u"D"});
    IOrthoDocument* e = addOrtho(comp_.get(), {u"E"});
    IOrthoDocument* x = addOrtho(other_.get(), {u"X"});
    // Plain brace initialisation keeps the arrays behind the initializer lists alive as long as
    // the table. A constructor on this struct would end that, and the loop would read dead memory.
    const struct {
        std::initializer_list<IOrthoDocument*> docs;
        std::u16string prefix;
        std::u16string suffix;
    } cases[] = {
        {{a}, u"Comp\\", u""},
        {{a, b, c, d}, u"Comp\\", u""},
        {{a, b, c, d, e}, u"Comp\\", u" and 1 more"},
        {{a, x}, u"", u" in 2 components"},
        {{a, b, c, d, e, x}, u"", u" and 2 more in 2 components"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.docs.size());
        Holder<IDocumentSet> set = setOf(k.docs);
        // The expected middle part is taken from the set's own walk, since its order does not
        // follow from the order in which the projections were listed.
        EXPECT_EQ(k.prefix + firstNames(set.get(), orthos_) + k.suffix, titleOf(set.get())) << k.docs.size();
    }
    EXPECT_EQ(u"Comp\\A", titleOf(setOf({a}).get()));
    // An empty set has an empty title; a projection removed since gives
    // "???", and no set at all the panel's own text.
    EXPECT_EQ(u"", titleOf(setOf({}).get()));
    Holder<OrthoProperties> shown = properties(setOf({a, b}).get());
    ASSERT_TRUE(comp_->removeOrtho(1));
    std::u16string title;
    EXPECT_EQ(S_OK, shown->orthoPropertiesTitle(title));
    EXPECT_EQ(u"???", title);
    EXPECT_EQ(u"Selected ortho photo(s)", titleOf(nullptr));
}

TEST_F(OrthoPropertiesTest, ValuesAreTheLastProjectionsAndEqualValuesAreLeftAlone)
{
    IOrthoDocument* first = addOrtho(comp_.get(), {u"First"});
    Holder<OrthoProperties> shown = properties(setOf({first}).get());
    EXPECT_EQ(u"First", text(shown.get(), kOrthoNameKey));
    IPropertySet* values = shown->values();
    EXPECT_EQ(4u, values->GetUInt32(kOrthoWidthValueKey, 0));
    EXPECT_EQ(4u, values->GetUInt32(kOrthoHeightValueKey, 0));
    EXPECT_FLOAT_EQ(0.25f, values->GetFloat(kOrthoUnitsPerColumnKey, 0));
    EXPECT_FLOAT_EQ(0.5f, values->GetFloat(kOrthoUnitsPerRowKey, 0));
    // The measurement is only recorded and never run here, so all four results stay at their
    // placeholder.
    for (const char16_t* key : {kOrthoCutVolumeKey, kOrthoFillVolumeKey, kOrthoArea2DKey, kOrthoArea3DKey})
        EXPECT_EQ(u"< processing >", text(shown.get(), key));
    // The measurement went to the background queue.
    EXPECT_EQ(1u, queues_->background.size());

    // A second fill of the same projection writes nothing: the stored
    // text object stays the one written first.
    const IString* before = values->FindValue(kOrthoNameKey)->text.get();
    ASSERT_EQ(S_OK, shown->fillOrthoProperties());
    EXPECT_EQ(before, values->FindValue(kOrthoNameKey)->text.get());
    // A changed name is written.
    ASSERT_EQ(S_OK, first->setName(u"Renamed"));
    ASSERT_EQ(S_OK, shown->fillOrthoProperties());
    EXPECT_EQ(u"Renamed", text(shown.get(), kOrthoNameKey));
    // A new measurement stopped the one before it.
    EXPECT_EQ(3u, queues_->background.size());
}

TEST_F(OrthoPropertiesTest, FlagsShowTheButtonsOnlyWhenEveryProjectionIsUnprocessed)
{
    IOrthoDocument* empty1 = addOrtho(comp_.get(), {u"E1", true});
    IOrthoDocument* empty2 = addOrtho(comp_.get(), {u"E2", true});
    IOrthoDocument* done = addOrtho(comp_.get(), {u"D", false});
    // The empty selection expects 0: having no processed projection in it is not enough to show
    // the buttons.
    const struct {
        std::initializer_list<IOrthoDocument*> docs;
        std::int32_t buttons;
    } cases[] = {
        {{empty1}, 1}, {{empty1, empty2}, 1}, {{empty1, done}, 0}, {{done}, 0}, {{}, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.docs.size());
        Holder<OrthoProperties> shown = properties(setOf(k.docs).get());
        // The default of -1 is neither of the expected values, so a flag that was never written
        // fails the check instead of passing as 0.
        EXPECT_EQ(k.buttons, shown->values()->GetInt32(kOrthoRenderEmptyPanelKey, -1));
        EXPECT_EQ(0, shown->values()->GetInt32(kOrthoGeoreferencedKey, -1));
    }
}

// The group's flag and its texts follow different rules. One georeferenced region anywhere in the
// selection sets the flag, while the texts are those of the projection walked last.
TEST_F(OrthoPropertiesTest, AnEarlierGeoreferencedRegionShowsTheGroupWithTheLastProjectionsEmptyTexts)
{
    IOrthoDocument* geo = addOrtho(comp_.get(), {u"Geo", false, true, true});
    IOrthoDocument* local = addOrtho(comp_.get(), {u"Local", false, false, false});
    // Alone, the georeferenced projection fills the system's texts.
    Holder<OrthoProperties> alone = properties(setOf({geo}).get());
    EXPECT_EQ(1, alone->values()->GetInt32(kOrthoGeoreferencedKey, -1));
    EXPECT_EQ(u"WGS 84 / UTM zone 33N", text(alone.get(), kOrthoSystemTypeKey));
    EXPECT_NE(u"", text(alone.get(), kOrthoSystemUnitsKey));

    // With the local one walked last, the group shows with empty texts
    // (whichever of the two the set walks last, one georeferenced region
    // is enough for the group).
    Holder<IDocumentSet> both = setOf({geo, local});
    Holder<OrthoProperties> shown = properties(both.get());
    EXPECT_EQ(1, shown->values()->GetInt32(kOrthoGeoreferencedKey, -1));
    DocumentSetIterator it;
    GUID last{};
    // The last id depends on the set's order, so it is found by walking the same set the
    // properties were given. If the local projection is last the four texts must be empty; if the
    // georeferenced one is last, none may be.
    for (both->begin(it); it.node; it.table->next(it))
        last = it.node->key;
    const bool localLast = last == idOf(local);
    for (const char16_t* key :
         {kOrthoSystemTypeKey, kOrthoSystemProjectionKey, kOrthoSystemMeridianKey, kOrthoSystemUnitsKey})
        EXPECT_EQ(localLast, text(shown.get(), key).empty()) << localLast;
    Holder<OrthoProperties> localOnly = properties(setOf({local}).get());
    EXPECT_EQ(0, localOnly->values()->GetInt32(kOrthoGeoreferencedKey, -1));
    EXPECT_EQ(u"", text(localOnly.get(), kOrthoSystemTypeKey));
}

// Each button acts through onRowChanged, which posts commands instead of changing the project at
// once. The test therefore looks at the queue first and at the project only after invoking the
// task.
TEST_F(OrthoPropertiesTest, ButtonsRenderAndRemoveOnlyAfterYes)
{
    IOrthoDocument* empty = addOrtho(comp_.get(), {u"E", true});
    // 7 is the answer No and 6 the answer Yes, as in Win32's IDNO and IDYES. The hook reads the
    // variable by reference, so changing it later changes the next answer.
    std::int32_t answer = 7;
    int asked = 0;
    OrthoPropertiesHooks hooks;
    hooks.askRemoval = [&](const AppServices&) {
        ++asked;
        return answer;
    };
    Holder<OrthoProperties> shown = properties(setOf({empty}).get(), hooks);
    queues_->clear();
    // No: nothing is posted and the projection stays.
    ASSERT_EQ(S_OK, shown->onRowChanged(kOrthoDeleteEmptyKey, kOrthoDeleteRow));
    EXPECT_EQ(1, asked);
    EXPECT_TRUE(queues_->main.empty());
    EXPECT_EQ(1u, comp_->getOrthoProjectionCount());
    // Render starts the recalculation, which refuses here (no model to
    // render from); nothing is asked or removed for it.
    EXPECT_TRUE(FAILED(shown->onRowChanged(kOrthoRenderEmptyKey, kOrthoRenderRow)));
    EXPECT_EQ(1, asked);
    EXPECT_TRUE(queues_->main.empty());
    // Yes: the removal group goes to the main queue, and removes the
    // projection when it runs.
    answer = 6;
    ASSERT_EQ(S_OK, shown->onRowChanged(kOrthoDeleteEmptyKey, kOrthoDeleteRow));
    ASSERT_EQ(1u, queues_->main.size());
    EXPECT_EQ(S_OK, queues_->main[0]->Invoke(0, nullptr));
    EXPECT_EQ(0u, comp_->getOrthoProjectionCount());
    // A null key does nothing, the name row posts the rename.
    queues_->clear();
    ASSERT_EQ(S_OK, shown->onRowChanged(nullptr, kOrthoDeleteRow));
    // The two questions are those of the No and the Yes above; the null key added none, although
    // the row passed with it is the delete row.
    EXPECT_EQ(2, asked);
    EXPECT_TRUE(queues_->main.empty());
    // A key without a value does nothing.
    ASSERT_EQ(S_OK, shown->onRowChanged(u"noSuchKey", 3));
    EXPECT_TRUE(queues_->main.empty());

    // The name row renames the projection once its command runs.
    IOrthoDocument* named = addOrtho(comp_.get(), {u"Ortho projection 1"});
    Holder<OrthoProperties> renaming = properties(setOf({named}).get(), hooks);
    // The new text has to be in the values before the row change is reported, because the handler
    // is given only a key and a row number and takes the name from there.
    ASSERT_EQ(S_OK, renaming->values()->SetString(kOrthoNameKey, u"NorthFace"));
    queues_->clear();
    ASSERT_EQ(S_OK, renaming->onRowChanged(kOrthoNameKey, 1));
    ASSERT_EQ(1u, queues_->main.size());
    EXPECT_EQ(S_OK, queues_->main[0]->Invoke(0, nullptr));
    EXPECT_EQ(std::u16string(u"NorthFace"), named->getName());
}

// The data of a deletion event is the id of one projection, compared with the panel's own set. The
// other event carries no id, so the panel has to look its projections up again.
TEST_F(OrthoPropertiesTest, DeletedOrGoneProjectionsCloseThePanelOtherSetsDoNot)
{
    IOrthoDocument* a = addOrtho(comp_.get(), {u"A"});
    IOrthoDocument* b = addOrtho(comp_.get(), {u"B"});
    Holder<OrthoProperties> shown = properties(setOf({a}).get());
    Holder<IStackPanel> panel = stackPanel(shown.get());
    queues_->clear();
    // Another projection removed, or no id: nothing.
    GUID otherId = idOf(b);
    ASSERT_EQ(S_OK, shown->onPanelEvent(panel.get(), kOrthoProjectionsDeleted, &otherId, nullptr));
    ASSERT_EQ(S_OK, shown->onPanelEvent(panel.get(), kOrthoProjectionsDeleted, nullptr, nullptr));
    // Every projection still found: 0x5015 keeps the panel.
    ASSERT_EQ(S_OK, shown->onPanelEvent(panel.get(), kOrthoItemGone, nullptr, nullptr));
    EXPECT_TRUE(queues_->main.empty());
    // Its own projection removed: the close is posted once.
    GUID ownId = idOf(a);
    ASSERT_EQ(S_OK, shown->onPanelEvent(panel.get(), kOrthoProjectionsDeleted, &ownId, nullptr));
    ASSERT_EQ(S_OK, shown->onPanelEvent(panel.get(), kOrthoProjectionsDeleted, &ownId, nullptr));
    EXPECT_EQ(1u, queues_->main.size());

    // A panel whose projection went away closes on 0x5015.
    Holder<OrthoProperties> second = properties(setOf({b}).get());
    Holder<IStackPanel> secondPanel = stackPanel(second.get());
    queues_->clear();
    // B was added second and so has index 1. Here the projection really goes, since this event
    // makes the panel search for it.
    ASSERT_TRUE(comp_->removeOrtho(1));
    ASSERT_EQ(S_OK, second->onPanelEvent(secondPanel.get(), kOrthoItemGone, nullptr, nullptr));
    EXPECT_EQ(1u, queues_->main.size());
}

// Unlike a deletion, an edit carries a set of projections. A null set counts as touching every
// panel, and a null redraw pointer is accepted.
TEST_F(OrthoPropertiesTest, EditsRefreshWhenTheyTouchTheSourceAndTheTitleFollows)
{
    IOrthoDocument* a = addOrtho(comp_.get(), {u"A"});
    IOrthoDocument* b = addOrtho(comp_.get(), {u"B"});
    Holder<OrthoProperties> shown = properties(setOf({a}).get());
    Holder<IStackPanel> panel = stackPanel(shown.get());
    // Renaming the document does not reach the panel by itself. The values still say "A" until an
    // event that concerns this projection refills them.
    ASSERT_EQ(S_OK, a->setName(u"North"));
    events_->codes.clear();
    // An edit of another projection changes nothing.
    ASSERT_EQ(S_OK, shown->onPanelEvent(panel.get(), kOrthoProjectionsEdited, setOf({b}).get(), nullptr));
    EXPECT_EQ(u"A", text(shown.get(), kOrthoNameKey));
    // One of its own (or one without a set) refills, titles and announces.
    bool redraw = false;
    ASSERT_EQ(S_OK, shown->onPanelEvent(panel.get(), kOrthoProjectionsEdited, setOf({a}).get(), &redraw));
    EXPECT_EQ(u"North", text(shown.get(), kOrthoNameKey));
    EXPECT_EQ(std::u16string(u"Comp\\North"), panel->getNameText());
    EXPECT_TRUE(redraw);
    EXPECT_EQ(std::vector<std::uint32_t>{kOrthoSettingChanged}, events_->codes);
    // A panel that keeps its title keeps it.
    panel->setFlags(panel->getFlags() | kOrthoKeepTitleFlag);
    ASSERT_EQ(S_OK, a->setName(u"South"));
    ASSERT_EQ(S_OK, shown->onPanelEvent(panel.get(), kOrthoProjectionsEdited, nullptr, nullptr));
    EXPECT_EQ(u"South", text(shown.get(), kOrthoNameKey));
    EXPECT_EQ(std::u16string(u"Comp\\North"), panel->getNameText());
    // 0x50004 titles it anyway.
    ASSERT_EQ(S_OK, shown->onPanelEvent(panel.get(), kOrthoRefreshTitle, nullptr, nullptr));
    EXPECT_EQ(std::u16string(u"Comp\\South"), panel->getNameText());
}

// Follows one set through being shared, pinned and closed. active is emptied before each later
// read, so what it holds comes from that read alone.
TEST_F(OrthoPropertiesTest, TheSharedSelectionIsFollowedReleasedAndPinned)
{
    IOrthoDocument* a = addOrtho(comp_.get(), {u"A"});
    Holder<IDocumentSet> set = setOf({a});
    Holder<OrthoProperties> following;
    ASSERT_EQ(S_OK, createOrthoProperties(following.put(), services_, set.get(), true));
    EXPECT_TRUE(following->followsShared());
    Holder<IDocumentSet> active;
    ASSERT_EQ(S_OK, getActiveOrthoSelection(active.put()));
    // The very same set object is shared, not an equal copy, and taking it over is announced
    // exactly once with the interface id of the set as its kind.
    EXPECT_EQ(set.get(), active.get());
    ASSERT_EQ(1u, events_->kinds.size());
    EXPECT_EQ(IDocumentSet::IID_, events_->kinds[0]);
    EXPECT_EQ(u"A", text(following.get(), kOrthoNameKey));

    // Pinned: the selection of now becomes its own, the shared one goes.
    Holder<IStackPanel> panel = stackPanel(following.get());
    // Pinning does three things at once: it ends the following, keeps the current set as the
    // panel's own and clears the shared selection. The false returned is expected for closing as
    // well.
    EXPECT_FALSE(following->onPanelButton(panel.get(), kOrthoPanelPinned, nullptr));
    EXPECT_FALSE(following->followsShared());
    EXPECT_EQ(set.get(), following->shownSource().get());
    active.reset();
    EXPECT_EQ(S_FALSE, getActiveOrthoSelection(active.put()));
    EXPECT_EQ(std::u16string(u"Comp\\A"), panel->getNameText());

    // Closed while following: the shared selection goes.
    Holder<OrthoProperties> second;
    ASSERT_EQ(S_OK, createOrthoProperties(second.put(), services_, set.get(), true));
    // Closing works without a panel, because only the shared selection has to be let go.
    EXPECT_FALSE(second->onPanelButton(nullptr, kOrthoPanelClosed, nullptr));
    active.reset();
    EXPECT_EQ(S_FALSE, getActiveOrthoSelection(active.put()));

    // The window's open posts the panel; its close lets the selection go
    // and posts the close.
    queues_->clear();
    ASSERT_EQ(S_OK, openOrthoPropertiesPanel(services_, set.get()));
    EXPECT_EQ(1u, queues_->main.size());
    active.reset();
    ASSERT_EQ(S_OK, getActiveOrthoSelection(active.put()));
    ASSERT_EQ(S_OK, closeOrthoPropertiesPanel(services_));
    // The queue was not emptied in between, so the two tasks are the one from opening and the one
    // from closing.
    EXPECT_EQ(2u, queues_->main.size());
    active.reset();
    EXPECT_EQ(S_FALSE, getActiveOrthoSelection(active.put()));
}

// The hook runs while properties are created, so each creation below is one trial. The hooks read
// alt by reference, and flipping it affects the next creation.
TEST_F(OrthoPropertiesTest, TheDirectionHookWaitsForAltAndPutsTheRegionBack)
{
    IOrthoDocument* a = addOrtho(comp_.get(), {u"A"});
    Holder<IDocumentSet> set = setOf({a});
    views_->slot = Holder<IUnknown>(static_cast<IUnknown*>(set.get()));
    bool alt = true;
    std::vector<GUID> shownFor;
    OrthoPropertiesHooks hooks;
    hooks.altHeld = [&] { return alt; };
    hooks.activateDirection = [&](const GUID& id) {
        shownFor.push_back(id);
        return S_OK;
    };
    queues_->clear();
    // Alt held: neither the region nor the tool.
    Holder<OrthoProperties> held = properties(set.get(), hooks);
    EXPECT_TRUE(shownFor.empty());
    EXPECT_TRUE(queues_->main.empty());
    // Alt up: the region replacement is posted (the scene has no box), then
    // the tool is shown for the slot's projection.
    alt = false;
    Holder<OrthoProperties> free = properties(set.get(), hooks);
    ASSERT_EQ(1u, shownFor.size());
    EXPECT_EQ(idOf(a), shownFor[0]);
    // Still counted from the clear before the first trial. That one posted nothing with Alt held,
    // so the single task belongs to this creation.
    EXPECT_EQ(1u, queues_->main.size());
    // A slot holding two projections shows nothing.
    IOrthoDocument* b = addOrtho(comp_.get(), {u"B"});
    // The slot takes its own hold on the set, which has to outlast the temporary made here.
    // shownFor keeps its one entry from the trial before, so a count of 1 means that nothing was
    // added.
    views_->slot = Holder<IUnknown>(static_cast<IUnknown*>(setOf({a, b}).get()));
    Holder<OrthoProperties> two = properties(set.get(), hooks);
    EXPECT_EQ(1u, shownFor.size());
}

TEST_F(OrthoPropertiesTest, TheSummaryIsATableWithEscapedNames)
{
    IOrthoDocument* plain = addOrtho(comp_.get(), {u"North"});
    // Contains each of the characters <, >, " and &. The whole row is compared, so the order of
    // escaping matters: replacing & after the others would turn &lt; into &amp;lt;.
    IOrthoDocument* marked = addOrtho(comp_.get(), {u"<b>\"A&B\"</b>"});
    const std::u16string head = u"<HTML><body style=\"background-color:#202020;color:#ccc;\">"
                                u"<table style=\"font-size:11px;font-family:Tahoma;\">";
    const std::u16string foot = u"</table></body></HTML>";
    std::u16string page;
    ASSERT_EQ(S_OK, buildOrthoSummaryHtml(services_, setOf({}).get(), page));
    EXPECT_EQ(head + foot, page);

    // The same string is passed again, and the exact match shows that a build replaces earlier
    // text and does not append to it.
    ASSERT_EQ(S_OK, buildOrthoSummaryHtml(services_, setOf({marked}).get(), page));
    EXPECT_EQ(head + u"<tr><td>&lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;</td><td>4</td><td>4</td></tr>" + foot, page);
    EXPECT_EQ(std::u16string::npos, page.find(u"<b>"));

    // The summary object answers the page and marker interfaces, and
    // one row per projection.
    Holder<IListContent> content;
    ASSERT_EQ(S_OK, createOrthoPageContent(content.put(), services_, setOf({plain, marked}).get()));
    Holder<IPageContent> summary;
    ASSERT_EQ(S_OK, content.queryTo(summary));
    EXPECT_EQ(kPageKindInline, summary->GetPageKind());
    StringHolder html;
    ASSERT_EQ(S_OK, summary->GetInlineHtml(html.put()));
    const std::u16string shown = stringText(html);
    std::size_t rows = 0;
    // Counts the rows instead of comparing the page, as the order of the two depends on the set.
    // Markup inside a name cannot add to the count because it is escaped.
    for (std::size_t at = shown.find(u"<tr>"); at != std::u16string::npos; at = shown.find(u"<tr>", at + 1))
        ++rows;
    EXPECT_EQ(2u, rows);
    EXPECT_NE(std::u16string::npos, shown.find(u"<tr><td>North</td><td>4</td><td>4</td></tr>"));
    StringHolder address;
    // The content is inline HTML, so there is no address to give and asking for one fails.
    EXPECT_EQ(E_FAIL, summary->GetAddress(address.put()));
    EXPECT_EQ(E_INVALIDARG, createOrthoPageContent(content.put(), services_, nullptr));

    // A projection gone: the build fails and gives no text.
    ASSERT_TRUE(comp_->removeOrtho(0));
    EXPECT_TRUE(FAILED(buildOrthoSummaryHtml(services_, setOf({plain}).get(), page)));
    EXPECT_TRUE(page.empty());
}

// A set of one projection gives a page with a real panel, where the set of two in the summary test
// gave HTML. Building waits for the first painting, and later paintings reuse the result until an
// event resets it.
TEST_F(OrthoPropertiesTest, ThePageBuildsOnceAndRefreshesItsPanel)
{
    IOrthoDocument* a = addOrtho(comp_.get(), {u"A"});
    Holder<IListContent> content;
    ASSERT_EQ(S_OK, createOrthoPageContent(content.put(), services_, setOf({a}).get()));
    Holder<IOrthoPageMarker> marker;
    ASSERT_EQ(S_OK, content.queryTo(marker));
    Holder<IPanelPageContent> page;
    ASSERT_EQ(S_OK, content.queryTo(page));
    auto* typed = static_cast<OrthoPropertiesPage*>(page.get());
    Holder<IDocumentSet> two = setOf({a, addOrtho(comp_.get(), {u"B"})});
    Holder<OrthoPropertiesPage> refused;
    // The page refuses two projections when it is created directly. The extra parentheses keep the
    // commas of the template arguments from being taken as separate macro arguments.
    EXPECT_EQ(E_UNEXPECTED, (createObject<OrthoPropertiesPage, OrthoPropertiesPage>(refused.put(), services_, two.get(),
                                                                                    OrthoPropertiesHooks{})));

    // The order of these locals matters: the scrolling, the stack and the view each take
    // references to objects declared before them, and are destroyed before those in turn.
    ManualTimerHost timers;
    testing::FixedStackHost host;
    testing::FixedScrollHost scrollHost;
    ScrollableView scrolling{scrollHost, timers};
    PanelStack stack{host, scrolling, timers};
    PanelView view{stack};
    RecordingPaintContext painter;
    ASSERT_EQ(S_OK, page->paintPanelView(view, painter, host.clientRect(), 0, 0, 0, 0));
    EXPECT_EQ(0xA4A4A4u, painter.textColour());
    ASSERT_EQ(1, stack.panelCount());
    IStackPanel* panel = stack.getPanelAt(0);
    EXPECT_EQ(static_cast<std::uint32_t>(kOrthoPropertiesPageTypeId), panel->getNameId());
    EXPECT_EQ(kOrthoPropertiesRowsId, panel->getRowTable()->identity);
    EXPECT_EQ(u"A", text(typed->properties(), kOrthoNameKey));

    // A second painting builds nothing: the new name is not read.
    ASSERT_EQ(S_OK, a->setName(u"Renamed"));
    ASSERT_EQ(S_OK, page->paintPanelView(view, painter, host.clientRect(), 0, 0, 0, 0));
    EXPECT_EQ(u"A", text(typed->properties(), kOrthoNameKey));
    // 0x5012 makes the next painting refill, into the same panel.
    ASSERT_EQ(S_OK, page->onAppEvent(view, kOrthoPageRebuild, nullptr));
    EXPECT_FALSE(typed->built());
    ASSERT_EQ(S_OK, page->paintPanelView(view, painter, host.clientRect(), 0, 0, 0, 0));
    EXPECT_EQ(u"Renamed", text(typed->properties(), kOrthoNameKey));
    EXPECT_EQ(1, stack.panelCount());
    EXPECT_EQ(panel, stack.getPanelAt(0));
    // Other events and keys are left alone.
    ASSERT_EQ(S_OK, page->onAppEvent(view, 0x5013, nullptr));
    EXPECT_TRUE(typed->built());
    // Starts as true so that the check proves the call wrote false, and did not merely leave the
    // variable alone.
    bool handled = true;
    EXPECT_EQ(S_FALSE, page->onKey(0x41, 1, 0, -1, &handled));
    EXPECT_FALSE(handled);
    stack.clearPanelStack();
}

TEST_F(OrthoPropertiesTest, TheRegistrysPropertiesKeepTheirOwnSet)
{
    IOrthoDocument* a = addOrtho(comp_.get(), {u"A"});
    Holder<IDocumentSet> set = setOf({a});
    Holder<IPanelContentSource> source;
    // The temporary holder takes a reference of its own and detach gives it up to the call, while
    // the test's set keeps its hold.
    ASSERT_EQ(S_OK, createOrthoPropertiesForRegistry(source.put(), services_, Holder<IDocumentSet>(set).detach()));
    EXPECT_EQ(kOrthoPropertiesRowsId, source->getPanelRowTable()->identity);
    // The property content of a view: the listener, then the content.
    Holder<IPropertyContent> content;
    EXPECT_EQ(S_OK, source.queryTo(content));
    Holder<IPanelListener> listener;
    EXPECT_EQ(S_OK, source.queryTo(listener));
    Holder<IPropertySet> values;
    ASSERT_EQ(S_OK, source->getPanelSettings(values.put()));
    EXPECT_EQ(std::u16string(u"A"), values->GetString(kOrthoNameKey, u""));
    Holder<IPanelListener> sink;
    ASSERT_EQ(S_OK, source->getPanelSink(sink.put()));
    EXPECT_NE(nullptr, sink.get());
    // It never becomes the shared selection.
    Holder<IDocumentSet> active;
    EXPECT_EQ(S_FALSE, getActiveOrthoSelection(active.put()));
    // No announcement either: a registry panel must not disturb the views that follow the shared
    // selection.
    EXPECT_TRUE(events_->kinds.empty());
    EXPECT_EQ(E_POINTER, createOrthoPropertiesForRegistry(nullptr, services_, Holder<IDocumentSet>(set).detach()));
}

// The keys of the rows a settings panel over `owner` builds.
std::vector<std::u16string> builtKeys(IStackPanel* panel)
{
    std::vector<std::u16string> keys;
    // The rows are read between create and close. No panel stack is involved, so the panel gets no
    // parent and a fixed width of 300.
    EXPECT_EQ(S_OK, panel->create(nullptr, PaintRect{0, 0, 300, 10}, 1, 0));
    PropertyGridPanel* grid = propertyGridPanelOf(panel);
    EXPECT_NE(nullptr, grid);
    if (grid)
        for (PropertyRow* row : grid->grid().allRows())
            if (row->row() && row->row()->key)
                keys.emplace_back(row->row()->key);
    (void)panel->close();
    return keys;
}

bool hasKey(const std::vector<std::u16string>& keys, const char16_t* key)
{
    // Converts the key to a string so that characters are compared, not addresses.
    return std::find(keys.begin(), keys.end(), std::u16string(key)) != keys.end();
}

// Checks in the built grid what the flag tests check in the values. The mixed selection separates
// the two rules: the buttons need every projection unprocessed and vanish, while the system group
// needs just one georeferenced region and stays.
TEST_F(OrthoPropertiesTest, ThePanelShowsTheButtonsAndTheSystemGroupByTheFlags)
{
    IOrthoDocument* empty = addOrtho(comp_.get(), {u"E", true, true, true});
    IOrthoDocument* done = addOrtho(comp_.get(), {u"D", false});
    const struct {
        std::initializer_list<IOrthoDocument*> docs;
        bool buttons;
        bool system;
    } cases[] = {
        {{empty}, true, true},
        {{done}, false, false},
        {{empty, done}, false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.docs.size());
        Holder<OrthoProperties> shown = properties(setOf(k.docs).get());
        Holder<IStackPanel> panel = stackPanel(shown.get());
        const std::vector<std::u16string> keys = builtKeys(panel.get());
        EXPECT_TRUE(hasKey(keys, kOrthoNameKey));
        EXPECT_TRUE(hasKey(keys, kOrthoArea3DKey));
        EXPECT_EQ(k.buttons, hasKey(keys, kOrthoRenderEmptyKey));
        EXPECT_EQ(k.buttons, hasKey(keys, kOrthoDeleteEmptyKey));
        EXPECT_EQ(k.system, hasKey(keys, kOrthoSystemUnitsKey));
    }
}

} // namespace
} // namespace vm

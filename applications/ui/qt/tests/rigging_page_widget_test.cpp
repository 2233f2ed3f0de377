// The rig creation wizard's page in the wizard dialog, offscreen: where its
// parts stand at 700 x 500 and after a resize, that each event reaches the
// options panel before the report, that a finished grouping fills the rig
// tree and the tree's clicks show their panels, that the listener is gone
// after Finish and after the page went, and that Finish queues the import.
#include "applications/ui/qt/rigging_page_widget.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/properties/property_set.h"
#include "applications/ui/client_window.h"
#include "applications/ui/qt/dots_progress_bar.h"
#include "applications/ui/qt/multi_splitter_widget.h"
#include "applications/ui/qt/panel_stack_view.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/testing/listener_list_events.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/qt/tree_control_widget.h"
#include "applications/ui/qt/wizard_dialog.h"
#include "platform/ui/input_state.h"
#include "platform/ui/timer_host.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// COM guarantees one fixed pointer per object only for IID_IUnknown. Two interface pointers of the
// same object may differ, so both sides are queried before they are compared. A null on either
// side gives false, even if both are null.
bool sameObject(IUnknown* a, IUnknown* b)
{
    Holder<IUnknown> left;
    Holder<IUnknown> right;
    return a && b && SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(left.put()))) &&
           SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(right.put()))) &&
           left.get() == right.get();
}

class UserSettings final : public ComObject<UserSettings, ISettingsStores> {
public:
    // Creates the property set all the other methods work on. Until it has run, userSettings()
    // answers null.
    HRESULT init() { return createPropertySet(store.put()); }
    IPropertySet* userSettings() override { return store.get(); }
    IPropertySet* sharedSettings() override { return nullptr; }
    HRESULT setSettingText(IPropertySet* to, const char16_t*, const char16_t* name, const char16_t* text) override
    {
        // The section name is ignored and the value goes into the given set under its plain name,
        // so tests can read and write the store directly with the same names.
        return to->SetString(name, text);
    }
    HRESULT setSettingInt(IPropertySet* to, const char16_t*, const char16_t* name, std::int32_t value) override
    {
        return to->SetInt32(name, value);
    }
    HRESULT setSettingTypeText(IPropertySet*, const char16_t*, const char16_t*) override { return E_NOTIMPL; }
    HRESULT setSettingNarrowText(IPropertySet*, const char16_t*, const char*) override { return E_NOTIMPL; }
    HRESULT replaceUserSettings(IPropertySet*) override { return E_NOTIMPL; }
    HRESULT showRestartMessage(std::uint32_t) override { return E_NOTIMPL; }
    Holder<IPropertySet> store;
};

// Keeps what Finish queues for the processing thread.
class RecordingQueues final : public testing::AppQueuesStub<RecordingQueues> {
public:
    HRESULT postProcessingTask(ITask* task) override
    {
        // The task is held but never run, so tests can count what was queued. Whatever the task
        // refers to stays alive until the vector is cleared.
        processing.emplace_back(task);
        return S_OK;
    }
    bool isMainThread() override { return true; }
    std::vector<Holder<ITask>> processing;
};

class StillPointer final : public IInputState {
public:
    std::uint32_t modifiers() const override { return 0; }
    bool isKeyDown(HeldKey) const override { return false; }
    // A fixed position far off the screen's origin keeps hovering out of the results, wherever the
    // real pointer is.
    CursorPosition cursorPosition() const override { return {-1000, -1000}; }
    void nudge() override {}
};

// A panel's owner that writes each application event into a journal.
class JournalListener final : public ComObject<JournalListener, IPanelListener> {
public:
    // The journal is borrowed, so it has to outlive every panel this listener owns. One journal
    // shared by two listeners is what makes their order visible.
    HRESULT init(std::vector<std::string>* journal, const char* who)
    {
        journal_ = journal;
        who_ = who;
        return S_OK;
    }
    HRESULT onRowChanged(const char16_t*, std::uint32_t) override { return S_OK; }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t code, void*, bool* redraw) override
    {
        // The redraw flag is optional and is cleared when present, so a recorded event asks for no
        // repaint.
        if (redraw)
            *redraw = false;
        // Codes are written in decimal: event 0x1234 heard by "options" becomes "options 4660".
        journal_->push_back(who_ + " " + std::to_string(code));
        return S_OK;
    }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }

private:
    std::vector<std::string>* journal_ = nullptr;
    std::string who_;
};

// The probe panels need a row table but no rows, since only the events that reach their listeners
// matter.
constexpr SettingsRowTable kNoRows{GUID{}, 0, nullptr};
constexpr GUID kUnknownRig = makeGuid("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

class RiggingPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        ASSERT_TRUE(SUCCEEDED(createInterfaceResources()));
        ASSERT_EQ((createObject<IAppEvents, testing::ListenerListEvents>(events.put())), S_OK);
        ASSERT_EQ((createObject<UserSettings, UserSettings>(settings.put())), S_OK);
        ASSERT_EQ((createObject<RecordingQueues, RecordingQueues>(queues.put())), S_OK);
        // The real context answers the project, its stores and the shell
        // the queued import is made over.
        ASSERT_EQ(createApplicationContext(holder.put(), ApplicationContext::Options{}), S_OK);
        // The real context fills all services first, then three are replaced by the test's own.
        // This has to happen before the dialog and the page are made, since both are given this
        // object.
        services = AppServices(static_cast<ApplicationContext*>(holder.get()));
        services.events = events;
        services.settings = Holder<ISettingsStores>(settings.get());
        services.queues = Holder<IAppQueues>(queues.get());
        // Pattern grouping by file name, so that the paths below make two
        // rigs of two cameras.
        IPropertySet* store = settings->store.get();
        // The settings are in place before the page exists, because the page groups as soon as it
        // opens. With this format, R1_P1_C0.jpg reads as rig R1, pose P1 and camera C0, while
        // loose.jpg lacks the underscores and does not match.
        ASSERT_EQ(store->SetInt32(u"rigSource", 0), S_OK);
        ASSERT_EQ(store->SetInt32(u"rigGroupingType", 1), S_OK);
        ASSERT_EQ(store->SetString(u"rigRuleFormat", u"#rig_#pose_#camera.*"), S_OK);
        ASSERT_EQ(store->SetInt32(u"rigCamGroupingType", 1), S_OK);

        // The page gets bare pointers to the fixture's timers and pointer. Both members are
        // declared before the dialog and so outlive it.
        deps.timers = &timers;
        deps.input = &pointer;
        // The image side: a label naming the file.
        deps.makeImageView = [this](QWidget* parent, const char16_t* path) -> QWidget* {
            // The path is recorded before the label is made, so a test can tell which image was
            // asked for. The label belongs to its Qt parent, and the fixture keeps no pointer to
            // it.
            shownImages.emplace_back(path);
            return new QLabel(QString::fromStdU16String(path), parent);
        };
        RigWizardHooks hooks;
        // Detection runs over the fixed paths and touches no disk. It fills the list and the
        // mapping at once but broadcasts nothing, so the end of a grouping comes only from
        // finishGrouping().
        hooks.regroup = [this](const RigDetectionParams& params, IRigList* list, IRigMapping* mapping) {
            ++groupings;
            return detectRigsInPaths(params, paths, u"", list, mapping);
        };
        dialog = std::make_unique<WizardDialog>(services);
        dialog->setInitialSize(kRigWizardWidth, kRigWizardHeight);
        Holder<IWizardPage> made;
        ASSERT_EQ(createRiggingWizardPage(made.put(), services, deps, hooks), S_OK);
        // This and the window pointer below are borrowed, and the local holder gives up its
        // reference when SetUp returns. They are meant for use while the dialog exists.
        page = static_cast<RigWizardPage*>(made.get());
        ASSERT_EQ(dialog->addWizardPage(made.get()), S_OK);
        dialog->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        ASSERT_EQ(dialog->lastShowResult(), S_OK);
        window = static_cast<RiggingPageWindow*>(page->getPageWindow());
        ASSERT_NE(window->widget(), nullptr);
    }

    void TearDown() override
    {
        // The dialog goes first, while the services its page uses are still there. The fixture's
        // own service references follow, and the context is shut down last.
        dialog.reset();
        services = AppServices();
        // An assertion that fails early in SetUp leaves the context unset, and TearDown runs all
        // the same.
        if (holder)
            EXPECT_EQ(static_cast<ApplicationContext*>(holder.get())->shutdownApplicationContext(), S_OK);
    }

    RiggingPageWidget& widget() const { return *window->widget(); }
    bool listening(RigWizardListener* listener) const
    {
        // The cast holds because SetUp creates the event object as a ListenerListEvents, whose
        // list of listeners the real interface does not offer.
        auto* list = static_cast<testing::ListenerListEvents*>(events.get());
        return std::find(list->listeners.begin(), list->listeners.end(), listener) != list->listeners.end();
    }
    void finishGrouping()
    {
        // A value of 1 marks the end of a grouping, where the busy bar test sends 0 for its start.
        // The listeners get a pointer to this local, valid only during the broadcast.
        std::int32_t phase = 1;
        events->broadcastAppEvent(kAppEventRigDetection, &phase);
    }
    // The names of the rows the tree paints.
    std::vector<std::u16string> treeNames() const
    {
        TreeControlWidget* tree = widget().rigTree();
        // repaint() paints at once, unlike update(), so the rows read next belong to the tree's
        // current content. Only painted rows are returned: one scrolled out of view would be
        // missing.
        tree->viewport()->repaint();
        std::vector<std::u16string> names;
        for (const PaintedRow& row : tree->paintedRows())
            names.push_back(row.name);
        return names;
    }
    std::vector<std::u16string> detailTitles() const
    {
        std::vector<std::u16string> titles;
        const PanelStack& stack = widget().detailStack()->stack();
        for (std::int32_t i = 0; i < stack.panelCount(); ++i)
            titles.emplace_back(stack.getPanelAt(i)->getNameText());
        return titles;
    }
    GUID firstRig() const
    {
        Holder<IRigDefinition> rig;
        GUID id{};
        // Needs a mapping with at least one rig, which the tests get from the grouping run when
        // the page opens.
        IRigMapping* mapping = widget().page().report()->state().rigMapping();
        EXPECT_EQ(mapping->getRigDefinitionAt(0, rig.put()), S_OK);
        EXPECT_EQ(rig->getRigId(&id), S_OK);
        return id;
    }

    Holder<IApplicationContext> holder;
    Holder<IAppEvents> events;
    Holder<UserSettings> settings;
    Holder<RecordingQueues> queues;
    AppServices services;
    ManualTimerHost timers;
    StillPointer pointer;
    RiggingPageDeps deps;
    std::vector<std::u16string> paths{u"/img/R1_P1_C0.jpg", u"/img/R1_P1_C1.jpg", u"/img/R1_P2_C0.jpg",
                                      u"/img/R1_P2_C1.jpg", u"/img/R2_P1_C0.jpg", u"/img/R2_P1_C1.jpg",
                                      u"/img/loose.jpg"};
    int groupings = 0;
    std::vector<std::u16string> shownImages;
    // Outlives the page, whose panels write into it until they close.
    std::vector<std::string> journal;
    std::unique_ptr<WizardDialog> dialog;
    RigWizardPage* page = nullptr;
    RiggingPageWindow* window = nullptr;
    // Holds the listener beyond the page's life, so a test can still ask it whether it is attached
    // after the page has gone.
    Holder<RigWizardListener> kept;
};

TEST_F(RiggingPageTest, PartsStandWhereThePageLaysThemOutAtEverySize)
{
    EXPECT_EQ(dialog->size(), QSize(kRigWizardWidth, kRigWizardHeight));
    EXPECT_EQ(dialog->caption(), QStringLiteral("Rig Creation Wizard"));
    EXPECT_TRUE(dialog->headingText().startsWith(QStringLiteral("A rig represents a set of cameras")));
    EXPECT_TRUE(dialog->finishButton()->isVisible());
    const PanelStack& options = widget().optionsStack()->stack();
    ASSERT_EQ(options.panelCount(), 1);
    EXPECT_EQ(std::u16string(options.getPanelAt(0)->getNameText()), u"Rig mapping options");
    // The sizes go up and then below the first one, so parts that only ever grow would be caught
    // as well.
    for (const QSize size : {QSize(700, 500), QSize(900, 720), QSize(400, 400)}) {
        SCOPED_TRACE(size.width());
        dialog->resize(size);
        QCoreApplication::processEvents();
        const RiggingPageWidget& page = widget();
        const int width = page.width();
        const int height = page.height();
        EXPECT_EQ(page.geometry(), dialog->pageArea());
        EXPECT_EQ(page.background()->geometry(), QRect(0, 0, width, height));
        // The options stack has a fixed height and the report takes what is left below 152. A page
        // of 700 x 400 would give a caption 691 wide and a report 248 high.
        EXPECT_EQ(page.optionsStack()->geometry(), QRect(0, 0, width, 112));
        EXPECT_EQ(page.caption()->pos(), QPoint(9, 125));
        EXPECT_EQ(page.caption()->width(), width - 9);
        EXPECT_EQ(page.caption()->text(), QStringLiteral("Preview of detected rigs"));
        EXPECT_EQ(page.report()->geometry(), QRect(0, 152, width, height - 152));
        // Two columns of equal weight: the halves differ by a pixel at most;
        // the right cell begins after the bar.
        const auto& columns = page.report()->splitter().columnLines();
        // The count is asserted because the lines below index into the vector.
        ASSERT_EQ(columns.size(), 3u);
        EXPECT_EQ(columns[0].weight, 0.5F);
        EXPECT_EQ(columns[1].weight, 0.5F);
        const SplitterRect tree = page.report()->splitter().cellRect(0);
        const SplitterRect detail = page.report()->splitter().cellRect(1);
        // An odd width cannot be halved evenly: 701 becomes 350 and 351. The sum is checked
        // separately, so no pixel may be lost to the rounding.
        EXPECT_LE(std::abs(columns[0].extent - columns[1].extent), 1);
        EXPECT_EQ(columns[0].extent + columns[1].extent, width);
        EXPECT_EQ(tree.x, 0);
        EXPECT_EQ(tree.width, columns[0].extent);
        // Strictly greater, since the splitter's bar lies between the two cells and takes its
        // width from the right one.
        EXPECT_GT(detail.x, tree.x + tree.width);
        EXPECT_EQ(detail.x + detail.width, width);
        EXPECT_EQ(tree.height, page.report()->height());
        // Ties each pane to its widget, so the geometry checked above is known to be that of the
        // tree on the left and the detail stack on the right.
        EXPECT_EQ(page.report()->splitter().paneCell(0), page.report()->cellFor(page.rigTree()));
        EXPECT_EQ(page.report()->splitter().paneCell(1), page.report()->cellFor(page.detailStack()));
    }
}

TEST_F(RiggingPageTest, EachEventReachesTheOptionsPanelBeforeTheReport)
{
    Holder<JournalListener> options;
    Holder<JournalListener> report;
    ASSERT_EQ((createObject<JournalListener, JournalListener>(options.put(), &journal, "options")), S_OK);
    ASSERT_EQ((createObject<JournalListener, JournalListener>(report.put(), &journal, "report")), S_OK);
    Holder<IPropertySet> store;
    ASSERT_EQ(createPropertySet(store.put()), S_OK);
    // A probe panel is added to the options stack and another to the detail stack, each with its
    // own listener. The journal then shows which stack hears an event first.
    ASSERT_EQ(widget().optionsStack()->stack().createAndAddSettingsPanel(
                  services, u"probe", 0, 0, &kNoRows, store.get(), options.get(), GUID{}, false, nullptr),
              S_OK);
    ASSERT_EQ(widget().detailStack()->stack().createAndAddSettingsPanel(services, u"probe", 0, 0, &kNoRows, store.get(),
                                                                        report.get(), GUID{}, false, nullptr),
              S_OK);
    events->broadcastAppEvent(0x1234, nullptr);
    events->broadcastAppEvent(0x4321, nullptr);
    // Only the first four entries are compared. Taking the smaller size keeps a shorter journal
    // from being padded with empty strings, which would blur what was missing.
    journal.resize(std::min<std::size_t>(journal.size(), 4));
    EXPECT_EQ(journal, (std::vector<std::string>{"options 4660", "report 4660", "options 17185", "report 17185"}));
}

TEST_F(RiggingPageTest, AFinishedGroupingFillsTheTreeAndItsClicksShowTheirPanels)
{
    // The grouping has already run once when the page opened, yet the tree shows no rigs: it is
    // filled by the event that ends the grouping and not by the call itself.
    EXPECT_EQ(groupings, 1);
    const std::vector<std::u16string> before = treeNames();
    EXPECT_EQ(std::find(before.begin(), before.end(), u"R1"), before.end()) << "no rigs before the grouping ends";
    finishGrouping();
    const std::vector<std::u16string> names = treeNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), u"Rigs");
    EXPECT_NE(std::find(names.begin(), names.end(), u"R1"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"R2"), names.end());

    // The preview object holds what the tree was given and the store.
    IRigPreviewSlots* preview = widget().page().report()->preview();
    ASSERT_NE(preview, nullptr);
    Holder<IUnknown> held;
    ASSERT_EQ(preview->getSlot(kRigPreviewRigMapping, held.put()), S_OK);
    // Identity is compared and not content, because the preview has to share the report's own
    // objects. A copy would go stale with the next grouping.
    EXPECT_TRUE(sameObject(held.get(), widget().page().report()->state().rigMapping()));
    ASSERT_EQ(preview->getSlot(kRigPreviewRigList, held.put()), S_OK);
    EXPECT_TRUE(sameObject(held.get(), widget().page().report()->state().rigList()));
    ASSERT_EQ(preview->getSlot(kRigPreviewSettingsStore, held.put()), S_OK);
    EXPECT_TRUE(sameObject(held.get(), settings->store.get()));
    // An empty slot answers E_FAIL, and nothing has been selected yet.
    EXPECT_EQ(preview->getSlot(kRigPreviewShownObject, held.put()), E_FAIL);

    const GUID rig = firstRig();
    struct Case {
        std::uint32_t code;
        RigCameraPoseSelection pose;
        bool byPose;
        std::vector<std::u16string> titles;
    };
    // The cases run in order on one page, so each expected title depends on the step before. The
    // two refused selections expect "Rig Definition" because that panel was left by the third
    // case. Each rig has two cameras, so index 1 is found and index 2 is not.
    const Case cases[] = {
        {kAppEventRigSelected, {rig, 0}, false, {u"Rig"}},
        {kAppEventRigCameraPoseSelected, {rig, 1}, true, {u"Camera Pose"}},
        {kAppEventRigDefinitionSelected, {rig, 0}, false, {u"Rig Definition"}},
        // A rig the mapping lacks, or a camera it does not have, changes nothing.
        {kAppEventRigSelected, {kUnknownRig, 0}, false, {u"Rig Definition"}},
        {kAppEventRigCameraPoseSelected, {rig, 2}, true, {u"Rig Definition"}},
        {kRigClearDetail, {rig, 0}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        RigCameraPoseSelection request = c.pose;
        GUID id = c.pose.rig;
        // The event code decides what the pointer means: a camera pose selection carries the rig
        // with an index, the others the bare rig id. Both are local copies, since the broadcast
        // takes a pointer to non-const data.
        events->broadcastAppEvent(c.code, c.byPose ? static_cast<void*>(&request) : static_cast<void*>(&id));
        EXPECT_EQ(detailTitles(), c.titles);
        EXPECT_TRUE(widget().detailStack()->isVisible());
        // The shown object is the panel's owner while a panel shows.
        EXPECT_EQ(preview->getSlot(kRigPreviewShownObject, held.put()), c.titles.empty() ? E_FAIL : S_OK);
    }

    // A filled slot shows its image instead of the panels; clearing brings
    // the empty stack back.
    events->broadcastAppEvent(kAppEventRigImageSelected, const_cast<char16_t*>(u"/img/R1_P1_C0.jpg"));
    EXPECT_EQ(shownImages, std::vector<std::u16string>{u"/img/R1_P1_C0.jpg"});
    ASSERT_NE(widget().imageView(), nullptr);
    EXPECT_EQ(widget().imageView()->objectName(), QStringLiteral("Image View"));
    EXPECT_TRUE(widget().imageView()->isVisible());
    EXPECT_FALSE(widget().detailStack()->isVisible());
    // The image view takes over the pane of the detail stack, so the right cell of the splitter
    // now belongs to it. The stack is hidden and not removed, which lets clearing bring it back.
    EXPECT_EQ(widget().report()->splitter().paneCell(1), widget().report()->cellFor(widget().imageView()));
    events->broadcastAppEvent(kRigClearDetail, nullptr);
    EXPECT_EQ(widget().imageView(), nullptr);
    EXPECT_TRUE(widget().detailStack()->isVisible());

    // A settings change of the page's store regroups and empties the right side.
    events->broadcastAppEvent(kAppEventRigSelected, &const_cast<GUID&>(rig));
    // Writing to the store alone tells the page nothing. The broadcast that follows names the
    // store and the setting, and that is what starts the second grouping.
    ASSERT_EQ(settings->store->SetInt32(u"rigCamGroupingType", 0), S_OK);
    SettingChange change{settings->store.get(), u"rigCamGroupingType"};
    events->broadcastAppEvent(kAppEventSettingChanged, &change);
    // One grouping came from opening the page and one from the changed setting. A third would mean
    // the change was handled twice.
    EXPECT_EQ(groupings, 2);
    EXPECT_TRUE(detailTitles().empty());
}

TEST_F(RiggingPageTest, TheTreesBusyBarShowsOnlyForAGroupingThatOutlastsTheDelay)
{
    DotsProgressBar* bar = widget().treeBusyBar();
    ASSERT_NE(bar, nullptr);
    std::uint32_t started = 0;
    // A grouping that ends within the delay never shows the bar.
    events->broadcastAppEvent(kAppEventRigDetection, &started);
    // Stops one millisecond short of the delay, then ends the grouping. The long advance
    // afterwards would start the bar if the pending timer had not been cancelled.
    timers.advance(ClientWindow::kBusyDelayMs - 1);
    finishGrouping();
    timers.advance(ClientWindow::kBusyDelayMs * 4);
    EXPECT_FALSE(bar->running());
    // The bar has no window until it is first needed, so a short grouping creates none.
    EXPECT_EQ(bar->window(), nullptr);

    // One that lasts longer shows it over the tree until its end.
    events->broadcastAppEvent(kAppEventRigDetection, &started);
    timers.advance(ClientWindow::kBusyDelayMs - 1);
    EXPECT_FALSE(bar->running());
    // The last millisecond reaches the delay exactly, which pins the moment the bar starts and not
    // just a range.
    timers.advance(1);
    EXPECT_TRUE(bar->running());
    ASSERT_NE(bar->window(), nullptr);
    EXPECT_EQ(bar->window()->parentWidget(), widget().rigTree());
    EXPECT_TRUE(bar->window()->isVisible());
    finishGrouping();
    EXPECT_FALSE(bar->running());
}

TEST_F(RiggingPageTest, FinishTakesTheListenerOffAndQueuesTheImport)
{
    finishGrouping();
    // Taken before Finish is pressed, because the page's window and its widget are gone afterwards
    // and the listener could no longer be reached through them.
    kept = Holder<RigWizardListener>(widget().page().listener());
    // Checked first so that the later false means the listener was removed, and not that it had
    // never been in the list.
    EXPECT_TRUE(listening(kept.get()));
    dialog->pressFinish();
    EXPECT_EQ(page->finishResult(), S_OK);
    EXPECT_FALSE(kept->attached());
    EXPECT_FALSE(listening(kept.get()));
    EXPECT_EQ(queues->processing.size(), 1u);
    // The page's window went with the dialog's end; later events reach nothing.
    EXPECT_FALSE(window->hasWindow());
    // Broadcast once more with the window gone: an entry left behind in the event list would be
    // called here.
    finishGrouping();
    // The queued import holds the services and with them the queues.
    queues->processing.clear();
}

TEST_F(RiggingPageTest, ThePageGoingTakesTheListenerOff)
{
    kept = Holder<RigWizardListener>(widget().page().listener());
    EXPECT_TRUE(listening(kept.get()));
    // Closes the dialog without Finish, the other way a page can go. The listener has to come off
    // here too, and nothing may be queued.
    dialog->done(QDialog::Rejected);
    EXPECT_FALSE(window->hasWindow());
    EXPECT_FALSE(kept->attached());
    EXPECT_FALSE(listening(kept.get()));
    EXPECT_TRUE(queues->processing.empty());
    // An event after the page went touches nothing of it.
    finishGrouping();
    // A setting change would normally regroup. The count staying at 1, from the opening of the
    // page, shows that nobody hears it any more.
    events->broadcastAppEvent(kAppEventSettingChanged, nullptr);
    EXPECT_EQ(groupings, 1);
}

} // namespace
} // namespace vm

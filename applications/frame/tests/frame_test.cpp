#include "applications/app/jobs/common/quit_command.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/frame/about_box.h"
#include "applications/frame/desktop_shell.h"
#include "applications/frame/main_frame.h"
#include "applications/frame/ribbon_bar.h"
#include "applications/frame/window_ui_services.h"
#include "applications/ui/map_events.h"
#include "applications/ui/map_view_2d.h"
#include "applications/ui/pane_layouts.h"
#include "applications/ui/qt/console_view_widget.h"
#include "applications/ui/qt/context_view_widget.h"
#include "applications/ui/qt/html_dialog.h"
#include "applications/ui/qt/processing_window_widget.h"
#include "applications/ui/qt/qt_visual_style.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/recent_file_commands.h"
#include "applications/ui/recent_file_list.h"
#include "applications/ui/ribbon_layout.h"
#include "platform/registry.h"
#include "platform/ui/instance_lock.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace vm {
namespace {

class RecordingPresenter final : public IMessagePresenter {
public:
    MessageAnswer present(const MessageRequest& request) override
    {
        requests.push_back(request);
        return answer;
    }
    std::vector<MessageRequest> requests;
    MessageAnswer answer{6, false};
};

class NoFiles final : public IFileDialogPresenter {
public:
    bool choose(const FileDialogRequest& request, std::vector<std::u16string>& chosen) override
    {
        requests.push_back(request);
        chosen = answer;
        return !answer.empty();
    }
    std::vector<FileDialogRequest> requests;
    std::vector<std::u16string> answer;
};

TEST(MainFrame, ShowsTheGreyClientAndChoosesItsCommandsThroughTheRegistry)
{
    qtTestApplication();
    CommandRegistry commands;
    int about = 0;
    bool exitEnabled = false;
    ASSERT_EQ(commands.add({kCommandAppAbout, "ID_APP_ABOUT",
                            [&] {
                                ++about;
                                return S_OK;
                            }}),
              S_OK);
    ASSERT_EQ(commands.add({kCommandAppExit, "ID_APP_EXIT", [] { return S_OK; },
                            [&] {
                                return CommandState{exitEnabled, -1};
                            }}),
              S_OK);
    MainFrame frame(commands);
    frame.resize(400, 300);
    EXPECT_EQ(frame.objectName(), "MainFrame");
    const QImage client = frame.client()->grab().toImage();
    ASSERT_FALSE(client.isNull());
    EXPECT_EQ(client.pixelColor(client.width() / 2, client.height() / 2), QColor(70, 70, 70));

    // The ribbon holds both commands: About in the tab row, Exit in the
    // application menu; each follows its update rule and goes through the
    // registry when chosen.
    RibbonBar* ribbon = frame.ribbon();
    ASSERT_NE(ribbon, nullptr);
    EXPECT_EQ(frame.menuWidget(), ribbon);
    ribbon->updateCommands(true);
    QAction* exit = ribbon->action(kCommandAppExit);
    QAction* aboutAction = ribbon->action(kCommandAppAbout);
    ASSERT_NE(exit, nullptr);
    ASSERT_NE(aboutAction, nullptr);
    EXPECT_FALSE(exit->isEnabled());
    EXPECT_TRUE(aboutAction->isEnabled());
    aboutAction->trigger();
    exit->trigger();
    const QJsonObject dump = ribbon->dump();
    bool exitInMenu = false;
    for (const QJsonValue& e : dump.value(QStringLiteral("applicationMenu")).toArray())
        exitInMenu = exitInMenu || e.toObject().value(QStringLiteral("id")).toInteger() == kCommandAppExit;
    EXPECT_TRUE(exitInMenu);
    const QJsonArray tabRow = dump.value(QStringLiteral("tabRow")).toArray();
    ASSERT_FALSE(tabRow.isEmpty());
    EXPECT_EQ(tabRow.last().toObject().value(QStringLiteral("id")).toInteger(), kCommandAppAbout);
    EXPECT_EQ(about, 1);
}

TEST(MainFrame, TheCloseBoxAsksAndOnlyTheEndOfTheQuitCloses)
{
    qtTestApplication();
    CommandRegistry commands;
    MainFrame frame(commands);
    int asked = 0;
    frame.setCloseRequest([&] { ++asked; });
    frame.show();
    EXPECT_FALSE(frame.close());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(frame.isVisible());
    frame.closeForGood();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(frame.isVisible());
}

TEST(AboutBox, NamesTheProgramItsVersionAndADefaultCloseButton)
{
    qtTestApplication();
    EXPECT_EQ(aboutVersionText(), "Version 1.0.3.4658 VM.");
    AboutBox box;
    EXPECT_EQ(box.objectName(), "AboutBox");
    EXPECT_EQ(box.windowTitle(), "About Veldmark");
    auto* version = box.findChild<QLabel*>("AboutVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "Version 1.0.3.4658 VM.");
    auto* close = box.findChild<QPushButton*>("AboutClose");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
    EXPECT_TRUE(close->isDefault());
    EXPECT_TRUE(close->isEnabled());

    // Under the application's dark style the box still paints on white
    // with its version line in dark grey.
    ASSERT_TRUE(SUCCEEDED(applyVisualStyle(qtTestApplication())));
    AboutBox styled;
    styled.show();
    auto* line = styled.findChild<QLabel*>("AboutVersion");
    ASSERT_NE(line, nullptr);
    const QImage image = styled.grab().toImage();
    const QRect area = line->geometry();
    int darkest = 255;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    EXPECT_EQ(image.pixelColor(2, image.height() / 2), QColor(255, 255, 255));
    EXPECT_LE(darkest, 100);
    qtTestApplication().setStyleSheet(QString());
}

TEST(WindowUiServices, BoxesAndDialogsGoThroughThePresentersFromAnyThread)
{
    qtTestApplication();
    RecordingPresenter messages;
    NoFiles files;
    WindowUiServices ui(messages, files);
    EXPECT_FALSE(ui.hasMainWindow());

    // "Don't show again" is offered by a flag and ticked in the answer.
    messages.answer = MessageAnswer{7, true};
    EXPECT_EQ(ui.showMessage(u"Caption", u"Text", 0x24 | kMessageOffersDontShowAgain), 7 | kDontShowAgainTicked);
    ASSERT_EQ(messages.requests.size(), 1u);
    EXPECT_EQ(messages.requests[0].caption, u"Caption");
    EXPECT_EQ(messages.requests[0].flags, 0x24u);
    EXPECT_FALSE(messages.requests[0].checkLabel.empty());
    messages.answer = MessageAnswer{6, true};
    EXPECT_EQ(ui.showMessage(u"C", u"T", 0x4), 6) << "a box without the check box cannot be remembered";

    // A worker's question waits for the user-interface thread's answer.
    std::atomic<int> answer{0};
    messages.answer = MessageAnswer{6, false};
    std::thread worker([&] { answer = ui.askQuestion(u"Q", u"Really?") ? 1 : 2; });
    while (answer.load() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(answer.load(), 1);

    StringHolder chosen;
    EXPECT_EQ(ui.chooseOpenFile(u"Open", u"Projects", u"*.vmp", nullptr, nullptr, chosen), S_FALSE);
    files.answer = {u"/data/a.vmp"};
    EXPECT_EQ(ui.chooseSaveFile(u"Save", u"Projects", u"*.vmp", u"a", u"vmp", u"projectPath", chosen), S_OK);
    ASSERT_EQ(files.requests.size(), 2u);
    EXPECT_EQ(files.requests[0].filter, u"Projects (*.vmp)");
    EXPECT_EQ(files.requests[1].kind, FileDialogKind::Save);
    EXPECT_EQ(files.requests[1].defaultExtension, u"vmp");
    EXPECT_EQ(files.requests[1].folderValue, u"projectPath");
    EXPECT_EQ(std::u16string(stringText(chosen.get())), u"/data/a.vmp");
}

TEST(WindowUiServices, EventsReachTheConsoleFromAnyThreadUntilTheFrameGoes)
{
    qtTestApplication();
    RecordingPresenter messages;
    NoFiles files;
    WindowUiServices ui(messages, files);
    CommandRegistry commands;
    ManualTimerHost timers;
    MainFrame frame(commands);
    frame.createConsole(nullptr, nullptr, timers);
    ConsoleViewWidget* console = frame.console();
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->objectName(), "ConsoleView");
    frame.resize(500, 400);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // The console fills the client area.
    EXPECT_EQ(console->geometry(), frame.client()->rect());
    (void)console->grab();
    const std::int32_t pinned = console->console().vPos();

    // Without a frame an event goes nowhere.
    ui.deliverToMainWindow(kAppEventLogLineAdded, nullptr);
    EXPECT_EQ(console->console().vPos(), pinned);

    // A worker's event waits until the user-interface thread has passed it
    // on: the console at the bottom moves past the new line.
    ui.setFrame(&frame);
    std::atomic<bool> delivered{false};
    std::thread worker([&] {
        ui.deliverToMainWindow(kAppEventLogLineAdded, nullptr);
        delivered = true;
    });
    while (!delivered.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    const std::int32_t followed = console->console().vRange() + kConsoleFollowStep;
    EXPECT_EQ(console->console().vPos(), followed);

    // Once the frame has gone, a worker's event is dropped at once: the
    // worker does not wait for a thread that no longer passes events on.
    ui.setFrame(nullptr);
    std::thread late([&] { ui.deliverToMainWindow(kAppEventLogCleared, nullptr); });
    late.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(console->console().vPos(), followed);
}

TEST(WindowUiServices, OnceTheShutdownBeginsAWorkersBoxIsAnsweredAsCancelledWithoutWaiting)
{
    qtTestApplication();
    RecordingPresenter messages;
    NoFiles files;
    WindowUiServices ui(messages, files);
    // The user-interface thread does not turn while the worker asks: the
    // worker's call is answered by the close, whether it was waiting
    // already or comes after it.
    std::int32_t answer = 0;
    std::thread worker([&] { answer = ui.showMessage(u"Question", u"Go on?", kQuestionBoxFlags); });
    ui.closeWorkerCalls();
    worker.join();
    EXPECT_EQ(answer, 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.requests.empty());
    // The user-interface thread's own boxes still show.
    EXPECT_EQ(ui.showMessage(u"Question", u"Go on?", kQuestionBoxFlags), 6);
    EXPECT_EQ(messages.requests.size(), 1u);
}

TEST(WindowUiServices, ChoiceAndNoticeBoxesCarryTheirLookToThePresenter)
{
    qtTestApplication();
    RecordingPresenter messages;
    NoFiles files;
    WindowUiServices ui(messages, files);
    ChoiceBox box;
    box.title = u"Save Project";
    box.text = u"Save it?";
    box.buttons[0] = u"&Yes";
    box.buttons[2] = u"&Cancel";
    box.firstButtonColour = 0x129D02;
    box.height = 180;
    box.checkLabel = u"Don't show again";
    messages.answer = MessageAnswer{7, true};
    EXPECT_EQ(ui.showChoiceBox(box), 7 | kDontShowAgainTicked);
    ASSERT_EQ(messages.requests.size(), 1u);
    EXPECT_EQ(messages.requests[0].buttons, (std::vector<std::u16string>{u"&Yes", u"&Cancel"}));
    EXPECT_EQ(messages.requests[0].firstButtonColour, 0x129D02u);
    EXPECT_EQ(messages.requests[0].height, 180u);
    EXPECT_FALSE(messages.requests[0].notice);

    // The notice box names its one button apart, so a presenter without a
    // look of its own shows (and records) the style's buttons as before.
    messages.answer = MessageAnswer{1, false};
    EXPECT_EQ(ui.showNoticeBox(u"Notice", u"Text", u"&Got it", 200, 0x40, 0x332211), 1);
    ASSERT_EQ(messages.requests.size(), 2u);
    const MessageRequest& notice = messages.requests[1];
    EXPECT_TRUE(notice.notice);
    EXPECT_TRUE(notice.buttons.empty());
    EXPECT_EQ(notice.noticeButton, u"&Got it");
    EXPECT_EQ(notice.noticeWidth, 200u);
    EXPECT_EQ(notice.noticeBackground, 0x332211u);
    EXPECT_EQ(notice.flags, 0x40u);
}

TEST(DesktopShell, ASecondWindowOnOneSettingsTreeIsToldTheFirstIsRunning)
{
    qtTestApplication();
    char pattern[] = "/tmp/vm_shell_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    ::setenv("VELDMARK_TEMP_DIR", (root + "/temp").c_str(), 1);
    InstanceLock first;
    ASSERT_EQ(first.acquire(instanceLockPath()), S_OK);

    RecordingPresenter messages;
    NoFiles files;
    DesktopOptions options;
    options.messages = &messages;
    options.files = &files;
    options.pumpTimer = false;
    options.crashRecord = false;
    {
        DesktopShell shell(options);
        EXPECT_EQ(shell.start(), S_FALSE);
        EXPECT_EQ(shell.context(), nullptr);
        EXPECT_EQ(shell.frame(), nullptr);
    }
    ASSERT_EQ(messages.requests.size(), 1u);
    EXPECT_EQ(messages.requests[0].caption, u"Veldmark");
    EXPECT_EQ(messages.requests[0].text, u"The application is already running.");

    // Once the first is gone the window starts: its title is the new
    // project's, and it writes the banner to the log.
    first.release();
    {
        DesktopShell shell(options);
        ASSERT_EQ(shell.start(), S_OK);
        ASSERT_NE(shell.frame(), nullptr);
        EXPECT_EQ(shell.frame()->windowTitle(), "New project - Veldmark");
        EXPECT_EQ(shell.commands().invoke(12345), E_INVALIDARG);
        // The first layout shows no console; the one with a console pane
        // shows the run's log there.
        EXPECT_EQ(shell.frame()->console(), nullptr);
        ASSERT_EQ(shell.commands().invoke(kLayoutCommandFirst + 6), S_OK);
        EXPECT_EQ(shell.frame()->layoutNumber(), 6);
        ASSERT_NE(shell.frame()->console(), nullptr);
        // One 3-D view among the placed panes is found; a second makes it
        // ambiguous.
        EXPECT_EQ(shell.frame()->findOnlySceneView(), -1);
        EXPECT_EQ(shell.frame()->setPaneViewType(2, 10), S_OK);
        EXPECT_EQ(shell.frame()->findOnlySceneView(), 2);
        EXPECT_EQ(shell.frame()->setPaneViewType(1, 10), S_OK);
        EXPECT_EQ(shell.frame()->findOnlySceneView(), -1);
        EXPECT_EQ(shell.frame()->setPaneViewType(13, 10), E_INVALIDARG);
        ASSERT_EQ(shell.context()->writeLogText(u"a line of the run"), S_OK);
        const QJsonArray lines = shell.frame()->console()->dumpExtra().value("lines").toArray();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last().toString(), "a line of the run");
        // A project opened or saved joins the recent files, which the end
        // writes to the user's settings.
        EXPECT_EQ(shell.context()->addRecentFile(u"/data/site.vmproj"), S_OK);
        shell.shutdown();
    }
    RecentFileList stored;
    ASSERT_EQ(stored.load(RegistryHive::CurrentUser), S_OK);
    ASSERT_EQ(stored.entries().size(), 1u);
    EXPECT_EQ(stored.entries()[0], u"/data/site.vmproj");
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

// A settings tree of its own for a shell's run, gone at the end.
class ShellSettings {
public:
    ShellSettings()
    {
        char pattern[] = "/tmp/vm_frame_XXXXXX";
        if (::mkdtemp(pattern))
            root_ = pattern;
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        ::setenv("VELDMARK_TEMP_DIR", (root_ + "/temp").c_str(), 1);
    }
    ~ShellSettings() { (void)std::system(("rm -rf '" + root_ + "'").c_str()); }
    bool made() const { return !root_.empty(); }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

DesktopOptions quietOptions(RecordingPresenter& messages, NoFiles& files)
{
    DesktopOptions options;
    options.messages = &messages;
    options.files = &files;
    options.pumpTimer = false;
    options.crashRecord = false;
    return options;
}

TEST(MainFrame, AppliesTheStoredLayoutAtCreationAndWritesItAtTheEnd)
{
    qtTestApplication();
    // With no stored number the default layout is applied and written; a
    // stored one is applied as it stands.
    for (const std::int32_t stored : {-1, 5}) {
        ShellSettings settings;
        ASSERT_TRUE(settings.made());
        if (stored >= 0)
            ASSERT_TRUE(writeAppRegistryInt(u"layout", stored, RegistryHive::CurrentUser));
        RecordingPresenter messages;
        NoFiles files;
        {
            DesktopShell shell(quietOptions(messages, files));
            ASSERT_EQ(shell.start(), S_OK);
            MainFrame* frame = shell.frame();
            ASSERT_NE(frame, nullptr);
            const std::int32_t wanted = stored >= 0 ? stored : 0;
            EXPECT_EQ(frame->layoutNumber(), wanted);
            const QJsonObject extra = frame->dumpExtra();
            EXPECT_EQ(extra.value("layout").toInt(), wanted);
            EXPECT_EQ(extra.value("productLabel").toString(), "VM");
            const QJsonArray slots = extra.value("contextSlots").toArray();
            ASSERT_EQ(slots.size(), 4);
            for (const QJsonValue& slot : slots)
                EXPECT_EQ(slot.toArray(), (QJsonArray{QJsonValue(), 0}));
            // The label keeps a suffix it holds once.
            frame->setProductLabel(nullptr, "Pro");
            frame->setProductLabel(nullptr, "Pro");
            EXPECT_EQ(frame->productLabel(), "VM Pro");
            shell.shutdown();
        }
        EXPECT_EQ(readAppRegistryInt(u"layout", -1, RegistryHive::CurrentUser), stored >= 0 ? stored : 0);
    }
}

// The providers file beside the program for one test: two providers on
// the loopback host, on a port nothing answers.
class TwoMapProviders {
public:
    explicit TwoMapProviders(const std::string& root) : folder_(root + "/program")
    {
        (void)std::system(("mkdir -p '" + folder_ + "'").c_str());
        std::ofstream(folder_ + "/mapproviders.xml")
            << "<MapProviders><MapProvider Name=\"One\" Url=\"127.0.0.1\" TileResolution=\"256\" ZoomLevel=\"19\""
               " ConnectionPort=\"9\"/><MapProvider Name=\"Two\" Url=\"127.0.0.1\" TileResolution=\"512\""
               " ZoomLevel=\"12\" ConnectionPort=\"9\"/></MapProviders>";
        ::setenv("VELDMARK_PROGRAM_DIR", folder_.c_str(), 1);
    }
    ~TwoMapProviders() { ::unsetenv("VELDMARK_PROGRAM_DIR"); }

private:
    std::string folder_;
};

// The slots that hold a category, as {owner, id}.
std::vector<std::pair<std::string, std::uint32_t>> shownContextSlots(const MainFrame& frame)
{
    std::vector<std::pair<std::string, std::uint32_t>> shown;
    for (int i = 0; i < ContextCategorySlots::kSlotCount; ++i) {
        const ContextCategorySlots::Slot& slot = frame.contextSlots().slot(i);
        if (slot.id != 0)
            shown.emplace_back(slot.owner ? slot.owner->ownerName() : std::string("?"), slot.id);
    }
    return shown;
}

// An active map pane shows its base map's "Map" category, owned by the
// pane, and the base map fills the provider box; a choice there selects
// the provider and the base map's image is made anew for it. Leaving the
// pane hides the category; a pane of another type shows none.
TEST(MainFrame, AnActiveMapPaneShowsTheMapCategoryAndItsProviderBox)
{
    qtTestApplication();
    ShellSettings settings;
    ASSERT_TRUE(settings.made());
    TwoMapProviders providers(settings.root());
    RecordingPresenter messages;
    NoFiles files;
    DesktopShell shell(quietOptions(messages, files));
    ASSERT_EQ(shell.start(), S_OK);
    MainFrame* frame = shell.frame();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->ribbon(), nullptr);
    IMapProviderList* list = shell.context()->mapProviders();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getProviderCount(), 2u);
    ASSERT_EQ(list->selectProvider(0), S_OK);
    ASSERT_EQ(shell.commands().invoke(kLayoutCommandFirst + 1), S_OK);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));

    // The active pane of another type shows no category through the frame;
    // once it becomes a map pane it shows the map's at once.
    panes::ContextView* window = frame->pane(1);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(frame->placesPane(1));
    ASSERT_NE(window->pane().currentViewType(), kMapViewType);
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_EQ(frame->activePane(), 1);
    EXPECT_TRUE(shownContextSlots(*frame).empty());
    ASSERT_EQ(frame->setPaneViewType(1, kMapViewType), S_OK);
    ASSERT_EQ(window->pane().currentViewType(), kMapViewType);
    using Shown = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(shownContextSlots(*frame), (Shown{{"VMView[1]", kMapRibbonContext}}));
    EXPECT_EQ(frame->ribbon()->comboItems(kMapProviderCommand),
              (std::vector<QString>{QStringLiteral("One"), QStringLiteral("Two")}));
    EXPECT_EQ(frame->ribbon()->comboIndex(kMapProviderCommand), 0);

    MapView2D* view = frame->activeMapView();
    ASSERT_NE(view, nullptr);
    std::uint32_t width = 0, height = 0;
    ASSERT_EQ(view->itemZeroImageSize(&width, &height), S_OK);
    EXPECT_EQ(width, 256u << 18);
    EXPECT_TRUE(shell.commands().state(kMapProviderCommand).enabled);
    frame->ribbon()->setComboIndex(kMapProviderCommand, 1);
    ASSERT_EQ(shell.commands().invoke(kMapProviderCommand), S_OK);
    for (int turn = 0; turn < 4; ++turn)
        (void)shell.pump();
    EXPECT_EQ(list->getSelectedIndex(), 1);
    EXPECT_EQ(shell.context()->userSettings()->GetInt32(u"mapProviderSelectionIndex", -1), 1);
    ASSERT_EQ(view->itemZeroImageSize(&width, &height), S_OK);
    EXPECT_EQ(width, 512u << 11);

    window->pane().activate(0);
    EXPECT_TRUE(shownContextSlots(*frame).empty());
    window->pane().activate(1);
    EXPECT_EQ(shownContextSlots(*frame), (Shown{{"VMView[1]", kMapRibbonContext}}));
    EXPECT_EQ(frame->ribbon()->comboIndex(kMapProviderCommand), 1);
    // Another type in the pane takes the category away.
    ASSERT_EQ(frame->setPaneViewType(1, 5), S_OK);
    EXPECT_TRUE(shownContextSlots(*frame).empty());
    shell.shutdown();
}

TEST(MainFrame, TheRibbonAndTheRegisteredCommandsAgree)
{
    qtTestApplication();
    ShellSettings settings;
    ASSERT_TRUE(settings.made());
    RecordingPresenter messages;
    NoFiles files;
    DesktopShell shell(quietOptions(messages, files));
    ASSERT_EQ(shell.start(), S_OK);
    ASSERT_NE(shell.frame()->ribbon(), nullptr);
    const RibbonLayout& layout = shell.frame()->ribbon()->layout();
    std::map<std::uint32_t, int> placed;
    for (const RibbonLayoutElement* element : ribbonCommandElements(layout))
        ++placed[element->id];

    // Commands chosen only from settings panels, by number (the point
    // lasso's second command and the matches of the second kind), by their
    // keys (the selected images' lock and disable), by the box selection
    // panel's buttons (the selection by the reconstruction region) or
    // through the recent-file list, and never from the ribbon.
    const std::set<std::uint32_t> withoutElement = {32978, 32982, 33000, 33001, 33015, 33016, 33086,
                                                    33118, 33120, 33122, 33143, 33186, 33189, 33403,
                                                    33404, 33427, 33428, 33429, 33430, 57671};
    std::size_t handled = 0;
    for (const Command& command : shell.commands().commands()) {
        if (command.pending)
            continue;
        ++handled;
        const bool recent = command.id >= kCommandRecentFileFirst && command.id <= kCommandRecentFileLast;
        if (recent || withoutElement.count(command.id)) {
            EXPECT_EQ(placed.count(command.id), 0u) << command.name;
            continue;
        }
        // Align, the orthophoto export, the normal-detail model and Simplify
        // sit on two tabs each.
        const std::set<std::uint32_t> twice = {32908, 32909, 32915, 33018};
        EXPECT_EQ(placed[command.id], twice.count(command.id) ? 2 : 1) << command.name;
    }
    EXPECT_GT(handled, 40u);
    // Every element chooses a command: one with its handler, or one whose
    // work comes later.
    for (const auto& [id, count] : placed)
        EXPECT_NE(shell.commands().find(id), nullptr) << id;
    for (const std::uint32_t now :
         {33059u, 57600u, 57601u, 57603u, 57604u, 57643u, 57644u, 57670u, 32908u, 33013u, 32979u,
          32980u, 32981u, 33014u, 32890u, 32897u, 57664u, 57665u, 32777u, 33143u, 33125u, 33127u})
        EXPECT_TRUE(shell.commands().find(now) && !shell.commands().find(now)->pending) << now;
    // The imports before any input: Ground Control may come first, a flight
    // log needs the images it places.
    for (const std::uint32_t now :
         {32901u, 32902u, 32903u, 32904u, 33182u, 32991u, 33121u, 33124u, 33185u, 33189u, 33093u})
        EXPECT_TRUE(shell.commands().find(now) && !shell.commands().find(now)->pending) << now;
    EXPECT_TRUE(shell.commands().state(32904).enabled);
    EXPECT_FALSE(shell.commands().state(32903).enabled);
    shell.shutdown();
}

// Pumps the shell until `done` or, bounded, until nothing is left to run.
template <class Done>
bool pumpShellUntil(DesktopShell& shell, Done done)
{
    for (int turn = 0; turn < 200000 && !done(); ++turn) {
        (void)shell.pump();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::yield();
    }
    return done();
}

// The quit closes the window only over a project that may go: Cancel, a
// cancelled Save dialog or a failed save end the quit with the window
// still there and the quit over; No closes it. The close box starts the
// same quit.
TEST(MainFrame, TheQuitClosesOnlyOnceTheModifiedProjectMayGo)
{
    qtTestApplication();
    struct Case {
        const char* name;
        std::int32_t answer;
        std::vector<std::u16string> saveAs;
        bool closeBox;
        std::size_t saveDialogs;
        bool closes;
    };
    const Case cases[] = {
        {"cancelled question", 2, {}, false, 0, false},
        {"cancelled save dialog", 6, {}, false, 1, false},
        {"failed save", 6, {u"/proc/vm-no-such-folder/q.vmproj"}, true, 1, false},
        {"discarded", 7, {}, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellSettings settings;
        ASSERT_TRUE(settings.made());
        RecordingPresenter messages;
        NoFiles files;
        DesktopShell shell(quietOptions(messages, files));
        ASSERT_EQ(shell.start(), S_OK);
        MainFrame* frame = shell.frame();
        ApplicationContext* context = shell.context();
        frame->show();
        ASSERT_TRUE(pumpShellUntil(shell, [&] { return !context->isProcessingQueueBusy(false); }));
        (void)context->markProjectModified(true);
        messages.answer = MessageAnswer{c.answer, false};
        files.answer = c.saveAs;
        const std::size_t asked = messages.requests.size();
        if (c.closeBox)
            EXPECT_FALSE(frame->close());
        else
            ASSERT_EQ(shell.commands().invoke(kCommandAppExit), S_OK);
        EXPECT_NE(quitState(context), 0) << "the quit waits for the frame's question";
        EXPECT_EQ(frame->dumpExtra().value("quitState").toInt(), 4);
        ASSERT_TRUE(pumpShellUntil(shell, [&] { return quitState(context) == 0; }));
        ASSERT_TRUE(pumpShellUntil(shell, [&] { return !context->isProcessingQueueBusy(false); }));
        (void)shell.pump();
        const auto saveQuestions = [&] {
            return std::count_if(messages.requests.begin() + static_cast<std::ptrdiff_t>(asked),
                                 messages.requests.end(), [](const MessageRequest& r) {
                                     return r.text ==
                                            u"Currently opened project will be closed. Would you like to save it?";
                                 });
        };
        EXPECT_EQ(saveQuestions(), 1);
        EXPECT_EQ(files.requests.size(), c.saveDialogs);
        EXPECT_EQ(shell.closed(), c.closes);
        EXPECT_EQ(frame->isVisible(), !c.closes);
        EXPECT_EQ(quitClosing(context), c.closes);
        EXPECT_EQ(frame->dumpExtra().value("quitState").toInt(), 0);
        if (!c.closes) {
            // The quit is over: the next one asks again.
            messages.answer = MessageAnswer{2, false};
            ASSERT_EQ(shell.commands().invoke(kCommandAppExit), S_OK);
            ASSERT_TRUE(pumpShellUntil(shell, [&] { return quitState(context) == 0; }));
            EXPECT_EQ(saveQuestions(), 2);
            EXPECT_TRUE(frame->isVisible());
        }
        shell.shutdown();
    }
}

TEST(MainFrame, AJobShowsTheProcessingWindowAndAFailureItsResult)
{
    qtTestApplication();
    ShellSettings settings;
    ASSERT_TRUE(settings.made());
    RecordingPresenter messages;
    NoFiles files;
    DesktopShell shell(quietOptions(messages, files));
    ASSERT_EQ(shell.start(), S_OK);
    MainFrame* frame = shell.frame();
    ASSERT_NE(frame->processingWindow(), nullptr);
    const ProcessingWindow& model = frame->processingWindow()->model();
    const std::size_t before = messages.requests.size();
    // A running job covers the frame; its end leaves the frame usable.
    EXPECT_EQ(shell.context()->uiServices()->setProcessingWindowState(true, u"Opening Project", S_OK, 1, 0, nullptr),
              S_OK);
    auto* window = frame->findChild<QWidget*>(QStringLiteral("processingWindow"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_FALSE(frame->isEnabled());
    EXPECT_EQ(model.state(), 0);
    EXPECT_EQ(shell.context()->uiServices()->setProcessingWindowState(false, u"Opening Project", S_OK, 1, 0, nullptr),
              S_OK);
    EXPECT_EQ(model.state(), 2);
    EXPECT_TRUE(frame->isEnabled());
    // A failure shows its result in the window, not in a box.
    EXPECT_EQ(shell.context()->uiServices()->setProcessingWindowState(true, u"Opening Project", E_FAIL, 1, 0,
                                                                      u"The project file is damaged."),
              S_OK);
    EXPECT_EQ(messages.requests.size(), before);
    EXPECT_EQ(model.state(), 9);
    EXPECT_FALSE(frame->isEnabled());
    QJsonObject extra;
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "dumpExtra", Qt::DirectConnection, Q_RETURN_ARG(QJsonObject, extra)));
    EXPECT_EQ(extra.value("state").toInt(), 9);
    EXPECT_EQ(extra.value("title").toString(), QStringLiteral("Opening Project"));
    EXPECT_EQ(extra.value("detail").toString(), QStringLiteral("The project file is damaged."));
    // Without a message of the job's own, the window says what failed.
    EXPECT_EQ(
        shell.context()->uiServices()->setProcessingWindowState(true, u"Loading Project", E_INVALIDARG, 1, 0, nullptr),
        S_OK);
    EXPECT_EQ(model.title(), u"Loading Project");
    EXPECT_TRUE(model.detail().empty());
    EXPECT_EQ(frame->processingWindow()->widget()->dumpExtra().value("line").toString(),
              QStringLiteral("Invalid function call"));
    shell.shutdown();
}

// The program's HTML views take dropped files like the main window while
// the frame lives: a command file dropped on a page is asked about by name,
// and once the frame has gone the page refuses every drag.
TEST(MainFrame, FilesDroppedOnAnHtmlViewAreHandledLikeDropsOnTheWindow)
{
    qtTestApplication();
    ShellSettings settings;
    ASSERT_TRUE(settings.made());
    RecordingPresenter messages;
    NoFiles files;
    messages.answer = MessageAnswer{7, false};
    DHTMLDialog page;
    QWidget* surface = page.browser()->viewport();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/data/run.vmcmd"))});
    auto enter = [&] {
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &event);
        return event.isAccepted() && event.dropAction() == Qt::CopyAction;
    };
    {
        DesktopShell shell(quietOptions(messages, files));
        ASSERT_EQ(shell.start(), S_OK);
        const std::size_t before = messages.requests.size();
        ASSERT_TRUE(enter());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &drop);
        EXPECT_TRUE(drop.isAccepted());
        ASSERT_EQ(messages.requests.size(), before + 1);
        EXPECT_EQ(messages.requests.back().caption, u"Run Command File?");
        EXPECT_NE(messages.requests.back().text.find(u"/data/run.vmcmd"), std::u16string::npos);
        shell.shutdown();
    }
    EXPECT_FALSE(enter());
}

} // namespace
} // namespace vm

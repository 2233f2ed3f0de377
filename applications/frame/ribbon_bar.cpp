/*
 * Builds a ribbon of Qt widgets from a parsed layout and keeps it in step with the command
 * registry. A click runs through a QAction shared by all places that show the command, reaches the
 * registry, and asks a zero-delay timer for an update pass. That pass reads the states back and
 * puts them on widgets, actions and shortcuts. Tabs exist only for shown categories, so shownTabs_
 * turns a tab position into a category index. Bindings point into layout_, which therefore has to
 * stay in place once build has run.
 */
#include "applications/frame/ribbon_bar.h"

#include "applications/ui/application_commands.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/ribbon_texts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <set>

// The ribbon document is a resource of this library, which is linked
// statically: its registration must be asked for.
static void initRibbonResource() { Q_INIT_RESOURCE(ribbon); }

namespace vm {

namespace {

// A minimum for large buttons; it has to fit, together with the panel caption, into the fixed
// height of the panel area below.
constexpr int kLargeButtonHeight = 58;
constexpr int kPanelAreaHeight = 86;
// Where a tab-row element sits, beside the category indices.
constexpr int kInTabRow = -2;

QString qtext(const std::u16string& text) { return QString::fromStdU16String(text); }

// Takes red from the third byte, green from the second and blue from the lowest: 0xFF8000 gives
// 255, 128, 0. Higher bits are dropped.
QColor tabColour(std::uint32_t rgb)
{
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

// The tooltip as shown: the tooltip line, with the description below it.
QString tooltipText(const RibbonTooltipAnswer& answer)
{
    QString text = qtext(answer.text);
    if (!answer.description.empty())
        text += QStringLiteral("\n") + qtext(answer.description);
    return text;
}

} // namespace

// The index is the place in layout_.categories and stays fixed, whereas the tab position shifts as
// context categories come and go. The page belongs to its Qt parent, not to this record.
struct RibbonBar::Category {
    std::size_t index = 0;
    QWidget* page = nullptr;
    // A context category shows only while its owner asks for it.
    bool shown = true;
};

// An element widget and the command it chooses.
struct RibbonBar::Binding {
    // 0 marks an element without a command; the update pass passes over it.
    std::uint32_t id = 0;
    QWidget* widget = nullptr;
    // A category index, or kInTabRow for elements that are on view whichever tab is up.
    int category = 0;
    // Borrowed from layout_ or notificationElement_, so neither may be reassigned or reallocated
    // while the binding exists.
    const RibbonLayoutElement* element = nullptr;
};

RibbonBar::RibbonBar(CommandRegistry& commands, QWidget* parent) : QWidget(parent), commands_(commands)
{
    setObjectName(QStringLiteral("Ribbon"));
    // A single shot of 0 ms fires once control is back in the event loop, so a burst of input
    // events leads to one pass and not to one for each event.
    updateTimer_ = new QTimer(this);
    updateTimer_->setSingleShot(true);
    updateTimer_->setInterval(0);
    connect(updateTimer_, &QTimer::timeout, this, [this] { updateCommands(); });
}

RibbonBar::~RibbonBar()
{
    // build put the filter on the application object. qApp is null when that object has already
    // been destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
}

HRESULT RibbonBar::loadDefaultLayout(RibbonLayout& out)
{
    // Has to come before the open, or the resource path may not be found.
    initRibbonResource();
    QFile file(QStringLiteral(":/ribbon/ribbon.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return E_FAIL;
    const QByteArray bytes = file.readAll();
    // The view only borrows the bytes, so the array has to live until the parser returns.
    return parseRibbonLayout(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), out);
}

// Returns the one action of the element's command, made at first use. Later elements with the same
// id get the same action, whatever their own label or name says. The ribbon is its parent, so it
// outlives the menus and buttons that use it.
QAction* RibbonBar::commandAction(const RibbonLayoutElement& element)
{
    auto found = actions_.find(element.id);
    if (found != actions_.end())
        return found->second;
    auto* action = new QAction(qtext(element.label), this);
    action->setObjectName(QString::fromStdString(element.name));
    // The id is copied, so the connection does not depend on the element staying where it is.
    const std::uint32_t id = element.id;
    connect(action, &QAction::triggered, this, [this, id] {
        (void)commands_.invoke(id);
        // The command may have changed states, its own or others', so a pass follows each call.
        scheduleUpdate();
    });
    actions_.emplace(id, action);
    return action;
}

QMenu* RibbonBar::makeMenu(const std::vector<RibbonLayoutElement>& items, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setToolTipsVisible(true);
    std::vector<std::uint32_t> ids;
    for (const RibbonLayoutElement& item : items) {
        // An entry without a command becomes a heading; it gets no action and is left out of the
        // ids refreshed below.
        if (item.id == 0) {
            menu->addSection(qtext(item.label));
            continue;
        }
        QAction* action = commandAction(item);
        // A command in several places keeps its first label on the action.
        menu->addAction(action);
        ids.push_back(item.id);
    }
    // The states and tooltips of the entries, fresh each time it opens.
    connect(menu, &QMenu::aboutToShow, this, [this, ids] {
        // Menu entries are refreshed here as well as in the update pass, because a menu may open
        // before the pending pass has run.
        for (std::uint32_t id : ids) {
            const CommandState state = commands_.state(id);
            applyState(id, state);
            if (QAction* action = this->action(id)) {
                const RibbonElementTexts texts = loadRibbonElementTexts(id);
                // The description stands in when a command has no tooltip text.
                action->setToolTip(qtext(texts.tooltip.empty() ? texts.description : texts.tooltip));
            }
        }
    });
    return menu;
}

// Makes the widget for one element, ties the user's gesture to the shared action and records a
// binding. The element has to be the one inside layout_, not a copy, because its address is kept.
QWidget* RibbonBar::makeElement(const RibbonLayoutElement& element, QWidget* parent, int category)
{
    QWidget* widget = nullptr;
    const QString label = qtext(element.label);
    switch (element.kind) {
    case RibbonElementKind::LargeButton:
    case RibbonElementKind::SmallButton:
    case RibbonElementKind::MenuButton: {
        auto* button = new QToolButton(parent);
        button->setText(label);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        if (element.kind == RibbonElementKind::LargeButton)
            button->setMinimumHeight(kLargeButtonHeight);
        // A menu button runs no command of its own: it only opens its menu, and the entries'
        // actions do the work. A plain button with id 0 is left unconnected.
        if (element.kind == RibbonElementKind::MenuButton) {
            button->setMenu(makeMenu(element.items, button));
            button->setPopupMode(QToolButton::InstantPopup);
        } else if (element.id != 0) {
            QAction* action = commandAction(element);
            connect(button, &QToolButton::clicked, action, &QAction::trigger);
        }
        widget = button;
        break;
    }
    case RibbonElementKind::Check: {
        auto* box = new QCheckBox(label, parent);
        QAction* action = commandAction(element);
        // clicked comes only from the user, so the state set by applyState does not run the
        // command. The box flips itself first; the next pass then sets it to what the registry
        // says.
        connect(box, &QCheckBox::clicked, action, [action] { action->trigger(); });
        widget = box;
        break;
    }
    case RibbonElementKind::Combo: {
        auto* combo = new QComboBox(parent);
        // Each item carries its own command id as data, but a choice triggers the combo's own
        // action.
        for (const RibbonLayoutElement& item : element.items)
            combo->addItem(qtext(item.label), QVariant::fromValue(item.id));
        QAction* action = commandAction(element);
        // activated is sent for a choice by the user and not for setCurrentIndex, so setting the
        // index from code runs no command.
        connect(combo, qOverload<int>(&QComboBox::activated), action, [action] { action->trigger(); });
        widget = combo;
        break;
    }
    case RibbonElementKind::Slider: {
        auto* slider = new QSlider(Qt::Horizontal, parent);
        slider->setRange(element.minimum, element.maximum);
        slider->setValue(element.value);
        QAction* action = commandAction(element);
        // The command runs when the handle is let go, not for each value passed during the drag.
        connect(slider, &QSlider::sliderReleased, action, [action] { action->trigger(); });
        widget = slider;
        break;
    }
    case RibbonElementKind::Label:
        widget = new QLabel(label, parent);
        break;
    }
    // The object name is also a lookup key: notificationButton finds its neighbour by it.
    widget->setObjectName(element.name.empty() ? QStringLiteral("RibbonLabel") : QString::fromStdString(element.name));
    widget->installEventFilter(this);
    bindings_.push_back({element.id, widget, category, &element});
    return widget;
}

// Lays out one panel: elements in a row, caption underneath. Large elements stand alone in the
// row, and the others fill columns of up to three.
QWidget* RibbonBar::makePanel(const RibbonLayoutPanel& panel, QWidget* parent, int category)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("RibbonPanel"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(4, 2, 4, 2);
    column->setSpacing(2);
    auto* row = new QHBoxLayout();
    row->setSpacing(2);
    // Small elements stack three high beside the large ones.
    QVBoxLayout* stack = nullptr;
    for (const RibbonLayoutElement& element : panel.elements) {
        QWidget* widget = makeElement(element, box, category);
        if (element.kind == RibbonElementKind::LargeButton) {
            row->addWidget(widget);
            // Ends the open column, so that small elements after a large one start a new column to
            // its right and the layout's order is kept.
            stack = nullptr;
            continue;
        }
        // One large element followed by four small ones gives the large one, a column of three and
        // a column of one.
        if (!stack || stack->count() == 3) {
            stack = new QVBoxLayout();
            stack->setSpacing(1);
            row->addLayout(stack);
        }
        stack->addWidget(widget);
    }
    row->addStretch(1);
    column->addLayout(row, 1);
    auto* caption = new QLabel(qtext(panel.label), box);
    caption->setAlignment(Qt::AlignHCenter);
    caption->setObjectName(QStringLiteral("RibbonPanelCaption"));
    // build goes through the categories in rising order, so this only grows the list; a lower
    // index coming later would cut off captions. A category without panels keeps an empty entry or
    // none, which applyTexts checks for.
    captions_.resize(static_cast<std::size_t>(category) + 1);
    captions_[static_cast<std::size_t>(category)].push_back(caption);
    column->addWidget(caption);
    return box;
}

// Builds the whole ribbon once; a second call changes nothing and returns S_FALSE. Without a
// shortcut window the accelerators are not made.
HRESULT RibbonBar::build(RibbonLayout layout, QWidget* shortcutWindow)
{
    if (built_)
        return S_FALSE;
    built_ = true;
    // Moved into place before any widget is made, because the bindings take addresses inside it.
    layout_ = std::move(layout);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout();
    top->setContentsMargins(2, 2, 2, 0);
    appButton_ = new QToolButton(this);
    appButton_->setObjectName(QStringLiteral("RibbonApplicationButton"));
    appButton_->setText(QStringLiteral("File"));
    appButton_->setPopupMode(QToolButton::InstantPopup);
    appMenu_ = makeMenu(layout_.applicationMenu, appButton_);
    appMenu_->setObjectName(QStringLiteral("RibbonApplicationMenu"));
    appButton_->setMenu(appMenu_);
    top->addWidget(appButton_);
    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("RibbonTabs"));
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    top->addWidget(tabs_);
    top->addStretch(1);
    tabRow_ = new QHBoxLayout();
    for (const RibbonLayoutElement& element : layout_.tabRow)
        tabRow_->addWidget(makeElement(element, this, kInTabRow));
    top->addLayout(tabRow_);
    column->addLayout(top);

    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("RibbonPanels"));
    pages_->setFixedHeight(kPanelAreaHeight);
    for (std::size_t i = 0; i < layout_.categories.size(); ++i) {
        const RibbonLayoutCategory& spec = layout_.categories[i];
        auto category = std::make_unique<Category>();
        category->index = i;
        // A negative slot marks a main category, shown from the start. The others wait for
        // showCategory.
        category->shown = spec.contextSlot < 0;
        category->page = new QWidget(pages_);
        auto* row = new QHBoxLayout(category->page);
        row->setContentsMargins(2, 0, 2, 0);
        for (const RibbonLayoutPanel& panel : spec.panels) {
            row->addWidget(makePanel(panel, category->page, static_cast<int>(i)));
            // A thin line after each panel.
            auto* line = new QFrame(category->page);
            line->setFrameShape(QFrame::VLine);
            line->setFrameShadow(QFrame::Sunken);
            row->addWidget(line);
        }
        row->addStretch(1);
        pages_->addWidget(category->page);
        // categories_ stays parallel to layout_.categories; dump relies on the same index in both.
        categories_.push_back(std::move(category));
    }
    column->addWidget(pages_);

    // The tab number has to go through shownTabs_: with categories 0, 1, 2 and 1 hidden, the table
    // is {0, 2} and tab 1 opens category 2.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int tab) {
        if (tab >= 0 && static_cast<std::size_t>(tab) < shownTabs_.size())
            pages_->setCurrentWidget(categories_[static_cast<std::size_t>(shownTabs_[tab])]->page);
        scheduleUpdate();
    });
    connect(tabs_, &QTabBar::tabBarDoubleClicked, this, [this](int) { setMinimised(!minimised_); });
    // Fills the tab bar and selects the first page itself, since it works with the bar's signals
    // blocked.
    rebuildTabs();
    if (shortcutWindow)
        makeShortcuts(shortcutWindow);
    // Input anywhere in the application asks for a pass once it is idle.
    qApp->installEventFilter(this);
    // The full pass gives every element a first state. Later passes cover just the tab in view,
    // and a tab change asks for its own.
    updateCommands(true);
    return S_OK;
}

// Before build there is no menu, so a call then only stores the source and the first id. Once the
// submenu exists, a further call just replaces those two values, which are read afresh at each
// opening.
void RibbonBar::setRecentProjects(std::function<std::vector<std::u16string>()> source, std::uint32_t firstCommand)
{
    recentSource_ = std::move(source);
    recentFirst_ = firstCommand;
    if (!appMenu_ || recentMenu_)
        return;
    appMenu_->addSeparator();
    recentMenu_ = appMenu_->addMenu(QStringLiteral("Recent Projects"));
    recentMenu_->setObjectName(QStringLiteral("RibbonRecentProjects"));
    // Hooked to the parent menu, not the submenu, so that the entry is already greyed or enabled
    // when the user sees it.
    connect(appMenu_, &QMenu::aboutToShow, this, [this] {
        recentMenu_->clear();
        const std::vector<std::u16string> paths = recentSource_ ? recentSource_() : std::vector<std::u16string>{};
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // Command ids run on from the first one in list order: with a first id of 100, the
            // third path invokes 102. The list must not run past the ids set aside for it.
            const std::uint32_t id = recentFirst_ + static_cast<std::uint32_t>(i);
            // "&1" to "&9" as access keys, the rest without.
            const QString key = i < 9 ? QStringLiteral("&%1 ").arg(i + 1) : QStringLiteral("%1 ").arg(i + 1);
            QString path = qtext(paths[i]);
            // Qt reads a single ampersand as an access key mark; doubled, it is shown as part of
            // the path.
            path.replace(QLatin1Char('&'), QStringLiteral("&&"));
            QAction* entry = recentMenu_->addAction(key + path);
            connect(entry, &QAction::triggered, this, [this, id] {
                (void)commands_.invoke(id);
                scheduleUpdate();
            });
        }
        recentMenu_->setEnabled(!paths.empty());
    });
}

void RibbonBar::makeShortcuts(QWidget* window)
{
    for (const RibbonAccelerator& accelerator : layout_.accelerators) {
        const QKeySequence keys = QKeySequence::fromString(QString::fromStdString(accelerator.keys),
                                                           QKeySequence::PortableText);
        // Key text that Qt cannot read gives an empty sequence, and that accelerator is left out.
        if (keys.isEmpty())
            continue;
        // The window owns the shortcut; shortcuts_ only keeps the pointer so that applyState can
        // enable or disable it. One command may have several keys.
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        const std::uint32_t id = accelerator.id;
        connect(shortcut, &QShortcut::activated, this, [this, id] {
            // The rule is asked again: the key may come before the pass.
            if (commands_.state(id).enabled)
                (void)commands_.invoke(id);
            scheduleUpdate();
        });
        shortcuts_[id].push_back(shortcut);
    }
}

// Gives each command of the layout that the registry does not know a pending entry. It needs the
// built layout, and it should follow the real registrations, since commands found there are left
// alone.
void RibbonBar::registerPendingCommands()
{
    auto add = [this](const RibbonLayoutElement& element) {
        if (element.id != 0 && !commands_.find(element.id))
            (void)commands_.addPending(element.id, element.name);
    };
    for (const RibbonLayoutElement* element : ribbonCommandElements(layout_))
        add(*element);
    // States asked before these entries existed are out of date on all tabs, so the pass covers
    // everything.
    updateCommands(true);
}

// Refills the tab bar from the shown categories and tries to keep the active one selected.
void RibbonBar::rebuildTabs()
{
    // Read before the tabs are cleared, because it depends on the current tab and on shownTabs_.
    const std::uint32_t active = activeCategory();
    // Without the blocker, each removal would fire currentChanged while shownTabs_ and the bar
    // disagree.
    const QSignalBlocker quiet(tabs_);
    while (tabs_->count() > 0)
        tabs_->removeTab(0);
    shownTabs_.clear();
    for (const auto& category : categories_) {
        if (!category->shown)
            continue;
        const RibbonLayoutCategory& spec = layout_.categories[category->index];
        const int tab = tabs_->addTab(qtext(spec.label));
        if (spec.contextSlot >= 0)
            tabs_->setTabTextColor(tab, tabColour(spec.colour));
        shownTabs_.push_back(static_cast<int>(category->index));
    }
    // Position 0 is the fallback when the active category has been hidden or has the id 0.
    int current = 0;
    for (std::size_t i = 0; i < shownTabs_.size(); ++i)
        if (active != 0 && layout_.categories[static_cast<std::size_t>(shownTabs_[i])].id == active)
            current = static_cast<int>(i);
    if (!shownTabs_.empty()) {
        tabs_->setCurrentIndex(current);
        // The blocked signal would have switched the page, so it is done by hand.
        pages_->setCurrentWidget(categories_[static_cast<std::size_t>(shownTabs_[current])]->page);
    }
}

// Returns 0 both for no active tab and for an active category that has no id, so 0 does not prove
// that nothing is active.
std::uint32_t RibbonBar::activeCategory() const
{
    if (!tabs_)
        return 0;
    const int tab = tabs_->currentIndex();
    if (tab < 0 || static_cast<std::size_t>(tab) >= shownTabs_.size())
        return 0;
    return layout_.categories[static_cast<std::size_t>(shownTabs_[tab])].id;
}

// The tabs are rebuilt only when a category really changes from hidden to shown. Id 0 is refused,
// as it would match the main categories.
void RibbonBar::showCategory(std::uint32_t id)
{
    for (auto& category : categories_)
        if (id != 0 && layout_.categories[category->index].id == id && !category->shown) {
            category->shown = true;
            rebuildTabs();
        }
}

void RibbonBar::hideCategory(std::uint32_t id)
{
    for (auto& category : categories_)
        if (id != 0 && layout_.categories[category->index].id == id && category->shown) {
            category->shown = false;
            rebuildTabs();
        }
}

// Gives the position among the visible tabs, not in the layout: with the second of three
// categories hidden, the third is at 1. Hidden or unknown ids give -1.
std::int32_t RibbonBar::categoryPosition(std::uint32_t id) const
{
    for (std::size_t i = 0; i < shownTabs_.size(); ++i)
        if (id != 0 && layout_.categories[static_cast<std::size_t>(shownTabs_[i])].id == id)
            return static_cast<std::int32_t>(i);
    return -1;
}

// The reverse of categoryPosition; 0 for a position outside the visible tabs.
std::uint32_t RibbonBar::categoryAt(std::int32_t position) const
{
    if (position < 0 || static_cast<std::size_t>(position) >= shownTabs_.size())
        return 0;
    return layout_.categories[static_cast<std::size_t>(shownTabs_[static_cast<std::size_t>(position)])].id;
}

// A hidden category has no position, so it has to be shown first; otherwise the call does nothing.
// Changing the index fires currentChanged, which switches the page.
void RibbonBar::activate(std::uint32_t id)
{
    const std::int32_t position = categoryPosition(id);
    if (position >= 0)
        tabs_->setCurrentIndex(position);
}

void RibbonBar::recalculate() { updateGeometry(); }

// Only the panel area disappears; the tab row stays, so a double click on a tab can bring it back.
void RibbonBar::setMinimised(bool minimised)
{
    minimised_ = minimised;
    if (pages_)
        pages_->setVisible(!minimised);
    updateGeometry();
}

QAction* RibbonBar::action(std::uint32_t id) const
{
    auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second;
}

// Puts one command's state on everything that shows it: the shared action, each bound widget and
// the shortcuts. The copy in states_ is what dump reports.
void RibbonBar::applyState(std::uint32_t id, const CommandState& state)
{
    states_[id] = state;
    if (QAction* action = this->action(id)) {
        action->setEnabled(state.enabled);
        // A negative value means a command without a check mark, 0 unchecked and 1 checked.
        // Checkable is set first because Qt does not check an action that is not checkable.
        action->setCheckable(state.checked >= 0);
        action->setChecked(state.checked == 1);
    }
    for (const Binding& binding : bindings_) {
        if (binding.id != id)
            continue;
        binding.widget->setEnabled(state.enabled);
        if (auto* box = qobject_cast<QCheckBox*>(binding.widget)) {
            const QSignalBlocker quiet(box);
            box->setChecked(state.checked == 1);
        } else if (auto* button = qobject_cast<QToolButton*>(binding.widget)) {
            // Buttons with a menu only open it and carry no check state.
            if (!button->menu()) {
                button->setCheckable(state.checked >= 0);
                button->setChecked(state.checked == 1);
            }
        }
    }
    auto keys = shortcuts_.find(id);
    if (keys != shortcuts_.end())
        for (QShortcut* shortcut : keys->second)
            shortcut->setEnabled(state.enabled);
}

// Asks the registry for the state of each command in view, or of all of them with `all`. It
// returns at once when called again from within a pass, for example by a command's rule.
void RibbonBar::updateCommands(bool all)
{
    if (updating_ || !built_)
        return;
    updating_ = true;
    // -3 stands for no current tab. It equals neither a category index nor kInTabRow, so only the
    // tab row counts as in view.
    const int current = tabs_->currentIndex() >= 0 &&
                                static_cast<std::size_t>(tabs_->currentIndex()) < shownTabs_.size()
                            ? shownTabs_[static_cast<std::size_t>(tabs_->currentIndex())]
                            : -3;
    // Each command's rule once, however many elements show it.
    std::set<std::uint32_t> asked;
    // The set's insert tells whether the id is new, so a repeated id costs neither a second
    // question nor a second update.
    auto ask = [&](std::uint32_t id) {
        if (id != 0 && asked.insert(id).second)
            applyState(id, commands_.state(id));
    };
    for (const Binding& binding : bindings_) {
        const bool visible = all || binding.category == kInTabRow || binding.category == current;
        if (!visible)
            continue;
        ask(binding.id);
        // Menu and combo entries have no binding of their own and are reached through their parent
        // element.
        for (const RibbonLayoutElement& item : binding.element->items)
            ask(item.id);
    }
    for (const RibbonLayoutElement& item : layout_.applicationMenu)
        ask(item.id);
    // Keys fire for commands on every category.
    for (const auto& [id, keys] : shortcuts_)
        ask(id);
    updating_ = false;
}

// Further requests while the timer is waiting are absorbed by the pass already due. Before build
// there is nothing to update.
void RibbonBar::scheduleUpdate()
{
    if (built_ && !updateTimer_->isActive())
        updateTimer_->start();
}

namespace {

// Copies an element and, by recursion, its sub-elements into the form that the text code works on.
RibbonTextElement textElement(const RibbonLayoutElement& element)
{
    RibbonTextElement out;
    out.commandId = element.id;
    out.label = element.label;
    for (const RibbonLayoutElement& item : element.items)
        out.subElements.push_back(textElement(item));
    return out;
}

// Mirror of textElement: takes labels back by position. The shorter of the two lists sets the
// limit, so an uneven pair leaves the remaining labels as they were.
void takeLabels(RibbonLayoutElement& element, const RibbonTextElement& texts)
{
    element.label = texts.label;
    for (std::size_t i = 0; i < element.items.size() && i < texts.subElements.size(); ++i)
        takeLabels(element.items[i], texts.subElements[i]);
}

} // namespace

// Renames the ribbon from a string table in three steps: copy the layout's labels into a text
// model, let the text code change it, then copy the result back into the layout and on to the
// widgets. Does nothing without a table or before build.
void RibbonBar::applyTexts(IStringTable* table, std::uint32_t& labelCounter)
{
    if (!table || !built_)
        return;
    RibbonTextBar bar;
    bar.mainCategory.text = appButton_->text().toStdU16String();
    RibbonTextPanel menu;
    for (const RibbonLayoutElement& element : layout_.applicationMenu)
        menu.elements.push_back(textElement(element));
    // The application menu travels as the single panel of the main category, which is why it is
    // read back from panels[0].
    bar.mainCategory.panels.push_back(menu);
    for (const RibbonLayoutCategory& category : layout_.categories) {
        RibbonTextCategory texts;
        texts.resourceId = category.id;
        texts.text = category.label;
        for (const RibbonLayoutPanel& panel : category.panels) {
            RibbonTextPanel p;
            p.name = panel.label;
            for (const RibbonLayoutElement& element : panel.elements)
                p.elements.push_back(textElement(element));
            texts.panels.push_back(std::move(p));
        }
        bar.categories.push_back(std::move(texts));
    }
    // The copy back goes by index, so this call has to keep the number and order of categories,
    // panels and elements as they were built.
    vm::applyRibbonTexts(table, bar, labelCounter);

    appButton_->setText(qtext(bar.mainCategory.text));
    for (std::size_t i = 0; i < layout_.applicationMenu.size(); ++i)
        takeLabels(layout_.applicationMenu[i], bar.mainCategory.panels[0].elements[i]);
    for (std::size_t c = 0; c < layout_.categories.size(); ++c) {
        RibbonLayoutCategory& category = layout_.categories[c];
        category.label = bar.categories[c].text;
        for (std::size_t p = 0; p < category.panels.size(); ++p) {
            // The caption list may be shorter than the categories when the last ones have no
            // panels.
            category.panels[p].label = bar.categories[c].panels[p].name;
            if (c < captions_.size() && p < captions_[c].size())
                captions_[c][p]->setText(qtext(category.panels[p].label));
            for (std::size_t e = 0; e < category.panels[p].elements.size(); ++e)
                takeLabels(category.panels[p].elements[e], bar.categories[c].panels[p].elements[e]);
        }
    }
    // The widgets and the menus' actions show the new labels.
    for (const Binding& binding : bindings_) {
        // The layout's label wins here: a text given through setElementLabel is not stored in the
        // layout and is replaced.
        const QString label = qtext(binding.element->label);
        if (auto* button = qobject_cast<QToolButton*>(binding.widget))
            button->setText(label);
        else if (auto* box = qobject_cast<QCheckBox*>(binding.widget))
            box->setText(label);
        else if (auto* text = qobject_cast<QLabel*>(binding.widget))
            text->setText(label);
    }
    // The actions are shared, so when several entries carry the same id, the label of the last one
    // visited stays.
    for (const Binding& binding : bindings_)
        for (const RibbonLayoutElement& item : binding.element->items)
            if (QAction* action = this->action(item.id))
                action->setText(qtext(item.label));
    for (const RibbonLayoutElement& element : layout_.applicationMenu)
        if (QAction* action = this->action(element.id))
            action->setText(qtext(element.label));
    // The tab titles come from the category labels, which have just changed.
    rebuildTabs();
}

// Reads the first slider bound to the command. On false the outputs are untouched; either limit
// pointer may be null.
bool RibbonBar::sliderValue(std::uint32_t id, int& value, int* minimum, int* maximum) const
{
    for (const Binding& binding : bindings_)
        if (binding.id == id)
            if (auto* slider = qobject_cast<QSlider*>(binding.widget)) {
                value = slider->value();
                if (minimum)
                    *minimum = slider->minimum();
                if (maximum)
                    *maximum = slider->maximum();
                return true;
            }
    return false;
}

// Moves every slider of the command, with signals blocked so that code listening for changes does
// not take it for user input. QSlider clamps the value to its range.
void RibbonBar::setSliderValue(std::uint32_t id, int value)
{
    for (const Binding& binding : bindings_)
        if (binding.id == id)
            if (auto* slider = qobject_cast<QSlider*>(binding.widget)) {
                const QSignalBlocker quiet(slider);
                slider->setValue(value);
            }
}

// -1 means either that there is no such combo or that nothing is selected in it.
int RibbonBar::comboIndex(std::uint32_t id) const
{
    for (const Binding& binding : bindings_)
        if (binding.id == id)
            if (auto* combo = qobject_cast<QComboBox*>(binding.widget))
                return combo->currentIndex();
    return -1;
}

void RibbonBar::setComboIndex(std::uint32_t id, int index)
{
    for (const Binding& binding : bindings_)
        if (binding.id == id)
            if (auto* combo = qobject_cast<QComboBox*>(binding.widget)) {
                const QSignalBlocker quiet(combo);
                combo->setCurrentIndex(index);
            }
}

// Replaces the choices of every combo bound to the command and tells whether there was one. The
// layout's own item list is not changed, and the new entries carry no command id.
bool RibbonBar::setComboItems(std::uint32_t id, const std::vector<QString>& items, int selected)
{
    bool found = false;
    for (const Binding& binding : bindings_) {
        auto* combo = binding.id == id ? qobject_cast<QComboBox*>(binding.widget) : nullptr;
        if (!combo)
            continue;
        const QSignalBlocker quiet(combo);
        combo->clear();
        for (const QString& item : items)
            combo->addItem(item);
        // A selection outside the list clears the choice: with three items, 2 selects the last,
        // while 3 or a negative number selects none.
        combo->setCurrentIndex(selected >= 0 && static_cast<std::size_t>(selected) < items.size() ? selected : -1);
        found = true;
    }
    return found;
}

// Reads the first combo only. An empty result can also mean that the command has no combo.
std::vector<QString> RibbonBar::comboItems(std::uint32_t id) const
{
    std::vector<QString> items;
    for (const Binding& binding : bindings_) {
        auto* combo = binding.id == id ? qobject_cast<QComboBox*>(binding.widget) : nullptr;
        if (!combo)
            continue;
        for (int i = 0; i < combo->count(); ++i)
            items.push_back(combo->itemText(i));
        break;
    }
    return items;
}

// Changes the first button or label bound to the command and stops there. Other widget kinds are
// passed over, and neither the layout nor the shared action takes the text.
bool RibbonBar::setElementLabel(std::uint32_t id, const QString& text)
{
    for (const Binding& binding : bindings_) {
        if (binding.id != id)
            continue;
        if (auto* button = qobject_cast<QToolButton*>(binding.widget)) {
            button->setText(text);
            return true;
        }
        if (auto* label = qobject_cast<QLabel*>(binding.widget)) {
            label->setText(text);
            return true;
        }
    }
    return false;
}

// Answers a tooltip event for a bound widget. The event has to be a ToolTip event, as the cast to
// QHelpEvent depends on it.
bool RibbonBar::showTooltip(QObject* watched, QEvent* event)
{
    for (const Binding& binding : bindings_) {
        if (binding.widget != watched)
            continue;
        RibbonTooltipElement element;
        element.commandId = binding.id;
        RibbonTooltipRequest request;
        // An element without a command is asked about as a hit on nothing.
        request.hit = binding.id != 0 ? &element : nullptr;
        const RibbonTooltipAnswer answer = answerRibbonTooltip(request);
        auto* help = static_cast<QHelpEvent*>(event);
        if (answer.handled && answer.show)
            QToolTip::showText(help->globalPos(), tooltipText(answer), binding.widget);
        else
            QToolTip::hideText();
        // The event counts as handled even when no text is shown, which keeps Qt from showing the
        // widget's own tooltip.
        return true;
    }
    return false;
}

// Sees the events of the whole application. Apart from tooltips over ribbon elements it returns
// false, so input always goes on to its receiver.
bool RibbonBar::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip:
        return showTooltip(watched, event);
    // One release can pass here several times as Qt offers it to parent widgets; the timer folds
    // these into one pass.
    case QEvent::KeyRelease:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
        scheduleUpdate();
        break;
    default:
        break;
    }
    return false;
}

// Describes an element as it is now: live texts from the widget, states from the last pass. No
// command rule is asked, so a command that no pass has covered is reported as disabled.
QJsonObject RibbonBar::dumpElement(const RibbonLayoutElement& element) const
{
    QJsonObject out;
    const std::uint32_t id = element.id;
    out.insert(QStringLiteral("id"), static_cast<qint64>(id));
    out.insert(QStringLiteral("name"),
               element.name.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromStdString(element.name)));
    out.insert(QStringLiteral("kind"), QString::fromLatin1(ribbonElementKindName(element.kind)));
    QString label = qtext(element.label);
    const QWidget* widget = nullptr;
    // Matched by address and not by id, because several elements may show the same command with
    // different widgets.
    for (const Binding& binding : bindings_)
        if (binding.element == &element)
            widget = binding.widget;
    if (auto* button = qobject_cast<const QToolButton*>(widget))
        label = button->text();
    else if (auto* text = qobject_cast<const QLabel*>(widget))
        label = text->text();
    out.insert(QStringLiteral("label"), label);
    const RibbonElementTexts texts = loadRibbonElementTexts(id);
    out.insert(QStringLiteral("description"), qtext(texts.description));
    out.insert(QStringLiteral("tooltip"), qtext(texts.tooltip));
    auto state = states_.find(id);
    const bool enabled = id != 0 && state != states_.end() && state->second.enabled;
    const bool checked = id != 0 && state != states_.end() && state->second.checked == 1;
    out.insert(QStringLiteral("enabled"), enabled);
    out.insert(QStringLiteral("checked"), checked);
    // isHidden tells only whether the widget itself was hidden, so elements on a page that is not
    // in front still count as visible. Without a widget the action decides, and without an action
    // the answer is true.
    out.insert(QStringLiteral("visible"), widget ? !widget->isHidden() : (action(id) ? action(id)->isVisible() : true));
    QJsonValue shortcut(QJsonValue::Null);
    auto keys = shortcuts_.find(id);
    if (keys != shortcuts_.end() && !keys->second.empty())
        shortcut = keys->second.front()->key().toString(QKeySequence::PortableText);
    out.insert(QStringLiteral("shortcut"), shortcut);
    const Command* command = id != 0 ? commands_.find(id) : nullptr;
    // A command that the registry does not know counts as pending too; an element without a
    // command never does.
    out.insert(QStringLiteral("pending"), id != 0 && (!command || command->pending));
    out.insert(QStringLiteral("items"), dumpElements(element.items));
    // A combo box filled at run time shows what it offers now.
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) {
        QJsonArray choices;
        for (int i = 0; i < combo->count(); ++i)
            choices.append(combo->itemText(i));
        out.insert(QStringLiteral("choices"), choices);
        out.insert(QStringLiteral("chosen"), combo->currentIndex());
    }
    return out;
}

QJsonArray RibbonBar::dumpElements(const std::vector<RibbonLayoutElement>& elements) const
{
    QJsonArray out;
    for (const RibbonLayoutElement& element : elements)
        out.append(dumpElement(element));
    return out;
}

// Works before build as well: the layout is then empty and there are no tabs, so the lists are
// empty and the active category is null.
QJsonObject RibbonBar::dump() const
{
    QJsonObject out;
    out.insert(QStringLiteral("minimised"), minimised_);
    // By label: the main categories have no id.
    const int tab = tabs_ ? tabs_->currentIndex() : -1;
    const bool anyActive = tab >= 0 && static_cast<std::size_t>(tab) < shownTabs_.size();
    out.insert(QStringLiteral("activeCategory"),
               anyActive ? QJsonValue(qtext(layout_.categories[static_cast<std::size_t>(shownTabs_[tab])].label))
                         : QJsonValue());
    out.insert(QStringLiteral("applicationMenu"), dumpElements(layout_.applicationMenu));
    out.insert(QStringLiteral("tabRow"), dumpElements(layout_.tabRow));
    QJsonArray categories;
    for (std::size_t i = 0; i < layout_.categories.size(); ++i) {
        const RibbonLayoutCategory& spec = layout_.categories[i];
        QJsonObject category;
        category.insert(QStringLiteral("id"), static_cast<qint64>(spec.id));
        category.insert(QStringLiteral("label"), qtext(spec.label));
        category.insert(QStringLiteral("contextSlot"),
                        spec.contextSlot >= 0 ? QJsonValue(spec.contextSlot) : QJsonValue(QJsonValue::Null));
        category.insert(QStringLiteral("visible"), categories_[i]->shown);
        // Compares the category index behind the current tab, not the tab number, since hidden
        // categories shift the tabs.
        category.insert(QStringLiteral("active"), anyActive && static_cast<std::size_t>(shownTabs_[tab]) == i);
        QJsonArray panels;
        for (const RibbonLayoutPanel& panel : spec.panels) {
            QJsonObject p;
            p.insert(QStringLiteral("label"), qtext(panel.label));
            p.insert(QStringLiteral("elements"), dumpElements(panel.elements));
            panels.append(p);
        }
        category.insert(QStringLiteral("panels"), panels);
        categories.append(category);
    }
    out.insert(QStringLiteral("categories"), categories);
    return out;
}

// --- The notification button ---

namespace {

constexpr int kIconSide = 16;

// The small-button strip's notification icons, drawn here: information
// (80) blue, warning (76) amber, the higher severities (77, 78) orange
// and red; any other index a grey dot.
QIcon notificationIcon(int index)
{
    QColor colour(128, 128, 128);
    QString mark = QStringLiteral("!");
    switch (index) {
    case 80:
        colour = QColor(1, 96, 191);
        mark = QStringLiteral("i");
        break;
    case 76:
        colour = QColor(230, 170, 20);
        break;
    case 77:
        colour = QColor(235, 110, 20);
        break;
    case 78:
        colour = QColor(200, 30, 30);
        break;
    default:
        mark.clear();
        break;
    }
    // Drawing on a transparent ground leaves only the disc visible; the one-pixel margin keeps its
    // smoothed edge inside the pixmap.
    QPixmap pixmap(kIconSide, kIconSide);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(1, 1, kIconSide - 2, kIconSide - 2));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, kIconSide, kIconSide), Qt::AlignCenter, mark);
    // The painter has to let go of the pixmap before the icon takes it.
    painter.end();
    return QIcon(pixmap);
}

// Records the icon index and tooltip as properties, because the index cannot be read back from a
// finished QIcon. It must run after setToolTip, whose text it copies.
void describe(QToolButton* button, int imageIndex)
{
    QJsonObject extra;
    extra.insert(QStringLiteral("image"), imageIndex);
    extra.insert(QStringLiteral("tooltip"), button->toolTip());
    button->setProperty("dumpExtra", extra);
    button->setProperty("notificationImage", imageIndex);
}

} // namespace

// Returns the button, making it on request. It is null when there is none and `create` is false,
// or when build has not yet made the tab row.
QToolButton* RibbonBar::notificationButton(bool create)
{
    if (notificationButton_ || !create || !tabRow_)
        return notificationButton_;
    // The element is a member because the binding below keeps its address; a local one would
    // dangle.
    notificationElement_.id = kCommandNotifications;
    notificationElement_.name = "NotificationButton";
    notificationElement_.kind = RibbonElementKind::SmallButton;
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("NotificationButton"));
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(notificationIcon(kNotificationStartIcon));
    describe(button, kNotificationStartIcon);
    QAction* action = commandAction(notificationElement_);
    connect(button, &QToolButton::clicked, action, &QAction::trigger);
    // In the About button's place, as high as it so that the row keeps its
    // height; About follows it.
    int place = tabRow_->count();
    for (int i = 0; i < tabRow_->count(); ++i)
        if (QWidget* widget = tabRow_->itemAt(i)->widget(); widget && widget->objectName() == "ID_APP_ABOUT") {
            place = i;
            // The size hint is used because the neighbour may not have been laid out yet, in which
            // case its real height means nothing.
            button->setFixedHeight(widget->sizeHint().height());
        }
    // If no such neighbour is found, the place is still the item count and the button goes to the
    // end of the row.
    tabRow_->insertWidget(place, button);
    bindings_.push_back({notificationElement_.id, button, kInTabRow, &notificationElement_});
    notificationButton_ = button;
    // Needs the action and the binding to exist already, as it reaches the button only through
    // them. Without it the state would wait for the next pass.
    applyState(notificationElement_.id, commands_.state(notificationElement_.id));
    // Placed at once: the toast hangs under it before the next layout pass.
    button->show();
    if (QLayout* rows = QWidget::layout())
        rows->activate();
    return button;
}

void RibbonBar::setNotificationButton(const QString& tooltip, int imageIndex)
{
    QToolButton* button = notificationButton(true);
    if (!button)
        return;
    // The tooltip comes before describe, which reads it back from the button.
    button->setToolTip(tooltip);
    button->setIcon(notificationIcon(imageIndex));
    describe(button, imageIndex);
}

void RibbonBar::removeNotificationButton()
{
    if (!notificationButton_)
        return;
    // The binding goes first, so that no later loop over the bindings meets a deleted widget. The
    // action stays in actions_ and serves again if the button is made anew.
    std::erase_if(bindings_, [this](const Binding& binding) { return binding.widget == notificationButton_; });
    tabRow_->removeWidget(notificationButton_);
    delete notificationButton_;
    // Cleared so that notificationButton can make a new one and the rectangle below comes out
    // empty.
    notificationButton_ = nullptr;
}

// Gives an empty rectangle without a button, and the button's own coordinates when no widget is
// named.
QRect RibbonBar::notificationButtonRect(const QWidget* relativeTo) const
{
    if (!notificationButton_)
        return {};
    const QRect local = notificationButton_->rect();
    if (!relativeTo)
        return local;
    // Both widgets are mapped to their common window and then subtracted, since neither need be
    // the other's parent. A button at (500, 4) and a widget at (10, 100) give (490, -96). The two
    // have to share that window.
    return QRect(notificationButton_->mapTo(relativeTo->window(), local.topLeft()), local.size())
        .translated(-relativeTo->mapTo(relativeTo->window(), QPoint(0, 0)));
}

} // namespace vm

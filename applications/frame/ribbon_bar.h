// The ribbon: the main window's categories of commands, built from the
// ribbon document (applications/frame/ribbon/ribbon.xml, a Qt resource).
//
// The top row holds the application button with its menu, the category
// tabs (context categories only while their slot's owner shows them, in
// their own colour) and the tab row's buttons; below it the active
// category's panels. A double click on a tab minimises the panel area or
// brings it back.
//
// Every element with an id chooses its command from the registry: one
// QAction per command, shared by all its elements. The update pass runs
// once the window has gone idle after input (a zero-time timer) and on
// the application's idle event, asking each visible command's rule once.
// The accelerators are QShortcuts on the frame that a disabled command
// does not fire. Descriptions and tooltips come from the command's
// localised string whenever a tooltip shows.
#pragma once

#include "applications/ui/command_registry.h"
#include "applications/ui/main_frame_rules.h"
#include "applications/ui/ribbon_layout.h"
#include "applications/ui/ribbon_texts.h"

#include <QJsonObject>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QJsonArray;
class QMenu;
class QShortcut;
class QStackedWidget;
class QTabBar;
class QTimer;
class QToolButton;
class QHBoxLayout;
class QLabel;

namespace vm {

class RibbonBar final : public QWidget, public RibbonCategoryHost {
    Q_OBJECT
public:
    // The registry outlives the bar.
    explicit RibbonBar(CommandRegistry& commands, QWidget* parent = nullptr);
    ~RibbonBar() override;

    // The ribbon document the window carries.
    static HRESULT loadDefaultLayout(RibbonLayout& out);

    // Builds the bar from `layout`, its accelerators as shortcuts on
    // `shortcutWindow` (may be null: none). S_FALSE when built already.
    HRESULT build(RibbonLayout layout, QWidget* shortcutWindow);
    // Registers every element whose id the registry does not know as a
    // pending command; run once all the window's commands are registered.
    void registerPendingCommands();

    // The update pass now, over the visible elements (`all`: every one).
    void updateCommands(bool all = false);
    // The update pass once the event loop is idle again.
    void scheduleUpdate();

    // The projects the application menu offers under "Recent Projects",
    // newest first; entry i chooses command `firstCommand` + i. Asked each
    // time the menu opens.
    void setRecentProjects(std::function<std::vector<std::u16string>()> source, std::uint32_t firstCommand);

    // Re-labels the bar from a language's "ribbon" table (null: nothing);
    // `labelCounter` numbers the elements without an id across the ribbon.
    void applyTexts(IStringTable* table, std::uint32_t& labelCounter);

    // The chosen item of the first combo box with `id`, -1 without one;
    // setting it sets every combo box with that id.
    int comboIndex(std::uint32_t id) const;
    void setComboIndex(std::uint32_t id, int index);
    // Fills every combo box with `id` with `items` and chooses `selected`
    // (-1 or out of range: none), without running its command; false when
    // there is no such box. The items of the first box, empty without one.
    bool setComboItems(std::uint32_t id, const std::vector<QString>& items, int selected);
    std::vector<QString> comboItems(std::uint32_t id) const;
    // The first slider with `id`: false without one. Setting moves every
    // slider with that id, without running its command.
    bool sliderValue(std::uint32_t id, int& value, int* minimum = nullptr, int* maximum = nullptr) const;
    void setSliderValue(std::uint32_t id, int value);

    // The first button or label with `id` shows `text`; false when there
    // is none.
    bool setElementLabel(std::uint32_t id, const QString& text);

    // RibbonCategoryHost
    bool minimised() const override { return minimised_; }
    std::uint32_t activeCategory() const override;
    void showCategory(std::uint32_t id) override;
    void hideCategory(std::uint32_t id) override;
    std::int32_t categoryPosition(std::uint32_t id) const override;
    std::uint32_t categoryAt(std::int32_t position) const override;
    void activate(std::uint32_t id) override;
    void recalculate() override;

    void setMinimised(bool minimised);
    QAction* action(std::uint32_t id) const;
    const RibbonLayout& layout() const { return layout_; }

    // For the window's test harness: the whole bar as the person sees it.
    QJsonObject dump() const;

    // The notification button (command 33186, objectName
    // "NotificationButton") at the end of the tab row, in the About
    // button's place with About behind it. `create`: made when missing,
    // without text and with icon 80 of the small-button strip. Null when
    // missing (or before the bar is built).
    QToolButton* notificationButton(bool create);
    // Its tooltip and the strip's icon at `imageIndex`; made when missing.
    void setNotificationButton(const QString& tooltip, int imageIndex);
    // Removes it, when there is one.
    void removeNotificationButton();
    // Its rectangle in `relativeTo`'s coordinates; empty without a button.
    QRect notificationButtonRect(const QWidget* relativeTo) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Category;
    struct Binding;
    QAction* commandAction(const RibbonLayoutElement& element);
    QWidget* makeElement(const RibbonLayoutElement& element, QWidget* parent, int category);
    QWidget* makePanel(const RibbonLayoutPanel& panel, QWidget* parent, int category);
    QMenu* makeMenu(const std::vector<RibbonLayoutElement>& items, QWidget* parent);
    void makeShortcuts(QWidget* window);
    void rebuildTabs();
    void applyState(std::uint32_t id, const CommandState& state);
    bool showTooltip(QObject* watched, QEvent* event);
    QJsonObject dumpElement(const RibbonLayoutElement& element) const;
    QJsonArray dumpElements(const std::vector<RibbonLayoutElement>& elements) const;

    CommandRegistry& commands_;
    RibbonLayout layout_;
    bool built_ = false;
    bool minimised_ = false;
    QToolButton* appButton_ = nullptr;
    QMenu* appMenu_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QHBoxLayout* tabRow_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QTimer* updateTimer_ = nullptr;
    std::vector<std::unique_ptr<Category>> categories_;
    // The categories as the tabs show them, by index into categories_.
    std::vector<int> shownTabs_;
    std::map<std::uint32_t, QAction*> actions_;
    std::vector<Binding> bindings_;
    // Each category's panel captions, in order.
    std::vector<std::vector<QLabel*>> captions_;
    std::map<std::uint32_t, std::vector<QShortcut*>> shortcuts_;
    std::map<std::uint32_t, CommandState> states_;
    bool updating_ = false;
    QMenu* recentMenu_ = nullptr;
    std::function<std::vector<std::u16string>()> recentSource_;
    std::uint32_t recentFirst_ = 0;
    // The element the notification button is bound through.
    RibbonLayoutElement notificationElement_;
    QToolButton* notificationButton_ = nullptr;
};

} // namespace vm

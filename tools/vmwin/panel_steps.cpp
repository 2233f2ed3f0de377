/*
 * Describes settings panels, panel stacks and dialogs as JSON, and works their rows and buttons
 * with made-up mouse and key events. settingsPanelJson supplies the row records that the functions
 * for shown panels filter. The run functions find a widget, scroll it into view, send events to it
 * and call the caller's `settle` between steps so that the interface can catch up. They return
 * false with `reason` when a step could not be carried out; in runEditRow and runPanelButton, true
 * with `printed` set is an answer, even one such as "no such row".
 */
#include "tools/vmwin/panel_steps.h"

#include "applications/app/settings/setting_name_translator.h"
#include "applications/ui/panels/input_selection_panel.h"
#include "applications/ui/qt/panel_dialog.h"
#include "applications/ui/qt/panel_stack_view.h"
#include "applications/ui/qt/panel_view_widget.h"
#include "applications/ui/qt/property_grid_widget.h"
#include "applications/ui/qt/property_row_delegate.h"
#include "applications/ui/qt/property_row_model.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/wizard_dialog.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "tools/vmwin/step_words.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>

#include <algorithm>

namespace vm::vmwin {

namespace {

// Made once, on first use, and kept until the program ends. If making it fails, the null stays and
// is not retried, so callers test for it.
ISettingNameTranslator* translator()
{
    static Holder<ISettingNameTranslator> shared = [] {
        Holder<ISettingNameTranslator> made;
        (void)createSettingNameTranslator(made.put());
        return made;
    }();
    return shared.get();
}

// Falls back to the name itself, so callers may pass either a public name or a stored key.
std::u16string storedKeyOf(const std::u16string& name)
{
    ISettingNameTranslator* names = translator();
    const char16_t* key = names ? names->toStoredKey(name.c_str()) : nullptr;
    return key ? std::u16string(key) : name;
}

// Rows without a descriptor have no key and give null.
const char16_t* rowKey(const PropertyRow& row) { return row.row() ? row.row()->key : nullptr; }

// Searches rows in collapsed groups too. The first match wins if a key occurs twice.
PropertyRow* findRow(PropertyGridPanelWidget& widget, const std::u16string& storedKey)
{
    for (PropertyRow* row : widget.grid().allRows())
        if (const char16_t* key = rowKey(*row); key && storedKey == key)
            return row;
    return nullptr;
}

QString quoted(const std::u16string& text) { return QStringLiteral("\"%1\"").arg(toQString(text.c_str())); }

std::string line(const std::string& step, const std::string& name, const QString& rest)
{
    return step + " " + name + ": " + rest.toStdString();
}

QJsonValue keyJson(const char16_t* key) { return key ? QJsonValue(toQString(key)) : QJsonValue(); }

QJsonValue publicNameJson(const char16_t* key)
{
    ISettingNameTranslator* names = translator();
    if (!key || !names)
        return QJsonValue();
    // A key outside the name table comes back as itself; a public name may
    // still spell its key, as "appInt" does.
    const char16_t* name = names->toPublicName(key);
    // The string_view makes this a comparison of the texts; two bare pointers would be compared by
    // address.
    const bool known = name && (std::u16string_view(name) != key || isSettingPublicName(name));
    return known ? QJsonValue(toQString(name)) : QJsonValue();
}

QJsonArray rectJson(const PaintRect& r) { return QJsonArray{r.left, r.top, r.right, r.bottom}; }

// Scrolls the panel's host (when it scrolls) so that the widget's area
// is in view.
void bringIntoView(QWidget* widget, const QRect& area)
{
    // Stops at the innermost scroll area that has content. Without one nothing is scrolled.
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        auto* scroll = qobject_cast<QScrollArea*>(up);
        if (!scroll || !scroll->widget())
            continue;
        const QPoint at = widget->mapTo(scroll->widget(), area.center());
        // The margins are half the area plus 2 pixels, so the whole area comes into view and not
        // just its centre: an area of 100 by 20 gives margins of 52 and 12.
        scroll->ensureVisible(at.x(), at.y(), area.width() / 2 + 2, area.height() / 2 + 2);
        return;
    }
}

// `at` is in the target's own coordinates, and `held` is the button state after the event, so a
// press passes the left button and a release none. sendEvent delivers at once: the handlers have
// run when this returns.
void mouseAt(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    const QPointF global = target->mapToGlobal(QPointF(at));
    QMouseEvent event(type, QPointF(at), target->window()->mapFromGlobal(global), global, Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The editor the double-click opened: the editor over the cell (a button
// row's stays open), else the focused widget inside the view's viewport,
// else the viewport's newest editor child.
QWidget* openEditor(PropertyGridView* view, QPoint cell)
{
    // childAt gives the deepest widget, perhaps a part inside a composite editor, so the loop
    // climbs to the viewport's direct child, which is the editor itself.
    for (QWidget* up = view->viewport()->childAt(cell); up; up = up->parentWidget())
        if (up->parentWidget() == view->viewport())
            return up;
    QWidget* focus = QApplication::focusWidget();
    for (QWidget* up = focus; up; up = up->parentWidget())
        if (up->parentWidget() == view->viewport())
            return up;
    const QList<QWidget*> children = view->viewport()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // Hidden children are passed over because a closed editor can linger in the viewport until it
    // is deleted.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if ((*it)->isVisible())
            return *it;
    return nullptr;
}

// An exact match is preferred, then one that ignores case. With the entries "On" and "ON", the
// text "ON" picks the second and "on" the first.
int comboEntry(QComboBox* combo, const QString& text)
{
    const int exact = combo->findText(text, Qt::MatchExactly);
    return exact >= 0 ? exact : combo->findText(text, Qt::MatchFixedString);
}

// Types the text into the row's editor and presses Enter; false when the
// editor takes no text (the row's own path then decides).
bool typeIntoEditor(QWidget* editor, const QString& text)
{
    // An unknown entry returns false before anything is changed, so the caller can still offer the
    // text to the row.
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const int entry = comboEntry(combo, text);
        if (entry < 0)
            return false;
        combo->setCurrentIndex(entry);
        QTest::keyClick(combo, Qt::Key_Return);
        return true;
    }
    // Has to come before the QAbstractButton case: a QCheckBox is one too and would be clicked,
    // which toggles it, instead of being set to the wanted state.
    if (auto* check = qobject_cast<QCheckBox*>(editor)) {
        const bool on = text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
        if (!on && text.compare(QStringLiteral("false"), Qt::CaseInsensitive) != 0)
            return false;
        check->setChecked(on);
        QTest::keyClick(check, Qt::Key_Return);
        return true;
    }
    // A push button has no text to take, so `text` is ignored and the click is the whole edit.
    if (auto* button = qobject_cast<QAbstractButton*>(editor)) {
        button->click();
        return true;
    }
    QLineEdit* edit = PropertyRowDelegate::editorLine(editor);
    if (!edit)
        return false;
    // The old text is removed by key presses, as a user would do it, so an empty `text` ends in an
    // empty field that Enter then commits.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    if (!text.isEmpty())
        QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
    return true;
}

} // namespace

// Lists all rows, including those in collapsed groups, in the order of allRows(). shownPanelJson
// matches records to rows by that order, so no row may be skipped here.
QJsonObject settingsPanelJson(PropertyGridPanelWidget& widget)
{
    PropertyGridPanel& panel = widget.panel();
    QJsonArray rows;
    for (PropertyRow* row : widget.grid().allRows()) {
        QJsonObject entry;
        const char16_t* key = rowKey(*row);
        entry.insert(QStringLiteral("key"), keyJson(key));
        entry.insert(QStringLiteral("public"), publicNameJson(key));
        entry.insert(QStringLiteral("label"), toQString(row->name().c_str()));
        entry.insert(QStringLiteral("type"), row->row() ? QJsonValue(row->row()->type) : QJsonValue());
        entry.insert(QStringLiteral("shown"), toQString(row->formatValue().c_str()));
        entry.insert(QStringLiteral("readOnly"), !row->isEditable());
        entry.insert(QStringLiteral("mixed"), row->isMixed());
        entry.insert(QStringLiteral("depth"), PropertyGrid::depthOf(*row));
        QJsonArray choices;
        if (auto* choice = dynamic_cast<ChoiceRow*>(row)) {
            // A list filled as it drops down shows what it would list then;
            // the row keeps the options it had.
            const bool fill = !choice->hasStaticOptions() && !choice->isListOpen();
            // The options are copied before openList() can replace them and are added again after
            // closeList(). A list that is already open is left alone, so the dump does not close
            // it under the user.
            const std::vector<ChoiceOption> before = fill ? choice->options() : std::vector<ChoiceOption>{};
            if (fill)
                (void)choice->openList();
            for (const ChoiceOption& option : choice->options())
                choices.append(toQString(option.caption.c_str()));
            if (fill) {
                choice->closeList();
                for (const ChoiceOption& option : before)
                    choice->addOption(option.caption, option.value);
            }
        }
        entry.insert(QStringLiteral("choices"), choices);
        rows.append(entry);
    }
    QJsonObject state;
    state.insert(QStringLiteral("title"), toQString(panel.getNameText()));
    state.insert(QStringLiteral("style"), static_cast<qint64>(panel.style()));
    state.insert(QStringLiteral("state"), static_cast<qint64>(panel.stateWord()));
    PaintRect rect;
    // A failed getRect is reported as null, which keeps it apart from an empty rectangle.
    if (SUCCEEDED(panel.getRect(&rect)))
        state.insert(QStringLiteral("rect"), rectJson(rect));
    else
        state.insert(QStringLiteral("rect"), QJsonValue());
    QJsonObject out;
    out.insert(QStringLiteral("grid"), rows);
    out.insert(QStringLiteral("panel"), state);
    return out;
}

namespace {

// The panel's title and the grid records of its shown rows.
QJsonObject shownPanelJson(PropertyGridPanelWidget& widget)
{
    // Record i describes rows[i], since both come from allRows(). The second bound keeps the index
    // inside the array should the two lengths differ.
    const QJsonArray all = settingsPanelJson(widget).value(QStringLiteral("grid")).toArray();
    const std::vector<PropertyRow*> rows = widget.grid().allRows();
    const std::vector<PropertyRow*> visible = widget.grid().visibleRows();
    QJsonArray shown;
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(all.size()); ++i)
        if (std::find(visible.begin(), visible.end(), rows[i]) != visible.end())
            shown.append(all.at(static_cast<qsizetype>(i)));
    QJsonObject out;
    out.insert(QStringLiteral("title"), toQString(widget.panel().getNameText()));
    out.insert(QStringLiteral("rows"), shown);
    return out;
}

} // namespace

QJsonObject shownPanelsJson(QWidget* window)
{
    QJsonArray panels;
    QJsonValue header(QJsonValue::Null);
    // A null window gives no stacks, and the result then has a null window, a null header and no
    // panels.
    const QList<PanelStackView*> stacks = window ? window->findChildren<PanelStackView*>() : QList<PanelStackView*>();
    for (PanelStackView* view : stacks) {
        // Starts as the view's own header and is overwritten when the content of a pane is an
        // input selection panel.
        std::u16string text = view->headerText();
        // A pane's panel view draws its content's header itself.
        if (auto* pane = dynamic_cast<PanelViewWidget*>(view))
            if (auto* content = dynamic_cast<InputSelectionPanel*>(pane->view().content()))
                (void)content->headerText(text);
        // Only the first header that is not empty is kept, in the order the stacks are found.
        if (header.isNull() && !text.empty())
            header = toQString(text.c_str());
        const PanelStack& stack = view->stack();
        // Stack panels that have no property grid widget are left out.
        for (std::int32_t i = 0; i < stack.panelCount(); ++i)
            if (PropertyGridPanelWidget* widget = view->widgetOf(stack.getPanelAt(i)))
                panels.append(shownPanelJson(*widget));
    }
    // Looked at only when there is no stack at all; otherwise this search would find the stacks'
    // panels a second time.
    if (stacks.isEmpty() && window)
        for (PropertyGridPanelWidget* widget : window->findChildren<PropertyGridPanelWidget*>())
            panels.append(shownPanelJson(*widget));
    QJsonObject out;
    out.insert(QStringLiteral("window"), window ? QJsonValue(window->objectName()) : QJsonValue(QJsonValue::Null));
    out.insert(QStringLiteral("header"), header);
    out.insert(QStringLiteral("panels"), panels);
    return out;
}

QJsonObject settingsStackJson(PanelStackView& view)
{
    const PanelStack& stack = view.stack();
    QJsonArray panels;
    for (std::int32_t i = 0; i < stack.panelCount(); ++i) {
        IStackPanel* panel = stack.getPanelAt(i);
        QJsonObject entry;
        entry.insert(QStringLiteral("title"), toQString(panel->getNameText()));
        // Going through std::int32_t makes ids with the top bit set negative: 0xFFFFFFFF is
        // written as -1 and not as 4294967295.
        entry.insert(QStringLiteral("typeId"), static_cast<qint64>(static_cast<std::int32_t>(panel->getNameId())));
        entry.insert(QStringLiteral("flags"), static_cast<qint64>(panel->getFlags()));
        entry.insert(QStringLiteral("rect"), rectJson(stack.panelRect(i)));
        panels.append(entry);
    }
    QJsonArray closed;
    for (const std::u16string& title : view.closedTitles())
        closed.append(toQString(title.c_str()));
    QJsonObject out;
    // The viewport is measured rather than the view, so scroll bars and frame are not included.
    out.insert(QStringLiteral("clientWidth"), view.viewport()->width());
    out.insert(QStringLiteral("clientHeight"), view.viewport()->height());
    out.insert(QStringLiteral("scroll"), view.scrolling().y());
    out.insert(QStringLiteral("scrollMax"), view.scrolling().maximumY());
    out.insert(QStringLiteral("panels"), panels);
    out.insert(QStringLiteral("closed"), closed);
    return QJsonObject{{QStringLiteral("stack"), out}};
}

QJsonObject panelDialogJson(PanelDialog& dialog)
{
    QJsonObject out;
    out.insert(QStringLiteral("caption"), dialog.caption());
    out.insert(QStringLiteral("heading"), dialog.headingText());
    // Null marks a dialog without pages; wizardDialogJson puts its page index under the same name.
    out.insert(QStringLiteral("page"), QJsonValue());
    // The shown rows of its panel.
    out.insert(QStringLiteral("panels"), shownPanelsJson(&dialog).value(QStringLiteral("panels")));
    return QJsonObject{{QStringLiteral("dialog"), out}};
}

QJsonObject wizardDialogJson(WizardDialog& dialog)
{
    QJsonObject out;
    out.insert(QStringLiteral("caption"), dialog.caption());
    out.insert(QStringLiteral("heading"), dialog.headingText());
    out.insert(QStringLiteral("page"), static_cast<qint64>(dialog.pageIndex()));
    return QJsonObject{{QStringLiteral("dialog"), out}};
}

PropertyGridPanelWidget* findSettingsPanel(QWidget* root, const std::u16string& name)
{
    if (!root)
        return nullptr;
    // findChildren does not return the root itself, so a root that is a panel is put in front.
    QList<PropertyGridPanelWidget*> panels = root->findChildren<PropertyGridPanelWidget*>();
    if (auto* self = qobject_cast<PropertyGridPanelWidget*>(root))
        panels.prepend(self);
    // The name is translated once for all panels. An empty name takes the first panel, which is
    // how runPanelButton asks for one without a title.
    const std::u16string key = storedKeyOf(name);
    for (PropertyGridPanelWidget* panel : panels)
        if (name.empty() || findRow(*panel, key))
            return panel;
    return nullptr;
}

// Edits a row the way a user does: reveal it, double-click its value, type and press Enter. What
// is printed is the value the row shows afterwards, which may differ from the typed text, or the
// message of a refusal.
bool runEditRow(QWidget* root, const std::string& name, const std::string& text, const std::function<void()>& settle,
                std::string& printed, std::string& reason)
{
    const std::u16string wanted = QString::fromStdString(name).toStdU16String();
    const std::u16string key = storedKeyOf(wanted);
    PropertyGridPanelWidget* widget = findSettingsPanel(root, wanted);
    PropertyRow* row = widget ? findRow(*widget, key) : nullptr;
    if (!row) {
        printed = line("edit-row", name, QStringLiteral("no such row"));
        return true;
    }
    if (!row->isEditable()) {
        printed = line("edit-row", name, QStringLiteral("read-only"));
        return true;
    }
    // A row inside a collapsed group is shown first.
    for (PropertyRow* up = row->parent(); up; up = up->parent())
        if (!up->isExpanded())
            widget->grid().setExpanded(*up, true);
    // The view has to learn of the newly expanded groups before the row's index and cell are asked
    // for.
    widget->syncRows();
    settle();
    // `settle` runs the caller's code and rows may be replaced meanwhile, so the row is looked up
    // again by key instead of using the old pointer.
    row = findRow(*widget, key);
    PropertyGridView* view = widget->view();
    if (!row || !view || !widget->model()) {
        reason = "the row is not shown";
        return false;
    }
    const QModelIndex index = widget->model()->indexOf(row, PropertyRowModel::ValueColumn);
    const QRect cell = view->visualRect(index);
    // A row the view does not lay out has an invalid index or an empty cell, and there would be no
    // point to click at.
    if (!index.isValid() || cell.isEmpty()) {
        reason = "the row is not shown";
        return false;
    }
    bringIntoView(view->viewport(), cell);
    settle();

    QString refusal;
    bool refused = false;
    // The lambda writes to local variables by reference, so the connection has to be cut before
    // this function returns. There are no early returns between here and the disconnect, and a new
    // one would have to disconnect first.
    const QMetaObject::Connection watch = QObject::connect(widget->delegate(), &PropertyRowDelegate::commitRefused,
                                                           [&](PropertyRow*, const QString& message) {
                                                               refused = true;
                                                               refusal = message;
                                                           });
    QWidget* viewport = view->viewport();
    const QPoint at = cell.center();
    // Qt reports a double-click as press, release, double-click and release; the same sequence is
    // sent here to open the editor.
    mouseAt(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton);
    mouseAt(viewport, QEvent::MouseButtonRelease, at, Qt::NoButton);
    mouseAt(viewport, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    mouseAt(viewport, QEvent::MouseButtonRelease, at, Qt::NoButton);
    settle();
    QWidget* editor = openEditor(view, at);
    const QString typed = QString::fromStdString(text);
    if (!editor || !typeIntoEditor(editor, typed)) {
        // No editor takes this text (a caption no entry has): the row's
        // own path answers, as the editor would.
        if (editor)
            QTest::keyClick(editor, Qt::Key_Escape);
        // Escape has been sent to any open editor so that it gives up its text, and the change
        // goes through commitText alone. A refusal ends up in the same two variables that the
        // signal sets.
        if (PropertyRow* again = findRow(*widget, key)) {
            const RowCommit commit = again->commitText(typed.toStdU16String());
            if (commit.kind == RowCommit::Refused) {
                refused = true;
                refusal = toQString(commit.message.c_str());
            }
        }
    }
    settle();
    QObject::disconnect(watch);
    if (refused) {
        printed = line("edit-row", name, QStringLiteral("refused ") + quoted(refusal.toStdU16String()));
        return true;
    }
    // The edit may have removed the row, in which case empty quotes are printed.
    PropertyRow* after = findRow(*widget, key);
    printed = line("edit-row", name, quoted(after ? after->formatValue() : std::u16string()));
    return true;
}

// Compares the whole title, case included, and returns the first match. Unlike findSettingsPanel
// it does not consider the root itself.
PropertyGridPanelWidget* findTitledPanel(QWidget* root, const std::u16string& title)
{
    if (!root)
        return nullptr;
    for (PropertyGridPanelWidget* panel : root->findChildren<PropertyGridPanelWidget*>()) {
        const char16_t* text = panel->panel().getNameText();
        if (text && title == text)
            return panel;
    }
    return nullptr;
}

bool runPanelButton(QWidget* root, const std::string& title, const std::string& name,
                    const std::function<void()>& settle, std::string& printed, std::string& reason)
{
    const int button = panelButtonIndex(name);
    PropertyGridPanelWidget* widget = title.empty()
                                          ? findSettingsPanel(root, {})
                                          : findTitledPanel(root, QString::fromStdString(title).toStdU16String());
    // When both the panel and the button name are wrong, the missing panel is the one reported.
    if (button < 0 || !widget) {
        reason = widget ? "no such button" : "no settings panel";
        return false;
    }
    PaintRect rect;
    // A button the panel does not have is an answer, not a failure. After a successful press
    // `printed` is left as it was.
    if (!widget->panel().getButtonRect(button, &rect)) {
        printed = line("panel-button", name, QStringLiteral("absent"));
        return true;
    }
    // Taking the panel's corner from the button's centre gives widget coordinates: a button from
    // 210 to 230 in a panel that starts at 100 is pressed at 220 - 100 = 120.
    PaintRect panelRect;
    (void)widget->panel().getRect(&panelRect);
    // The widget's client area is the panel's rectangle.
    const QPoint at((rect.left + rect.right) / 2 - panelRect.left, (rect.top + rect.bottom) / 2 - panelRect.top);
    bringIntoView(widget, QRect(at, QSize(1, 1)));
    settle();
    // The move comes first because a real pointer reaches the button before it presses.
    mouseAt(widget, QEvent::MouseMove, at, Qt::NoButton);
    mouseAt(widget, QEvent::MouseButtonPress, at, Qt::LeftButton);
    mouseAt(widget, QEvent::MouseButtonRelease, at, Qt::NoButton);
    settle();
    return true;
}

RowById findRowById(QWidget* root, std::uint32_t rowId)
{
    RowById found;
    if (!root)
        return found;
    QList<PropertyGridPanelWidget*> panels = root->findChildren<PropertyGridPanelWidget*>();
    if (auto* self = qobject_cast<PropertyGridPanelWidget*>(root))
        panels.prepend(self);
    // The first shown row with the id wins at once. A hidden match is only remembered, the first
    // one found, because a later panel may show the same id.
    for (PropertyGridPanelWidget* panel : panels) {
        const std::vector<PropertyRow*> visible = panel->grid().visibleRows();
        for (PropertyRow* row : panel->grid().allRows()) {
            if (!row->row() || row->row()->rowId != rowId)
                continue;
            const bool shown = panel->isVisible() && std::find(visible.begin(), visible.end(), row) != visible.end();
            if (shown)
                return {RowById::State::Shown, panel, row};
            if (found.state == RowById::State::Absent)
                found = {RowById::State::Hidden, panel, row};
        }
    }
    return found;
}

bool runRowPress(const RowById& found, const std::function<void()>& settle, std::string& reason)
{
    // A result without a row gives null here and is refused before `widget` is used, so an absent
    // row may be passed in.
    auto* command = dynamic_cast<ButtonRow*>(found.row);
    PropertyGridPanelWidget* widget = found.widget;
    if (!command || command->editor() != RowEditor::Button) {
        reason = "the row is not a button";
        return false;
    }
    if (!command->isEnabled()) {
        reason = "disabled";
        return false;
    }
    PropertyGridView* view = widget->view();
    const QModelIndex index = widget->model() ? widget->model()->indexOf(command, PropertyRowModel::ValueColumn)
                                              : QModelIndex();
    // A missing view, model or index ends in an empty rectangle, so all of these are reported as a
    // hidden row.
    const QRect cell = view && index.isValid() ? view->visualRect(index) : QRect();
    if (cell.isEmpty()) {
        reason = "the row is hidden";
        return false;
    }
    bringIntoView(view->viewport(), cell);
    settle();
    // Measured again, because scrolling and `settle` may have moved the cell.
    const QPoint at = view->visualRect(index).center();
    // The button may already be open over the cell; the double-click is sent only if it is not.
    auto* button = qobject_cast<QAbstractButton*>(openEditor(view, at));
    if (!button) {
        // The button opens with the row's editor.
        mouseAt(view->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouseAt(view->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
        mouseAt(view->viewport(), QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        mouseAt(view->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
        settle();
        button = qobject_cast<QAbstractButton*>(openEditor(view, at));
    }
    if (!button || !button->isVisible()) {
        reason = "the row's button is not shown";
        return false;
    }
    // Separate from the row's own isEnabled() above: the widget can be disabled even when the row
    // is not.
    if (!button->isEnabled()) {
        reason = "disabled";
        return false;
    }
    // The button is not used after this, since the click may close its editor or the whole panel.
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    return true;
}

} // namespace vm::vmwin

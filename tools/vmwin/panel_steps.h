// The steps over settings panels and what the dump shows of a panel.
//
// - `edit-row NAME TEXT`: NAME is a row's stored key or its public name.
//   The step double-clicks the row's value, replaces the editor's text by
//   typing TEXT and presses Enter; a choice row picks the entry captioned
//   TEXT, a yes/no row takes true or false and a button row is pressed.
// - `panel-button NAME`: a click at the centre of that header button.
//
// Both find their panel among the widgets under a root (the gallery's
// control, or a window).
#pragma once

#include <QJsonObject>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

namespace vm {
class PanelDialog;
class PanelStackView;
class PropertyRow;
class PropertyGridPanelWidget;
class WizardDialog;
} // namespace vm

namespace vm::vmwin {

// The panel's node members: "grid" (the rows built, in order) and "panel"
// (title, style, state, rectangle).
QJsonObject settingsPanelJson(PropertyGridPanelWidget& widget);

// The panels the top-most window shows for `dump-panels`: every panel of
// its settings stacks in stack order (a window without a stack: its
// settings panels), each as {"title", "rows"} with the grid records of
// the rows shown; and the first stack's header line (null when none).
QJsonObject shownPanelsJson(QWidget* window);

// A settings stack's node member "stack": its client size, scroll, the
// panels with their title, type id, flags and place, and the titles of the
// panels that left it.
QJsonObject settingsStackJson(PanelStackView& view);
// The panel dialog's and the wizard's node member "dialog": caption,
// heading and page.
QJsonObject panelDialogJson(PanelDialog& dialog);
QJsonObject wizardDialogJson(WizardDialog& dialog);

// The first settings panel under `root` (itself included) holding a row
// of that stored key or public name; the first panel at all when `name` is
// empty; null when none.
PropertyGridPanelWidget* findSettingsPanel(QWidget* root, const std::u16string& name);

// Runs the step and sets the line it prints; `settle` runs the window's
// posted work. False with the reason when it cannot run.
bool runEditRow(QWidget* root, const std::string& name, const std::string& text, const std::function<void()>& settle,
                std::string& printed, std::string& reason);
// `title` (may be empty) names the panel; without it, the first panel.
bool runPanelButton(QWidget* root, const std::string& title, const std::string& name,
                    const std::function<void()>& settle, std::string& printed, std::string& reason);
// The first settings panel under `root` titled `title`, or null.
PropertyGridPanelWidget* findTitledPanel(QWidget* root, const std::u16string& title);

// A row found by its row id among the settings panels under `root`: the
// first panel holding it with the row shown wins; a row whose panel is not
// shown or lies in a collapsed group is hidden.
struct RowById {
    enum class State { Absent, Hidden, Shown };
    State state = State::Absent;
    PropertyGridPanelWidget* widget = nullptr;
    PropertyRow* row = nullptr;
};
RowById findRowById(QWidget* root, std::uint32_t rowId);
// Clicks the button of a shown button row (its editor's push button, as a
// person does). False with the reason for a row that is no button, a
// disabled one or one whose button cannot be reached.
bool runRowPress(const RowById& found, const std::function<void()>& settle, std::string& reason);

} // namespace vm::vmwin

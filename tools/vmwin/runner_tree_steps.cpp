// The runner's steps over the inputs tree of the first input-list pane:
// `select-inputs GLOB`, `click-row TREE PATH ...` and `dump-tree TREE
// FILE.json`. Rows are found by walking the tree's items in display order;
// a row is scrolled into view and painted before it is clicked, so that
// its icons are current, and the click is a real mouse gesture on the
// tree's viewport. `click-row panels TITLE/ROW [value|link]` clicks a shown
// row of the top-most window's settings panel titled TITLE, on its name or
// its value, the same way.
#include "tools/vmwin/runner.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/frame/desktop_shell.h"
#include "applications/frame/frame_input.h"
#include "applications/frame/main_frame.h"
#include "applications/frame/tree/input_group_item.h"
#include "applications/frame/tree/input_list_view.h"
#include "applications/frame/tree/model_tree_item.h"
#include "applications/frame/tree/ortho_tree_item.h"
#include "applications/ui/client_window.h"
#include "applications/ui/context_view.h"
#include "applications/ui/qt/context_view_widget.h"
#include "applications/ui/qt/property_grid_widget.h"
#include "applications/ui/qt/property_row_model.h"
#include "applications/ui/qt/tree_control_widget.h"
#include "applications/ui/tree/cell_row.h"
#include "tools/vmwin/panel_steps.h"
#include "tools/vmwin/runner_mouse.h"
#include "tools/vmwin/script_input_state.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QScrollBar>

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>

namespace vm::vmwin {

namespace {

// How far `drag-row` moves from its press to start the drag: past the
// tree's threshold.
constexpr int kDragRowStart = 11;
// The longest `drag-row` lets a processing window take to go away.
constexpr std::int32_t kDragRowWaitMilliseconds = 30000;

// Flushing after each line lets a reader at the other end of a pipe see it at once, and keeps it
// if the process ends abruptly later.
void printTreeLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Turns the tree's UTF-16 text into UTF-8, the form in which row names are compared with the
// script's words and printed.
std::string narrow(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

// One row of the tree in display order.
struct TreeRow {
    // An item and the lines drawn under it give separate rows that hold the same item; `line`
    // tells them apart.
    Holder<ITreeItem> item;
    // -1 for the item's own row, otherwise the number of one of its lines.
    std::int32_t line = -1;
    std::int32_t row = -1; // visible rows above it; -1 for the hidden root
    std::int32_t depth = 0;
    // Points backwards: a row is appended after the row it lies under. It is -1 for the root
    // alone.
    std::int32_t parent = -1; // the index of the row it lies under
    std::string name;
    // The names from the root down, joined with "/". Rows with equal names under one parent get
    // equal paths.
    std::string path;
};

// The first text an item draws for `line` in the name column, or all the
// texts of its value column.
std::u16string drawnText(ITreeItem* item, std::int32_t line, bool value)
{
    // The item draws into a recorder instead of a widget, so the text comes from the same code
    // that paints the row. The column divider is set at 5000: the name is drawn from 0 and the
    // value from 5006, just right of it.
    RecordingPaintContext paint;
    TreePaintContext context;
    context.paint = &paint;
    context.right = 10000;
    context.clipBottom = 10000;
    context.divider = 5000;
    if (value)
        item->drawValue(5006, 0, &context, 1, line);
    else
        item->drawName(0, 0, &context, 1, line);
    std::u16string out;
    for (const RecordingPaintContext::Call& call : paint.calls()) {
        if (call.kind != RecordingPaintContext::CallKind::Text)
            continue;
        // A name is the first recorded text, and later ones are ignored. Value texts are joined
        // with blanks, so "a" and "b" give "a b". If nothing was recorded as text the result is
        // empty.
        if (!value)
            return call.text;
        out += out.empty() ? call.text : u" " + call.text;
    }
    return out;
}

// With `everyRow` the rows of collapsed items are listed too, as not
// shown (row -1): the rig report keeps its instances collapsed but its dump
// names their image slots.
void walkRows(ITreeItem* item, std::int32_t depth, std::int32_t parent, bool shown, std::int32_t& row,
              std::vector<TreeRow>& out, bool everyRow)
{
    // Appends the item, then its lines and children, recursing depth first so that the list comes
    // out in display order. `row` is one counter shared by the whole walk; it moves on for shown
    // rows alone, which makes its value the number of visible rows above.
    if (!item)
        return;
    (void)item->refresh();
    const std::string name = narrow(treeItemTitle(item));
    const std::string path = parent < 0 ? name : out[static_cast<std::size_t>(parent)].path + "/" + name;
    // The parent is kept as an index and its path is copied, because the recursion goes on
    // appending to `out` and a reference into the vector could be left dangling when it grows.
    const std::int32_t self = static_cast<std::int32_t>(out.size());
    out.push_back({Holder<ITreeItem>(item), -1, shown ? row : -1, depth, parent, name, path});
    if (shown)
        ++row;
    // A collapsed item ends the walk here unless `everyRow` is set. Its own row is already in the
    // list at this point.
    const bool open = (item->getFlags() & kTreeItemExpanded) != 0;
    if (!open && !everyRow)
        return;
    // A hidden root's rows are shown; those under a collapsed item are not.
    const bool below = open && (shown || parent < 0);
    // Example: a hidden, open root has row -1 and leaves the counter at 0, so its first line or
    // child becomes row 0. With a shown root the root is row 0 and that first one is row 1.
    auto lines = [&] {
        const std::int32_t count = item->getLineCount();
        // An input group gives its row names directly; the lines of other items are named by the
        // text they draw.
        IInputGroupItem* group = borrowInterface<IInputGroupItem>(item);
        for (std::int32_t line = 0; line < count; ++line) {
            const std::string lineName = narrow(group ? group->rowName(line) : drawnText(item, line, false));
            out.push_back(
                {Holder<ITreeItem>(item), line, below ? row++ : -1, depth + 1, self, lineName, path + "/" + lineName});
        }
    };
    auto children = [&] {
        const std::int32_t count = item->getChildCount();
        for (std::int32_t i = 0; i < count; ++i) {
            Holder<ITreeItem> child;
            if (SUCCEEDED(item->getChild(static_cast<std::uint32_t>(i), child.put())) && child)
                walkRows(child.get(), depth + 1, self, below, row, out, everyRow);
        }
    };
    // The order must match the one in which the tree displays the item. Swapping the two would
    // give the rows below wrong numbers, and clicks would go to the wrong place.
    if (item->getFlags() & kTreeItemChildrenFirst) {
        children();
        lines();
    } else {
        lines();
        children();
    }
}

std::vector<TreeRow> treeRows(TreeControlWidget* widget, bool everyRow = false)
{
    // The counter starts at 0 and the root has no parent (-1). The root's own visibility comes
    // from the tree, as it may be hidden while its children show.
    std::vector<TreeRow> rows;
    std::int32_t row = 0;
    walkRows(widget->tree().root(), 0, -1, widget->tree().showRoot(), row, rows, everyRow);
    return rows;
}

// The path's elements, `#N` the N-th row under the element before.
std::vector<std::string> pathElements(const std::string& path)
{
    // Empty elements are kept: "a//b" gives "a", "" and "b". Even an empty path gives one element,
    // so callers may read element 0.
    std::vector<std::string> out;
    std::string current;
    for (char c : path) {
        if (c == '/') {
            out.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    out.push_back(current);
    return out;
}

// Walks down one path element at a time and returns null as soon as one has no match. The result
// points into `rows`, so it is valid while that vector lives unchanged. As paths are split at "/",
// a row whose own name contains a slash can be reached only by its number.
const TreeRow* findRow(const std::vector<TreeRow>& rows, const std::string& path)
{
    const std::vector<std::string> wanted = pathElements(path);
    // The first element must be the root, by its name or as "#0", even when the root is hidden.
    if (rows.empty() || (wanted[0] != rows[0].name && wanted[0] != "#0"))
        return nullptr;
    std::int32_t at = 0;
    for (std::size_t k = 1; k < wanted.size(); ++k) {
        // "#2" means the third row under the current one, counted from 0, lines and children
        // together. A lone "#" is taken as a name. A row whose name starts with "#" and goes on
        // has to be addressed by number.
        const bool numbered = wanted[k].size() > 1 && wanted[k][0] == '#';
        const std::int32_t nth = numbered ? std::atoi(wanted[k].c_str() + 1) : -1;
        std::int32_t index = 0;
        std::int32_t found = -1;
        // The search can start just after the parent because rows under it were appended later.
        // Deeper rows in between have another parent and are skipped without being counted. Of
        // several rows with the same name the first one wins.
        for (std::size_t i = static_cast<std::size_t>(at) + 1; i < rows.size() && found < 0; ++i) {
            if (rows[i].parent != at)
                continue;
            if (numbered ? index++ == nth : rows[i].name == wanted[k])
                found = static_cast<std::int32_t>(i);
        }
        if (found < 0)
            return nullptr;
        at = found;
    }
    return &rows[static_cast<std::size_t>(at)];
}

// Scrolls the tree so that the visible row lies inside the client area,
// then paints it.
void scrollIntoView(TreeControlWidget* widget, std::int32_t row)
{
    // The layout comes first, since the row's position and the largest scroll offset are both read
    // from it below.
    TreeControl& tree = widget->tree();
    tree.layout();
    const std::int32_t height = widget->viewport()->height();
    const std::int32_t top = tree.rowTop(row);
    // rowTop is measured in the client area, so it already includes the current scrolling. Rows
    // above the first row's line, or reaching past the bottom edge, need a scroll; others stay
    // where they are.
    if (top < kTreeFirstRowY || top + kTreeItemRowHeight > height) {
        // Adding the current offset turns the client position into a content position: at offset
        // 100 a row with top 500 is wanted at 600 less kTreeFirstRowY. Near the end of the tree
        // the clamp stops earlier and the row lands lower down. max(0, ...) keeps the clamp's
        // bounds in order when the tree has nothing to scroll.
        const std::int32_t wanted = tree.y() + top - kTreeFirstRowY;
        tree.setY(std::clamp(wanted, 0, std::max(0, tree.maximumY())));
    }
    // repaint() draws before it returns, whereas update() would only queue the painting.
    widget->viewport()->repaint();
}

// `icons` come from the value column and `stateIcons` from the name column, the same split that
// the "icon" and "state" click words use.
struct RowIcons {
    std::vector<InputTreeIcon> icons;
    std::vector<InputTreeIcon> stateIcons;
};

RowIcons iconsOf(const TreeRow& row)
{
    RowIcons out;
    // Input groups answer for their icons themselves. Other items are read through their cell
    // rows, and an item with neither interface has no icons.
    if (IInputGroupItem* group = borrowInterface<IInputGroupItem>(row.item.get())) {
        out.icons = group->rowIcons(row.line);
        out.stateIcons = group->stateIcons(row.line);
        return out;
    }
    ICellRowSource* cells = borrowInterface<ICellRowSource>(row.item.get());
    if (!cells)
        return out;
    // Reads one column's cells as parallel arrays of values and flags; if either is null the
    // column counts as empty. getCellHint gets the cell's index alone, with no row or column, so
    // it is called straight after the fetch it belongs to.
    auto read = [&](bool value, std::vector<InputTreeIcon>& into) {
        const std::uint32_t* values = nullptr;
        const std::uint8_t* flags = nullptr;
        const std::int32_t n = value ? cells->getValueCells(row.line, &values, &flags)
                                     : cells->getNameCells(row.line, &values, &flags);
        for (std::int32_t i = 0; values && flags && i < n; ++i)
            into.push_back({values[i], flags[i], cells->getCellHint(i)});
    };
    read(true, out.icons);
    read(false, out.stateIcons);
    return out;
}

QJsonArray iconArray(const std::vector<InputTreeIcon>& icons)
{
    QJsonArray out;
    for (const InputTreeIcon& icon : icons) {
        QJsonObject entry;
        entry["image"] = static_cast<qint64>(icon.image);
        entry["state"] = icon.state;
        // A missing tooltip is written as an empty string, so the entries keep the same three
        // keys.
        entry["tooltip"] = icon.tooltip ? QString::fromStdU16String(CellRowRenderer::cellText(icon.tooltip))
                                        : QString();
        out.append(entry);
    }
    return out;
}

// The part a click of `what` aims at, and its index.
struct ClickAim {
    // The defaults aim at the row's name, which is also what `drag-row` uses for both of its ends.
    std::int32_t part = kPartItemText;
    // With this set, any point of the value column will do and `part` is not compared.
    bool value = false;
    // False for a word that tree rows do not support; the click is then reported as missing.
    bool known = true;
};

// Reads the optional aim word and moves `next` past what it used. A word it does not know stays in
// place for the caller, which looks there for modifiers. With "icon 2 ctrl" it aims at value cell
// 2 and leaves `next` on "ctrl".
ClickAim aimOf(const std::vector<std::string>& words, std::size_t& next)
{
    ClickAim aim;
    if (next >= words.size())
        return aim;
    const std::string& word = words[next];
    // The word after "state", "icon" or "action" is taken as the index whatever it is, so a
    // modifier has to come after the number. With no word left the index is 0.
    auto index = [&]() -> std::int32_t {
        if (next + 1 >= words.size())
            return 0;
        ++next;
        return std::atoi(words[next].c_str());
    };
    if (word == "name") {
        ++next;
    } else if (word == "value") {
        aim.part = kPartNone;
        aim.value = true;
        ++next;
    } else if (word == "state") {
        aim.part = nameCellPart(index());
        ++next;
    } else if (word == "icon") {
        aim.part = valueCellPart(index());
        ++next;
    } else if (word == "action") {
        // A row's action icons are the cells of its value column.
        aim.part = valueCellPart(index());
        ++next;
    } else if (word == "link") {
        // "link" belongs to the settings panels, not to tree rows.
        aim.known = false;
        ++next;
    }
    return aim;
}

// The client point of the row's part, by hit tests across the row.
bool pointOf(TreeControlWidget* widget, const TreeRow& row, const ClickAim& aim, QPoint* out, std::int32_t* code)
{
    TreeControl& tree = widget->tree();
    const std::int32_t y = tree.rowTop(row.row) + kTreeItemRowHeight / 2;
    const std::int32_t width = widget->viewport()->width();
    // For a value the scan starts right of the divider, past the value column's offset, so that it
    // cannot stop on the name.
    const std::int32_t from = aim.value ? tree.divider() + kTreeValueOffset + 1 : 0;
    for (std::int32_t x = from; x < width; ++x) {
        TreeHitInfo hit;
        // Both the item and the line must match, because an item's lines all share that item.
        if (!tree.hitTest(x, y, &hit) || hit.item.get() != row.item.get() || hit.line != row.line)
            continue;
        if (aim.value || hit.part == aim.part) {
            *out = QPoint(x, y);
            *code = hit.part;
            return true;
        }
    }
    return false;
}

// The current component's entry, or null with the reason.
Holder<IComponentEntry> currentEntryOrReason(ApplicationContext* context, std::string& reason)
{
    // This test has to come before AppServices, which is built from the dereferenced context.
    // Callers may likewise use the context freely once they hold a non-null entry.
    if (!context) {
        reason = "no project is open";
        return {};
    }
    const AppServices services(*context);
    Holder<IComponentEntry> entry;
    if (!services.components || FAILED(services.components->getCurrentComponent(entry.put())) || !entry) {
        reason = "no component is current";
        return {};
    }
    return entry;
}

// "what: 0x80004005".
std::string failureText(const char* what, HRESULT hr)
{
    // "0x", eight digits and the end mark take 11 of the 16 characters.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return std::string(what) + ": " + code;
}

// A shown row of a settings panel by "TITLE/ROW": the panel titled TITLE
// under `top`, its shown row whose label is ROW; the view scrolled to it
// and the point at the middle of its name (or, with `value`, its value).
bool panelRowPoint(QWidget* top, const std::string& path, bool value, PropertyGridPanelWidget** widget, QPoint* at)
{
    // The split is at the first slash, so a label may contain slashes but a title may not: "A/B/C"
    // means the row "B/C" of the panel "A".
    const std::size_t slash = path.find('/');
    if (!top || slash == std::string::npos)
        return false;
    const std::u16string title = QString::fromStdString(path.substr(0, slash)).toStdU16String();
    const std::u16string label = QString::fromStdString(path.substr(slash + 1)).toStdU16String();
    PropertyGridPanelWidget* panel = findTitledPanel(top, title);
    if (!panel || !panel->isVisible())
        return false;
    // Only rows the grid shows are searched, and the first one with the label is taken.
    for (PropertyRow* row : panel->grid().visibleRows()) {
        if (row->name() != label)
            continue;
        const QModelIndex index = panel->model()->indexOf(row, value ? PropertyRowModel::ValueColumn
                                                                     : PropertyRowModel::NameColumn);
        if (!index.isValid())
            return false;
        // Scrolling has to come before visualRect, which gives the cell's place in the viewport as
        // it is scrolled now.
        panel->view()->scrollTo(index);
        *widget = panel;
        *at = panel->view()->visualRect(index).center();
        return true;
    }
    return false;
}

} // namespace

TreeControlWidget* Runner::inputsTree() const
{
    QWidget* window = mainWindow();
    if (!window)
        return nullptr;
    // Panes are tried from 0 to 7 and the first visible one with a visible project tree wins, so
    // with two input lists on screen the lower pane number is used.
    for (int pane = 0; pane < 8; ++pane) {
        QWidget* view = window->findChild<QWidget*>(QStringLiteral("VMView[%1]").arg(pane));
        if (!view || !view->isVisible())
            continue;
        auto* tree = view->findChild<TreeControlWidget*>(QStringLiteral("ProjectTree"));
        if (tree && tree->isVisible())
            return tree;
    }
    return nullptr;
}

TreeControlWidget* Runner::rigsTree() const
{
    // The wizard is a window of its own: its report is looked for among
    // every top-level window.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (QWidget* view : top->findChildren<QWidget*>(QStringLiteral("Rigging View"))) {
            if (!view->isVisible())
                continue;
            // The named widget may be the tree itself or a container around it; both cases are
            // handled.
            auto* tree = qobject_cast<TreeControlWidget*>(view);
            if (!tree)
                tree = view->findChild<TreeControlWidget*>();
            if (tree && tree->isVisible())
                return tree;
        }
    }
    return nullptr;
}

TreeControlWidget* Runner::treeNamed(const std::string& name) const
{
    if (name == "inputs")
        return inputsTree();
    // Any name other than the two trees gives null, the same result as a tree that is not shown.
    return name == "rigs" ? rigsTree() : nullptr;
}

// Returns true once the click has been sent. `printed` is filled in either case, so the caller can
// print it without looking at the result. `next` is the index of the first word that describes the
// aim or a modifier.
bool Runner::clickTreeRow(TreeControlWidget* widget, const std::string& path, const std::vector<std::string>& words,
                          std::size_t next, std::string& printed)
{
    // `row` points into this vector, which therefore has to stay alive and unchanged until the
    // click is done.
    std::vector<TreeRow> rows = treeRows(widget);
    const TreeRow* row = findRow(rows, path);
    const ClickAim aim = aimOf(words, next);
    bool ctrl = false;
    bool shift = false;
    bool twice = false;
    std::uint32_t digit = 0;
    // The remaining words may come in any order, and unknown ones, the empty word included, are
    // ignored. "key1" to "key4" name a digit key to hold: "key3" sets the digit 3.
    for (; next < words.size(); ++next) {
        const std::string& word = words[next];
        ctrl = ctrl || word == "ctrl";
        shift = shift || word == "shift";
        twice = twice || word == "double";
        if (word.size() == 4 && word.compare(0, 3, "key") == 0 && word[3] >= '1' && word[3] <= '4')
            digit = static_cast<std::uint32_t>(word[3] - '0');
    }
    const std::string named = widget == inputsTree() ? "inputs" : "rigs";
    // The failure text is set before the checks, so each early return below already carries the
    // right line.
    printed = "click-row " + named + " " + path + " missing";
    // Row -1 is listed but not on screen, as a hidden root is, and cannot be clicked.
    if (!row || row->row < 0 || !aim.known)
        return false;
    // Scrolling goes first because the hit tests work on the positions the rows have afterwards.
    scrollIntoView(widget, row->row);
    QPoint at;
    std::int32_t code = kPartNone;
    if (!pointOf(widget, *row, aim, &at, &code))
        return false;
    printed = "click-row " + named + " " + path + " hit " + std::to_string(code);
    QWidget* viewport = widget->viewport();
    const Qt::KeyboardModifiers modifiers = qtModifiers(shift, ctrl, false);
    // The modifiers are given in two ways: inside the mouse events and in the script's input
    // state. The state is held until settle() has returned, so work the click left pending still
    // finds the keys down, and is then cleared for the next step.
    scriptInputState().holdForStep((shift ? kModifierShift : 0u) | (ctrl ? kModifierControl : 0u));
    scriptInputState().holdDigit(digit);
    sendMouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
    sendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
    // Qt's order for a real double click is press, release, double click, release; the first two
    // have been sent above.
    if (twice) {
        sendMouse(viewport, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, modifiers);
        sendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
    }
    (void)settle();
    scriptInputState().holdDigit(0);
    scriptInputState().holdForStep(0);
    return true;
}

// A row that is not found does not fail the step: it prints a line ending in "missing" and returns
// true, leaving the script to judge the output. The step fails when the tree it names is not
// shown.
bool Runner::clickRow(const std::vector<std::string>& args, std::string& reason)
{
    if (args[0] == "panels") {
        // The top-most window's panels: a dialog's, else the main window's.
        (void)settle();
        QWidget* top = mainWindow();
        // The loop does not stop at the first match, so with several dialogs open the last one in
        // the list is used.
        for (QWidget* window : visibleWindows())
            if (qobject_cast<QDialog*>(window))
                top = window;
        // "value" and "link" have the same effect here: the click goes to the middle of the value
        // cell. The search starts at the third word, after "panels" and the path.
        const bool value = std::find(args.begin() + 2, args.end(), "value") != args.end() ||
                           std::find(args.begin() + 2, args.end(), "link") != args.end();
        PropertyGridPanelWidget* panel = nullptr;
        QPoint at;
        if (!panelRowPoint(top, args[1], value, &panel, &at)) {
            printTreeLine("click-row panels " + args[1] + " missing");
            return true;
        }
        printTreeLine("click-row panels " + args[1] + (value ? " value" : " name"));
        QWidget* viewport = panel->view()->viewport();
        sendMouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        sendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        (void)settle();
        return true;
    }
    // An unknown tree name is reported like a missing row, so it is kept apart from a known tree
    // that is not on screen.
    if (args[0] != "inputs" && args[0] != "rigs") {
        printTreeLine("click-row " + args[0] + " " + args[1] + " missing");
        return true;
    }
    TreeControlWidget* widget = treeNamed(args[0]);
    if (!widget) {
        reason = args[0] == "inputs" ? "no input-list pane is shown" : "no rig report is shown";
        return false;
    }
    // The return value can be dropped, as the printed line already tells a hit from a miss.
    std::string printed;
    (void)clickTreeRow(widget, args[1], args, 2, printed);
    printTreeLine(printed);
    return true;
}

// Once the inputs tree is found the step returns true and the last word printed gives the outcome:
// "missing" if an end was not found or no drag began, "refused" if no drop took place, "rejected"
// if the drop was not accepted, "dropped" if it was.
bool Runner::dragRow(const std::vector<std::string>& args, std::string& reason)
{
    const std::string line = "drag-row " + args[0] + " " + args[1] + " " + args[2] + " ";
    TreeControlWidget* widget = args[0] == "inputs" ? inputsTree() : nullptr;
    if (args[0] == "inputs" && !widget) {
        reason = "no input-list pane is shown";
        return false;
    }
    MainFrame* frame = widget ? setup_.shell->frame() : nullptr;
    // For a tree other than "inputs" the widget and frame are null and the list is empty, so
    // findRow gives null and the step ends as "missing" before either pointer is used.
    std::vector<TreeRow> rows = frame ? treeRows(widget) : std::vector<TreeRow>{};
    const TreeRow* from = findRow(rows, args[1]);
    QPoint at;
    std::int32_t code = kPartNone;
    if (!from || from->row < 0) {
        printTreeLine(line + "missing");
        return true;
    }
    // A processing window that is still up covers the tree: the script's
    // clock runs on until it has gone, as a person waits for it.
    for (std::int32_t ms = 0; ms < kDragRowWaitMilliseconds && processingWindowUp(); ++ms)
        if (setup_.timers->advance(1) > 0)
            (void)settle();
    scrollIntoView(widget, from->row);
    if (!pointOf(widget, *from, ClickAim{}, &at, &code)) {
        printTreeLine(line + "missing");
        return true;
    }
    // The press on FROM's name and a move past the tree's drag threshold:
    // the tree starts the frame's drag, which then holds the mouse.
    QWidget* viewport = widget->viewport();
    ViewDragSession& drag = frame->viewDrag();
    sendMouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    sendMouse(viewport, QEvent::MouseMove, at + QPoint(kDragRowStart, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // No drag began, so the press is paired with a release at the same point and the button is not
    // left down for later steps.
    if (!drag.dragging()) {
        sendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        (void)settle();
        printTreeLine(line + "missing");
        return true;
    }
    // The rows are read again, as the press may have changed the tree. This replaces the storage
    // that `from` points into, so `from` must not be used from here on.
    rows = treeRows(widget);
    const TreeRow* to = findRow(rows, args[2]);
    if (to && to->row >= 0)
        scrollIntoView(widget, to->row);
    // `at` is overwritten with the point on TO; the starting point is no longer needed.
    if (!to || to->row < 0 || !pointOf(widget, *to, ClickAim{}, &at, &code)) {
        drag.endViewDrag();
        (void)settle();
        printTreeLine(line + "missing");
        return true;
    }
    // The move onto TO and the release there go to the window that holds
    // the mouse, as the pointer's own events would. A tree that refuses
    // the data gets no drop (the pane under it might take the drag's view
    // instead).
    const QPoint global = viewport->mapToGlobal(at);
    QWidget* holder = QWidget::mouseGrabber() ? QWidget::mouseGrabber() : frame;
    sendMouse(holder, QEvent::MouseMove, holder->mapFromGlobal(global), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    TreeControl& tree = widget->tree();
    // The tree is asked in advance whether it would take the dragged object at this point. If not,
    // the drag is ended without a release.
    if (!drag.dragging() || !drag.currentTarget() ||
        !tree.dragDropQuery(kDragMayAccept, at.x(), at.y(), drag.draggedObject())) {
        drag.endViewDrag();
        (void)settle();
        printTreeLine(line + "refused");
        return true;
    }
    // The count is kept so that a drop can be recognised by its change: 4 before and 5 after means
    // that the tree was given one.
    const std::uint32_t drops = tree.dropCount();
    // The grabber is looked up anew, since handling the move may have changed which widget holds
    // the mouse.
    holder = QWidget::mouseGrabber() ? QWidget::mouseGrabber() : frame;
    sendMouse(holder, QEvent::MouseButtonRelease, holder->mapFromGlobal(global), Qt::LeftButton, Qt::NoButton,
              Qt::NoModifier);
    drag.endViewDrag();
    // Whether the drop was accepted is read before settle(), which may run further work on the
    // tree.
    const bool dropped = tree.dropCount() != drops && tree.lastDropAccepted();
    (void)settle();
    viewport->repaint();
    printTreeLine(line + (tree.dropCount() == drops ? "refused" : dropped ? "dropped" : "rejected"));
    return true;
}

bool Runner::selectInputs(const std::vector<std::string>& args, std::string& reason)
{
    TreeControlWidget* widget = inputsTree();
    if (!widget) {
        reason = "no input-list pane is shown";
        return false;
    }
    // The matching paths are gathered before the first click, because clicking may change the
    // tree. clickTreeRow then finds each row afresh by its path.
    std::vector<std::string> paths;
    for (const TreeRow& row : treeRows(widget)) {
        std::uint32_t input = 0;
        IInputGroupItem* group = borrowInterface<IInputGroupItem>(row.item.get());
        // line >= 0 leaves out the group's own row, and getRow has to confirm that the line is an
        // input. The pattern is matched against the name, not the path; with flags 0 it is
        // case-sensitive and "*" also matches slashes.
        if (group && row.line >= 0 && group->getRow(row.line, &input, nullptr) &&
            fnmatch(args[0].c_str(), row.name.c_str(), 0) == 0)
            paths.push_back(row.path);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string printed;
        // The first click is plain and replaces the selection, the later ones hold ctrl and add to
        // it: three matches are clicked plain, ctrl, ctrl. The empty word in the first case names
        // no modifier.
        const std::vector<std::string> words = {"name", i == 0 ? "" : "ctrl"};
        (void)clickTreeRow(widget, paths[i], words, 0, printed);
    }
    // The ids are read back from the selection, not taken from the matches, so the line reports
    // what the clicks achieved. With no match nothing is clicked, the selection is not read, and
    // the line is "select-inputs 0".
    std::vector<std::uint32_t> ids;
    ApplicationContext* context = setup_.shell->context();
    Holder<ISelectionHolder> holder;
    Holder<IUnknown> held;
    Holder<ICameraSet> inputs;
    if (!paths.empty() && context && SUCCEEDED(context->getSelectionHolder(holder.put())) && holder &&
        SUCCEEDED(holder->Get(held.put())) && held &&
        SUCCEEDED(queryHeldObject(held.get(), ICameraSet::IID_, reinterpret_cast<void**>(inputs.put()))) && inputs) {
        IdSetIterator it;
        for (inputs->begin(it); it.node; it.table->next(it))
            ids.push_back(it.node->key);
    }
    // Sorting makes the output independent of the order in which the set is walked. The count
    // comes first and the ids follow: 7 and 2 print as "select-inputs 2 2,7".
    std::sort(ids.begin(), ids.end());
    std::string line = "select-inputs " + std::to_string(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        line += (i == 0 ? " " : ",") + std::to_string(ids[i]);
    printTreeLine(line);
    return true;
}

bool Runner::selectModel(const std::vector<std::string>& args, std::string& reason)
{
    ApplicationContext* context = setup_.shell->context();
    const Holder<IComponentEntry> entry = currentEntryOrReason(context, reason);
    if (!entry)
        return false;
    const AppServices services(*context);
    std::vector<Holder<IModelDocument>> models;
    if (FAILED(listEntryModels(entry.get(), models))) {
        reason = "the component's models cannot be listed";
        return false;
    }
    Holder<IModelDocument> chosen;
    // The name has to match exactly, and the first model that has it is taken. Models that are
    // null or have no name are passed over.
    for (const Holder<IModelDocument>& model : models) {
        const char16_t* name = model ? model->getName() : nullptr;
        if (name && narrow(name) == args[0]) {
            chosen = model;
            break;
        }
    }
    if (!chosen) {
        reason = "no model named '" + args[0] + "'";
        return false;
    }
    const HRESULT shown = showModelAndOpenInfo(services, entry.get(), chosen.get());
    if (FAILED(shown)) {
        reason = failureText("the model's panel did not open", shown);
        return false;
    }
    (void)settle();
    printTreeLine("select-model " + args[0]);
    return true;
}

bool Runner::selectOrtho(const std::vector<std::string>& args, std::string& reason)
{
    ApplicationContext* context = setup_.shell->context();
    const Holder<IComponentEntry> entry = currentEntryOrReason(context, reason);
    if (!entry)
        return false;
    const AppServices services(*context);
    const std::u16string name = QString::fromStdString(args[0]).toStdU16String();
    Holder<IOrthoDocument> ortho;
    if (FAILED(findEntryOrthoByName(entry.get(), name.c_str(), ortho.put())) || !ortho) {
        reason = "no ortho projection named '" + args[0] + "'";
        return false;
    }
    // The selection is posted, not set in place, so settle() has to follow for the next step to
    // see it. Unlike `select-model`, this step prints nothing when it succeeds.
    const HRESULT posted = postOrthoRowClick(services, ortho.get());
    if (FAILED(posted)) {
        reason = failureText("the selection was not posted", posted);
        return false;
    }
    (void)settle();
    return true;
}

bool Runner::showOrtho(const std::vector<std::string>& args, std::string& reason)
{
    std::int64_t index = 0;
    (void)parseInteger(args[0], 0, 12, index);
    const auto pane = static_cast<std::int32_t>(index);
    MainFrame* frame = setup_.shell->frame();
    if (!frame || !frame->placesPane(pane)) {
        reason = notShown(pane);
        return false;
    }
    ApplicationContext* context = setup_.shell->context();
    const Holder<IComponentEntry> entry = currentEntryOrReason(context, reason);
    if (!entry)
        return false;
    const std::u16string name = QString::fromStdString(args[1]).toStdU16String();
    Holder<IOrthoDocument> ortho;
    if (FAILED(findEntryOrthoByName(entry.get(), name.c_str(), ortho.put())) || !ortho) {
        reason = "no ortho projection named '" + args[1] + "'";
        return false;
    }
    GUID id{};
    ortho->getId(&id);
    Holder<IDocumentSet> set;
    Holder<IViewContext> viewContext;
    // Builds a set with this one document and makes the view context from it. The || chain stops
    // at the first failure, so detach(), which gives up this function's hold on the set, is
    // reached only after the document was added.
    if (FAILED(createDocumentSet(set.put())) || FAILED(set->add(id)) ||
        FAILED(createOrthoViewContextForSet(viewContext.put(), set.detach())) || !viewContext) {
        reason = "the ortho view context cannot be made";
        return false;
    }
    // As a drop of the tree row: an explicit choice that no cursor moves.
    ContextView& view = frame->pane(pane)->pane();
    view.setFollowedCursor(-1);
    Holder<IUnknown> shown(viewContext.get());
    // A successful call is not enough: the pane must also report this very context as its source.
    if (FAILED(view.setContextViewSource(shown.get(), true)) || view.source() != shown.get()) {
        reason = "pane " + std::to_string(pane) + " does not show '" + args[1] + "'";
        return false;
    }
    // The pane gets the keyboard focus and is activated, so steps that go to the active view reach
    // the ortho just shown.
    if (QWidget* client = frame->pane(pane)->clientWidget())
        client->setFocus(Qt::OtherFocusReason);
    view.activate(0);
    (void)settle();
    return true;
}

// Works in two passes: the tree is first scrolled and painted from top to bottom, then the rows
// are listed and written. Painting first brings the icons up to date before they are read.
bool Runner::dumpTree(const std::vector<std::string>& args, std::string& reason)
{
    if (args[0] != "inputs" && args[0] != "rigs") {
        reason = "the tree '" + args[0] + "' has no rows here yet";
        return false;
    }
    TreeControlWidget* widget = treeNamed(args[0]);
    if (!widget) {
        reason = args[0] == "inputs" ? "no input-list pane is shown" : "no rig report is shown";
        return false;
    }
    TreeControl& tree = widget->tree();
    const std::int32_t kept = tree.y();
    // Every row into view once, page by page.
    tree.layout();
    // A page is the part of the viewport below the first row's line, but at least one row high, so
    // the loop moves on even in a tiny window.
    const std::int32_t page = std::max(kTreeItemRowHeight, widget->viewport()->height() - kTreeFirstRowY);
    // With a largest offset of 250 and a page of 100 the offsets painted are 0, 100, 200 and 250;
    // the loop ends when y is 300. The test follows the painting, so a tree that fits its window
    // is painted once. The limit is read again on each pass, as painting may change it.
    for (std::int32_t y = 0;; y += page) {
        tree.setY(std::min(y, std::max(0, tree.maximumY())));
        widget->viewport()->repaint();
        if (y >= tree.maximumY())
            break;
    }
    // The user's scroll position is put back, so the dump leaves the view as it found it.
    tree.setY(kept);
    widget->viewport()->repaint();
    QJsonArray rows;
    // The rig report is listed with its collapsed rows as well; the inputs tree gives just the
    // rows under open items.
    for (const TreeRow& row : treeRows(widget, args[0] == "rigs")) {
        QJsonObject entry;
        entry["path"] = QString::fromStdString(row.path);
        entry["depth"] = row.depth;
        entry["name"] = QString::fromStdString(row.name);
        entry["value"] = QString::fromStdU16String(drawnText(row.item.get(), row.line, true));
        entry["selected"] = row.item->isLineSelected(row.line);
        // The flag belongs to the item, so its lines, which share that item, are written as not
        // expanded.
        entry["expanded"] = row.line < 0 && (row.item->getFlags() & kTreeItemExpanded) != 0;
        IInputGroupItem* group = borrowInterface<IInputGroupItem>(row.item.get());
        entry["struck"] = group && group->rowStruck(row.line);
        const RowIcons icons = iconsOf(row);
        entry["icons"] = iconArray(icons.icons);
        entry["stateIcons"] = iconArray(icons.stateIcons);
        // Written as an empty list for each row; a row's action icons are value cells and so
        // appear under "icons".
        entry["actionIcons"] = QJsonArray();
        rows.append(entry);
    }
    QJsonObject root;
    root["rows"] = rows;
    QFile file(QString::fromStdString(args[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        reason = "cannot write " + args[1];
        return false;
    }
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    return true;
}

} // namespace vm::vmwin

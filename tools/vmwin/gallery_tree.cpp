/*
 * Checks a JSON description of a tree, builds tree items from it and hosts them in a widget that
 * can report its state back as JSON. checkGalleryTree walks the raw values and returns the first
 * complaint, while buildGalleryTree converts without checking again, so the check has to come
 * first. The items of one tree and its widget share one GalleryTreeLog: the items write clicks and
 * refresh counts into it, and dumpExtra reports them. The selection is not kept here; items and
 * dumps ask the application context for the held camera set whenever they need it.
 */
#include "tools/vmwin/gallery_tree.h"

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/ui/main_frame_events.h"
#include "applications/ui/qt/qt_text.h"
#include "tools/vmwin/script_input_state.h"

#include <QJsonArray>

#include <algorithm>
#include <optional>

#include <limits>

namespace vm::vmwin {

namespace {

// Bounds the recursion of checkItem, and through it that of buildItem, which also goes one call
// deeper for each level of children.
constexpr int kMaxDepth = 64;
// Counts the items of the whole tree, not those of one list.
constexpr std::int64_t kMaxItems = 1000000;

// Passed by reference through the whole recursion, so that items in different branches add to the
// same total.
struct Counter {
    std::int64_t items = 0;
};

// A missing member passes, because value() gives Undefined for it. An explicit null is not
// Undefined and is refused.
QString checkBool(const QJsonObject& item, const char* key)
{
    const QJsonValue value = item.value(QLatin1String(key));
    return value.isUndefined() || value.isBool() ? QString() : QStringLiteral("'%1' is not true or false").arg(key);
}

// A whole number within [low, high].
bool wholeNumber(const QJsonValue& value, double low, double high)
{
    // QJsonValue reports whole and fractional numbers alike as doubles, so this turns away texts,
    // booleans, null and missing members.
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The range is tested before the cast, since converting a double that does not fit
    // std::int64_t is undefined. The round trip then finds fractions: 2.5 casts to 2, and 2.0
    // differs from 2.5, so it is refused, while 3.0 passes.
    return d >= low && d <= high && d == static_cast<double>(static_cast<std::int64_t>(d));
}

// An empty list passes; the item then behaves as if it had no cells in that column.
QString checkCells(const QJsonValue& cells)
{
    if (!cells.isArray())
        return QStringLiteral("cells are not a list");
    for (const QJsonValue& cell : cells.toArray()) {
        // toArray() gives an empty array for a value of another kind. The size is tested before
        // pair[0] and pair[1] are read, so both elements exist by then.
        const QJsonArray pair = cell.toArray();
        if (!cell.isArray() || pair.size() != 2 ||
            !wholeNumber(pair[0], 0, std::numeric_limits<std::uint32_t>::max()) || !wholeNumber(pair[1], 0, 255))
            return QStringLiteral("a cell is not [VALUE, FLAG]");
    }
    return {};
}

// Walks the tree depth first and returns the first complaint found, or an empty string when the
// item and everything below it are well formed.
QString checkItem(const QJsonValue& value, int depth, Counter& counter)
{
    if (depth > kMaxDepth)
        return QStringLiteral("the tree is deeper than %1 levels").arg(kMaxDepth);
    // Counted before the item is examined, so a tree of exactly 1000000 items passes and the next
    // item ends the walk.
    if (++counter.items > kMaxItems)
        return QStringLiteral("the tree has more than %1 items").arg(kMaxItems);
    if (!value.isObject())
        return QStringLiteral("an item is not an object");
    const QJsonObject item = value.toObject();
    // Unknown members are refused rather than ignored, so a misspelt name is reported. A new
    // member that GalleryTreeItem or buildItem reads has to be added to this list as well.
    static const QStringList known{"name",          "value", "id",       "lines", "expanded",
                                   "childrenFirst", "drag",  "children", "cells"};
    for (const QString& key : item.keys())
        if (!known.contains(key))
            return QStringLiteral("unexpected member '%1'").arg(key);
    if (!item.value(QStringLiteral("name")).isString())
        return QStringLiteral("an item has no name");
    if (item.contains(QStringLiteral("value")) && !item.value(QStringLiteral("value")).isString())
        return QStringLiteral("'value' is not a text");
    // The limits on 'id' and 'lines' keep the row ids within 32 bits: the highest is id + lines,
    // at most 1073741824 + 16777216 = 1090519040, so id_ + 1 + line cannot overflow.
    if (item.contains(QStringLiteral("id")) && !wholeNumber(item.value(QStringLiteral("id")), 0, 1 << 30))
        return QStringLiteral("'id' is not a whole number from 0");
    if (item.contains(QStringLiteral("lines")) && !wholeNumber(item.value(QStringLiteral("lines")), 0, 1 << 24))
        return QStringLiteral("'lines' is not a whole number from 0");
    for (const char* key : {"expanded", "childrenFirst", "drag"})
        if (QString bad = checkBool(item, key); !bad.isEmpty())
            return bad;
    if (item.contains(QStringLiteral("cells"))) {
        const QJsonValue cells = item.value(QStringLiteral("cells"));
        if (!cells.isObject())
            return QStringLiteral("'cells' is not an object");
        const QJsonObject columns = cells.toObject();
        // The same strictness holds inside 'cells': each of its members is optional, but a name
        // other than these three is refused.
        for (const QString& key : columns.keys()) {
            if (key == QStringLiteral("hint")) {
                if (!wholeNumber(columns.value(key), 0, 65535))
                    return QStringLiteral("'hint' is not a string id");
            } else if (key == QStringLiteral("name") || key == QStringLiteral("value")) {
                if (QString bad = checkCells(columns.value(key)); !bad.isEmpty())
                    return bad;
            } else {
                return QStringLiteral("unexpected member '%1' of cells").arg(key);
            }
        }
    }
    if (item.contains(QStringLiteral("children"))) {
        const QJsonValue children = item.value(QStringLiteral("children"));
        if (!children.isArray())
            return QStringLiteral("'children' is not a list");
        for (const QJsonValue& child : children.toArray())
            if (QString bad = checkItem(child, depth + 1, counter); !bad.isEmpty())
                return bad;
    }
    return {};
}

// One cell column: values and flags side by side.
struct Cells {
    // Both vectors have the same length, because cellsOf appends to them together. They stay apart
    // because the cell getters hand out two plain arrays and one count.
    std::vector<std::uint32_t> values;
    std::vector<std::uint8_t> flags;
};

// A missing or non-list value gives empty columns, which is how an item without 'cells' comes
// through.
Cells cellsOf(const QJsonValue& list)
{
    Cells cells;
    for (const QJsonValue& cell : list.toArray()) {
        const QJsonArray pair = cell.toArray();
        // Read as a double because values go up to 4294967295; toInt() would give 0 for those
        // above 2147483647.
        cells.values.push_back(static_cast<std::uint32_t>(pair[0].toDouble()));
        cells.flags.push_back(static_cast<std::uint8_t>(pair[1].toInt()));
    }
    return cells;
}

// The ids of the gallery's camera set in a held object (a selection or a
// set); none for another kind or scope.
QJsonArray cameraKeys(IUnknown* held, std::optional<GUID> scope)
{
    QJsonArray ids;
    Holder<ICameraSet> set;
    // The conditions run in this order because scope() may be called only once the query has
    // produced a set. An empty `scope` accepts a set of whatever scope.
    if (!held || FAILED(queryHeldObject(held, ICameraSet::IID_, reinterpret_cast<void**>(set.put()))) || !set ||
        (scope && set->scope() != *scope))
        return ids;
    // The keys are sorted so that the result does not depend on the order in which the set's table
    // is walked.
    std::vector<std::uint32_t> sorted;
    IdSetIterator it;
    for (set->begin(it); it.node; it.table->next(it))
        sorted.push_back(it.node->key);
    std::sort(sorted.begin(), sorted.end());
    // The cast to qint64 keeps ids above 2147483647 positive in the JSON.
    for (std::uint32_t id : sorted)
        ids.append(static_cast<qint64>(id));
    return ids;
}

// The ids the application's selection (`selection`) or highlight holds.
QJsonArray heldKeys(bool selection, std::optional<GUID> scope)
{
    // Each failure on the way leaves `held` empty, so callers get an empty list both when nothing
    // is held and when there is no context to ask. The context stays in its Holder while the
    // borrowed provider is in use.
    Holder<IApplicationContext> context;
    Holder<IUnknown> held;
    if (SUCCEEDED(getApplicationContext(context.put())) && context)
        if (ISelectionProvider* holders = borrowInterface<ISelectionProvider>(context.get())) {
            if (selection) {
                Holder<ISelectionHolder> holder;
                if (SUCCEEDED(holders->GetSelectionHolder(holder.put())) && holder)
                    (void)holder->Get(held.put());
            } else {
                Holder<IHighlightHolder> holder;
                if (SUCCEEDED(holders->GetHighlightHolder(holder.put())) && holder)
                    (void)holder->Get(held.put());
            }
        }
    return cameraKeys(held.get(), scope);
}

QJsonArray heldGalleryIds(bool selection) { return heldKeys(selection, kGalleryTreeScope); }

QJsonArray gallerySelection() { return heldGalleryIds(true); }

// One item stands for several rows: a negative line means its header row, and 0 to lines_ - 1 are
// the lines below it. Cells exist on the header row only. Apart from what the base class keeps,
// the content is set in the constructor and not changed afterwards.
class GalleryTreeItem final
    : public TreeItemObject<GalleryTreeItem, CellRowItemBase, ITreeItemLineSelection, ITreeItemId, ITreeItemDragDrop> {
public:
    GalleryTreeItem(const QJsonObject& item, std::shared_ptr<GalleryTreeLog> log) : log_(std::move(log))
    {
        // Members are read without checks. An absent one falls back to an empty text, 0 or false,
        // and these are the defaults of the file format.
        name_ = toU16String(item.value(QStringLiteral("name")).toString());
        value_ = toU16String(item.value(QStringLiteral("value")).toString());
        id_ = item.value(QStringLiteral("id")).toInt();
        lines_ = item.value(QStringLiteral("lines")).toInt();
        drag_ = item.value(QStringLiteral("drag")).toBool();
        const QJsonObject cells = item.value(QStringLiteral("cells")).toObject();
        nameCells_ = cellsOf(cells.value(QStringLiteral("name")));
        valueCells_ = cellsOf(cells.value(QStringLiteral("value")));
        hint_ = static_cast<std::uint32_t>(cells.value(QStringLiteral("hint")).toInt());
        std::uint32_t flags = 0;
        if (item.value(QStringLiteral("expanded")).toBool())
            flags |= kTreeItemExpanded;
        if (item.value(QStringLiteral("childrenFirst")).toBool())
            flags |= kTreeItemChildrenFirst;
        setFlags(flags);
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // The class implements the drag interface for all items, so an item without 'drag' has to
        // hide it here. The answer stays the same for the object's whole life, as COM expects,
        // because drag_ is set only in the constructor.
        if (!drag_ && iid == ITreeItemDragDrop::IID_) {
            if (out)
                *out = nullptr;
            return E_NOINTERFACE;
        }
        return TreeItemObject::QueryInterface(iid, out);
    }

    std::int32_t getLineCount() override { return lines_; }

    HRESULT refresh() override
    {
        // The widget's paint hook resets this count, so it shows how many refreshes a paint
        // causes.
        ++log_->refreshes;
        return CellRowItemBase::refresh();
    }

    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                  std::int32_t line) override
    {
        // Cells take the place of the name text, but only on the header row.
        if (line < 0 && !nameCells_.values.empty()) {
            CellRowItemBase::drawName(x, y, context, reserved, line);
            return;
        }
        const std::u16string text = line < 0 ? name_ : name_ + u"." + toU16String(QString::number(line));
        context->paint->drawText(PaintRect{x, y, context->divider, y + kTreeItemRowHeight}, text, PaintTextAlign::Left);
    }

    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                   std::int32_t line) override
    {
        // Lines have no value of their own; their value column stays blank.
        if (line >= 0)
            return;
        if (!valueCells_.values.empty()) {
            CellRowItemBase::drawValue(x, y, context, reserved, line);
            return;
        }
        if (!value_.empty())
            context->paint->drawText(PaintRect{x, y, context->right, y + kTreeItemRowHeight}, value_,
                                     PaintTextAlign::Left);
    }

    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override
    {
        // A cell under the point wins. A point that misses the cells falls through to the text
        // part, whose range is half open: with a width of 100, x from 0 to 99 hits and 100 does
        // not.
        if (line < 0 && !nameCells_.values.empty() &&
            CellRowItemBase::hitTestName(local, width, line, paint, part, partRect))
            return true;
        // Elsewhere the name column's text selects the row.
        if (local.x < 0 || local.x >= width)
            return false;
        *part = kPartItemText;
        *partRect = PaintRect{};
        return true;
    }

    std::int32_t getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override
    {
        // The pointers handed out lead into this item's own vectors, so they are good only as long
        // as the item lives.
        return cellsAt(line, nameCells_, values, flags);
    }
    std::int32_t getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override
    {
        return cellsAt(line, valueCells_, values, flags);
    }
    void onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t, TreeHitInfo* hit) override
    {
        // Without hit information the click is logged with line -1, the same value that stands for
        // a header row.
        log_->clicks.push_back({id_, hit ? hit->line : -1, false, cell, button});
    }
    void onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t, TreeHitInfo* hit) override
    {
        log_->clicks.push_back({id_, hit ? hit->line : -1, true, cell, button});
    }
    std::uint32_t getCellHint(std::int32_t) override { return hint_; }

    // The header row is id, line i is id + 1 + i.
    HRESULT getLineSelection(std::int32_t first, std::int32_t end, IUnknown** out) override
    {
        // The out pointer is cleared before anything can fail, so a caller never reads a stale
        // pointer after an error.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The range is [first, end), a negative `first` adds the header row, and `end` is clamped
        // to the item's lines. With id 10 and 3 lines, first -1 and end 2 give the ids 10, 11 and
        // 12.
        std::vector<std::uint32_t> ids;
        if (first < 0)
            ids.push_back(static_cast<std::uint32_t>(id_));
        for (std::int32_t line = std::max(first, 0); line < std::min(end, lines_); ++line)
            ids.push_back(static_cast<std::uint32_t>(id_ + 1 + line));
        Holder<ICameraSet> set;
        // An empty range still asks for a set, with a count of 0. On success detach() passes the
        // reference on to the caller.
        VM_RETURN_IF_FAILED(
            createIdSet(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data(), kGalleryTreeScope));
        *out = set.detach();
        return S_OK;
    }

    std::int32_t getItemId() override { return id_; }

    // A row is selected while the application's selection holds its id.
    bool isLineSelected(std::int32_t line) override
    {
        // The selection is fetched anew on each call, so the answer follows the application at
        // once, at the price of reading the whole set for each row asked about.
        const QJsonArray selected = gallerySelection();
        const qint64 id = line < 0 ? id_ : id_ + 1 + line;
        return std::any_of(selected.begin(), selected.end(), [id](const QJsonValue& v) { return v.toInteger() == id; });
    }

    bool canDragLine(std::int32_t) override { return drag_; }
    // The tree begins the drag of the row's set.
    bool beginLineDrag(std::int32_t) override { return false; }
    // Rows take part in dragging as a source only; drops are refused on all lines, even with
    // 'drag' set.
    bool canDropOnLine(IUnknown*, std::int32_t) override { return false; }
    bool dropOnLine(IUnknown*, std::int32_t) override { return false; }

private:
    // Returns 0 for lines and for empty columns, and then leaves both pointers untouched, so
    // callers have to look at the count first.
    static std::int32_t cellsAt(std::int32_t line, const Cells& cells, const std::uint32_t** values,
                                const std::uint8_t** flags)
    {
        if (line >= 0 || cells.values.empty())
            return 0;
        *values = cells.values.data();
        *flags = cells.flags.data();
        return static_cast<std::int32_t>(cells.values.size());
    }

    // Shared ownership lets an item that outlives the widget still write its clicks and refreshes.
    std::shared_ptr<GalleryTreeLog> log_;
    std::u16string name_;
    std::u16string value_;
    std::int32_t id_ = 0;
    std::int32_t lines_ = 0;
    bool drag_ = false;
    Cells nameCells_;
    Cells valueCells_;
    std::uint32_t hint_ = 0;
};

// Builds the item, then each child's whole subtree before adding it, keeping the file's order.
// `out` is assigned only at the end, so a failure deep in the tree leaves it as it was.
HRESULT buildItem(const QJsonObject& item, const std::shared_ptr<GalleryTreeLog>& log, Holder<ITreeItem>& out)
{
    auto* made = new (std::nothrow) GalleryTreeItem(item, log);
    if (!made)
        return E_OUTOFMEMORY;
    Holder<ITreeItem> holder(static_cast<ITreeItem*>(made));
    for (const QJsonValue& child : item.value(QStringLiteral("children")).toArray()) {
        Holder<ITreeItem> built;
        VM_RETURN_IF_FAILED(buildItem(child.toObject(), log, built));
        VM_RETURN_IF_FAILED(holder->addChild(built.get()));
    }
    out = holder;
    return S_OK;
}

} // namespace

// Lives by its reference count: the destructor is private and only the ComObject base, a friend,
// may reach it.
class HintRecorder final : public ComObject<HintRecorder, IAppEventListener> {
public:
    HRESULT init() { return S_OK; }
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // What `data` points to depends on the code, so the code has to be tested before the cast
        // below. Other events are answered with S_OK and ignored.
        if (code != kFrameEventShowHint || !data)
            return S_OK;
        const auto* request = static_cast<const HintRequest*>(data);
        QJsonObject hint;
        hint.insert(QStringLiteral("text"), toQString(request->text));
        hint.insert(QStringLiteral("x"), request->x);
        hint.insert(QStringLiteral("y"), request->y);
        hints.append(hint);
        return S_OK;
    }
    QJsonArray hints;

private:
    friend class ComObject<HintRecorder, IAppEventListener>;
    ~HintRecorder() override = default;
};

HRESULT RecordingSelectionDrags::beginSelectionDrag(IUnknown* set)
{
    if (!set)
        return E_INVALIDARG;
    // A set of another kind or scope still counts as a drag and is recorded with an empty id list;
    // only a null set leaves no record.
    std::vector<std::uint32_t> ids;
    for (const QJsonValue& id : cameraKeys(set, kGalleryTreeScope))
        ids.push_back(static_cast<std::uint32_t>(id.toInteger()));
    drags.push_back(std::move(ids));
    return S_OK;
}

GalleryTreeWidget::GalleryTreeWidget(GalleryTree tree, ITimerHost& timers, QWidget* parent)
    : TreeControlWidget(timers, scriptInputState(), drags_, parent), model_(std::move(tree))
{
    // The parameter `tree` hides the member function of that name and has already been moved from,
    // hence this->tree() and model_ from here on.
    this->tree().setDivider(model_.divider);
    this->tree().setShowRoot(model_.showRoot);
    this->tree().setRoot(model_.root.get());
    // The first hook zeroes the running count and the second stores what has gathered since, so
    // paintRefreshes_ leaves out refreshes that happen between two paints.
    setPaintHooks([this] { model_.log->refreshes = 0; }, [this] { paintRefreshes_ = model_.log->refreshes; });
    // Hints are optional: if the recorder or the context cannot be had, the widget still works and
    // its dump has an empty hint list.
    if (SUCCEEDED(createObject<HintRecorder, HintRecorder>(hints_.put()))) {
        Holder<IApplicationContext> context;
        if (SUCCEEDED(getApplicationContext(context.put())) && context)
            if (IAppEvents* events = borrowInterface<IAppEvents>(context.get()))
                (void)events->addAppEventListener(hints_.get());
    }
}

GalleryTreeWidget::~GalleryTreeWidget()
{
    // Undoes the registration made in the constructor. The context is looked up again because the
    // widget keeps no reference to it.
    Holder<IApplicationContext> context;
    if (hints_ && SUCCEEDED(getApplicationContext(context.put())) && context)
        if (IAppEvents* events = borrowInterface<IAppEvents>(context.get()))
            (void)events->removeAppEventListener(hints_.get());
}

QJsonArray heldCameraKeys(bool selection, std::optional<GUID> scope) { return heldKeys(selection, scope); }

QJsonObject dumpTreeControl(const TreeControlWidget& widget)
{
    // The first members are the control's values at this moment, while the painted rows date from
    // the last paint, so the two can differ if something changed in between.
    const TreeControl& control = widget.tree();
    QJsonObject out;
    out.insert(QStringLiteral("scroll"), control.y());
    out.insert(QStringLiteral("scrollMax"), control.maximumY());
    out.insert(QStringLiteral("divider"), control.divider());
    out.insert(QStringLiteral("state"), static_cast<int>(control.interaction()));
    out.insert(QStringLiteral("row"), control.row());
    out.insert(QStringLiteral("hotPart"), control.hotPart());
    QJsonArray painted;
    for (const PaintedRow& row : widget.paintedRows()) {
        QJsonObject entry;
        entry.insert(QStringLiteral("y"), row.info.y);
        entry.insert(QStringLiteral("x"), row.info.x);
        entry.insert(QStringLiteral("line"), row.info.line);
        entry.insert(QStringLiteral("name"), toQString(row.name));
        entry.insert(QStringLiteral("value"), toQString(row.value));
        entry.insert(QStringLiteral("selected"), row.info.selected);
        entry.insert(QStringLiteral("marked"), row.info.marked);
        // "box" is null for a row without an expander, "-" for an expanded one and "+" for the
        // remaining state.
        entry.insert(QStringLiteral("box"), row.info.expander == RowExpander::None       ? QJsonValue()
                                            : row.info.expander == RowExpander::Expanded ? QJsonValue("-")
                                                                                         : QJsonValue("+"));
        painted.append(entry);
    }
    out.insert(QStringLiteral("painted"), painted);
    return out;
}

QJsonObject GalleryTreeWidget::dumpExtra()
{
    QJsonObject out = dumpTreeControl(*this);
    // Reports the count stored by the paint hook, not the log's running count, which may have
    // grown since.
    out.insert(QStringLiteral("refreshed"), static_cast<qint64>(paintRefreshes_));
    out.insert(QStringLiteral("selection"), heldGalleryIds(true));
    out.insert(QStringLiteral("highlight"), heldGalleryIds(false));
    QJsonArray drags;
    for (const auto& ids : drags_.drags) {
        QJsonArray one;
        for (std::uint32_t id : ids)
            one.append(static_cast<qint64>(id));
        drags.append(one);
    }
    out.insert(QStringLiteral("drags"), drags);
    QJsonArray clicks;
    // A click becomes an array read by position, so the order is part of the format. A right click
    // on value cell 2 of the header row of item 7 gives [7, -1, "value", 2, 2].
    for (const GalleryCellClick& click : model_.log->clicks)
        clicks.append(QJsonArray{click.id, click.line,
                                 click.valueColumn ? QStringLiteral("value") : QStringLiteral("name"), click.cell,
                                 click.button});
    out.insert(QStringLiteral("clicks"), clicks);
    out.insert(QStringLiteral("hints"), hints_ ? hints_->hints : QJsonArray());
    QJsonObject wrapped;
    wrapped.insert(QStringLiteral("tree"), out);
    return wrapped;
}

QString checkGalleryTree(const QJsonObject& file)
{
    // Tests the file's own members first; the items are walked only after these have passed.
    for (const QString& key : file.keys())
        if (key != QStringLiteral("divider") && key != QStringLiteral("showRoot") && key != QStringLiteral("root"))
            return QStringLiteral("unexpected member '%1'").arg(key);
    if (file.contains(QStringLiteral("divider")) && !wholeNumber(file.value(QStringLiteral("divider")), 0, 100000))
        return QStringLiteral("'divider' is not a whole number from 0");
    if (QString bad = checkBool(file, "showRoot"); !bad.isEmpty())
        return bad;
    // Only a missing root is caught here. A root that is null or of another kind is reported by
    // checkItem as not being an object.
    if (!file.contains(QStringLiteral("root")))
        return QStringLiteral("the file has no root");
    Counter counter;
    return checkItem(file.value(QStringLiteral("root")), 0, counter);
}

HRESULT buildGalleryTree(const QJsonObject& file, GalleryTree& out)
{
    // The fallback of 160 matches the initial value of GalleryTree::divider; the two should change
    // together.
    out.divider = file.value(QStringLiteral("divider")).toInt(160);
    out.showRoot = file.value(QStringLiteral("showRoot")).toBool(false);
    // The log has to exist before the items, since each of them copies the pointer when it is
    // made. If building fails, out.root keeps its former value although the other members are
    // already set.
    out.log = std::make_shared<GalleryTreeLog>();
    return buildItem(file.value(QStringLiteral("root")).toObject(), out.log, out.root);
}

} // namespace vm::vmwin

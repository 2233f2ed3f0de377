/*
 * Keeps the children of one root row in step with the application's component list and ends the
 * hover state that holds the rows of removed components in place. buildProjectTree adds two fixed
 * rows, hands the root to the window and calls syncComponentRows, which re-adds the old rows or
 * makes new ones whenever components, models or orthos come or go. Hot rows survive that step; two
 * timers watch the pointer and, once it rests or leaves, clearHover drops the hot flags and syncs
 * again. onAppEvent is the entry for events and also forwards many of them to the rows.
 */
#include "applications/frame/tree/project_tree.h"

#include "applications/core/templates/message_template.h"

#include <new>
#include <unordered_map>
#include <vector>

namespace vm {
namespace {

// A fixed row until its own class comes: a name and the interfaces of the
// row it stands for.
template <class Row>
class FixedRow final
    : public TreeItemObject<FixedRow<Row>, TreeItemBase, Row, ITreeRowPanelProvider, IAppEventListener> {
public:
    HRESULT init(const char16_t* text) { return setString(name_, text) == S_OK ? S_OK : E_OUTOFMEMORY; }
    // S_FALSE means not handled to forwardAppEvent, so a fixed row alone causes no repaint in the
    // default case of ProjectTree::onAppEvent.
    HRESULT onAppEvent(std::uint32_t, void*) override { return S_FALSE; }
    // The panels of the rows come with their own classes.
    HRESULT getRowPanel(std::int32_t, IPropertySet**, IPanelListener**, const SettingsRowTable**) override
    {
        return E_NOTIMPL;
    }
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override
    {
        drawItemName(context, x, y, line, stringText(name_));
    }
    void drawValue(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}
    // The header row's name is clicked like any row's, so that the window
    // hears of the click.
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext*, std::int32_t* part,
                     PaintRect* partRect) override
    {
        return line == -1 && hitItemText({0, 0, width, kTreeItemRowHeight}, local, part, partRect);
    }

private:
    StringHolder name_;
};

// The text may lie in the local buffer, so it is returned as a string that owns its characters.
std::u16string textOf(std::uint32_t id, const char16_t* fallback)
{
    char16_t buffer[1024];
    const char16_t* text = messageTextById(id, buffer);
    return text ? text : fallback;
}

// An empty holder means a null row, a row that is not a component row, or one that yields no
// entry; syncComponentRows leaves such rows out of its lookup.
Holder<IComponentEntry> componentOfRow(ITreeItem* row)
{
    Holder<IComponentTreeItem> component;
    Holder<IComponentEntry> entry;
    if (row && SUCCEEDED(row->QueryInterface(iidOf<IComponentTreeItem>(), reinterpret_cast<void**>(component.put()))) &&
        component)
        (void)component->getItemComponent(entry.put());
    return entry;
}

} // namespace

ProjectTree::ProjectTree(const ComponentRowSetup& setup, ITimerHost& timers, IProjectTreeWindow& window)
    : setup_(setup), timers_(timers), window_(window)
{
}

ProjectTree::~ProjectTree()
{
    // The timer callbacks capture this, so they have to stop before the members go.
    stopHoverTimers();
    root_.reset();
}

HRESULT ProjectTree::buildProjectTree()
{
    // Built in a local holder, so a failure while making the fixed rows leaves root_ and the
    // window as they were.
    Holder<ITreeItem> root;
    VM_RETURN_IF_FAILED(createNamedTreeItem(root.put(), textOf(kProjectTreeRootText, u"Project").c_str()));
    Holder<ITreeItem> inputs;
    if (setup_.makeInputs) {
        VM_RETURN_IF_FAILED(setup_.makeInputs(inputs.put()));
        inputs->setExpanded(true);
    } else {
        VM_RETURN_IF_FAILED((createObject<ITreeItem, FixedRow<IInputsTreeRow>>(inputs.put(), u"Inputs")));
        inputs->setFlags(inputs->getFlags() & ~kTreeItemLinesPrepared);
    }
    Holder<ITreeItem> points;
    if (setup_.makeControlPoints)
        VM_RETURN_IF_FAILED(setup_.makeControlPoints(points.put()));
    else
        VM_RETURN_IF_FAILED((createObject<ITreeItem, FixedRow<IControlPointTreeRow>>(points.put(), u"Control points")));
    points->setFlags(points->getFlags() | kTreeItemChildrenFirst);
    // This order puts the inputs at index 0 and the control points at 1, the kProjectTreeFixedRows
    // rows that syncComponentRows keeps when it truncates.
    VM_RETURN_IF_FAILED(root->addChild(inputs.get()));
    VM_RETURN_IF_FAILED(root->addChild(points.get()));
    // root_ must be set before the sync, which returns E_UNEXPECTED without it. If the sync fails,
    // the caller gets the error but the window keeps the root and its fixed rows.
    root_ = std::move(root);
    window_.setTreeRoot(root_.get());
    const HRESULT hr = syncComponentRows();
    root_->setExpanded(true);
    return hr;
}

// Cuts the component rows off the root and adds them back in component order, reusing the row of
// an entry that is still listed. Rows of removed components return only while hot. Example: rows
// A, B, C sit at 2, 3, 4 and B was removed. A matches at 2, then C at 4 leaves a gap at 3; a hot B
// is added back before C, otherwise the result is A, C.
HRESULT ProjectTree::syncComponentRows()
{
    if (!root_ || !setup_.services.components)
        return E_UNEXPECTED;
    const std::int32_t n = root_->getChildCount();
    std::vector<Holder<ITreeItem>> old;
    // Entries are matched by address and the raw keys are not dereferenced. emplace keeps the
    // first row if two stand for the same entry.
    std::unordered_map<IComponentEntry*, std::int32_t> rowOf;
    try {
        if (failNextArray_) {
            failNextArray_ = false;
            throw std::bad_alloc();
        }
        // Indexed by child position, so slots 0 and 1 stay empty for the fixed rows.
        old.resize(static_cast<std::size_t>(n > kProjectTreeFixedRows ? n : kProjectTreeFixedRows));
        for (std::int32_t k = kProjectTreeFixedRows; k < n; ++k) {
            VM_RETURN_IF_FAILED(root_->getChild(static_cast<std::uint32_t>(k), old[k].put()));
            if (Holder<IComponentEntry> entry = componentOfRow(old[k].get()))
                rowOf.emplace(entry.get(), k);
        }
    } catch (const std::bad_alloc&) {
        // Nothing was cut yet: the rows stay as they were.
        return E_OUTOFMEMORY;
    }
    // From here old holds the references that keep the cut rows alive until they are added back or
    // dropped at return.
    VM_RETURN_IF_FAILED(root_->truncateChildren(kProjectTreeFixedRows));
    IComponentStore* components = setup_.services.components.get();
    const std::int32_t m = components->getComponentCount();
    // Old position of the row reused last; it starts just before the first component row.
    std::int32_t last = kProjectTreeFixedRows - 1;
    // A row goes back once, also when the components were reordered.
    auto readd = [&](std::int32_t k) -> HRESULT {
        // The move empties the slot, and an empty slot is how readdHot and the loop below
        // recognise a row that is already placed.
        Holder<ITreeItem> row = std::move(old[k]);
        return root_->addChild(row.get());
    };
    auto readdHot = [&](std::int32_t from, std::int32_t to, bool* any) -> HRESULT {
        for (std::int32_t k = from; k < to; ++k) {
            if (old[k] && (old[k]->getFlags() & kTreeItemHot)) {
                VM_RETURN_IF_FAILED(readd(k));
                if (any)
                    *any = true;
            }
        }
        return S_OK;
    };
    for (std::int32_t j = 0; j < m; ++j) {
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(components->getComponent(j, entry.put()));
        const auto found = rowOf.find(entry.get());
        if (found != rowOf.end() && old[found->second]) {
            const std::int32_t k = found->second;
            // Rows skipped between the last match and this one are checked for hot ones. After a
            // reorder k can lie before last; the range is then empty and nothing is added.
            if (k != last + 1)
                VM_RETURN_IF_FAILED(readdHot(last + 1, k, nullptr));
            last = k;
            VM_RETURN_IF_FAILED(readd(k));
            continue;
        }
        Holder<ITreeItem> row;
        VM_RETURN_IF_FAILED(createComponentTreeItem(row.put(), j, &setup_));
        VM_RETURN_IF_FAILED(root_->addChild(row.get()));
    }
    bool readded = false;
    // Hot rows behind the last match have no later component that would bring them back.
    VM_RETURN_IF_FAILED(readdHot(last + 1, n, &readded));
    // With no components, nothing re-added and an unchanged child count, the tree looks as before
    // and needs no repaint.
    if (m != 0 || readded || root_->getChildCount() != n) {
        (void)root_->invalidate();
        root_->invalidateHeight();
        window_.invalidateWindow();
    }
    return S_OK;
}

HRESULT ProjectTree::refreshComponentRow(std::int32_t index)
{
    if (!setup_.services.components)
        return E_UNEXPECTED;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(setup_.services.components->getComponent(index, entry.put()));
    Holder<ITreeItem> row;
    // The guess index + 2 fits while no leftover hot row sits above the wanted one; if it misses,
    // the search goes on and wraps round.
    VM_RETURN_IF_FAILED(findComponentRow(entry.get(), row.put(), index + kProjectTreeFixedRows));
    return row->invalidate();
}

HRESULT ProjectTree::findComponentRow(IComponentEntry* entry, ITreeItem** out, std::int32_t start)
{
    if (!out)
        return E_POINTER;
    if (!root_ || !entry)
        return E_FAIL;
    const std::int32_t count = root_->getChildCount();
    // A start out of range becomes count, which the wrap below turns into index 0.
    if (start < 0 || start > count)
        start = count;
    for (std::int32_t step = 0; step < count; ++step) {
        // With count 5 and start 3 the order is 3, 4, 0, 1, 2.
        const std::int32_t at = start + step < count ? start + step : start + step - count;
        Holder<ITreeItem> row;
        if (FAILED(root_->getChild(static_cast<std::uint32_t>(at), row.put())))
            continue;
        Holder<IComponentTreeItem> component;
        if (SUCCEEDED(row->QueryInterface(iidOf<IComponentTreeItem>(), reinterpret_cast<void**>(component.put()))) &&
            component && component->isForComponent(entry)) {
            *out = row.detach();
            return S_OK;
        }
    }
    return E_FAIL;
}

// S_OK when at least one row handled the event, S_FALSE when none did. A failing row ends the
// round, so the rows after it do not hear the event.
HRESULT ProjectTree::forwardAppEvent(std::uint32_t code, void* data)
{
    if (!root_)
        return S_FALSE;
    HRESULT result = S_FALSE;
    const std::int32_t count = root_->getChildCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<ITreeItem> row;
        if (FAILED(root_->getChild(static_cast<std::uint32_t>(i), row.put())) || !row)
            continue;
        Holder<IAppEventListener> listener;
        if (FAILED(row->QueryInterface(iidOf<IAppEventListener>(), reinterpret_cast<void**>(listener.put()))) ||
            !listener)
            continue;
        const HRESULT hr = listener->onAppEvent(code, data);
        if (FAILED(hr))
            return hr;
        if (hr == S_OK)
            result = S_OK;
    }
    return result;
}

HRESULT ProjectTree::clearHover()
{
    if (!root_)
        return S_FALSE;
    const std::int32_t count = root_->getChildCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<ITreeItem> row;
        if (SUCCEEDED(root_->getChild(static_cast<std::uint32_t>(i), row.put())) && row)
            row->setHot(false);
    }
    // The hot flags must be cleared before this call, because the sync keeps hot rows even when
    // their component is gone.
    const HRESULT hr = syncComponentRows();
    window_.invalidateWindow();
    return hr;
}

void ProjectTree::startHoverTimers()
{
    if (holdTimer_ != 0)
        return;
    PaintPoint cursor;
    if (!window_.cursorPosition(&cursor)) {
        (void)clearHover();
        return;
    }
    lastCursor_ = cursor;
    holdTimer_ = timers_.startTimer(kHoverHoldIntervalMs, true, [this] { onHoldTimer(); });
    leaveTimer_ = timers_.startTimer(kHoverLeaveIntervalMs, true, [this] { onLeaveTimer(); });
    // Id 0 means the timer did not start. One timer alone is not kept: the hover ends at once
    // instead.
    if (holdTimer_ == 0 || leaveTimer_ == 0) {
        stopHoverTimers();
        (void)clearHover();
    }
}

void ProjectTree::stopHoverTimers()
{
    if (holdTimer_ != 0)
        timers_.stopTimer(holdTimer_);
    if (leaveTimer_ != 0)
        timers_.stopTimer(leaveTimer_);
    holdTimer_ = 0;
    leaveTimer_ = 0;
}

bool ProjectTree::isCursorInside()
{
    PaintPoint cursor;
    if (!window_.cursorPosition(&cursor))
        return false;
    const PaintRect area = window_.windowRect();
    // The comparisons are strict, so a pointer exactly on an edge counts as outside.
    return cursor.x > area.left && cursor.x < area.right && cursor.y > area.top && cursor.y < area.bottom;
}

void ProjectTree::onHoldTimer()
{
    PaintPoint cursor;
    if (window_.cursorPosition(&cursor)) {
        const std::int64_t dx = cursor.x - lastCursor_.x;
        const std::int64_t dy = cursor.y - lastCursor_.y;
        // A move of 3 by 2 pixels gives 13 and counts as rest; 4 by 0 gives 16, which stores the
        // new position and waits for another tick. A pointer that cannot be read counts as
        // resting.
        if (dx * dx + dy * dy > kHoverRestDistanceSq) {
            lastCursor_ = cursor;
            return;
        }
    }
    stopHoverTimers();
    (void)clearHover();
}

void ProjectTree::onLeaveTimer()
{
    if (isCursorInside())
        return;
    stopHoverTimers();
    (void)clearHover();
}

HRESULT ProjectTree::onAppEvent(std::uint32_t code, void* data)
{
    switch (code) {
    case kAppEventComponentAdded:
    case kAppEventComponentRemoved:
    case kAppEventModelAdded:
    case kAppEventModelRemoved:
    case kAppEventOrthoAdded:
    case kAppEventOrthoRemoved: {
        // The sync comes first so that a row made just now hears the event too. Its result is
        // returned; the rows' answers are dropped.
        const HRESULT hr = syncComponentRows();
        (void)forwardAppEvent(code, data);
        window_.invalidateWindow();
        return hr;
    }
    case kAppEventComponentChanged: {
        // data points to the component's index. Null gives E_INVALIDARG, but the rows are still
        // told.
        const HRESULT hr = data ? refreshComponentRow(*static_cast<const std::int32_t*>(data)) : E_INVALIDARG;
        (void)forwardAppEvent(code, data);
        window_.invalidateWindow();
        return hr;
    }
    case kAppEventShuttingDown:
        releaseRoot();
        return S_OK;
    case kAppEventNewProjectReady: {
        releaseRoot();
        const HRESULT hr = buildProjectTree();
        window_.invalidateWindow();
        return hr;
    }
    case kAppEventSelectionChanged: {
        // The lines paint themselves selected from the new selection.
        const HRESULT hr = forwardAppEvent(code, data);
        window_.invalidateWindow();
        return hr;
    }
    case kAppEventCountdownFinished:
        window_.invalidateWindow();
        // With the pointer inside, hot rows stay until one of the hover timers ends the hover;
        // otherwise they are cleared right away.
        if (isCursorInside())
            startHoverTimers();
        else
            (void)clearHover();
        return S_OK;
    default: {
        const HRESULT hr = forwardAppEvent(code, data);
        if (hr == S_OK)
            window_.invalidateWindow();
        return hr;
    }
    }
}

void ProjectTree::releaseRoot()
{
    stopHoverTimers();
    // The window lets go of the root before the tree's own reference is dropped.
    window_.setTreeRoot(nullptr);
    root_.reset();
}

} // namespace vm

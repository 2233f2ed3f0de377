#include "applications/ui/tree/tree_item.h"

#include "applications/core/selection/command_tasks.h"
#include "applications/core/selection/id_set.h"

#include <cstring>

namespace vm {

namespace {

// Hands `set` (null clears) to the registered context's highlight holder.
HRESULT setApplicationHighlight(IUnknown* set)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createSetHighlightTask(task.put(), set));
    return task->Invoke(0, nullptr);
}

// Whether `target` lies in the subtree below `top` (top included), by the
// children arrays. The arrays are free of cycles as long as addChild
// refused every item that would close one.
HRESULT subtreeHolds(ITreeItem* top, ITreeItem* target, bool* holds)
{
    *holds = false;
    GrowableArray<ITreeItem*> pending;
    VM_RETURN_IF_FAILED(pending.push(top));
    top->AddRef();
    HRESULT hr = S_OK;
    while (!pending.empty()) {
        ITreeItem* item = pending[pending.size() - 1];
        (void)pending.setSize(pending.size() - 1);
        if (item == target)
            *holds = true;
        const std::int32_t count = *holds ? 0 : item->getChildCount();
        for (std::int32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            ITreeItem* child = nullptr;
            if (FAILED(item->getChild(static_cast<std::uint32_t>(i), &child)) || !child)
                continue;
            hr = pending.push(child);
            if (FAILED(hr))
                child->Release();
        }
        item->Release();
        if (*holds || FAILED(hr))
            break;
    }
    for (ITreeItem* left : pending)
        left->Release();
    return hr;
}

} // namespace

TreeItemBase::~TreeItemBase()
{
    for (ITreeItem*& child : children_)
        releaseInterface(child);
}

void TreeItemBase::setHot(bool on)
{
    if (on) {
        flags_ |= kTreeItemHot;
        return;
    }
    if (parent_ && (parent_->getFlags() & kTreeItemHot))
        return;
    flags_ &= ~kTreeItemHot;
}

HRESULT TreeItemBase::refresh()
{
    flags_ |= kTreeItemContentValid;
    return S_FALSE;
}

HRESULT TreeItemBase::prepareLines(std::int32_t, const PaintRect*) { return S_FALSE; }

std::uint32_t TreeItemBase::collectChangeBits()
{
    if (flags_ & kTreeItemNeedsLayout) {
        for (ITreeItem* child : children_) {
            if (child && (child->getFlags() & kTreeItemNeedsLayout) && SUCCEEDED(child->refresh()))
                flags_ |= child->collectChangeBits();
        }
    }
    return flags_ & ~kTreeItemBaseBits;
}

HRESULT TreeItemBase::invalidate()
{
    markLayout();
    flags_ &= ~(kTreeItemContentValid | kTreeItemLinesPrepared);
    return S_FALSE;
}

void TreeItemBase::markLayout()
{
    flags_ |= kTreeItemNeedsLayout;
    if (parent_)
        parent_->markLayout();
}

std::int32_t TreeItemBase::getHeight()
{
    if (flags_ & kTreeItemHeightValid)
        return height_;
    if (FAILED(refresh()))
        return kTreeItemRowHeight;
    std::int64_t height = kTreeItemRowHeight;
    if (flags_ & kTreeItemExpanded) {
        height += static_cast<std::int64_t>(kTreeItemRowHeight) * getLineCount();
        const std::int32_t count = getChildCount();
        for (std::int32_t i = 0; i < count; ++i) {
            Holder<ITreeItem> child;
            if (FAILED(getChild(static_cast<std::uint32_t>(i), child.put())) || !child)
                return 0;
            height += child->getHeight();
        }
    }
    height_ = static_cast<std::int32_t>(height);
    flags_ |= kTreeItemHeightValid;
    return height_;
}

void TreeItemBase::setExpanded(bool on)
{
    if (on)
        flags_ |= kTreeItemExpanded;
    else
        flags_ &= ~kTreeItemExpanded;
    flags_ &= ~(kTreeItemContentValid | kTreeItemLinesPrepared | kTreeItemHeightValid);
    invalidateHeight();
}

void TreeItemBase::onLineClicked(std::int32_t, std::int32_t) {}

HRESULT TreeItemBase::setHotLine(std::int32_t line, bool on, const PaintPoint*, const PaintRect*, TreeHitInfo*)
{
    Holder<ITreeItemLineSelection> lines;
    VM_RETURN_IF_FAILED(QueryInterface(iidOf<ITreeItemLineSelection>(), reinterpret_cast<void**>(lines.put())));
    if (!on)
        return setApplicationHighlight(nullptr);
    Holder<IUnknown> set;
    VM_RETURN_IF_FAILED(lines->getLineSelection(line, line + 1, set.put()));
    if (!set)
        return E_FAIL;
    Holder<ISelectionKind> part;
    VM_RETURN_IF_FAILED(set.queryTo(part));
    return setApplicationHighlight(part.get());
}

bool TreeItemBase::isLineMarked(std::int32_t, ITreeLineMarker*) { return false; }
bool TreeItemBase::isLineSelected(std::int32_t) { return false; }

bool TreeItemBase::hitTestName(PaintPoint, std::int32_t, std::int32_t, IPaintContext*, std::int32_t*, PaintRect*)
{
    return false;
}

bool TreeItemBase::hitTestValue(PaintPoint, std::int32_t, std::int32_t, IPaintContext*, std::int32_t*, PaintRect*)
{
    return false;
}

bool TreeItemBase::onMouseAction(std::int32_t, std::uint32_t, PaintPoint, TreeHitInfo*) { return false; }

bool TreeItemBase::isExpandable()
{
    if (flags_ & kTreeItemAlwaysExpandable)
        return true;
    return getLineCount() + getChildCount() != 0;
}

std::int32_t TreeItemBase::getVisibleRowCount()
{
    std::int32_t rows = getLineCount() + getChildCount();
    const std::int32_t count = getChildCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<ITreeItem> child;
        if (SUCCEEDED(getChild(static_cast<std::uint32_t>(i), child.put())) && child &&
            (child->getFlags() & kTreeItemExpanded))
            rows += child->getVisibleRowCount();
    }
    return rows;
}

HRESULT TreeItemBase::addChild(ITreeItem* child)
{
    if (!child || child == this)
        return E_INVALIDARG;
    // Upward: the parent chains stay free of loops, so markLayout and
    // invalidateHeight end. A removed child keeps its parent pointer, so
    // the chain may name an item that no longer holds this one; it still
    // counts.
    for (ITreeItem* above = parent_; above; above = above->getParent()) {
        if (above == child)
            return E_INVALIDARG;
    }
    // Downward: an item held by two parents has only the last one as its
    // parent, so the chain alone misses a child that already holds this
    // item somewhere below it.
    bool below = false;
    VM_RETURN_IF_FAILED(subtreeHolds(child, this, &below));
    if (below)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(children_.reserve(children_.size() + 1));
    child->setParent(this);
    child->AddRef();
    (void)children_.push(child);
    return S_OK;
}

HRESULT TreeItemBase::removeChildAt(std::uint32_t index)
{
    if (index >= children_.size())
        return E_INVALIDARG;
    ITreeItem* child = children_[index];
    const std::uint64_t later = children_.size() - index - 1;
    if (later > 0)
        std::memmove(&children_[index], &children_[index + 1], later * sizeof(ITreeItem*));
    (void)children_.setSize(children_.size() - 1);
    if (child)
        child->Release();
    invalidateHeight();
    return S_OK;
}

HRESULT TreeItemBase::truncateChildren(std::uint32_t newCount)
{
    if (newCount > children_.size())
        return E_UNEXPECTED;
    // Released after the count is set, so a release that reaches this item
    // sees only the children that stay.
    GrowableArray<ITreeItem*> gone;
    const std::uint64_t removed = children_.size() - newCount;
    if (FAILED(gone.append(children_.data() + newCount, removed))) {
        for (std::uint64_t i = newCount; i < children_.size(); ++i)
            releaseInterface(children_[i]);
        (void)children_.setSize(newCount);
        return S_OK;
    }
    (void)children_.setSize(newCount);
    for (ITreeItem*& child : gone)
        releaseInterface(child);
    return S_OK;
}

HRESULT TreeItemBase::getChild(std::uint32_t index, ITreeItem** out)
{
    if (!out)
        return E_POINTER;
    if (index >= children_.size())
        return E_INVALIDARG;
    ITreeItem* child = children_[index];
    if (!child)
        return E_FAIL;
    child->AddRef();
    *out = child;
    return S_OK;
}

void TreeItemBase::invalidateHeight()
{
    flags_ &= ~kTreeItemHeightValid;
    if (parent_)
        parent_->invalidateHeight();
}

namespace {

class NamedTreeItem final : public TreeItemObject<NamedTreeItem, TreeItemBase> {
public:
    HRESULT init(const char16_t* text)
    {
        if (FAILED(setString(name_, text ? text : u"")))
            return E_OUTOFMEMORY;
        return S_OK;
    }

    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override
    {
        drawItemName(context, x, y, line, nameText());
    }
    void drawValue(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}

    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override
    {
        if (line != -1 || !paint)
            return false;
        const PaintSize size = paint->measureText(nameText());
        const PaintRect text{0, 0, size.width < width ? size.width : width,
                             size.height < kTreeItemRowHeight ? size.height : kTreeItemRowHeight};
        if (part)
            *part = kPartItemText;
        if (partRect)
            *partRect = {};
        return text.contains(local.x, local.y);
    }

private:
    std::u16string_view nameText() const
    {
        const char16_t* text = stringText(name_);
        return text ? std::u16string_view(text) : std::u16string_view();
    }

    StringHolder name_;
};

class RevealMarkFilter final : public ComObject<RevealMarkFilter, ITreeItemFilter> {
public:
    HRESULT matchItem(bool* matched, bool* stop, ITreeItem* item) override
    {
        if (!matched || !stop || !item)
            return E_INVALIDARG;
        Holder<ITreeItemRevealMark> mark;
        *matched = SUCCEEDED(item->QueryInterface(iidOf<ITreeItemRevealMark>(), reinterpret_cast<void**>(mark.put())));
        *stop = *matched;
        return S_OK;
    }
};

class ItemIdFilter final : public ComObject<ItemIdFilter, ITreeItemFilter> {
public:
    HRESULT init(std::int32_t id)
    {
        id_ = id;
        return S_OK;
    }
    HRESULT matchItem(bool* matched, bool* stop, ITreeItem* item) override
    {
        if (!matched || !stop || !item)
            return E_INVALIDARG;
        Holder<ITreeItemId> id;
        *matched = SUCCEEDED(item->QueryInterface(iidOf<ITreeItemId>(), reinterpret_cast<void**>(id.put()))) && id &&
                   id->getItemId() == id_;
        *stop = *matched;
        return S_OK;
    }

private:
    std::int32_t id_ = 0;
};

class RevealItemAction final : public ComObject<RevealItemAction, ITreeItemAction> {
public:
    HRESULT applyToItem(bool* stop, ITreeItem* item) override
    {
        if (!stop || !item)
            return E_INVALIDARG;
        for (ITreeItem* at = item; at; at = at->getParent())
            at->setExpanded(true);
        return S_OK;
    }
};

// The walk's stack of pending items, each holding one reference.
class PendingItems {
public:
    ~PendingItems()
    {
        for (ITreeItem*& item : items_)
            releaseInterface(item);
    }
    bool empty() const { return items_.empty(); }
    // Takes over the caller's reference, also on failure.
    HRESULT push(ITreeItem* item)
    {
        if (items_.size() == items_.capacity() && FAILED(items_.reserve(items_.capacity() + kPage))) {
            item->Release();
            return E_OUTOFMEMORY;
        }
        (void)items_.push(item);
        return S_OK;
    }
    // Hands the caller the reference.
    ITreeItem* pop()
    {
        ITreeItem* item = items_[items_.size() - 1];
        (void)items_.setSize(items_.size() - 1);
        return item;
    }

private:
    static constexpr std::uint64_t kPage = 1024;
    GrowableArray<ITreeItem*> items_;
};

} // namespace

HRESULT createNamedTreeItem(ITreeItem** out, const char16_t* text)
{
    if (!out)
        return E_POINTER;
    return createObject<ITreeItem, NamedTreeItem>(out, text);
}

HRESULT visitTreeItems(ITreeItem* root, ITreeItemAction* action, ITreeItemFilter* filter)
{
    if (!root || !action || !filter)
        return E_INVALIDARG;
    PendingItems pending;
    root->AddRef();
    VM_RETURN_IF_FAILED(pending.push(root));
    HRESULT hr = S_OK;
    while (!pending.empty()) {
        Holder<ITreeItem> item = Holder<ITreeItem>::adopt(pending.pop());
        hr = item->refresh();
        if (FAILED(hr))
            return hr;
        bool matched = false;
        bool stop = false;
        hr = filter->matchItem(&matched, &stop, item.get());
        if (SUCCEEDED(hr) && matched)
            hr = action->applyToItem(&stop, item.get());
        if (stop)
            return hr;
        for (std::int32_t i = item->getChildCount() - 1; i >= 0; --i) {
            ITreeItem* child = nullptr;
            if (FAILED(item->getChild(static_cast<std::uint32_t>(i), &child)) || !child)
                continue;
            VM_RETURN_IF_FAILED(pending.push(child));
        }
    }
    return hr;
}

HRESULT createRevealMarkFilter(ITreeItemFilter** out) { return createObject<ITreeItemFilter, RevealMarkFilter>(out); }

HRESULT createItemIdFilter(ITreeItemFilter** out, std::int32_t id)
{
    return createObject<ITreeItemFilter, ItemIdFilter>(out, id);
}

HRESULT createRevealItemAction(ITreeItemAction** out) { return createObject<ITreeItemAction, RevealItemAction>(out); }

void TreeItemBase::setHotOnChildren(bool on)
{
    const std::int32_t count = getChildCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<ITreeItem> child;
        if (SUCCEEDED(getChild(static_cast<std::uint32_t>(i), child.put())) && child)
            child->setHot(on);
    }
}

void drawItemName(TreePaintContext* context, std::int32_t x, std::int32_t y, std::int32_t line,
                  std::u16string_view text)
{
    if (line != -1 || !context || !context->paint)
        return;
    context->paint->drawText({x, y, context->divider, y + kTreeItemRowHeight}, text, PaintTextAlign::Left);
}

void drawItemName(TreePaintContext* context, std::int32_t x, std::int32_t y, std::int32_t line, const char16_t* text)
{
    drawItemName(context, x, y, line, std::u16string_view(text ? text : u""));
}

bool hitItemText(const PaintRect& area, PaintPoint local, std::int32_t* part, PaintRect* partRect)
{
    if (!area.contains(local.x, local.y))
        return false;
    if (part)
        *part = kPartItemText;
    if (partRect)
        *partRect = area;
    return true;
}

} // namespace vm

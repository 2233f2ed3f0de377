#include "applications/ui/tree/tree_item.h"

namespace vm {

TreeItemBase::~TreeItemBase()
{
    for (ITreeItem* child : children_)
        if (child)
            child->Release();
}

void TreeItemBase::setHot(bool) {}
HRESULT TreeItemBase::refresh() { return S_FALSE; }
HRESULT TreeItemBase::prepareLines(std::int32_t, const PaintRect*) { return S_FALSE; }
std::uint32_t TreeItemBase::collectChangeBits() { return 0; }
HRESULT TreeItemBase::invalidate() { return S_FALSE; }
void TreeItemBase::markLayout() {}
std::int32_t TreeItemBase::getHeight() { return kTreeItemRowHeight; }
void TreeItemBase::setExpanded(bool) {}
void TreeItemBase::onLineClicked(std::int32_t, std::int32_t) {}
HRESULT TreeItemBase::setHotLine(std::int32_t, bool, const PaintPoint*, const PaintRect*, TreeHitInfo*)
{
    return E_NOINTERFACE;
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
bool TreeItemBase::isExpandable() { return false; }
std::int32_t TreeItemBase::getVisibleRowCount() { return 0; }
HRESULT TreeItemBase::addChild(ITreeItem*) { return E_NOTIMPL; }
HRESULT TreeItemBase::removeChildAt(std::uint32_t) { return E_NOTIMPL; }
HRESULT TreeItemBase::truncateChildren(std::uint32_t) { return E_NOTIMPL; }
HRESULT TreeItemBase::getChild(std::uint32_t, ITreeItem**) { return E_NOTIMPL; }
void TreeItemBase::invalidateHeight() {}

HRESULT createNamedTreeItem(ITreeItem**, const char16_t*) { return E_NOTIMPL; }
HRESULT visitTreeItems(ITreeItem*, ITreeItemAction*, ITreeItemFilter*) { return E_NOTIMPL; }
HRESULT createRevealMarkFilter(ITreeItemFilter**) { return E_NOTIMPL; }
HRESULT createItemIdFilter(ITreeItemFilter**, std::int32_t) { return E_NOTIMPL; }
HRESULT createRevealItemAction(ITreeItemAction**) { return E_NOTIMPL; }

} // namespace vm

#include "applications/ui/tree/cell_row.h"

namespace vm {

const CellButtonStyle& cellButtonStyle(std::uint8_t)
{
    static const CellButtonStyle style{};
    return style;
}

std::u16string CellRowRenderer::cellText(std::uint32_t) { return {}; }
std::int32_t CellRowRenderer::cellWidth(IPaintContext*, std::uint32_t, std::uint8_t) const { return kCellWidth; }
PaintSize CellRowRenderer::measureCellRow(IPaintContext*, const CellRow&) const { return {0, kCellRowHeight}; }
std::int32_t CellRowRenderer::hitTestCellRow(PaintPoint, IPaintContext*, const CellRow&, PaintRect*) const
{
    return -1;
}
void CellRowRenderer::drawCellRow(IPaintContext*, std::int32_t, std::int32_t, const CellRow&) const {}
std::uint32_t CellRowRenderer::drawButtonBackground(IPaintContext*, const PaintRect&, std::uint8_t) const { return 0; }

CellRowRenderer* sharedCellRowRenderer()
{
    static CellRowRenderer renderer;
    return &renderer;
}

HRESULT showCellHint(PaintPoint, const PaintRect&, std::uint32_t) { return E_NOTIMPL; }

HRESULT CellRowItemBase::setHotLine(std::int32_t line, bool on, const PaintPoint* point, const PaintRect* rect,
                                    TreeHitInfo* hit)
{
    return TreeItemBase::setHotLine(line, on, point, rect, hit);
}
void CellRowItemBase::drawName(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) {}
void CellRowItemBase::drawValue(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) {}
bool CellRowItemBase::hitTestName(PaintPoint, std::int32_t, std::int32_t, IPaintContext*, std::int32_t*, PaintRect*)
{
    return false;
}
bool CellRowItemBase::hitTestValue(PaintPoint, std::int32_t, std::int32_t, IPaintContext*, std::int32_t*, PaintRect*)
{
    return false;
}
bool CellRowItemBase::onMouseAction(std::int32_t, std::uint32_t, PaintPoint, TreeHitInfo*) { return false; }
std::int32_t CellRowItemBase::getValueCells(std::int32_t, const std::uint32_t**, const std::uint8_t**) { return 0; }
std::int32_t CellRowItemBase::getNameCells(std::int32_t, const std::uint32_t**, const std::uint8_t**) { return 0; }
void CellRowItemBase::onNameCellClicked(std::int32_t, std::int32_t, std::uint8_t, TreeHitInfo*) {}
void CellRowItemBase::onValueCellClicked(std::int32_t, std::int32_t, std::uint8_t, TreeHitInfo*) {}
void CellRowItemBase::drawCellText(std::u16string_view, const PaintRect&, TreePaintContext*, bool) {}
CellRow CellRowItemBase::nameCellRow(std::int32_t, const TreePaintContext*) { return {}; }
CellRow CellRowItemBase::valueCellRow(std::int32_t, const TreePaintContext*) { return {}; }

} // namespace vm

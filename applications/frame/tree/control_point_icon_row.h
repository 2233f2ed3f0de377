// What the point rows and the constraints row share: their state icons as
// the cells of the name column and their action icons as the cells of the
// value column (copied for each query, so that one query never overwrites
// the cells another is reading), clicks and hints of those cells, and hit
// tests that also take the line's text area. User-interface thread only.
#pragma once

#include "applications/frame/tree/control_point_list.h"

#include <vector>

namespace vm {

class CpIconRowItem : public CellRowItemBase {
public:
    virtual std::vector<CpIcon> stateIcons(std::int32_t line) = 0;
    virtual std::vector<CpIcon> actionIcons(std::int32_t line) = 0;
    // A click on icon `cell` of the state (or action) icons of the line.
    virtual void clickIcon(bool action, std::int32_t cell, std::int32_t line) = 0;

    // ITreeItem: the cells first, then the whole line.
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override
    {
        if (!showsRow())
            return false;
        if (CellRowItemBase::hitTestName(local, width, line, paint, part, partRect))
            return true;
        return hitItemText({0, 0, width, kTreeItemRowHeight}, local, part, partRect);
    }
    bool hitTestValue(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                      PaintRect* partRect) override
    {
        if (!showsRow())
            return false;
        if (CellRowItemBase::hitTestValue(local, width - kCpInset, line, paint, part, partRect))
            return true;
        return hitItemText({0, 0, width, kTreeItemRowHeight}, local, part, partRect);
    }

    // ICellRowSource
    std::int32_t getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override
    {
        return cellsOf(stateIcons(line), values, flags);
    }
    std::int32_t getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override
    {
        return cellsOf(actionIcons(line), values, flags);
    }
    void onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t, TreeHitInfo* hit) override
    {
        if (button == 1 && hit)
            clickIcon(false, cell, hit->line);
    }
    void onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t, TreeHitInfo* hit) override
    {
        if (button == 1 && hit)
            clickIcon(true, cell, hit->line);
    }
    std::uint32_t getCellHint(std::int32_t cell) override { return cells_.hint(cell); }

protected:
    CpIconRowItem() = default;
    ~CpIconRowItem() override = default;

    // False for a row that shows nothing and takes no hits.
    virtual bool showsRow() const { return true; }

private:
    std::int32_t cellsOf(const std::vector<CpIcon>& icons, const std::uint32_t** values, const std::uint8_t** flags)
    {
        cells_.assign(icons);
        if (values)
            *values = cells_.values();
        if (flags)
            *flags = cells_.flags();
        return cells_.count();
    }

    CpIconCells cells_;
};

} // namespace vm

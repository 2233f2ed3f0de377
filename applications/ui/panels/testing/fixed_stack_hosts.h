// The still window a settings stack lives in for tests: a stack host and a
// scroll host of one fixed client rectangle that paint nothing and never
// have the pointer, a settings column of fixed row heights, and the titles
// the stack shows.
#pragma once

#include "applications/ui/panels/panel_stack.h"
#include "applications/ui/panels/settings_stack_panels.h"
#include "applications/ui/scrollable_view.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm::testing {

// A client area of 300 by `height`.
class FixedStackHost : public PanelStackHost {
public:
    explicit FixedStackHost(std::int32_t height = 400) : height_(height) {}
    PaintRect clientRect() const override { return {0, 0, 300, height_}; }
    void invalidate(const PaintRect&, bool) override {}
    void invalidateAll(bool) override {}
    bool cursorInside() const override { return false; }

private:
    std::int32_t height_;
};

class FixedScrollHost final : public IScrollableViewHost {
public:
    explicit FixedScrollHost(std::int32_t height = 400) : height_(height) {}
    ScrollRect clientRect() const override { return {0, 0, 300, height_}; }
    void invalidate(const ScrollRect&, bool) override {}
    void scrollChanged(std::int32_t, std::int32_t) override {}
    bool cursorOverView() const override { return false; }

private:
    std::int32_t height_;
};

// Layout 1, whose first row is `paneRow` high and the stack's `stackRow`;
// layout changes and row minimums are taken and forgotten.
class FixedColumn final : public SettingsColumn {
public:
    FixedColumn(std::int32_t paneRow, std::int32_t stackRow) : paneRow_(paneRow), stackRow_(stackRow) {}
    std::int32_t layoutNumber() const override { return 1; }
    HRESULT applyLayout(std::int32_t) override { return S_OK; }
    std::int32_t paneRowHeight() const override { return paneRow_; }
    std::int32_t stackRowHeight() const override { return stackRow_; }
    void setStackRowMinimum(std::int32_t) override {}

private:
    std::int32_t paneRow_;
    std::int32_t stackRow_;
};

// The panels' titles, top first.
inline std::vector<std::u16string> panelTitles(const PanelStack& stack)
{
    std::vector<std::u16string> out;
    for (std::int32_t i = 0; i < stack.panelCount(); ++i)
        out.emplace_back(stack.getPanelAt(i)->getNameText());
    return out;
}

} // namespace vm::testing

// What the application's own objects ask of the main window without
// knowing its toolkit: the help pages read its view type and mode flag and
// ask it to switch layouts and views or to run a command. The desktop
// frame implements it and hands it to the context; a headless context and
// a context whose frame has not come up yet have none.
// User-interface thread only.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class IMainWindowQueries {
public:
    virtual ~IMainWindowQueries() = default;
    // Whether the main window exists now (the hook may outlive it briefly
    // at shutdown).
    virtual bool hasMainWindow() = 0;
    // The view type of the pane that shows the page now.
    virtual std::int32_t currentViewType() = 0;
    // The main window's mode flag.
    virtual std::int16_t modeFlag() = 0;
    virtual HRESULT applyLayout(std::int32_t layout) = 0;
    // `pane` 0 to 12, `viewType` 0 to 20 (the caller checks both).
    virtual HRESULT setContextViewType(std::int32_t pane, std::int32_t viewType) = 0;
    // Posts `command` to the main window as if chosen there.
    virtual HRESULT postCommand(std::uint32_t command) = 0;
    // Whether the component at `componentIndex` has a reconstruction region
    // box; false for an index out of range.
    virtual bool hasRegionBox(std::int32_t componentIndex) = 0;
};

} // namespace vm

// A remembered panel-dialog rectangle as the hive holds it: the first
// bytes are the value, the rest picks the monitors. Whatever it holds, the
// dialog opens with a positive size no larger than the virtual screen's or
// the template's place, and on a monitor or at the template's position.
#include "applications/ui/panels/panel_dialog_layout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const std::size_t valueSize = size < vm::kStoredRectBytes + 1 ? size : vm::kStoredRectBytes;
    vm::PanelDialogPlacementInput input;
    input.window = {100, 100, 500, 400};
    input.clientHeight = 270;
    input.stackTop = 49;
    input.panelHeight = 150;
    input.stored = vm::decodeStoredRect(bytes.first(valueSize));
    input.monitors = {{0, 0, 1920, 1080}};
    if (size > vm::kStoredRectBytes && (data[vm::kStoredRectBytes] & 1))
        input.monitors.push_back({1920, -200, 3840, 880});

    const vm::ScreenRect placed = vm::placePanelDialog(input);
    const std::int64_t width = std::int64_t{placed.right} - placed.left;
    const std::int64_t height = std::int64_t{placed.bottom} - placed.top;
    const vm::ScreenRect screen = vm::virtualScreenOf(input.monitors);
    if (width <= 0 || height <= 0 || width > screen.right - screen.left || height > screen.bottom - screen.top)
        std::abort();
    const bool templatePlace = placed.left == input.window.left && placed.top == input.window.top;
    if (!templatePlace && !vm::monitorHoldsTopStrip(placed, input.monitors))
        std::abort();
    return 0;
}

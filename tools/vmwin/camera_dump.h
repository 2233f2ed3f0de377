// vmwin's `dump-cameras`: the current component's camera cloud as drawn
// (each camera's index, input, colour as 0xAARRGGBB and group), the lines
// of the connectivity graph (the cameras they join and their colour, null
// without the graph node), and the edges of the inspection tool's last
// shown analysis (empty without a live tool), as JSON.
#pragma once

#include <QJsonObject>

#include <cstdint>

namespace vm {
class ApplicationContext;
} // namespace vm

namespace vm::vmwin {

QJsonObject dumpCameras(ApplicationContext& context);

// A camera record's colour word (bytes red, green, blue, alpha) as
// 0xAARRGGBB.
constexpr std::uint32_t drawnColour(std::uint32_t record)
{
    return (record & 0xFF00FF00u) | ((record & 0xFFu) << 16) | ((record >> 16) & 0xFFu);
}

} // namespace vm::vmwin

// Test support: a scan of the box room [−3, 4] × [−2.5, 3] × [0, 3] from a
// scanner at (0.4, −0.3, 1.4) with a yaw of 30.3° (no grid direction on a
// face boundary), its walls a checkerboard of 0.25 m squares in colour and
// intensity. Samples sit a quarter pixel inside their panorama pixels.
#pragma once

#include "libraries/laserscan/scan_records.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace vm::laserscan::testing {

struct BoxRoomScan {
    ScanDescription description;
    std::vector<ScanPoint> points;
    std::vector<std::array<double, 3>> world; // each point's room position
};

inline BoxRoomScan makeBoxRoomScan(std::uint32_t columns, std::uint32_t rows, double elevationSpan = 2.4)
{
    BoxRoomScan scan;
    const double yaw = 30.3 * std::numbers::pi / 180;
    const double c = std::cos(yaw);
    const double s = std::sin(yaw);
    ScanDescription& d = scan.description;
    const float rotation[9] = {float(c), float(s), 0, float(-s), float(c), 0, 0, 0, 1}; // column by column
    std::copy(rotation, rotation + 9, d.rotation);
    const double t[3] = {0.4, -0.3, 1.4};
    std::copy(t, t + 3, d.translation);
    const double low[3] = {-3, -2.5, 0};
    const double high[3] = {4, 3, 3};
    const double step = 2 * std::numbers::pi / columns;
    const double top = elevationSpan / 2;
    for (std::uint32_t i = 0; i < columns; ++i) {
        for (std::uint32_t j = 0; j < rows; ++j) {
            const double a = std::numbers::pi - (i + 0.5) * step;
            const double e = top - j * elevationSpan / (rows - 1);
            const double dir[3] = {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
            const double wd[3] = {c * dir[0] - s * dir[1], s * dir[0] + c * dir[1], dir[2]};
            double hit = 1e9;
            for (int k = 0; k < 3; ++k) {
                if (wd[k] > 1e-12)
                    hit = std::min(hit, (high[k] - t[k]) / wd[k]);
                else if (wd[k] < -1e-12)
                    hit = std::min(hit, (low[k] - t[k]) / wd[k]);
            }
            const std::array<double, 3> w = {t[0] + wd[0] * hit, t[1] + wd[1] * hit, t[2] + wd[2] * hit};
            const long square = std::lround(std::floor(w[0] / 0.25) + std::floor(w[1] / 0.25) +
                                            std::floor(w[2] / 0.25));
            const std::uint8_t level = (square & 1) ? 230 : 20;
            scan.points.push_back({float(dir[0] * hit), float(dir[1] * hit), float(dir[2] * hit), level,
                                   std::uint8_t(255 - level), level, level, 0});
            scan.world.push_back(w);
        }
    }
    d.width = columns;
    d.height = rows + 2; // two rows below the samples: none at the clamped edge
    d.pixelsPerRadianX = float((columns - 1) / (step * (columns - 1)));
    d.pixelsPerRadianY = float((rows - 1) / elevationSpan);
    d.azimuthMax = float(std::numbers::pi - 0.25 * step);
    d.elevationMax = float(top + 0.25 / d.pixelsPerRadianY);
    d.pointCount = static_cast<std::uint32_t>(scan.points.size());
    return scan;
}

// One scan of the room as PTX text, `missing` grid points (every
// (count / missing)-th from the eighth) written as 0 0 0.
inline std::string boxRoomPtxText(std::uint32_t columns, std::uint32_t rows, std::uint32_t missing)
{
    const BoxRoomScan room = makeBoxRoomScan(columns, rows);
    const float* r = room.description.rotation;
    char line[200];
    std::string text = std::to_string(columns) + "\n" + std::to_string(rows) + "\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n";
    for (int k = 0; k < 3; ++k) {
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g 0\n", r[k * 3], r[k * 3 + 1], r[k * 3 + 2]);
        text += line;
    }
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g 1\n", room.description.translation[0],
                  room.description.translation[1], room.description.translation[2]);
    text += line;
    for (std::size_t i = 0; i < room.points.size(); ++i) {
        const ScanPoint& p = room.points[i];
        if (i % (room.points.size() / missing) == 7) {
            text += "0 0 0 0.5 0 0 0\n";
            continue;
        }
        std::snprintf(line, sizeof line, "%.7f %.7f %.7f %.4f %u %u %u\n", p.x, p.y, p.z, p.intensity / 255.0, p.red,
                      p.green, p.blue);
        text += line;
    }
    return text;
}

} // namespace vm::laserscan::testing

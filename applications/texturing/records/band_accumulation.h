// The multi-band colour accumulation of the single texturing pass: each
// camera that sees a texture block splits its colour window into a fine
// band (full resolution minus half), a medium band (half minus quarter) and
// a base band (quarter resolution) and adds them, weighted, to the three
// band accumulators of every in-region texel it sees. The weights prefer
// frontal, near views through the image centre and weigh in the depth
// cell's quality bytes and, for the fine band, the image detail;
// normaliseAccumulators then blends the bands.
//
// A texel is seen when it lies in front of the camera, its colour pixel
// trunc(px + 0.5) and its depth cell trunc((u + 0.5) / s) lie strictly
// inside their windows (the outermost rows and columns are never used) and
// its depth passes 10 zf > |ds - zc| (zf = zc / K[0][0]; a NaN fails).
// Pixel centres are at whole coordinates of the camera's K; no half-pixel
// conversion is made.
//
// Windows too small for the pyramid: a window under 4 pixels wide or high
// has an empty quarter level and adds nothing; a level one pixel wide or
// high is sampled with both neighbours on that pixel. Without depth cells
// no depth test is made and the quality bytes count as (0, 255, 255).
//
// Colour components keep the byte order of the window pixels (B, G, R, A).
//
// Threads: calls for different records may run at once (the statistics
// are added atomically); calls for one record must not overlap.
#pragma once

#include "applications/texturing/records/work_record.h"

#include <cstdint>

namespace vm {

// One level of a colour window's pyramid: packed rows of width pixels and
// the place of its first pixel in the level's own pixel units.
struct ColourLevel {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float origin[4] = {};
};

// Level 0 is the window itself; levels 1 and 2 are 2 x 2 means of the
// level above with the origin halved, written one after the other into
// `store` (room for (w / 2)(h / 2) + (w / 4)(h / 4) pixels).
void buildColourLevels(const PixelRect& window, const std::uint8_t* pixels, std::uint8_t* store, ColourLevel levels[3]);

// The weight terms of one sample's depth cell.
struct DepthQualityTerms {
    float a0; // falls from 1 to 0.0001 around q0 = 64
    float a1; // the same around q0 = 96
    float beta; // rises from 0.001 to 1 around q1 = 5
    float kappa; // q2 / 255
};
DepthQualityTerms depthQualityTerms(std::uint8_t q0, std::uint8_t q1, std::uint8_t q2);

// The fine band's detail factor: detail + 0.01 when q1 > 10 and q0 < 32,
// else 0.01.
float detailFactor(float detail, std::uint8_t q0, std::uint8_t q1);

// The image-centre term at colour position (cx, cy) of an image of the
// given size: 1 at the centre, 0.001 on and outside the inscribed ellipse.
float imageCentreWeight(float cx, float cy, float imageWidth, float imageHeight);

// The accumulation of one camera into the record (statistics 0, 5 and 6).
// E_INVALIDARG for a code no pass serves, a camera past the table, a zero
// downscale or a window too large to build levels for,
// E_POINTER for a record without its mesh, cameras or points or for
// missing colour pixels, and the scratch buffer's growth failure; nothing
// is counted or accumulated then.
HRESULT accumulateCameraColours(CameraModelCode code, AccumulatingWorkRecord& record,
                                CountedBuffer<std::uint8_t>& scratch, std::uint32_t camera,
                                const PixelRect& colourWindow, const std::uint8_t* colourPixels,
                                std::uint32_t depthDownscale, const PixelRect& depthWindow,
                                const DepthGridCell* depthCells);

// The single pass's add-camera step of the code's camera-model instance:
// the accumulation, then on success statistic 4 gains 1 and statistic 1 the
// step's milliseconds. Null for a code no pass serves.
AddCameraToRecord bandAccumulationStep(CameraModelCode code);

} // namespace vm

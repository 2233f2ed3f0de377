// The image information panel of the image list: a small panel in the
// bottom-right corner of the view telling one image's name, size, priors
// and its registration in the current component. This file holds which
// image is shown, the panel's text, its size and its place; the Qt form in
// qt/image_info_panel_painter.h measures and paints it.
//
// The text is read from plain facts (`PanelInputFacts`,
// `PanelComponentFacts`) that the caller fills from the project, so the
// rules are tested without a project. Everything here runs on the UI
// thread.
#pragma once

#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vm {

// Option bits of the image list that choose the panel and its lines.
inline constexpr std::uint32_t kPanelEnabled = 0x1;
inline constexpr std::uint32_t kPanelTitleName = 0x4;
inline constexpr std::uint32_t kPanelTitleFullPath = 0x8;
inline constexpr std::uint32_t kPanelImageSize = 0x10;
inline constexpr std::uint32_t kPanelCalibrationPrior = 0x20;
inline constexpr std::uint32_t kPanelPositionPrior = 0x40;
inline constexpr std::uint32_t kPanelFeatures = 0x80;
inline constexpr std::uint32_t kPanelRegisteredCalibration = 0x200;
inline constexpr std::uint32_t kPanelDistortion = 0x400;
inline constexpr std::uint32_t kPanelStatus = 0x800;
// The bits whose lines live in the right column (the bottom line too).
inline constexpr std::uint32_t kPanelComponentLines = 0xF80;

// The four blocks share one buffer of this many UTF-16 units.
inline constexpr std::size_t kPanelTextUnits = 2048;

// Calibration prior flags that say a focal prior is set; position prior
// flags: a position is set, the pose is locked; pose prior flags.
inline constexpr std::uint32_t kPanelFocalPriorMask = 0x3;
inline constexpr std::uint32_t kPanelPositionSet = 0x1;
inline constexpr std::uint32_t kPanelPoseLocked = 0x400;
inline constexpr std::uint32_t kPanelPoseRegistered = 0x1;
inline constexpr std::uint32_t kPanelPoseModeGiven = 0x2;
inline constexpr std::uint32_t kPanelPoseDraft = 0x200;
inline constexpr std::uint32_t kPanelPoseFixed = 0x400;

// Registration status codes with their own messages.
inline constexpr std::uint32_t kStatusLowInitialConfidence = 0x81000001u;
inline constexpr std::uint32_t kStatusLowConfidence = 0x81000002u;
inline constexpr std::uint32_t kStatusNotEnoughMatches = 0x81000003u;
inline constexpr std::uint32_t kStatusNotEnoughTiePoints = 0x81000004u;
inline constexpr std::uint32_t kStatusScaleNotStable = 0x81000005u;

// What the panel reads of an input. A part that could not be read has its
// `has…` false (an unreadable image size is 0 × 0). The texts are
// borrowed for the call.
struct PanelInputFacts {
    const char16_t* path = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t featureCount = 0;

    bool hasCalibrationPrior = false;
    double priorFocal = 0; // normalised by the larger image side
    double priorU = 0;
    double priorV = 0;
    std::uint32_t calibrationFlags = 0;

    bool hasPositionPrior = false;
    double x = 0, y = 0, z = 0; // radians for x and y in a geographic system
    std::uint32_t positionFlags = 0;
    // The prior's coordinate system, else the application's default one;
    // null when there is neither.
    const char16_t* systemName = nullptr;
    bool geographic = false;

    bool hasPosePrior = false;
    std::uint32_t poseFlags = 0;
};

// What the panel reads of the current component about the image.
struct PanelComponentFacts {
    std::uint32_t observationCount = 0;
    bool hasIntrinsics = false;
    // Focal, principal point u and v, aspect, skew, k1..k4, t1, t2, all
    // normalised by the larger image side.
    double intrinsics[11] = {};
    bool hasStatus = false;
    std::int32_t statusCode = 0;
    std::uint32_t statusCount = 0;
    std::uint32_t statusAll = 0;
};

// The panel's text: four consecutive zero-terminated blocks in one buffer.
// A null pointer is an absent block.
struct PanelText {
    char16_t buffer[kPanelTextUnits];
    const char16_t* title = nullptr;
    const char16_t* left = nullptr;
    const char16_t* right = nullptr;
    const char16_t* bottom = nullptr;
};

// Fills the blocks for the option bits. `component` is null without a
// current component (then neither the right column nor the bottom line).
// E_FAIL without input facts (every pointer null). Each block is cut to the
// room the buffer has left; nothing is written past it.
HRESULT buildPanelText(std::uint32_t options, const PanelInputFacts* input, const PanelComponentFacts* component,
                       PanelText& out);

// The radial line of the intrinsics ("λ: ..." up to the last non-zero
// coefficient) and the tangential line ("ρ: t1,t2"), each with its newline,
// appended to `out`; nothing for zero coefficients.
void appendDistortionLines(const double (&intrinsics)[11], std::u16string& out);

// The image the panel shows: the single image of the highlighted set,
// else the single image of the first cursor view, else -1. A count of 1
// with a negative id counts as none.
struct PanelIdSet {
    std::uint32_t count = 0;
    std::int32_t first = -1;
};
std::int32_t panelImage(const PanelIdSet* highlighted, const PanelIdSet* firstCursorView);

struct PanelExtent {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PanelExtent&) const = default;
};
struct PanelRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PanelRect&) const = default;
};

// The four blocks' measured sizes (0 × 0 for an absent one) give the
// panel's size: width max(title, bottom, left + right + 4) + 8 kept within
// 80 to 250, height title + max(left, right) + bottom + 8.
struct PanelBlockExtents {
    PanelExtent title, left, right, bottom;
};
PanelExtent panelSize(const PanelBlockExtents& blocks);
// The panel's place in a client area of `clientRight` × `clientBottom`:
// 10 from the right and bottom, at least 10 from the left and top,
// collapsing to no width or height where it does not fit.
PanelRect panelRect(std::int32_t clientRight, std::int32_t clientBottom, PanelExtent size);

// Measures a block of text (lines split at "\n") in the panel font.
using PanelTextMeasure = std::function<PanelExtent(const char16_t* text)>;

// The panel of one image, as the image list holds it: its text, the blocks'
// sizes, its size and its rectangle. `image` -1 means no panel.
struct PanelLayout {
    std::int32_t image = -1;
    PanelText text;
    PanelBlockExtents blocks;
    PanelExtent size;
    PanelRect rect;
};

// Lays the panel of `image` out in the client area: S_OK with a panel;
// S_FALSE (and `image` -1, sizes zero) when the image is -1 or its input
// cannot be found (`input` null).
HRESULT layoutPanel(std::int32_t image, std::uint32_t options, const PanelInputFacts* input,
                    const PanelComponentFacts* component, std::int32_t clientRight, std::int32_t clientBottom,
                    const PanelTextMeasure& measure, PanelLayout& out);

// The area to repaint when the panel moves: the new rectangle united with
// the previous one when there was one (a rectangle without area is none).
PanelRect panelRepaintRect(const PanelRect& previous, const PanelRect& next);

} // namespace vm

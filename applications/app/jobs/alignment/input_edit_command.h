// "EditSfmInputCommand": one property of one or more alignment inputs set
// to one value, keeping per input what it overwrote so that Undo puts back
// the old state. Every successful step announces the inputs (0x5100, the
// index set as data) and marks the project modified; a step that stops at
// a failing input, or at an input refusing the change, returns that code
// without the announcement.
//
// The per-input step is split out so that it runs on any image input: the
// command walks the front end's inputs and applies it to each.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/properties/property_value.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/imaging/input/image_input.h"

#include <cstdint>

namespace vm {

// The property ids of the input sheet that the command edits.
namespace input_property {
inline constexpr std::int32_t kEnabled = 4;
inline constexpr std::int32_t kTexturing = 6;
inline constexpr std::int32_t kColoursWeight = 7;
inline constexpr std::int32_t kDepthsWeight = 8;
inline constexpr std::int32_t kFeaturesMode = 9;
inline constexpr std::int32_t kDepthMapDownscale = 10;
inline constexpr std::int32_t kMeshing = 11;
inline constexpr std::int32_t kVisible = 12;
inline constexpr std::int32_t kCalibration = 100;
inline constexpr std::int32_t kCalibrationGroup = 101;
inline constexpr std::int32_t kFocal = 102;
inline constexpr std::int32_t kPrincipalX = 103;
inline constexpr std::int32_t kPrincipalY = 104;
inline constexpr std::int32_t kSkew = 105;
inline constexpr std::int32_t kAspect = 106;
inline constexpr std::int32_t kDistortion = 110;
inline constexpr std::int32_t kLensGroup = 111;
inline constexpr std::int32_t kDistortionModel = 112;
inline constexpr std::int32_t kRadial1 = 113;
inline constexpr std::int32_t kTangential2 = 118;
inline constexpr std::int32_t kAbsoluteSystem = 120;
inline constexpr std::int32_t kTx = 121;
inline constexpr std::int32_t kTz = 123;
inline constexpr std::int32_t kRx = 124;
inline constexpr std::int32_t kRy = 125;
inline constexpr std::int32_t kRz = 126;
inline constexpr std::int32_t kPose = 127;
inline constexpr std::int32_t kRelativePose = 128;
inline constexpr std::int32_t kRelativeSystem = 129;
inline constexpr std::int32_t kRelativeGroup = 135;
inline constexpr std::int32_t kRotation = 150;
} // namespace input_property

// The edited property id of a sheet key ("inpFocal"); -1 when unknown.
std::int32_t inputPropertyId(const char16_t* key);
// File, features, size and rig rows: shown, never edited.
bool isReadOnlyInputProperty(std::int32_t property);

// What one step overwrote on one input.
struct InputEditRecord {
    Holder<ICoordinateSystem> savedSystem;
    PropertyValue oldValue;
    double oldPose[12] = {};
    std::uint32_t oldFlags = 0;
    std::uint32_t inputIndex = 0;
};

// The edit of one property: the value, the system of the two
// coordinate-system rows and the work system for priors without one.
struct InputEdit {
    std::int32_t property = 0;
    PropertyValue value;
    ICoordinateSystem* system = nullptr;
    ICoordinateSystem* workSystem = nullptr;
};

// Saves into the record and writes the new state. Calibration rows need
// the input's edit interface (E_FAIL without it); a refused relative
// coordinate system is returned.
HRESULT applyInputEdit(IImageInput* input, const InputEdit& edit, InputEditRecord& record);
// Writes back what the record saved.
HRESULT revertInputEdit(IImageInput* input, const InputEdit& edit, const InputEditRecord& record);

// The sheet's angles of a pose rotation (row-major), in radians: pitch,
// yaw, roll of M = R * P with the fixed axis swap P.
void rotationToSheetAngles(const double rotation[9], double angles[3]);
void sheetAnglesToRotation(const double angles[3], double rotation[9]);

// E_INVALIDARG for a null set or a read-only property, and without the
// project's stores, the broadcast or the project state (posting also needs
// the queues).
HRESULT createEditSfmInputCommand(IUndoableCommand** out, const AppServices& services, ICameraSet* inputs,
                                  std::int32_t property, const PropertyValue& value, ICoordinateSystem* system);
HRESULT postEditSfmInputCommand(const AppServices& services, ICameraSet* inputs, std::int32_t property,
                                const PropertyValue& value, ICoordinateSystem* system);

} // namespace vm

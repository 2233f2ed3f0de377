// The alignment front end (`SfmPipeline`) as every layer sees it: the
// project's alignment inputs (images and laser scans) by index, the camera
// rig registries, the settings store and control-point store of the next
// run, the components a run continues from and produces, and the align run
// itself. The front end lives in the alignment group; it is declared here
// because the camera image source of this layer reads its inputs.
//
// An alignment input is an image input (`IImageInput`): laser-scan inputs
// answer the same interface.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/input/image_input.h"

#include <cstdint>

namespace vm {

struct IComponent;
struct IControlPointStore;

using ISfmInput = IImageInput;

// One camera of a rig: its pose in the rig, its intrinsics in
// `CameraIntrinsics` order (focal length, principal point u and v, aspect
// ratio, skew, k1..k4, p1, p2) and the exact and initial bits of their
// priors.
struct RigCamera {
    double rotation[9];
    double translation[3];
    double intrinsics[11];
    std::uint32_t priorFlags;
};

// Where a rig stood: x = R·X + t maps world points into the rig's frame,
// and a word kept for the front end.
struct RigInstancePose {
    double rotation[9];
    double translation[3];
    std::uint32_t word;
};

// A camera rig: its id, its name and its cameras.
struct IRigDefinition : IUnknown {
    static constexpr IID IID_ = makeGuid("0E2B6D66-B78B-4A32-A157-E02007C62EE9");
    // Writes the rig's 16-byte id; E_POINTER for a null out pointer.
    virtual HRESULT getRigId(GUID* out) = 0;
    virtual std::uint32_t getRigCameraCount() = 0;
    // E_INVALIDARG for an index at or beyond the count (nothing copied).
    virtual HRESULT getRigCamera(std::uint32_t index, RigCamera* out) = 0;
    virtual HRESULT setRigCamera(std::uint32_t index, const RigCamera* camera) = 0;
    // Null when there is none.
    virtual const char16_t* getRigName() = 0;
    virtual HRESULT setRigName(const char16_t* name) = 0;
};

// One placement of a rig (a laser scan is an instance of the cube rig),
// with two priors, each a word and a coordinate system.
struct IRigInstance : IUnknown {
    static constexpr IID IID_ = makeGuid("B1408F50-5710-4F39-A5ED-F5BB7EE11123");
    // Writes the instance's own 16-byte id; E_POINTER for a null out pointer.
    virtual HRESULT getInstanceId(GUID* out) = 0;
    // The id of the rig it places.
    virtual HRESULT getRigId(GUID* out) = 0;
    virtual const char16_t* getRigName() = 0;
    virtual HRESULT setRigName(const char16_t* name) = 0;
    // Whole-record copies; E_INVALIDARG for a null record.
    virtual HRESULT getPose(RigInstancePose* out) = 0;
    virtual HRESULT setPose(const RigInstancePose* pose) = 0;
    // The system comes with a reference (may be null); E_POINTER for a
    // null out.
    virtual HRESULT getPriorA(std::uint32_t* word, ICoordinateSystem** system) = 0;
    virtual HRESULT setPriorA(std::uint32_t word, ICoordinateSystem* system) = 0;
    virtual HRESULT getPriorB(std::uint32_t* word, ICoordinateSystem** system) = 0;
    virtual HRESULT setPriorB(std::uint32_t word, ICoordinateSystem* system) = 0;
    virtual HRESULT setText(const char16_t* text) = 0;
    virtual const char16_t* getText() = 0;
};

// A new rig of `cameraCount` cameras named after its id, every camera at
// identity with zero intrinsics and no prior bits. E_POINTER for a null
// out; E_INVALIDARG when the cameras' size overflows; E_OUTOFMEMORY.
HRESULT createRigDefinition(IRigDefinition** out, const GUID& rigId, std::uint32_t cameraCount);
HRESULT createRigDefinitionFromId(const GUID& rigId, std::uint32_t cameraCount, IRigDefinition** out);
// A new placement of rig `rigId`, named after its own id, at identity,
// both priors 0 without a system.
HRESULT createRigInstance(const GUID& rigId, const GUID& instanceId, IRigInstance** out);

// Flags of an input (`getInputFlags`) read by the align run.
inline constexpr std::uint32_t kInputDisabled = 0x1;

// Pose-prior flags (`getPosePrior`) read by the align run.
inline constexpr std::uint32_t kPosePriorPosition = 0x1;
inline constexpr std::uint32_t kPosePriorRotation = 0x2;
inline constexpr std::uint32_t kPosePriorOtherKind = 0x100;

// Counts returned directly cannot fail; every other operation answers a
// result code. Indexes at or beyond a count give E_INVALIDARG, null out
// pointers E_POINTER, empty slots E_FAIL.
struct ISfmPipeline : IUnknown {
    static constexpr IID IID_ = makeGuid("DCE8E49D-C0D7-4D53-BA96-2EAF5DF331B8");

    // S_OK when added, S_FALSE when an input of the same path (letters a to
    // z folded to upper case) exists; `out` (optional) gets the input.
    // `sharedXmp` is handed to the image input's metadata reading.
    virtual HRESULT addInput(const char16_t* path, IWICMetadataQueryReader* sharedXmp, std::uint32_t flags,
                             ISfmInput** out) = 0;
    virtual HRESULT getInput(std::uint32_t index, ISfmInput** out) = 0;
    virtual std::uint32_t getInputCount() = 0;
    // No duplicate check: a later rig of the same id is the one found.
    virtual HRESULT addRigDefinition(IRigDefinition* rig) = 0;
    virtual HRESULT getRigDefinition(std::uint32_t index, IRigDefinition** out) = 0;
    // E_FAIL when no rig has the id.
    virtual HRESULT findRigDefinition(const GUID* id, IRigDefinition** out) = 0;
    virtual std::uint32_t getRigDefinitionCount() = 0;
    virtual HRESULT addRigInstance(IRigInstance* instance) = 0;
    virtual HRESULT getRigInstance(std::uint32_t index, IRigInstance** out) = 0;
    virtual HRESULT findRigInstance(const GUID* id, IRigInstance** out) = 0;
    virtual HRESULT detectFeaturesInBackground(IProgressReportCallback* progress) = 0;
    // The align run; the progress sink may be null. E_ABORT after a cancel.
    virtual HRESULT alignImages(IProgressReportCallback* progress) = 0;
    // E_INVALIDARG for null (the store is kept).
    virtual HRESULT setSfmSettingsStore(IPropertySet* settings) = 0;
    virtual std::uint64_t getRunComponentCount() = 0;
    virtual HRESULT getRunComponent(std::uint64_t index, IComponent** out) = 0;
    // Releases every run component and makes n empty slots.
    virtual HRESULT resetRunComponents(std::uint64_t n) = 0;
    // The component may be null (the slot is emptied).
    virtual HRESULT setRunComponent(std::uint64_t index, IComponent* component) = 0;
    virtual HRESULT realignToGroundControl(IProgressReportCallback* progress) = 0;
    virtual HRESULT createStandaloneComponent(IComponent* component, std::uint32_t sourceCount,
                                              IComponent** sources, std::uint32_t cameraCount,
                                              const std::uint32_t* cameraIndexes,
                                              IProgressReportCallback* progress, IUnknown** out) = 0;
    // The store may be null.
    virtual HRESULT setControlPointStore(IControlPointStore* store) = 0;
};

// How a finished run hands its components back to the front end.
struct ISfmRunOutput : IUnknown {
    static constexpr IID IID_ = makeGuid("6378DA0E-C563-49AD-9BDB-9FB5CB18F407");
    virtual HRESULT setRunComponentCount(std::uint64_t n) = 0;
    virtual HRESULT setRunComponent(std::uint64_t index, IComponent* component) = 0;
};

} // namespace vm

// The rig objects the laser-scan inputs create: a rig definition (an id, a
// name and a fixed number of cameras, each with its pose in the rig, its
// intrinsics and their prior flags) and a rig instance (one placement of a
// rig: its own id, the rig's id, a name, a text, a pose of the whole rig
// and two prior words, each with a coordinate system). They extend the
// front end's IRigDefinition and IRigInstance, which know only the ids.
//
// Rotation R and translation t of an instance map world coordinates into
// the rig's frame (x = R X + t); a rig at position C has t = -R C.
#pragma once

#include "applications/coordsys/coordinate_system.h"
#include "applications/imaging/camera/camera_intrinsics.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

// One camera of a rig, fields in their stored order.
struct ScanRigCamera {
    double rotation[9];
    double translation[3];
    CameraIntrinsics intrinsics;
    std::uint32_t priorFlags;
};

// The pose of a rig instance and its word.
struct ScanRigPose {
    double rotation[9];
    double translation[3];
    std::uint32_t word;
};

struct IScanRigDefinition : IRigDefinition {
    static constexpr IID IID_ = makeGuid("6F0C2E8A-3B1D-4C57-9A64-1E7D5B20C9F3");
    virtual std::uint32_t getRigCameraCount() = 0;
    // E_INVALIDARG at or past the count, E_POINTER for a null out.
    virtual HRESULT getRigCamera(std::uint32_t index, ScanRigCamera* out) = 0;
    virtual HRESULT setRigCamera(std::uint32_t index, const ScanRigCamera& camera) = 0;
    // Null when there is none.
    virtual const char16_t* getRigName() = 0;
    virtual HRESULT setRigName(const char16_t* name) = 0;
};

struct IScanRigInstance : IRigInstance {
    static constexpr IID IID_ = makeGuid("A7D3195C-0E42-4B8F-B6C1-58F24E9D3A07");
    virtual HRESULT getRigId(GUID* out) = 0;
    virtual const char16_t* getRigName() = 0;
    virtual HRESULT setRigName(const char16_t* name) = 0;
    // E_INVALIDARG for a null pointer.
    virtual HRESULT getPose(ScanRigPose* out) = 0;
    virtual HRESULT setPose(const ScanRigPose* pose) = 0;
    // The word and the coordinate system with a reference (null when none);
    // E_POINTER for null outs. The setters keep a reference.
    virtual HRESULT getPriorA(std::uint32_t* word, ICoordinateSystem** system) = 0;
    virtual HRESULT setPriorA(std::uint32_t word, ICoordinateSystem* system) = 0;
    virtual HRESULT getPriorB(std::uint32_t* word, ICoordinateSystem** system) = 0;
    virtual HRESULT setPriorB(std::uint32_t word, ICoordinateSystem* system) = 0;
    virtual HRESULT setText(const char16_t* text) = 0;
    virtual const char16_t* getText() = 0;
};

// The braced upper-case text of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
HRESULT bracedGuidText(const GUID& id, StringHolder& out);

// cameraCount identity cameras with zero intrinsics and flags 0, named by
// the rig id's text. E_POINTER; E_OUTOFMEMORY.
HRESULT createScanRigDefinition(IScanRigDefinition** out, const GUID& rigId, std::uint32_t cameraCount);
// Identity pose with word 0, both priors 0 without a system, no text, named
// by the instance id's text. E_POINTER.
HRESULT createScanRigInstance(const GUID& rigId, const GUID& instanceId, IScanRigInstance** out);

} // namespace vm

// Component: one connected reconstruction of an alignment run. Its cameras
// with poses and intrinsics, its tie points with their observations, the
// georeferencing, the similarity applied since alignment and the table of
// the inputs it was made from.
//
// A component persists as one 'TBSM' stream, the whole of its data file
// (version 15 is written; 7 to 15 are read). A version-15 file is opened by
// reading only its header, extension and cameras; the points, observations,
// input tags and input table follow from the data file on the first access
// that needs them, under the component's lock.
//
// IComponent is the primary interface; the second is the data-file
// interface of the project files, IUpdatableDataFile, which the component
// also answers as IDataFileObject and IFileBacked.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/document/component/component_records.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/lens/camera_model_projector.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kComponentStreamTag = 0x4D534254u; // "TBSM"
inline constexpr std::uint32_t kComponentStreamVersion = 15;
inline constexpr std::uint32_t kOldestComponentStreamVersion = 7;
inline constexpr std::uint32_t kComponentInitialFlags = 0x10200;
// Counts are handed out as 32-bit signed values.
inline constexpr std::uint64_t kMaxComponentCount = 0x7FFFFFFF;

inline constexpr CLSID kComponentClassId = makeGuid("21845778-D8E3-435C-9493-2E39FEE10F29");
inline constexpr CLSID kAlignmentComponentClassId = makeGuid("8D0E72A7-E499-4613-8F63-1D2B1532A73E");

struct IComponent : IUnknown {
    static constexpr IID IID_ = makeGuid("21845778-D8E3-435C-9493-2E39FEE10F29");

    // Returns the previous value.
    virtual bool setModified(bool modified) = 0;
    virtual HRESULT getId(GUID* out) = 0;
    virtual HRESULT getRunId(GUID* out) = 0;
    virtual const double* getOrigin() = 0;
    virtual void setOrigin(const double origin[3]) = 0;
    virtual float getSceneScale() = 0;
    virtual void setSceneScale(float scale) = 0;
    virtual const double* getGeoRotation() = 0;
    virtual const SimilarityTransform* getSimilarity() = 0;
    // Stores it, marks the points transformed and the component modified.
    virtual void setSimilarity(const SimilarityTransform& similarity) = 0;
    virtual void setGeoRotation(const double rotation[9]) = 0;
    virtual std::uint32_t getCameraCount() = 0;
    virtual std::uint32_t getFlags() = 0;
    virtual void setFlags(std::uint32_t flags) = 0;
    // E_INVALIDARG for an index at or beyond the count (out untouched).
    virtual HRESULT getCamera(std::uint32_t index, CameraRecord* out) = 0;
    virtual HRESULT setCamera(std::uint32_t index, const CameraRecord& camera) = 0;
    // The array accessors load a lazily opened component first and pass its
    // failure on.
    virtual HRESULT getCameras(CameraRecord** out, std::int32_t* count) = 0;
    virtual HRESULT getInputTags(InputTag** out, std::int32_t* count) = 0;
    virtual HRESULT getPointCount(std::int32_t* out) = 0;
    virtual HRESULT getPoints(TrackPoint** out, std::int32_t* count) = 0;
    virtual HRESULT getObservations(PointObservation** out, std::int32_t* count) = 0;
    virtual HRESULT getReferencePoints(TrackPoint** out, std::int32_t* count) = 0;
    // A full version-15 save.
    virtual HRESULT saveToStream(IStream* stream) = 0;
    // No reference is added: the projectors live as long as the process.
    virtual ICameraModelProjector* getCameraModelObject() = 0;
    virtual CameraModelCode getCameraModelCode() = 0;
    // Switches to the projector of the code; an unsupported code gives
    // E_NOTIMPL and changes nothing.
    virtual HRESULT setCameraModelCode(CameraModelCode code) = 0;
    // Loads a lazily opened component first; E_FAIL when it has no table.
    virtual HRESULT getInputRecordTable(IInputRecordTable** out) = 0;
    virtual void applyComponentSimilarity(double scale, const double rotation[9], const double translation[3]) = 0;
    virtual const CLSID* getClassId() = 0;
    virtual HRESULT writeExtension(IStream* stream) = 0;
    virtual HRESULT readExtension(IStream* stream) = 0;
    // Gives the component another identity (an imported copy of a file's
    // component) and marks it modified; an object that cannot change its
    // identity keeps it.
    virtual void setId(const GUID&) {}
};

// The arrays are allocated, not filled: the caller writes every camera,
// tag, point and observation. A null table E_INVALIDARG; a count above
// 2^31 - 1 E_INVALIDARG; an unsupported model code E_NOTIMPL.
HRESULT createComponent(const GUID& runId, CameraModelCode cameraModelCode, std::uint64_t cameraCount,
                        std::uint64_t pointCount, std::uint64_t referencePointCount, std::uint64_t observationCount,
                        IInputRecordTable* inputTable, IComponent** out);
// For loading: no projector and no table until a stream is read.
HRESULT createEmptyComponent(IComponent** out);

// The shared, stateless projector of a code, created once per process.
// E_NOTIMPL for an unsupported code.
HRESULT sharedCameraModelObject(CameraModelCode code, ICameraModelProjector** out);

} // namespace vm

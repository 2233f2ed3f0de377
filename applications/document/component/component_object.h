// The Component class behind IComponent and IUpdatableDataFile, shared by
// the object's operations and its stream code. Not for other callers.
#pragma once

#include "applications/core/base/owned_critical_section.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/document/component/component.h"
#include "applications/imaging/camera/component_cameras.h"

#include <atomic>
#include <cstdint>

namespace vm {

// The 264 bytes after tag and version of a version-15 stream.
struct ComponentHeader15 {
    // Order and sizes of the fields are the file layout, so a field cannot be added, moved or
    // resized without breaking existing version-15 files.
    GUID id;
    GUID runId;
    double origin[3];
    double geoRotation[9];
    float sceneScale;
    std::uint32_t cameraModelCode;
    std::uint32_t referencePointCount;
    std::uint32_t flags;
    SimilarityTransform similarity;
    std::uint64_t extensionPosition;
    std::uint64_t cameraSectionPosition;
};
// The sum is 32 bytes for the two ids, 24 for the origin and 72 for the rotation, then four 4-byte
// fields up to 144, 104 for the similarity up to 248, and two 8-byte positions. The checks stop
// the build if padding or a changed type shifts any of this.
static_assert(sizeof(ComponentHeader15) == 264);
static_assert(offsetof(ComponentHeader15, similarity) == 144);
static_assert(offsetof(ComponentHeader15, extensionPosition) == 248);

// The leading 8 bytes are the tag and the version, 4 each, so the body starts at byte 272.
inline constexpr std::uint64_t kComponentBodyStart = 8 + sizeof(ComponentHeader15);

// What the bulk of a stream holds once it has been read and checked; moved
// into the component only when everything arrived.
struct ComponentBulk {
    CountedBuffer<CameraRecord> cameras;
    CountedBuffer<InputTag> inputTags;
    CountedBuffer<TrackPoint> points;
    CountedBuffer<TrackPoint> referencePoints;
    CountedBuffer<PointObservation> observations;
};

// The small fields and the cameras can be read straight away, while the other arrays and the input
// table may still be in the data file. Code that touches those must call loadComponentStream first
// and stop if it fails.
class Component : public ComObject<Component, IComponent, IUpdatableDataFile, IComponentCameras> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override;

    // Needed once per object before it is used: initComponent does it as its last step,
    // createEmptyComponent as its only one.
    HRESULT initLock();
    HRESULT initComponent(const GUID& runId, CameraModelCode cameraModelCode, std::uint64_t cameraCount,
                          std::uint64_t pointCount, std::uint64_t referencePointCount, std::uint64_t observationCount,
                          IInputRecordTable* inputTable);
    ~Component() override;

    // IComponent
    bool setModified(bool modified) override;
    HRESULT getId(GUID* out) override;
    HRESULT getRunId(GUID* out) override;
    // Points into the component, so it is valid only as long as the component lives and shows
    // later setOrigin calls.
    const double* getOrigin() override { return origin_; }
    void setOrigin(const double origin[3]) override;
    float getSceneScale() override { return sceneScale_; }
    void setSceneScale(float scale) override { sceneScale_ = scale; }
    const double* getGeoRotation() override { return geoRotation_; }
    const SimilarityTransform* getSimilarity() override { return &similarity_; }
    void setSimilarity(const SimilarityTransform& similarity) override;
    void setGeoRotation(const double rotation[9]) override;
    // Needs no loading, unlike getCameras, because it counts the cameras already in memory.
    std::uint32_t getCameraCount() override { return static_cast<std::uint32_t>(cameras_.size()); }
    std::uint32_t getFlags() override { return flags_; }
    void setFlags(std::uint32_t flags) override { flags_ = flags; }
    HRESULT getCamera(std::uint32_t index, CameraRecord* out) override;
    HRESULT setCamera(std::uint32_t index, const CameraRecord& camera) override;
    HRESULT getCameras(CameraRecord** out, std::int32_t* count) override;
    HRESULT getInputTags(InputTag** out, std::int32_t* count) override;
    HRESULT getPointCount(std::int32_t* out) override;
    HRESULT getPoints(TrackPoint** out, std::int32_t* count) override;
    HRESULT getObservations(PointObservation** out, std::int32_t* count) override;
    HRESULT getReferencePoints(TrackPoint** out, std::int32_t* count) override;
    HRESULT saveToStream(IStream* stream) override;
    // Null until a model has been set. The caller must not release it, as no reference was added.
    ICameraModelProjector* getCameraModelObject() override { return cameraModel_; }
    CameraModelCode getCameraModelCode() override { return cameraModelCode_; }
    HRESULT setCameraModelCode(CameraModelCode code) override;
    HRESULT getInputRecordTable(IInputRecordTable** out) override;
    void applyComponentSimilarity(double scale, const double rotation[9], const double translation[3]) override;
    const CLSID* getClassId() override { return &kComponentClassId; }
    // The extension is empty for this class, so writing and reading it succeed without touching
    // the stream.
    HRESULT writeExtension(IStream*) override { return S_OK; }
    HRESULT readExtension(IStream*) override { return S_OK; }
    void setId(const GUID& id) override
    {
        id_ = id;
        setModified(true);
    }

    // IUpdatableDataFile. The data file's path, null when none is set.
    const char16_t* GetFileName() override;
    HRESULT SetFileName(const char16_t* path) override;
    std::uint8_t IsModified() override { return modified_ ? 1 : 0; }
    // Any nonzero value counts as modified, and the previous state comes back as 1 or 0.
    std::uint8_t SetModified(std::uint8_t modified) override { return setModified(modified != 0) ? 1 : 0; }
    HRESULT Save(IStream* stream) override { return saveToStream(stream); }
    HRESULT Load(IStream* stream) override;
    // Rewrites the header and the camera section of this component's
    // existing version-15 stream; the caller writes over a copy of the file
    // and moves it into place.
    HRESULT Update(IStream* stream) override;
    // Whether Update can serve: the stream is version 15 and the points were
    // not transformed since. The renumbering flag does not matter here.
    std::uint8_t CanUpdate(std::uint8_t) override
    {
        // Update leaves the stored points as they are, so after a transform the file would pair
        // new cameras with old points. A version-14 stream gives 0, and so does a version-15 one
        // after setSimilarity.
        return streamVersion_ == kComponentStreamVersion && !pointsTransformed_ ? 1 : 0;
    }

    // The acquire order lets a thread that sees true also see what was written before a releasing
    // store of the flag.
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    std::uint32_t streamVersion() const { return streamVersion_; }

private:
    HRESULT loadComponentStream();
    HRESULT resetCameraModelObject();
    void fillHeader(ComponentHeader15& header) const;
    HRESULT writeComponentBody(IStream* stream);
    HRESULT writeTrackSection(IStream* stream);
    HRESULT readComponentByVersion(IStream* stream, std::uint32_t version);
    HRESULT readComponentV15(IStream* stream);
    HRESULT readComponentBulk(IStream* stream);
    HRESULT readComponentOld(IStream* stream, std::uint32_t version);
    HRESULT readOldHeader(IStream* stream, std::uint32_t version, std::uint32_t* marker, std::uint64_t* referenceCount);
    HRESULT readOldTracks(IStream* stream, std::uint32_t version, std::uint32_t marker, std::uint64_t referenceCount);
    HRESULT readOldTables(IStream* stream, std::uint32_t version);
    HRESULT buildDefaultInputRecordTable();
    void adoptBulk(ComponentBulk& bulk, bool withCameras);

    // Starts true because a component built in memory has nothing left to fetch from a file.
    std::atomic<bool> loaded_{true};
    bool modified_ = false;
    // Set by setSimilarity and separate from modified_: clearing the modified mark does not clear
    // this one.
    bool pointsTransformed_ = false;
    std::uint32_t flags_ = kComponentInitialFlags;
    GUID id_{};
    GUID runId_{};
    // Starts at the version that is written, so a component built in memory counts as version 15.
    std::uint32_t streamVersion_ = kComponentStreamVersion;
    StringHolder dataPath_;
    double origin_[3] = {0, 0, 0};
    float sceneScale_ = 1.0f;
    double geoRotation_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    SimilarityTransform similarity_ = kIdentitySimilarity;
    // Created by initLock and deleted in the destructor.
    OwnedCriticalSection lock_;
    CountedBuffer<CameraRecord> cameras_;
    // Sized with the camera count in initComponent, so there is one tag for each camera.
    CountedBuffer<InputTag> inputTags_;
    CountedBuffer<TrackPoint> points_;
    CountedBuffer<PointObservation> observations_;
    // Kept apart from points_, but the two together must stay within kMaxComponentCount, and
    // applyComponentSimilarity moves both.
    CountedBuffer<TrackPoint> referencePoints_;
    Holder<IInputRecordTable> inputTable_;
    ICameraModelProjector* cameraModel_ = nullptr; // shared, process lifetime
    // Must change together with cameraModel_, otherwise the code reported would not match the
    // projector handed out.
    CameraModelCode cameraModelCode_ = 0;
};

} // namespace vm

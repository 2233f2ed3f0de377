// The interfaces of the application context beyond the core contract, and
// the shapes of the component list's entries that the context calls.
//
// The renderer, the render scene and the pivot belong to the 3-D code; the
// context hands them out through the provider interfaces below (the
// renderer and the pivot as plain objects until the 3-D code defines their
// own interfaces).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/tasks/application_context_interface.h"

#include <cstdint>

namespace vm {

struct IComponent;
struct CameraRecord;
struct ISelectionHolder;
struct IRenderScene;

// One record of an image pair's point list: two words the caller keeps,
// then the point in the first image (x, y, 1) and in the second (x, y, 1),
// in normalised image coordinates.
struct PointPairRecord {
    float values[8];
};
static_assert(sizeof(PointPairRecord) == 32);
inline constexpr int kPairFirstX = 2;
inline constexpr int kPairFirstY = 3;
inline constexpr int kPairSecondX = 5;
inline constexpr int kPairSecondY = 6;

struct IRendererProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("D904B09F-D0C9-4F7D-BC60-F56BD299B36E");
    virtual HRESULT getRenderer(IUnknown** out) = 0;
};

struct ISceneProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("4ED6C54A-CD51-4D6C-975A-2D9D316E683B");
    virtual HRESULT getScene(IRenderScene** out) = 0;
};

// A model or an ortho projection of a component.
struct IComponentItem : IUnknown {
    static constexpr IID IID_ = makeGuid("DC41C6F7-144E-4019-B878-E65D0428EB79");
    virtual HRESULT getItemId(GUID* out) = 0;
    virtual HRESULT getItemName(IString** out) = 0;
    // The object the item stands for (its model or ortho document) asked
    // for `iid`; an item that stands for no other object answers for
    // itself.
    virtual HRESULT queryItemObject(const IID& iid, void** out) { return QueryInterface(iid, out); }
};

// One entry of the component list: a component with its scene content, its
// models and its ortho projections.
struct IComponentEntry : IUnknown {
    static constexpr IID IID_ = makeGuid("074E4573-3290-4D0D-AC54-1AC7F89D54B5");
    virtual HRESULT getName(IString** out) = 0;
    virtual HRESULT attachWidgets(IRenderScene* scene) = 0;
    virtual HRESULT rebuildResidualContent(IRenderScene* scene) = 0;
    virtual HRESULT rebuildControlPointContent(IRenderScene* scene) = 0;
    virtual HRESULT rebuildConstraintContent(IRenderScene* scene) = 0;
    // The wrapped component with a reference; E_FAIL when there is none.
    virtual HRESULT getComponent(IComponent** out) = 0;
    virtual HRESULT getModel(std::uint32_t index, IComponentItem** out) = 0;
    virtual bool containsObject(IUnknown* object) = 0;
    virtual std::uint32_t getModelCount() = 0;
    virtual HRESULT getOrthoProjection(std::uint32_t index, IComponentItem** out) = 0;
    virtual std::uint32_t getOrthoProjectionCount() = 0;

    // The component's content in the scene, operations in the order of
    // the entry's interface. Each removes its node and, when shown, builds
    // it again (only the sparse point cloud is refilled in place); entries
    // without such content answer E_NOTIMPL.
    // The camera cloud, then the hot cameras with `cameras`, then the
    // residual lines with `cameras && residuals`; the first failure stops.
    virtual HRESULT showCameras(bool /*cameras*/, bool /*residuals*/, IRenderScene*) { return E_NOTIMPL; }
    virtual HRESULT showCameraResiduals(bool, IRenderScene*) { return E_NOTIMPL; }
    virtual HRESULT showHotCameras(bool, IRenderScene*) { return E_NOTIMPL; }
    virtual HRESULT showSparsePoints(bool, IRenderScene*) { return E_NOTIMPL; }
    // The control-point content: markers with names ("gcpPointCloud",
    // which also rebuilds the relation lines), distance constraints,
    // control-point-to-camera lines and the current suggestion's lines.
    virtual HRESULT showControlPoints(bool, IRenderScene*) { return E_NOTIMPL; }
    virtual HRESULT showDistanceConstraints(bool, IRenderScene*) { return E_NOTIMPL; }
    virtual HRESULT showControlPointRelations(bool, IRenderScene*) { return E_NOTIMPL; }
    virtual HRESULT showSuggestedRelations(bool, IRenderScene*) { return E_NOTIMPL; }
    // Empties the models group; when shown, puts the model at `index` in
    // the scene (E_INVALIDARG past the model count).
    virtual HRESULT showModel(bool, IRenderScene*, std::uint32_t /*index*/) { return E_NOTIMPL; }
    // The whole content with the display switches, when the entry becomes
    // current; and its removal, when it stops being current.
    virtual HRESULT buildSceneContent(IRenderScene*) { return E_NOTIMPL; }
    virtual HRESULT clearSceneContent(IRenderScene*) { return E_NOTIMPL; }

    // The cameras by input key (the key of a camera's input; when two
    // cameras share one the later counts). E_INVALIDARG for a key no camera
    // has.
    virtual bool hasInput(std::uint32_t) { return false; }
    virtual HRESULT getCameraByInput(std::uint32_t, CameraRecord*) { return E_NOTIMPL; }
    // Replaces the camera's flag word and writes the record back.
    virtual HRESULT setCameraFlagsByInput(std::uint32_t, std::uint32_t) { return E_NOTIMPL; }
    // 0xFFFFFFFF for a key no camera has.
    virtual std::uint32_t getCameraIndexByInput(std::uint32_t) { return 0xFFFFFFFFu; }

    // The pair lists of two inputs, by input key, as the image views draw
    // them between neighbouring photographs. The shared count is the sum
    // over every tie point of its observations in either camera, halved per
    // point (0 when a key has no camera): room enough for the shared tie
    // points' records, which `getPointPairs` fills (one per live tie point
    // seen by both, at most `capacity`; `*written` says how many). E_FAIL
    // when either key has no camera. The entry keeps no matches of its own.
    virtual std::uint32_t getSharedPointCount(std::uint32_t, std::uint32_t) { return 0; }
    virtual HRESULT getPointPairs(std::uint32_t, std::uint32_t, PointPairRecord*, std::uint32_t /*capacity*/,
                                  std::uint32_t* written)
    {
        if (written)
            *written = 0;
        return E_NOTIMPL;
    }
    virtual std::uint32_t getMatchCount(std::uint32_t, std::uint32_t) { return 0; }
    virtual HRESULT getMatchPairs(std::uint32_t, std::uint32_t, PointPairRecord*, std::uint32_t /*capacity*/,
                                  std::uint32_t* written)
    {
        if (written)
            *written = 0;
        return S_OK;
    }

    // The component's scene state (component_view_state.h): the ground
    // plane, pivot and region taken from the scene into the metadata while
    // the component is current, and put back when it becomes current
    // again; the component's scale on "reconstruction"; the clip box handed
    // to the selected model.
    virtual HRESULT storeViewState(IRenderScene*) { return E_NOTIMPL; }
    virtual HRESULT applyComponentScale(IRenderScene*) { return E_NOTIMPL; }
    virtual HRESULT restoreViewState(IRenderScene*) { return E_NOTIMPL; }
    virtual HRESULT showClipBox(IRenderScene*) { return E_NOTIMPL; }
    // The entry's metadata (made on first use) with a reference. E_POINTER
    // for a null out.
    virtual HRESULT getMetadata(IMetadataContainer** out)
    {
        if (out)
            *out = nullptr;
        return out ? E_NOTIMPL : E_POINTER;
    }
    // The number of observations of live tie points in the key's camera; 0
    // for a key no camera has. May be asked from a background thread.
    virtual std::uint32_t getObservationCount(std::uint32_t) { return 0; }
    // The pair value of two input keys, which the image list keeps with
    // each image's statistics; S_OK for any pair.
    virtual HRESULT getPairValue(std::uint32_t, std::uint32_t) { return S_OK; }
};

// What a component entry answers when it can draw its active model anew in
// the current render mode. Entries without it have nothing to redraw.
struct IActiveModelDisplay : IUnknown {
    static constexpr IID IID_ = makeGuid("9C3E5A71-2B84-4F0D-A6E9-71D35C08B4F2");
    virtual HRESULT refreshActiveModelDisplay() = 0;
};

// The context's component list: the current component, the one with the
// most cameras, the active item and lookups.
struct IComponentList : IUnknown {
    static constexpr IID IID_ = makeGuid("D9D87564-EEAB-4907-B7D3-117F5EC1DD76");
    // E_INVALIDARG when the entry is not in the list.
    virtual HRESULT setCurrentComponent(IComponentEntry* entry) = 0;
    virtual HRESULT getCurrentComponent(IComponentEntry** out) = 0;
    // Null and S_OK when no entry has a camera.
    virtual HRESULT getLargestComponent(IComponentEntry** out) = 0;
    // Null stores the zero id.
    virtual HRESULT setActiveItem(IComponentItem* item) = 0;
    virtual HRESULT getActiveItem(IComponentItem** out) = 0;
    virtual HRESULT findModelByName(const char16_t* name, IComponentItem** out) = 0;
    virtual HRESULT getActiveItemId(GUID* out) = 0;
    virtual HRESULT getSelectionHolder(ISelectionHolder** out) = 0;
};

// What the progress tracker asks of an input the alignment finished: its
// flag word, its alignment state (bit 0: aligned), its type and its
// feature count. Inputs that do not answer it are not counted.
struct IFinishedInputState : IUnknown {
    static constexpr IID IID_ = makeGuid("A2C94F5E-7B31-4C08-9E6D-53F1B0D2C7A4");
    virtual std::uint32_t getInputFlags() = 0;
    virtual HRESULT getAlignmentState(std::uint32_t* state) = 0;
    virtual GUID getInputTypeId() = 0;
    virtual std::int32_t getFeatureCount() = 0;
};

// The input type of laser scans, which count more towards the aligned
// score.
inline constexpr GUID kLaserScanInputType = makeGuid("41320D78-E976-46E2-8215-731F5F2F0DCE");

} // namespace vm

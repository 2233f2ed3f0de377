// ComponentEntry: the application-side wrapper of one reconstruction
// component in the component list. It gives the component a display name,
// keeps its per-component view state (the selected model and whether the
// sparse points are shown) and its named child objects, and writes and
// reads the component's "component" element of the project file.
//
// The models and ortho projections computed from a component are documents
// of their own ("model" and "orthoprojection" entities) kept in the entry's
// model and ortho lists, each in display, file and index order.
//
// Threads: created, named, read and written on one thread at a time (the
// processing thread while a project is read or saved, the main thread
// otherwise); the wrapped component has its own lock.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/app/project/component_point_content.h"
#include "applications/app/project/component_scene_content.h"
#include "applications/app/project/component_view_state.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/streams/indented_text_writer.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/xml/xml_pull_reader.h"
#include "applications/document/component/component.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/ortho_document.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vm {

// The prefix of a component's data file name in the data folder.
inline constexpr char kComponentDataFilePrefix[] = "sfm";
// The entity kind an ortho projection is read with, and the name of its
// element inside an "orthos" list.
inline constexpr char kOrthoListItemName[] = "ortho";

// Gives a name that no other entry has (the caller's rule of uniqueness).
using UniqueNameMaker = std::function<HRESULT(const char16_t* name, IString** out)>;

class ComponentEntry final : public ComObject<ComponentEntry, IComponentEntry, IActiveModelDisplay> {
public:
    // IActiveModelDisplay: the selected model drawn anew in the current
    // render mode, inside the clip box as showClipBox gives it.
    HRESULT refreshActiveModelDisplay() override { return showClipBox(nullptr); }
    // IComponentEntry
    HRESULT getName(IString** out) override;
    HRESULT attachWidgets(IRenderScene*) override { return S_OK; }
    // The residual lines, shown.
    HRESULT rebuildResidualContent(IRenderScene* scene) override { return showCameraResiduals(true, scene); }
    // A change of the control points rebuilds their content as shown.
    HRESULT rebuildControlPointContent(IRenderScene* scene) override { return showControlPoints(true, scene); }
    HRESULT rebuildConstraintContent(IRenderScene* scene) override { return showDistanceConstraints(true, scene); }
    HRESULT getComponent(IComponent** out) override;
    HRESULT getModel(std::uint32_t, IComponentItem** out) override;
    bool containsObject(IUnknown* object) override;
    std::uint32_t getModelCount() override { return static_cast<std::uint32_t>(models_.size()); }
    HRESULT getOrthoProjection(std::uint32_t, IComponentItem** out) override;
    std::uint32_t getOrthoProjectionCount() override { return static_cast<std::uint32_t>(orthos_.size()); }

    // Scene content (component_scene_content.h), built from the inputs the
    // entry's source gives.
    HRESULT showCameras(bool cameras, bool residuals, IRenderScene* scene) override;
    HRESULT showCameraResiduals(bool show, IRenderScene* scene) override;
    HRESULT showHotCameras(bool show, IRenderScene* scene) override;
    // Shows the wait cursor while it fills.
    HRESULT showSparsePoints(bool show, IRenderScene* scene) override;
    HRESULT showModel(bool show, IRenderScene* scene, std::uint32_t index) override;
    // Tells the control-point store which component is current, then
    // builds the cameras with the cameras switch and the residual switch
    // (the latter while the component carries priors), the tie points, the
    // control points and the distance constraints with theirs, and the
    // selected model; the results are not looked at. S_OK.
    HRESULT buildSceneContent(IRenderScene* scene) override;
    // Removes the cameras, the tie points, the control points and the
    // models (the distance constraints and suggestion lines stay); S_OK.
    HRESULT clearSceneContent(IRenderScene* scene) override;
    bool hasInput(std::uint32_t key) override { return getCameraIndexByInput(key) != kNoCamera; }
    HRESULT getCameraByInput(std::uint32_t key, CameraRecord* out) override;
    HRESULT setCameraFlagsByInput(std::uint32_t key, std::uint32_t flags) override;
    std::uint32_t getCameraIndexByInput(std::uint32_t key) override;
    // The pair lists (component_pair_lists.h) of the keys' cameras.
    std::uint32_t getSharedPointCount(std::uint32_t keyA, std::uint32_t keyB) override;
    HRESULT getPointPairs(std::uint32_t keyA, std::uint32_t keyB, PointPairRecord* out, std::uint32_t capacity,
                          std::uint32_t* written) override;
    // The counts of every camera, made on the first call and kept (a later
    // change of the component does not refresh them).
    std::uint32_t getObservationCount(std::uint32_t key) override;
    static constexpr std::uint32_t kNoCamera = kNoCameraIndex;
    // Control-point content (component_point_content.h), built from the
    // inputs the source gives at each call; without a source the nodes are
    // only removed.
    HRESULT showControlPoints(bool show, IRenderScene* scene) override;
    HRESULT showDistanceConstraints(bool show, IRenderScene* scene) override;
    HRESULT showControlPointRelations(bool show, IRenderScene* scene) override;
    HRESULT showSuggestedRelations(bool show, IRenderScene* scene) override;
    void setPointContentSource(PointContentSource source) { pointContentSource_ = std::move(source); }

    // Stores the name that `unique` makes of `name` (the name itself when
    // `unique` is empty). E_INVALIDARG for a null name.
    HRESULT setName(const char16_t* name, const UniqueNameMaker& unique);
    // Keeps the component and names the entry "Component <index>".
    HRESULT initComponentEntry(IComponent* component, std::uint32_t index, const UniqueNameMaker& unique);

    // Where the scene content's inputs come from; without one, from the
    // registered application context (readSceneInputs).
    using SceneInputSource = std::function<void(ComponentSceneInputs& out)>;
    void setSceneInputSource(SceneInputSource source) { sceneInputs_ = std::move(source); }

    std::int32_t getSelectedModel() const { return selectedModel_; }
    void setSelectedModel(std::int32_t index) { selectedModel_ = index; }
    bool sparsePointsVisible() const { return sparsePointsVisible_; }
    void setSparsePointsVisible(bool visible) { sparsePointsVisible_ = visible; }

    // The scene state (component_view_state.h). Store takes the ground
    // plane, the pivot and the region from the scene into the metadata and
    // the tie points switch into the entry; a ground plane that does not
    // normalise to finite values leaves the stored one. Restore puts them
    // back: diag(s, s, s, 1) x ground plane on "reconstruction" (identity
    // for a missing or non-finite one), the pivot only while the main
    // queue executes a command (a "Pivot" of another kind counts as none),
    // the region through ReplaceObject or DeleteObject (that submission's
    // result is not looked at), the switch, and the selected model. The
    // clip box goes to the selected model as its inverse, or no matrix
    // when there is none or it is singular or not finite.
    HRESULT storeViewState(IRenderScene* scene) override;
    HRESULT applyComponentScale(IRenderScene* scene) override;
    HRESULT restoreViewState(IRenderScene* scene) override;
    HRESULT showClipBox(IRenderScene* scene) override;
    // The child "metadata", made and stored on first use.
    HRESULT getMetadata(IMetadataContainer** out) override;
    // Where restore and store find the main queue, the pivot and the tie
    // points switch; without one, in the registered application context.
    using ViewServiceSource = std::function<void(ComponentViewServices& out)>;
    void setViewServiceSource(ViewServiceSource source) { viewServices_ = std::move(source); }

    // The model list. A negative index appends, a larger one is clamped to
    // the count.
    HRESULT insertModel(IModelDocument* model, std::int32_t index);
    // E_INVALIDARG for an index not below the count.
    HRESULT getModelDocument(std::uint32_t index, IModelDocument** out);
    // False for a bad index; otherwise removes the model and adjusts the
    // selected model (the removed one becomes -1, later ones move down).
    bool removeModel(std::uint32_t index);
    // The first index holding `model`, or -1.
    std::int32_t indexOfModel(IModelDocument* model) const;

    // The ortho list, indexed like the model list.
    HRESULT insertOrtho(IOrthoDocument* ortho, std::int32_t index);
    HRESULT getOrthoDocument(std::uint32_t index, IOrthoDocument** out);
    bool removeOrtho(std::uint32_t index);
    std::int32_t indexOfOrtho(IOrthoDocument* ortho) const;

    // The named children, in the order they were added.
    std::uint32_t childCount() const { return static_cast<std::uint32_t>(children_.size()); }
    HRESULT setChild(const char16_t* name, IEntity* child);

    // Writes the "component" element: the component's data file through
    // the save context (its name prefixed "sfm"), the opening line with the
    // attributes, one element per named child, one "model" line per model
    // and one "orthoprojection" line per ortho projection, and the closing
    // line.
    HRESULT writeComponentElement(IIndentedTextWriter* writer, IProjectSaveContext* context);
    // With the reader on the element's start: reads the attributes, loads
    // the component from its data file through the load context, checks
    // its id, and reads the models and ortho projections ("model" and
    // "orthoprojection" elements, or the "model" and "ortho" children of a
    // "models" or "orthos" list; other list children are skipped) and the
    // named children. An ortho projection whose name cannot be set fails. The class id chooses the
    // component: the plain one (also when absent) or the alignment
    // component, which "tiepoints" also chooses, naming a separate file of
    // its feature data. E_INVALIDARG without "name", "fileName" or "id";
    // E_FAIL for a malformed "id" or "classId"; E_NOTIMPL for any other
    // class (reported as "Error loading component.").
    HRESULT readComponentElement(IXmlPullReader* reader, IProjectLoadContext* context, const UniqueNameMaker& unique,
                                 IProgressReportCallback* progress);

private:
    // A model with the item the component list shows for it.
    struct ModelSlot {
        Holder<IModelDocument> document;
        Holder<IComponentItem> item;
    };
    struct OrthoSlot {
        Holder<IOrthoDocument> document;
        Holder<IComponentItem> item;
    };
    // What a "component" element's attributes say of its stored component.
    struct StoredComponent {
        CLSID classId = kComponentClassId;
        GUID id{};
        std::u16string fileName;
        std::u16string tiePoints;
    };
    // Loads the component of its data file into component_ and checks its id.
    HRESULT loadComponentFile(const StoredComponent& stored, IProjectLoadContext* context,
                              IProgressReportCallback* progress);
    // A child element of the component: its models, orthophotos or an entity.
    HRESULT readComponentChild(IXmlPullReader* reader, IProjectLoadContext* context, const char* item,
                               const std::u16string& fileName, IProgressReportCallback* progress);
    HRESULT readModel(IXmlPullReader* reader, IProjectLoadContext* context);
    HRESULT readOrtho(IXmlPullReader* reader, IProjectLoadContext* context);

    ComponentSceneInputs sceneInputs() const;
    // The child "metadata" when there is one (nothing is made).
    Holder<IMetadataContainer> findMetadata() const;
    ComponentViewServices viewServices() const;
    float componentScale() const;
    HRESULT restoreGroundPlane(IMetadataContainer* metadata, IRenderScene* scene);
    HRESULT restorePivot(IMetadataContainer* metadata, IRenderScene* scene, const ComponentViewServices& services);
    void restoreRegion(IMetadataContainer* metadata, IRenderScene* scene, const ComponentViewServices& services);

    SceneInputSource sceneInputs_;
    ViewServiceSource viewServices_;
    StringHolder name_;
    std::vector<ModelSlot> models_;
    std::vector<OrthoSlot> orthos_;
    Holder<IComponent> component_;
    std::vector<std::pair<std::u16string, Holder<IEntity>>> children_;
    std::int32_t selectedModel_ = -1;
    bool sparsePointsVisible_ = true;
    PointContentSource pointContentSource_;
    // Observations per camera index; the image list asks from its
    // background thread, so they are made and read under the lock.
    std::mutex observationLock_;
    std::vector<std::uint32_t> observationCounts_;
    bool observationsCounted_ = false;
};

// A new empty entry with one reference.
HRESULT createComponentEntry(ComponentEntry** out);

// Writes the element of `entity` that `context` prints (an XML text of
// LF lines) as lines of `writer` at its level, each ending with CR LF.
HRESULT writeEntityLines(IIndentedTextWriter* writer, IProjectSaveContext* context, const char* elementName,
                         IEntity* entity);

} // namespace vm

// The 3-D scene as model documents use it (ModelScene) over the render
// scene: groups and point sets (item ids as their values) become scene
// nodes, the view's display
// mode is kept here, and the work that must follow a scene change (mode
// storing, highlight and model-part tasks, the region replacement and box
// removal) is queued and run by runPostedTasks, as the main queue runs it
// after the current operation. The mesh display builder loads one mesh part
// node "p<i>_<mode>" per shown part (model_part_nodes.h) once
// loadsPartGeometry is on; off, it adds an empty node of that name.
//
// Threads: the main thread, but for post, which part loads call from the
// processing thread.
#pragma once

#include "applications/app/context/model_part_nodes.h"
#include "applications/app/context/scene_paths.h"
#include "applications/document/model/model_document.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vm {

class RenderSceneModelScene final : public ModelScene {
public:
    explicit RenderSceneModelScene(IRenderScene* scene) : scene_(scene) {}

    bool hasNode(const char16_t* path) override;
    HRESULT addGroupNode(const char16_t* parentPath, const char16_t* name) override;
    HRESULT removeChild(const char16_t* parentPath, const char16_t* name) override;
    HRESULT removeAllChildren(const char16_t* path) override;
    HRESULT setTransform(const char16_t* path, const Matrix4f& matrix) override;
    const char16_t* childNames(const char16_t* path) override;
    HRESULT addPointNode(const char16_t* parentPath, const char16_t* name, std::uint32_t model, const float* vertices,
                         const std::uint32_t* itemIds, std::uint32_t count) override;
    // The application's render mode when the program gives it, else the
    // mode kept here.
    std::uint32_t chooseRenderMode() override { return renderMode ? renderMode() : displayMode; }
    HRESULT postDisplayMode(std::uint32_t mode) override;
    HRESULT buildModelMeshNodes(IModelDocument* document, std::uint32_t mode, const Matrix4f* clip) override;
    HRESULT buildModelPartMeshNode(IModelDocument* document, std::uint32_t model, std::uint32_t mode,
                                   const Matrix4f* clip) override;
    // Counts, then hands the box's title and text to onRestrictedMessage.
    void showRestrictedRenderingMessage() override;
    HRESULT postModelPartTask(bool shown, const GUID& documentId, std::uint32_t model) override;
    HRESULT postHighlightTasks() override;
    HRESULT postRemoveReconstructionBox() override;
    HRESULT postReplaceRegionFromMatrix(const GUID& componentId, const Matrix4f& box) override;
    HRESULT refreshClippingBox(const GUID& componentId) override;
    bool isUndoing() override { return false; }

    IRenderScene* scene() const { return scene_; }
    // Runs what was posted, in order.
    void runPostedTasks();

    // The view's display mode (1 points, 2 solid, 3 sweet, 4 automatic).
    std::uint32_t displayMode = kDisplayPoints;
    // The program's render mode and the switch to another (posted display
    // modes go to it once they run); either may be empty.
    std::function<std::uint32_t()> renderMode;
    std::function<HRESULT(std::uint32_t mode)> switchRenderMode;
    // What the mesh display builder answers (S_OK: it adds its nodes).
    HRESULT meshBuildResult = S_OK;
    std::uint64_t triangleBudget = kDefaultTriangleBudget;
    std::uint32_t restrictedMessages = 0;
    // What the builder left when the scene was over its triangle budget
    // (empty: the general texts).
    std::u16string builderTitle;
    std::u16string builderText;
    std::function<void(const char16_t* title, const char16_t* text)> onRestrictedMessage;
    // The names of the posted tasks that ran, in order.
    std::vector<std::string> ranTasks;
    // Load the parts' geometry (the application turns it on; documents
    // without stored geometry keep the empty nodes).
    bool loadsPartGeometry = false;
    // The processing queue the part loads go to (empty: they run as posted
    // tasks) and the shutdown test that stops them.
    PartLoadSubmit submitProcessing;
    PartLoadStopping shuttingDown;
    // Application events of the part loads; may be empty.
    std::function<void(std::uint32_t code, std::uintptr_t value)> broadcastEvent;
    // The image of a textured model's "diffuseTexture"; may be empty.
    std::function<HRESULT(ITexturePageTable* pages, IRasterImage** out)> textureImage;
    // The selection highlight of the shown models read anew, and one part's
    // highlight added (shown) or removed, run as the posted highlight and
    // model-part work; either may be empty.
    std::function<HRESULT()> refreshHighlights;
    std::function<HRESULT(bool shown, const GUID& modelId, std::uint32_t part)> refreshPartHighlight;
    // The application's progress object for the part loads; may be empty.
    std::function<HRESULT(IProgressReportCallback** out)> progressSink;
    // The atlas packing of a model of several pages; may be empty.
    std::function<HRESULT(IUnknown* container, IUnknown* node, ITexturePageTable* pages)> startAtlas;
    // Called when work is queued while none was waiting (the application
    // posts runPostedTasks to its main queue then); may be empty.
    std::function<void()> onFirstPosted;

private:
    HRESULT post(const char* name, std::function<void()> work);
    HRESULT addMeshNode(IModelDocument* document, std::uint32_t model, std::uint32_t mode);
    HRESULT loadPartNodes(IModelDocument* document, std::uint32_t mode, const Matrix4f* clip, std::int32_t part);

    IRenderScene* scene_;
    std::u16string names_;
    // The posted work. Part loads hold it too, so that a load ending after
    // this object went posts into a queue nobody runs.
    struct PostedWork {
        std::mutex lock;
        std::vector<std::pair<std::string, std::function<void()>>> tasks;
    };
    static HRESULT postTo(PostedWork* posted, const char* name, std::function<void()> work,
                          const std::function<void()>& onFirst);
    std::shared_ptr<PostedWork> posted_{new (std::nothrow) PostedWork};
};

} // namespace vm

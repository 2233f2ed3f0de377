// The mesh display of a model in the 3-D view: one mesh part node
// "p<part>_<mode>" per shown part under the model's group, loaded part by
// part in a part-load list, with the model's "diffuseTexture" for the
// textured layout, a sweep of the other modes' part nodes and a highlight
// refresh at the end. A model whose displayed triangles exceed the budget
// is refused with a message for the caller to show.
//
// Threads: the build runs on the UI thread; the list runs where `submit`
// puts it (the processing queue) and every scene change goes through
// `postMain`.
#pragma once

#include "applications/app/context/model_part_loads.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/model/model_document.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

struct ITexturePageTable;

inline constexpr char16_t kDiffuseTextureName[] = u"diffuseTexture";
// The application event of a part load's start (value 0) and end (1).
inline constexpr std::uint32_t kPartLoadEvent = 0x5401;
// The progress stage of one part's load.
inline constexpr std::uint32_t kPartLoadStage = 0x4999;

// Where the build puts its work.
struct ModelPartBuildHooks {
    IRenderScene* scene = nullptr;
    // Runs the work later on the UI thread (the main queue).
    std::function<HRESULT(std::function<void()>)> postMain;
    // The processing queue; empty: the list runs through postMain.
    PartLoadSubmit submit;
    PartLoadStopping stopping;
    std::uint64_t triangleBudget = 10000000;
    // The application's progress object: each part's load is a stage on it,
    // reported in blocks and cancelled through it. May be null.
    Holder<IProgressReportCallback> progress;
    // Told on the UI thread as each part load starts (0) and ends (1);
    // may be empty.
    std::function<void(std::uint32_t code, std::uintptr_t value)> broadcast;
    // Refreshes the selection highlight (posted after the parts).
    std::function<HRESULT()> postHighlight;
    // The image the model's "diffuseTexture" shows (its texture pages laid
    // out as the textured layout's tiles); empty: no texture node.
    std::function<HRESULT(ITexturePageTable* pages, IRasterImage** out)> textureImage;
    // When textureImage gives no image (several pages): packs the pages
    // into an atlas for `node`, the model's texture node in no group yet,
    // which the packing puts into `container` (the model's group, an
    // ISceneGroupReference) itself. Called on the UI thread; empty: such a
    // model gets no texture node.
    std::function<HRESULT(IUnknown* container, IUnknown* node, ITexturePageTable* pages)> startAtlas;
};

// What a refused build leaves for the message box.
struct ModelDisplayError {
    std::u16string title;
    std::u16string text;
};

// part < 0: every part. E_INVALIDARG without a document or scene, E_FAIL
// over the budget (with `error` filled) or for a textured display without
// texture pages.
HRESULT buildModelPartNodes(const ModelPartBuildHooks& hooks, IModelDocument* document, std::uint32_t mode,
                            const Matrix4f* clip, std::int32_t part, ModelDisplayError& error);

// The texture of a model of one page: that page (S_FALSE and no image for
// several pages, which need an atlas).
HRESULT loadSinglePageTexture(ITexturePageTable* pages, IRasterImage** out);

// Whether `name` reads as "p<index>_<mode>"; the index follows the letter.
bool parsePartNodeName(const char16_t* name, std::uint32_t* index, std::uint32_t* mode);

} // namespace vm

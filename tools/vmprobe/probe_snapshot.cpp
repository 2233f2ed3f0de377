// `vmprobe snapshot`: a model of a project rendered off screen into a PNG
// or JPEG file, seen from a 3-D view's camera file as Render image sees it
// or from a camera of the model's component as the report's RenderMesh
// does.
#include "applications/app/jobs/exports/snapshot_task.h"
#include "applications/app/jobs/render/model_render.h"
#include "applications/app/jobs/reports/flyover_path.h"
#include "applications/app/jobs/reports/report_model_provider.h"
#include "applications/app/project/component_entry.h"
#include "applications/document/model/model_document.h"
#include "applications/imaging/camera/component_cameras.h"
#include "applications/render/scene/camera_file.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_project_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace vmprobe {

namespace {

using vm::Holder;

// The initial values stand for options not given. parse fills the struct; makeView and runSnapshot
// then only read it. The pointers set by parse point into argv, so nothing here is freed.
struct Options {
    const char* project = nullptr;
    const char* model = nullptr;
    const char* viewCamera = nullptr;
    // Lies below -1, the lowest value --camera accepts, so it means that no component camera was
    // chosen.
    long camera = -2;
    bool hasCamera = false;
    long width = 800, height = 600;
    long type = vm::kRenderColoured;
    long colour = -1; // the model's own colours for --camera, else 1
    long shading = 0;
    std::uint32_t background = 0xFFFFFFFFu;
    bool hasBackground = false;
    const char* out = nullptr;
};

// Reads the whole text as an integer within low..high and leaves *out alone on failure. Base 0
// takes decimal, 0x hexadecimal and leading-zero octal, so "010" is 8.
bool number(const char* text, long low, long high, long* out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 0);
    // strtol turns an empty text into 0 with end at the terminator, so only the first test refuses
    // it. The second refuses trailing characters, as in "12x".
    if (!text[0] || *end || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// Walks the arguments once. An option moves i over its values, and a repeated option keeps the
// last one. An option without its value matches no branch and ends in the final refusal.
bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--model" && more) {
            o.model = argv[++i];
        } else if (a == "--view-camera" && more) {
            o.viewCamera = argv[++i];
        } else if (a == "--camera" && more) {
            if (!number(argv[++i], -1, 1 << 24, &o.camera))
                return false;
            o.hasCamera = true;
        } else if (a == "--size" && i + 2 < argc) {
            if (!number(argv[i + 1], 1, 16384, &o.width) || !number(argv[i + 2], 1, 16384, &o.height))
                return false;
            i += 2;
        } else if (a == "--type" && more) {
            if (!number(argv[++i], 0, 3, &o.type))
                return false;
        } else if (a == "--colour" && more) {
            if (!number(argv[++i], 0, 1, &o.colour))
                return false;
        } else if (a == "--shading" && more) {
            if (!number(argv[++i], 0, 2, &o.shading))
                return false;
        } else if (a == "--background" && more) {
            char* end = nullptr;
            const char* text = argv[++i];
            const unsigned long value = std::strtoul(text, &end, 16);
            if (!text[0] || *end || value > 0xFFFFFFFFul)
                return false;
            o.background = static_cast<std::uint32_t>(value);
            o.hasBackground = true;
        } else if (a == "--out" && more) {
            o.out = argv[++i];
        } else if (!o.project && a.rfind("--", 0) != 0) {
            // The first argument without a leading "--" is the project; a second one is refused.
            o.project = argv[i];
        } else {
            return false;
        }
    }
    // The last two booleans must differ, so exactly one of --view-camera and --camera is accepted;
    // both or neither fails.
    return o.project && o.model && o.out && (o.viewCamera != nullptr) != o.hasCamera;
}

// Searches the components in order and gives the first model whose name matches exactly. Entries
// and documents that cannot be fetched are skipped, so E_FAIL also covers a model that could not
// be read.
HRESULT findModel(ProjectSession& session, const char* name, Holder<vm::IModelDocument>& out)
{
    const std::u16string wanted = vm::utf8ToUtf16(name);
    for (std::int32_t k = 0; k < session.context->getComponentCount(); ++k) {
        Holder<vm::ComponentEntry> entry;
        if (FAILED(session.entry(k, entry.put())))
            continue;
        for (std::uint32_t m = 0; m < entry->getModelCount(); ++m) {
            Holder<vm::IModelDocument> document;
            if (SUCCEEDED(entry->getModelDocument(m, document.put())) && document && document->getName() &&
                wanted == document->getName()) {
                out = document;
                return S_OK;
            }
        }
    }
    return E_FAIL;
}

// The view and the request's fixed part: the camera file's view camera, or
// the component's camera (-1: the first fly-over viewpoint).
HRESULT makeView(ProjectSession& session, const Options& o, vm::IModelDocument* model, vm::RenderRequest& request,
                 vm::ViewCameraRecord& view)
{
    const auto w = static_cast<std::uint32_t>(o.width), h = static_cast<std::uint32_t>(o.height);
    if (o.viewCamera) {
        Holder<vm::IViewCamera> camera;
        VM_RETURN_IF_FAILED(vm::createViewCamera(camera.put()));
        const std::u16string path = vm::utf8ToUtf16(std::filesystem::absolute(o.viewCamera).string().c_str());
        std::uint32_t viewWidth = 0, viewHeight = 0;
        std::string message;
        const HRESULT read = vm::readCameraFile(path.c_str(), camera.get(), &viewWidth, &viewHeight, &message);
        if (FAILED(read)) {
            std::fprintf(stderr, "vmprobe snapshot: %s\n", message.c_str());
            return read;
        }
        request.colourType = o.colour < 0 ? 1 : std::uint32_t(o.colour);
        // The model node as Render image finds it in the 3-D view's scene:
        // the project's reconstruction node above the model's placement.
        vm::Matrix4f node{};
        VM_RETURN_IF_FAILED(vm::readModelNodeTransform(session.context->renderScene(), model, node));
        return vm::snapshotViewOfCamera(camera.get(), node, w, h, &view);
    }
    Holder<vm::IComponent> component;
    VM_RETURN_IF_FAILED(model->getComponentObject(component.put()));
    vm::FlyoverPath flyover;
    // Only -1 needs the fly-over path; for other numbers the path handed to renderMeshView stays
    // as constructed. A failed computation is reported as E_INVALIDARG, whatever its own code was.
    if (o.camera == -1 && FAILED(vm::computeFlyoverPath(flyover, component.get(), session.context->sfmPipeline())))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(vm::renderMeshView(component.get(), &flyover, std::int32_t(o.camera), w, h, &view));
    // Changes the view in place, so it has to follow renderMeshView, which fills it.
    vm::placeViewOnModel(vm::modelPlacementOf(model), &view);
    request.component = component;
    request.colourType = o.colour < 0 ? vm::renderMeshColourType(model) : std::uint32_t(o.colour);
    // runSnapshot has already stored the default of opaque white. Without --background it is
    // replaced here by 0, whose alpha is zero; the camera-file branch keeps the white.
    if (!o.hasBackground)
        request.background = 0;
    return S_OK;
}

} // namespace

// Returns 0 when the picture was rendered, 1 when opening, lookup or rendering failed and 2 for
// bad arguments. Once the session is open, errors travel in hr instead of returning early, so
// those paths all reach the final session.stop().
int runSnapshot(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs("usage: vmprobe snapshot PROJECT --model NAME (--view-camera FILE.json | --camera N) [--size W H]"
                   " [--type T] [--colour C] [--shading S] [--background 0xAARRGGBB] --out FILE.png|jpg\n",
                   stderr);
        return 2;
    }
    // Made absolute so that a bare name has a parent folder: with /work as the working directory,
    // "shot.png" gives the folder "/work/" and the name "shot". From the relative path the folder
    // would come out as "/".
    const std::filesystem::path out = std::filesystem::absolute(o.out);
    const std::string extension = out.extension().string();
    // The comparison is case-sensitive, so ".PNG" and ".jpeg" are refused, before the project is
    // opened.
    if (extension != ".png" && extension != ".jpg") {
        std::fputs("vmprobe snapshot: --out names a .png or .jpg file\n", stderr);
        return 2;
    }
    ProjectSession session;
    HRESULT hr = session.openInPlace(o.project);
    if (FAILED(hr)) {
        std::printf("open 0x%08X\n", static_cast<unsigned>(hr));
        session.stop();
        return 1;
    }
    Holder<vm::IModelDocument> model;
    hr = findModel(session, o.model, model);
    vm::RenderRequest request;
    request.width = static_cast<std::uint32_t>(o.width);
    request.height = static_cast<std::uint32_t>(o.height);
    request.folder = vm::utf8ToUtf16((out.parent_path().string() + "/").c_str());
    request.name = vm::utf8ToUtf16(out.stem().string().c_str());
    request.outputType = extension == ".png" ? vm::kRenderOutputPng : vm::kRenderOutputJpeg;
    request.renderType = static_cast<std::uint32_t>(o.type);
    request.shadingType = static_cast<std::uint32_t>(o.shading);
    // Has to be set before makeView, which may replace it.
    request.background = o.background;
    vm::ViewCameraRecord view{};
    if (SUCCEEDED(hr))
        hr = makeView(session, o, model.get(), request, view);
    // The photographs of the composite render types.
    Holder<vm::IComponent> component;
    // After a failed lookup the first test ends the chain before the empty model is dereferenced.
    // Finding no component here leaves hr as it was, and rendering goes on without the image
    // sources.
    if (SUCCEEDED(hr) && SUCCEEDED(model->getComponentObject(component.put())) && component) {
        Holder<vm::IComponentCameras> cameras;
        // The results of the two create calls are ignored, so a failure there does not stop the
        // rendering.
        if (SUCCEEDED(component.queryTo(cameras)) && session.context->sfmPipeline()) {
            (void)vm::createCameraImageSource(request.cameraSource.put(), nullptr, session.context->sfmPipeline(),
                                              cameras.get());
            (void)vm::createCameraImageProvider(request.cameraImages.put(), session.context->sfmPipeline(),
                                                cameras.get());
        }
        request.component = component;
        // --camera 5 gives 5, while -1 and the unset -2 of a camera file both give 0.
        request.snapshotCamera = o.camera >= 0 ? std::int32_t(o.camera) : 0;
    }
    if (SUCCEEDED(hr))
        hr = session.onProcessing([&] { return vm::renderSnapshot(request, view, model.get(), nullptr); });
    if (SUCCEEDED(hr))
        std::printf("snapshot %u %u %s\n", request.width, request.height, out.string().c_str());
    else
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    session.stop();
    return SUCCEEDED(hr) ? 0 : 1;
}

} // namespace vmprobe

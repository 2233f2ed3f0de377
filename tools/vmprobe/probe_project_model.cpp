// project-model: a project opened headless as the program opens it, its
// components, their models with their region headers, the cameras of one
// component and one model joined as a PLY file, the last two in the frame
// of a model export when asked.
#include "applications/app/exports/export_transform.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/project/component_view_state.h"
#include "applications/document/model/model_document.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_project_session.h"
#include "tools/vmprobe/probe_stored_model.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vmprobe {

namespace {

using vm::Holder;

// The parsed command line. A component of -1 stands for the current one, and model is an index
// within the chosen component. The text pointers refer to argv, so nothing here owns them; a null
// ply means that no file is written.
struct Options {
    const char* project = nullptr;
    long component = -1;
    long model = 0;
    const char* ply = nullptr;
    bool cameras = false;
    bool exportFrame = false;
};

// Accepts whole decimal numbers from 0 to 1000000: "12" passes, while an empty text, "12x" and
// "-1" fail. The upper bound also catches numbers too large for strtol, which returns its maximum
// for them. The target is written only on success, so a default survives a failure.
bool parseIndex(const char* text, long* out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!text[0] || *end || value < 0 || value > 1000000)
        return false;
    *out = value;
    return true;
}

// The first argument without leading dashes is the project; a second one, an unknown option or an
// option lacking its value ends the parse with false. A parse without a project fails as well.
bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--component" && i + 1 < argc) {
            if (!parseIndex(argv[++i], &o.component))
                return false;
        } else if (a == "--model" && i + 1 < argc) {
            if (!parseIndex(argv[++i], &o.model))
                return false;
        } else if (a == "--ply" && i + 1 < argc) {
            o.ply = argv[++i];
        } else if (a == "--cameras") {
            o.cameras = true;
        } else if (a == "--export-frame") {
            o.exportFrame = true;
        } else if (!o.project && a.rfind("--", 0) != 0) {
            // The pointer from argv is stored and not the text of a, which is destroyed at the end
            // of each pass.
            o.project = argv[i];
        } else {
            return false;
        }
    }
    return o.project != nullptr;
}

std::string textOf(const char16_t* text) { return text ? vm::utf16ToUtf8(text) : std::string(); }

// Both separators count, since a project may hold paths written on another platform:
// "C:\photos\a.jpg" and "/photos/a.jpg" both give "a.jpg". A path without a separator comes back
// whole, and a null path gives an empty text.
std::string baseName(const char16_t* path)
{
    const std::string full = textOf(path);
    const std::size_t slash = full.find_last_of("/\\");
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

// Parts, vertices and triangles of every part's mesh.
HRESULT countModel(vm::IReconstruction* model, std::uint64_t* vertices, std::uint64_t* triangles)
{
    *vertices = *triangles = 0;
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        // A part without a mesh adds nothing to the totals but still counts in the "parts" figure
        // that printModel takes from getModelCount.
        if (!part->hasMesh())
            continue;
        Holder<vm::IPartMesh> mesh;
        VM_RETURN_IF_FAILED(part->loadMeshShape(mesh.put()));
        vm::Float4* positions = nullptr;
        vm::MeshTriangle* faces = nullptr;
        // Each part reports 32-bit counts; the totals are 64-bit so that many large parts can be
        // summed without wrapping.
        std::uint32_t v = 0, t = 0;
        VM_RETURN_IF_FAILED(mesh->getPositions(&positions, &v));
        VM_RETURN_IF_FAILED(mesh->getInteriorTriangles(&faces, &t));
        *vertices += v;
        *triangles += t;
    }
    return S_OK;
}

// Prints one model line and one region line for model m of component k. A model whose
// reconstruction cannot be had gets an "unreadable" line instead and no region line.
void printModel(long k, std::uint32_t m, vm::IModelDocument* document)
{
    Holder<vm::IReconstruction> model;
    if (FAILED(document->getReconstruction(model.put())) || !model) {
        std::printf("model %ld %u name \"%s\" unreadable\n", k, m, textOf(document->getName()).c_str());
        return;
    }
    std::uint64_t vertices = 0, triangles = 0;
    // The result is kept and not acted on at once: the model line is printed even after a failure,
    // with the totals reached so far, and the line below it then says that the meshes were
    // unreadable.
    const HRESULT counted = countModel(model.get(), &vertices, &triangles);
    std::printf("model %ld %u name \"%s\" parts %u vertices %" PRIu64 " triangles %" PRIu64
                " coloured %d textured %d cleanmark %u\n",
                k, m, textOf(document->getName()).c_str(), model->getModelCount(), vertices, triangles,
                model->getModelCount() > 0 && model->allModelsColoured() ? 1 : 0,
                model->getModelCount() > 0 && model->allModelsTextured() ? 1 : 0, document->getCleanMark());
    if (FAILED(counted))
        std::printf("model %ld %u meshes unreadable %s\n", k, m, hexCode(counted).c_str());
    const vm::ReconstructionHeader* header = model->getHeader();
    // A missing header and a header without a region print the same line, so a reader of the
    // output finds a region line for every readable model.
    if (!header || !header->hasRegion) {
        std::printf("region none\n");
        return;
    }
    const vm::ReconstructionRegionBox& r = header->region;
    // Nine significant digits are enough to read a float back to exactly the same value, so
    // printed regions can be compared without rounding loss.
    std::printf("region %.9g %.9g %.9g", r.centre[0], r.centre[1], r.centre[2]);
    for (float a : r.axes)
        std::printf(" %.9g", double(a));
    for (float e : r.halfExtents)
        std::printf(" %.9g", double(e));
    std::printf("\n");
}

// A component without models: the reconstruction region it keeps in its
// metadata (a box matrix: half-axis rows, centre row), in the form of a
// model's region line: centre, unit axes, half-extents.
void printSavedRegion(vm::ComponentEntry* entry)
{
    Holder<vm::IMetadataContainer> metadata;
    float box[16];
    // Metadata that cannot be had and metadata without this key are treated alike, as no region.
    if (FAILED(entry->getMetadata(metadata.put())) ||
        !vm::readMetadataTransform(metadata.get(), vm::kReconstructionRegionKey, box)) {
        std::printf("region none\n");
        return;
    }
    double axes[9];
    double half[3];
    for (int row = 0; row < 3; ++row) {
        // The matrix is stored in rows of four: the half-axes start at 0, 4 and 8 and the centre
        // at 12. The fourth number of each row is not used.
        const float* r = box + 4 * row;
        // The length of a half-axis row is the half-extent, and the row divided by it is the unit
        // axis: (0, 3, 4) gives 5 and (0, 0.6, 0.8). A row of zeros gives a zero axis, which
        // avoids a division by zero.
        half[row] = std::sqrt(double(r[0]) * r[0] + double(r[1]) * r[1] + double(r[2]) * r[2]);
        for (int c = 0; c < 3; ++c)
            axes[3 * row + c] = half[row] > 0 ? r[c] / half[row] : 0.0;
    }
    std::printf("region %.9g %.9g %.9g", double(box[12]), double(box[13]), double(box[14]));
    for (double a : axes)
        std::printf(" %.9g", a);
    for (double e : half)
        std::printf(" %.9g", e);
    std::printf("\n");
}

// The frame of a project-frame export without move or scale, the one a
// model export of the component writes its vertices in by default.
HRESULT createPlainExportFrame(vm::IComponent* component, vm::IExportTransform** out)
{
    // Zero move and unit scale leave the project frame as it is.
    const double move[3] = {0, 0, 0};
    const double scale[3] = {1, 1, 1};
    vm::ExportCoordinateSettings settings;
    VM_RETURN_IF_FAILED(vm::exportSettingsFromComponent(component, vm::kExportProjectFrame, move, scale,
                                                        u"+proj=geocent +ellps=WGS84 +no_defs", u"local:1 - Euclidean",
                                                        settings));
    return vm::createExportTransform(out, settings, nullptr);
}

// Prints a line for each camera whose record can be read and, when a frame is given, whose centre
// can be transformed. Others are left out without a message, so the printed index j may have gaps.
// With a null frame the centres stay in the component's own coordinates.
void printCameras(long k, vm::IComponent* component, vm::ISfmPipeline* inputs, vm::IExportTransform* frame)
{
    for (std::uint32_t j = 0; j < component->getCameraCount(); ++j) {
        vm::CameraRecord camera{};
        if (FAILED(component->getCamera(j, &camera)))
            continue;
        // The centre is -R^T t.
        double c[3];
        // The sum runs down column i of the rotation, which applies the transpose without forming
        // it. With an identity rotation and a translation of (1, 2, 3) the centre is (-1, -2, -3).
        for (int i = 0; i < 3; ++i)
            c[i] = -(camera.rotation(0, i) * camera.translation.x + camera.rotation(1, i) * camera.translation.y +
                     camera.rotation(2, i) * camera.translation.z);
        // The transform works in place: c goes in as component coordinates and is printed below in
        // the export frame.
        if (frame && FAILED(frame->TransformPoint(c)))
            continue;
        // The name stays empty when the input cannot be had; the camera line is printed all the
        // same.
        std::string file;
        Holder<vm::ISfmInput> input;
        if (inputs && SUCCEEDED(inputs->getInput(camera.inputIndex, input.put())) && input)
            file = baseName(input->getPath());
        std::printf("camera %ld %u %u %.9g %.9g %.9g %s\n", k, j, camera.inputIndex, c[0], c[1], c[2], file.c_str());
    }
}

} // namespace

// Lists every component with its models, then does the camera and PLY work for the chosen one
// alone. Returns 2 for bad arguments, 1 when the project did not open or the frame or PLY file
// failed, and otherwise 0; models or meshes that cannot be read show only in the printed lines.
int runProjectModel(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fputs("usage: vmprobe project-model PROJECT [--component K] [--model M] [--ply OUT.ply] [--cameras]"
                   " [--export-frame]\n",
                   stderr);
        return 2;
    }
    ProjectSession session;
    HRESULT hr = session.openInPlace(o.project);
    if (FAILED(hr)) {
        std::printf("result %s\n", hexCode(hr).c_str());
        session.stop();
        return 1;
    }
    vm::ApplicationContext* context = session.context;
    const std::int32_t current = context->currentComponentIndex();
    // An explicit --component wins over the current one. If the resulting index matches no
    // component, the listing is still printed, but no cameras and no PLY file follow.
    const long chosen = o.component >= 0 ? o.component : current;
    int exit = 0;
    for (std::int32_t k = 0; k < context->getComponentCount(); ++k) {
        // The holders live for one pass of the loop, so their references are released before
        // session.stop() ends the session.
        Holder<vm::ComponentEntry> entry;
        Holder<vm::IComponent> component;
        if (FAILED(session.entry(k, entry.put())) || FAILED(entry->getComponent(component.put())) || !component)
            continue;
        vm::StringHolder name;
        (void)entry->getName(name.put());
        std::printf("component %d name \"%s\" cameras %u models %u current %d\n", k,
                    textOf(vm::stringText(name)).c_str(), component->getCameraCount(), entry->getModelCount(),
                    k == current ? 1 : 0);
        for (std::uint32_t m = 0; m < entry->getModelCount(); ++m) {
            Holder<vm::IModelDocument> document;
            if (SUCCEEDED(entry->getModelDocument(m, document.put())) && document)
                printModel(k, m, document.get());
        }
        // With models present the region lines come from their headers; the region in the metadata
        // is printed only when there are none.
        if (entry->getModelCount() == 0)
            printSavedRegion(entry.get());
        if (k != chosen)
            continue;
        // Stays null unless --export-frame is given, and is handed on in that state to the camera
        // and PLY output.
        Holder<vm::IExportTransform> frame;
        if (o.exportFrame) {
            hr = createPlainExportFrame(component.get(), frame.put());
            if (FAILED(hr)) {
                std::printf("frame result %s\n", hexCode(hr).c_str());
                exit = 1;
                // Without the requested frame, cameras and PLY would come out in other coordinates
                // than asked for, so both are skipped; the components after this one are still
                // listed.
                continue;
            }
        }
        if (o.cameras)
            printCameras(k, component.get(), context->sfmPipeline(), frame.get());
        if (o.ply) {
            Holder<vm::IModelDocument> document;
            Holder<vm::IReconstruction> model;
            // parseIndex has limited the number to 0 to 1000000, so the cast cannot change it.
            hr = entry->getModelDocument(static_cast<std::uint32_t>(o.model), document.put());
            if (SUCCEEDED(hr))
                hr = document->getReconstruction(model.put());
            // A call that succeeds but yields no model is turned into E_FAIL, so that it too
            // prints a "ply result" line and sets the exit code.
            if (SUCCEEDED(hr))
                hr = model ? writeJoinedModelPly(model.get(), o.ply, 128, frame.get()) : E_FAIL;
            if (FAILED(hr)) {
                std::printf("ply result %s\n", hexCode(hr).c_str());
                exit = 1;
            }
        }
    }
    session.stop();
    return exit;
}

} // namespace vmprobe

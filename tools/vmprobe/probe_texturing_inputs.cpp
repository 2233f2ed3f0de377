// texel-use, texel-density and split-model. The first two take an OBJ mesh cut into slices along x and
// unwrapped as `unwrap` does it (pages of S texels, gutter 2, texel T) in a
// scratch cache, with blank pages; then the texel-use textures of the
// model, or the texel density histogram of every camera of a scene.
// split-model splits a one-part model of an OBJ mesh (its vt lines a
// one-page texture map) into blocks as model import does.

#include "applications/core/raster/raster_view.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/atlas/camera_view_set.h"
#include "applications/texturing/inputs/block_split.h"
#include "applications/texturing/inputs/texel_density.h"
#include "applications/texturing/inputs/texture_page_set.h"
#include "applications/texturing/unwrap/default_unwrap.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_scene.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_mesh_stats.h"
#include "tools/vmprobe/probe_numbers.h"
#include "tools/vmprobe/probe_textured_obj.h"
#include "tools/vmprobe/probe_texturing_model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

HRESULT writePagePng(const std::string& name, vm::IRasterImage* image)
{
    return writeFileSafely(name.c_str(), [&](IStream* stream) {
        vm::ImagingHelper helper;
        // The stride passed below is w * 4 bytes, so the pixels must be 32-bit rows without
        // padding: a page 256 texels wide has 1024 bytes a row.
        const std::uint32_t w = image->getWidth();
        return helper.writeBitmapToStream(stream, GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, w,
                                          image->getHeight(), w * 4, image->getPixels());
    });
}

struct SceneCamera {
    std::string name;
    vm::CameraDescription description;
};

// The PNG images of the folder in name order, each decoded and its size
// checked against NAME.camera; K as the file gives it.
bool loadScene(const char* command, const char* folder, std::vector<SceneCamera>& cameras)
{
    // The error_code form reports a missing or unreadable folder here instead of throwing.
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        std::fprintf(stderr, "vmprobe %s: cannot list '%s'\n", command, folder);
        return false;
    }
    std::vector<std::string> names;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // The size test leaves out a file named just ".png", and the suffix is matched with its
        // case.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
            names.push_back(name);
    }
    // Directory iteration has no set order; sorting fixes the order of the cameras and so of the
    // printed lines.
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        std::fprintf(stderr, "vmprobe %s: no images in '%s'\n", command, folder);
        return false;
    }
    for (const std::string& name : names) {
        const std::string path = (std::filesystem::path(folder) / name).string();
        vm::Holder<vm::IRasterImage> raster;
        const HRESULT hr = loadBgraImage(path, raster);
        if (FAILED(hr)) {
            reportFailure("reading", path.c_str(), hr);
            return false;
        }
        double n[kCameraNumbers];
        if (!loadCameraFile(command, (path + ".camera").c_str(), n))
            return false;
        // The sizes are compared as doubles and must match exactly, which also means that the
        // casts of n[24] and n[25] to integers below lose nothing.
        if (n[24] != double(raster->getWidth()) || n[25] != double(raster->getHeight())) {
            std::fprintf(stderr, "vmprobe %s: '%s.camera' does not give the image's size\n", command, path.c_str());
            return false;
        }
        SceneCamera camera;
        camera.name = name;
        vm::CameraDescription& d = camera.description;
        // Fields that are not assigned below stay zero.
        std::memset(&d, 0, sizeof d);
        for (int i = 0; i < 9; ++i)
            d.undistortedMatrix.m[i] = n[i];
        // The rotation is n[12] to n[20] and the camera centre n[21] to n[23]. The index 3 * col +
        // row transposes the nine numbers on the way in: row 0, column 1 takes r[3], not r[1].
        const double* r = n + 12;
        const double* c = n + 21;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                d.rotation(row, col) = r[3 * col + row];
        // The translation is -R c, so that R x + t is zero at the centre c. With R the identity
        // and c = (1, 2, 3) it is (-1, -2, -3). It uses the rotation just transposed, so it has to
        // follow that loop.
        double t[3];
        for (int row = 0; row < 3; ++row)
            t[row] = -(d.rotation(row, 0) * c[0] + d.rotation(row, 1) * c[1] + d.rotation(row, 2) * c[2]);
        d.translation = {t[0], t[1], t[2]};
        d.intrinsics.focal = n[0];
        d.width = static_cast<std::uint32_t>(n[24]);
        d.height = static_cast<std::uint32_t>(n[25]);
        cameras.push_back(camera);
    }
    return true;
}

// One part in the form the density pass needs. MeshRecord gets plain pointers into the two
// vectors, so they must not be resized while a record is in use.
struct PartArrays {
    std::vector<vm::Vector4f> vertices; // world coordinates
    std::vector<vm::MeshTriangle> triangles;
    vm::Holder<vm::IPartTextureMap> map;
};

// Copies the mesh into out, so the arrays do not depend on the mesh holder, which lets go when the
// function returns. Vertices are appended, so out has to come in empty. A part that lacks a mesh
// or a texture map gives E_UNEXPECTED.
HRESULT loadPartArrays(vm::IModelObject* part, PartArrays& out)
{
    vm::Holder<vm::IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    VM_RETURN_IF_FAILED(part->loadTextureMap(out.map.put()));
    if (!mesh || !out.map)
        return E_UNEXPECTED;
    vm::Float4* positions = nullptr;
    vm::VertexRecord* records = nullptr;
    vm::VertexLayout vl{};
    vm::MeshTriangle* triangles = nullptr;
    vm::TriangleLayout tl{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &vl));
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &tl));
    const double* origin = mesh->getOrigin();
    // Stored vertices are relative to the mesh origin. The origin is double, so the sum is made in
    // double and narrowed only at the end.
    for (std::uint32_t i = 0; i < vl.words[0]; ++i)
        out.vertices.push_back({float(positions[i].x + origin[0]), float(positions[i].y + origin[1]),
                                float(positions[i].z + origin[2]), 1.0f});
    out.triangles.assign(triangles, triangles + tl.words[0]);
    return S_OK;
}

// The camera's raster view: clip bounds -0.01 to W - 0.99, near and far
// around the parts' depths.
vm::RasterCamera rasterCameraOf(const vm::CameraDescription& d, const std::vector<PartArrays>& parts)
{
    // The starting values also serve as markers: if no vertex lies in front of the camera, lo
    // stays FLT_MAX and hi stays 0, and fixed depths are used below.
    float lo = FLT_MAX, hi = 0;
    for (const PartArrays& p : parts)
        for (const vm::Vector4f& v : p.vertices) {
            // Depth along the view axis: the third row of the rotation times the vertex, plus the
            // translation. Vertices level with the camera or behind it are left out, since they
            // would drag the near depth to zero or below.
            const double z = d.rotation(2, 0) * v.x + d.rotation(2, 1) * v.y + d.rotation(2, 2) * v.z + d.translation.z;
            if (z > 0) {
                lo = std::min(lo, float(z));
                hi = std::max(hi, float(z));
            }
        }
    // Half the nearest and twice the farthest depth leave room around the geometry: depths from 2
    // to 10 give 1 and 20. The floor of 1e-4 keeps the near depth positive for a vertex almost at
    // the camera.
    const float nearDepth = lo < FLT_MAX ? std::max(lo * 0.5f, 1e-4f) : 1e-4f;
    const float farDepth = hi > 0 ? hi * 2.0f : 1.0f;
    vm::Matrix4f view, projection;
    vm::buildCameraMatrices(d, nearDepth, view, projection);
    vm::RasterView raster;
    vm::initRasterView(raster, farDepth, view, projection, d.width, d.height, 0, nullptr);
    vm::RasterCamera camera{};
    // The matrices are read back from raster, not from the locals passed in, so that they come
    // from the same place as the clip bounds and depths.
    camera.viewMatrix = raster.view;
    camera.projectionMatrix = raster.projection;
    camera.clipMin = raster.clipMin;
    camera.clipMax = raster.clipMax;
    camera.imageWidth = static_cast<std::int32_t>(d.width);
    camera.imageHeight = static_cast<std::int32_t>(d.height);
    camera.depthNear = raster.zOffset;
    camera.depthFar = raster.maxDepth;
    camera.targetFlag = raster.flag;
    return camera;
}

} // namespace

int runTexelUse(int argc, char** argv)
{
    // Options start at index 3, and --side and --texel take two words each, so success here means
    // that argc is at least 7 and that argv[1] and argv[2] exist.
    UnwrappedModelOptions options;
    if (!parseUnwrappedModelOptions("texel-use", argc, argv, 3, options))
        return 2;
    UnwrappedModel built;
    if (!buildUnwrappedModel("texel-use", argv[1], argv[2], options, built))
        return 1;
    // Works on the model whose pages buildUnwrappedModel stored blank. The loop below then loads
    // pages 0 to built.pages - 1 and writes each as page_0_K.png, so this call has to come first.
    HRESULT hr = vm::makeTexelUseTextures(built.model.get());
    vm::Holder<vm::ITexturePageTable> table;
    if (SUCCEEDED(hr))
        hr = built.model->getTexturePageTable(table.put());
    const std::string out = argv[2];
    for (std::uint32_t k = 0; SUCCEEDED(hr) && k < built.pages; ++k) {
        vm::Holder<vm::IRasterImage> image;
        hr = table->loadPage(0, k, image.put());
        if (SUCCEEDED(hr))
            hr = writePagePng(out + "/page_0_" + std::to_string(k) + ".png", image.get());
    }
    // The parts are written next to the pages, so that a reader can match the uvs with the
    // textures. An earlier failure skips this loop through hr.
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < built.model->getModelCount(); ++i) {
        vm::Holder<vm::IModelObject> part;
        hr = built.model->getModel(i, part.put());
        if (SUCCEEDED(hr))
            hr = writeUnwrappedPart(out, i, part.get());
    }
    if (SUCCEEDED(hr))
        std::printf("textures %u\n", built.pages);
    else
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return finishUnwrappedModel(built, FAILED(hr) ? 1 : 0);
}

int runTexelDensity(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "vmprobe texel-density: bad arguments (see vmprobe help)\n");
        return 2;
    }
    UnwrappedModelOptions options;
    if (!parseUnwrappedModelOptions("texel-density", argc, argv, 3, options))
        return 2;
    // The scene is read first, so a bad image or camera file ends the command before a temporary
    // folder or a model is made.
    std::vector<SceneCamera> cameras;
    if (!loadScene("texel-density", argv[1], cameras))
        return 1;
    // The lambda's return value is the exit code. The model's scratch cache is placed inside the
    // folder handed in as work.
    return withTemporaryFolder("texel-density", "vmprobe-texel-density", [&](const std::string& work) {
        UnwrappedModel built;
        if (!buildUnwrappedModel("texel-density", argv[2], work.c_str(), options, built))
            return 1;
        // The parts are loaded once and kept for all cameras, because each camera needs the
        // vertices twice: for its depth range and for its histogram.
        std::vector<PartArrays> parts(built.model->getModelCount());
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; SUCCEEDED(hr) && i < parts.size(); ++i) {
            vm::Holder<vm::IModelObject> part;
            hr = built.model->getModel(i, part.put());
            if (SUCCEEDED(hr))
                hr = loadPartArrays(part.get(), parts[i]);
        }
        for (std::size_t c = 0; SUCCEEDED(hr) && c < cameras.size(); ++c) {
            const vm::RasterCamera camera = rasterCameraOf(cameras[c].description, parts);
            // Starts at zero for each camera and is added to by each part, so a printed line
            // covers the whole model. If a part fails, that camera prints no line and the outer
            // loop ends through hr.
            vm::TexelDensityHistogram histogram{};
            for (PartArrays& p : parts) {
                const vm::MeshRecord mesh{p.vertices.data(), p.vertices.size(), p.triangles.data(),
                                          static_cast<std::uint32_t>(p.triangles.size())};
                hr = vm::accumulateTexelDensityHistogram(
                    camera, static_cast<std::int32_t>(options.parameters.textureSide), mesh, p.map.get(), histogram);
                if (FAILED(hr))
                    break;
            }
            if (SUCCEEDED(hr))
                std::printf("camera %s %u %u %u %u %u %u\n", cameras[c].name.c_str(), histogram.bins[0],
                            histogram.bins[1], histogram.bins[2], histogram.bins[3], histogram.bins[4],
                            histogram.bins[5]);
        }
        if (FAILED(hr))
            std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
        return finishUnwrappedModel(built, FAILED(hr) ? 1 : 0);
    });
}

} // namespace vmprobe

namespace vmprobe {

namespace {

// No cameras: the split runs by its triangle and texel-area limits alone.
class NoCameras final : public vm::ComObject<NoCameras, vm::IImageDepthRanges> {
public:
    // With a count of 0 no camera index is valid, which is why the queries below that take an
    // index answer E_INVALIDARG.
    std::uint32_t GetCount() override { return 0; }
    HRESULT GetCameraDescription(std::int32_t, const vm::Vector3*, std::uint32_t, vm::CameraDescription*) override
    {
        return E_INVALIDARG;
    }
    HRESULT GetCameraUsage(std::int32_t, vm::CameraUsage*) override { return E_INVALIDARG; }
    vm::CameraModelCode GetPixelModelCode() override { return 0x200; }
    HRESULT getDepthRange(std::uint32_t, float*, float*) override { return E_INVALIDARG; }
};

// Used both for the texture map and for the blank page stored with it, so that the two sizes
// agree.
constexpr std::uint32_t kSplitPageSide = 256;

// One part holding the whole mesh around its box centre, its vt lines a
// one-page texture map, in a model turned 20 degrees about z.
HRESULT storeImportedModel(vm::IFileDiskCache* cache, const TexturedObj& obj, vm::Holder<vm::IReconstruction>& model)
{
    VM_RETURN_IF_FAILED(vm::createReconstructionForImport(cache, model.put()));
    vm::IModelData* data = vm::queryModelData(model.get());
    if (!data)
        return E_UNEXPECTED;
    const double a = 20.0 * 3.14159265358979323846 / 180.0;
    // Three axes, one after another: about (0.940, 0.342, 0), (-0.342, 0.940, 0) and (0, 0, 1).
    // They go into the header before computeRotatedBounds is called on the same data object.
    const float axes[9] = {
        float(std::cos(a)), float(std::sin(a)), 0, float(-std::sin(a)), float(std::cos(a)), 0, 0, 0, 1};
    vm::ReconstructionHeader* header = data->getHeaderForWrite();
    std::memcpy(header->region.axes, axes, sizeof axes);
    header->hasRegion = 1;
    // The box starts inside out, so the first vertex sets both ends. It needs at least one
    // position; parseTexturedObj ensures that, since it accepts only text with a face and a face
    // needs earlier v lines.
    double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (const vm::Float4& p : obj.positions) {
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
        }
    }
    // Vertices are stored relative to this point: x from 1 to 5 gives a centre of 3 and offsets
    // from -2 to 2. writeUnwrappedPart adds the mesh origin again when it writes the part.
    const double centre[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    const auto v = static_cast<std::uint32_t>(obj.positions.size());
    const auto t = static_cast<std::uint32_t>(obj.triangles.size());
    vm::Holder<vm::IPartMesh> mesh;
    VM_RETURN_IF_FAILED(
        vm::allocatePartMesh(mesh.put(), centre, vm::makeVertexLayout(v, v, 0), vm::makeTriangleLayout(t, t), 0, 0));
    vm::Float4* out = nullptr;
    vm::VertexRecord* records = nullptr;
    vm::VertexLayout vl{};
    vm::MeshTriangle* tris = nullptr;
    vm::TriangleLayout tl{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&out, &records, &vl));
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&tris, &tl));
    for (std::uint32_t i = 0; i < v; ++i) {
        const vm::Float4& p = obj.positions[i];
        out[i] = {float(p.x - centre[0]), float(p.y - centre[1]), float(p.z - centre[2]), 1.0f};
        // The second field is the vertex's own index, so it is unique within the part.
        records[i] = {100, i, 0.0f};
    }
    for (std::uint32_t i = 0; i < t; ++i)
        tris[i] = obj.triangles[i];
    vm::PartBox bounds{};
    // The bounds are taken from the mesh, so the vertex and triangle arrays must be filled by now.
    // The same box goes to the part and to storeMesh.
    VM_RETURN_IF_FAILED(data->computeRotatedBounds(mesh.get(), &bounds));
    vm::Holder<vm::IModelObject> part;
    VM_RETURN_IF_FAILED(vm::createModelObject(0, bounds, centre, cache, part.put()));
    VM_RETURN_IF_FAILED(vm::queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
    // A mesh whose faces name no vt gets neither a texture map nor a page.
    if (!obj.uvs.empty()) {
        std::vector<vm::TextureTriangle> texture(t);
        // uvTriangles has one entry per triangle whenever uvs is not empty, so t is a valid bound
        // for both lists.
        for (std::uint32_t i = 0; i < t; ++i)
            texture[i] = {0, {obj.uvTriangles[i].v[0], obj.uvTriangles[i].v[1], obj.uvTriangles[i].v[2]}};
        vm::Holder<vm::IPartTextureMap> map;
        VM_RETURN_IF_FAILED(vm::createTextureMapFrom(map.put(), static_cast<std::uint32_t>(obj.uvs.size()),
                                                     obj.uvs.data(), t, texture.data(), kSplitPageSide, 0, 1));
        VM_RETURN_IF_FAILED(vm::queryModelPart(part.get())->storeTextureMap(map.get()));
        vm::Holder<vm::ITexturePageTable> table;
        VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
        vm::ITexturePageWriter* writer = vm::borrowTexturePageWriter(table.get());
        if (!writer)
            return E_UNEXPECTED;
        // The layer is added first, because the page is then stored at index 0 of layer 0.
        VM_RETURN_IF_FAILED(writer->addLayer(0x100000000ull));
        vm::Holder<vm::IRasterImage> page;
        VM_RETURN_IF_FAILED(vm::makeRgba8Image(page.put(), kSplitPageSide, kSplitPageSide));
        VM_RETURN_IF_FAILED(writer->storePage(0, 0, page.get()));
    }
    // The part joins the model after its mesh and map are stored, and the recount comes last so
    // that it takes in the new part.
    VM_RETURN_IF_FAILED(data->addModel(part.get()));
    return data->recountModels();
}

} // namespace

int runSplitModel(int argc, char** argv)
{
    std::uint64_t cap = 0;
    // Exactly five words are required, so argv[1], argv[2] and argv[4] can be read without further
    // checks. A cap of 0 is refused, and the UINT32_MAX limit lets the cast further down keep the
    // value.
    if (argc != 5 || std::strcmp(argv[3], "--cap") != 0 || !parseDecimalCount(argv[4], UINT32_MAX, &cap) || cap == 0) {
        std::fprintf(stderr, "vmprobe split-model: bad arguments (see vmprobe help)\n");
        return 2;
    }
    TexturedObj obj;
    std::string text;
    // The input limit is 2^30 bytes, which is 1 GiB.
    if (!readBoundedText(argv[1], text, std::uint64_t(1) << 30)) {
        std::fprintf(stderr, "vmprobe split-model: cannot read '%s'\n", argv[1]);
        return 1;
    }
    std::size_t badLine = 0;
    const HRESULT parsed = parseTexturedObj(text, obj, &badLine);
    if (FAILED(parsed)) {
        std::fprintf(stderr, "vmprobe split-model: %s:%zu: malformed line or no faces\n", argv[1], badLine);
        return 1;
    }
    const std::string out = argv[2];
    std::error_code error;
    std::filesystem::create_directories(out, error);
    UnwrappedModel built;
    // This command fills built itself instead of calling buildUnwrappedModel. The folder name has
    // to be set, because finishUnwrappedModel deletes the folder by it. Anything already there is
    // removed first, so the cache starts empty.
    built.cacheFolder = out + "/scratch-cache";
    std::filesystem::remove_all(built.cacheFolder, error);
    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, vm::utf8ToUtf16(built.cacheFolder).c_str(),
                                     built.cache.put());
    if (SUCCEEDED(hr))
        hr = storeImportedModel(built.cache.get(), obj, built.model);
    vm::Holder<vm::IImageDepthRanges> cameras;
    if (SUCCEEDED(hr))
        hr = vm::createObject<vm::IImageDepthRanges, NoCameras>(cameras.put());
    vm::Holder<vm::IReconstruction> split;
    vm::CountedBuffer<std::uint32_t> owned;
    if (SUCCEEDED(hr))
        hr = vm::splitLargeImportedModel(static_cast<std::uint32_t>(cap), cameras.get(), built.model.get(), split.put(),
                                         &owned);
    // The loop below reads owned[i] for each part of split, so a length that differs from the part
    // count is refused before it starts.
    if (SUCCEEDED(hr) && (!split || owned.size() != split->getModelCount()))
        hr = E_UNEXPECTED;
    if (SUCCEEDED(hr))
        std::printf("parts %u\n", split->getModelCount());
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < split->getModelCount(); ++i) {
        vm::Holder<vm::IModelObject> part;
        hr = split->getModel(i, part.put());
        if (SUCCEEDED(hr))
            hr = writeUnwrappedPart(out, i, part.get());
        if (SUCCEEDED(hr)) {
            // The count belongs to the split and not to the part object, so it gets its own file
            // under the same part number as those from writeUnwrappedPart.
            const std::string count = std::to_string(owned[i]) + "\n";
            hr = writeRawFile((out + "/part_" + std::to_string(i) + ".owned").c_str(), count.data(), count.size());
        }
    }
    if (FAILED(hr))
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    // finishUnwrappedModel knows only the members of built. split is a local, so it is released
    // here, before the cache is closed and its folder deleted.
    split.reset();
    return finishUnwrappedModel(built, FAILED(hr) ? 1 : 0);
}

} // namespace vmprobe

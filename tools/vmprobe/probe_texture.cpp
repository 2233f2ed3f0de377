// texture: a model textured from its photographs by the serial driver of
// one pass. The model, cameras and blocks are made as `texture-records`
// makes them; the photographs and drawn depth grids are read through a
// colour and a depth block cache, and every block's work record gets the
// windows of all its footprints: the single pass's multi-band accumulation
// (style 2), or in style 1 the first pass's colour clusters in the extra
// page layers followed by the second pass, whose per-camera step weighs the
// colours by their agreement with those clusters into layer 0 (unless the
// run stops after the first pass).
#include "applications/core/raster/raster_passes.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/inputs/cache_entry_store.h"
#include "applications/texturing/inputs/camera_model_instances.h"
#include "applications/texturing/inputs/depth_source.h"
#include "applications/texturing/inputs/scaled_image_sets.h"
#include "applications/texturing/records/band_accumulation.h"
#include "applications/texturing/records/layered_work_record.h"
#include "applications/texturing/records/second_pass_step.h"
#include "applications/texturing/setup/block_statistics.h"
#include "tools/vmprobe/probe_depth_scene.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"
#include "tools/vmprobe/probe_texture_pass_model.h"
#include "tools/vmprobe/probe_texture_pooled.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

constexpr const char* kCommand = "texture";
constexpr std::uint64_t kCacheBytes = std::uint64_t{256} << 20;

struct TextureOptions {
    bool serial = false;
    bool fill = false;
    bool firstPassOnly = false;
    int style = 2;
    std::uint64_t levels = 1;
    std::uint8_t quality[3] = {0, 255, 255};
    std::string dump;
    bool haveGutter = false;
    std::uint64_t gutter = 2;
    // Image cache, depth cache, wave and batch bytes.
    std::uint64_t budget[4] = {kCacheBytes, kCacheBytes, std::uint64_t{1} << 30, std::uint64_t{1} << 30};
    bool haveBudget = false;
    bool haveWorkTotal = false;
    std::uint64_t workTotal = 0;
    std::uint64_t cancelAt = 0;
};

// Takes the options of `texture` out of argv; the rest stays for the pass
// model options. False with a message.
bool takeTextureOptions(int argc, char** argv, std::vector<char*>& rest, TextureOptions& options)
{
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        bool ok = true;
        std::uint64_t value = 0;
        if (i >= 4 && a == "--serial") {
            options.serial = true;
        } else if (i >= 4 && a == "--fill") {
            options.fill = true;
        } else if (i >= 4 && a == "--first-pass") {
            options.firstPassOnly = true;
        } else if (i >= 4 && a == "--style") {
            ok = i + 1 < argc && parseDecimalCount(argv[++i], 2, &value) && value >= 1;
            options.style = static_cast<int>(value);
        } else if (i >= 4 && a == "--levels") {
            ok = i + 1 < argc && parseDecimalCount(argv[++i], 16, &options.levels) && options.levels >= 1;
        } else if (i >= 4 && a == "--gutter") {
            ok = options.haveGutter = i + 1 < argc && parseDecimalCount(argv[++i], 64, &options.gutter);
        } else if (i >= 4 && a == "--quality") {
            for (int k = 0; k < 3 && ok; ++k) {
                ok = i + 1 < argc && parseDecimalCount(argv[++i], 255, &value);
                options.quality[k] = static_cast<std::uint8_t>(value);
            }
        } else if (i >= 4 && a == "--budget") {
            options.haveBudget = true;
            for (int k = 0; k < 4 && ok; ++k)
                ok = i + 1 < argc && parseDecimalCount(argv[++i], std::uint64_t{1} << 62, &options.budget[k]);
        } else if (i >= 4 && a == "--work-total") {
            ok = options.haveWorkTotal = i + 1 < argc &&
                                         parseDecimalCount(argv[++i], std::uint64_t{1} << 62, &options.workTotal);
        } else if (i >= 4 && a == "--cancel-at") {
            ok = i + 1 < argc && parseDecimalCount(argv[++i], std::uint64_t{1} << 32, &options.cancelAt) &&
                 options.cancelAt >= 1;
        } else if (i >= 4 && a == "--dump") {
            ok = i + 1 < argc;
            if (ok)
                options.dump = argv[++i];
        } else {
            rest.push_back(argv[i]);
            continue;
        }
        if (!ok) {
            std::fprintf(stderr, "vmprobe %s: bad option '%s'\n", kCommand, a.c_str());
            return false;
        }
    }
    return true;
}

// The size in a PNG file's header (signature, then the IHDR chunk first);
// false for a file that does not begin so.
bool readPngSize(const std::string& path, std::uint32_t& width, std::uint32_t& height)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::uint8_t head[24] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got != sizeof head || std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return false;
    auto big = [&](int at) {
        return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 | std::uint32_t(head[at + 2]) << 8 |
               std::uint32_t(head[at + 3]);
    };
    width = big(16);
    height = big(20);
    return true;
}

// A photograph whose size comes from its file's header; its pixels are
// decoded at the first copy (a file that does not decode fails that copy
// and every later one).
class LazyPhoto final : public vm::ComObject<LazyPhoto, vm::IImageSource> {
public:
    HRESULT init(const std::string& path)
    {
        path_ = path;
        if (!readPngSize(path, width_, height_)) {
            // Not a PNG: the decoder gives the size.
            vm::ImagingHelper helper;
            vm::Holder<IWICBitmapSource> source;
            const std::u16string wide = vm::utf8ToUtf16(path.c_str());
            VM_RETURN_IF_FAILED(helper.openImageConverted(wide.c_str(), GUID_WICPixelFormat32bppBGRA, source.put()));
            VM_RETURN_IF_FAILED(source->GetSize(&width_, &height_));
        }
        if (width_ == 0 || height_ == 0 || width_ > 8192 || height_ > 8192)
            return E_INVALIDARG;
        vm::Holder<vm::IRasterImage> sample;
        VM_RETURN_IF_FAILED(vm::makeRgba8Image(sample.put(), 1, 1));
        pixelType_ = sample->getPixelType();
        return S_OK;
    }
    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }
    std::uint32_t getPixelType() override { return pixelType_; }
    HRESULT copyPixels(const vm::ImageRect* rect, void* buffer, std::uint32_t bufferSize, std::uint32_t stride) override
    {
        vm::IRasterImage* raster = nullptr;
        VM_RETURN_IF_FAILED(decoded(&raster));
        return raster->copyPixels(rect, buffer, bufferSize, stride);
    }
    // The decoded pixels (of the header's size), decoding them once.
    HRESULT decoded(vm::IRasterImage** out)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!tried_) {
            tried_ = true;
            result_ = loadBgraImage(path_, raster_);
            if (SUCCEEDED(result_) && (raster_->getWidth() != width_ || raster_->getHeight() != height_))
                result_ = E_UNEXPECTED;
        }
        *out = raster_.get();
        return result_;
    }

private:
    std::string path_;
    std::uint32_t width_ = 0, height_ = 0, pixelType_ = 0;
    std::mutex lock_;
    bool tried_ = false;
    HRESULT result_ = E_UNEXPECTED;
    vm::Holder<vm::IRasterImage> raster_;
};

// The scene's photographs as camera images, each also at a reduced size
// (means of whole blocks of pixels).
class PhotoImages final : public vm::ComObject<PhotoImages, vm::ICameraImageProvider> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(images.size()); }
    HRESULT GetImageSize(std::int32_t index, std::uint32_t* size) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= images.size() || !size)
            return E_INVALIDARG;
        size[0] = images[std::size_t(index)]->getWidth();
        size[1] = images[std::size_t(index)]->getHeight();
        return S_OK;
    }
    HRESULT CreateImage(std::uint32_t, std::int32_t index, vm::IImageSource** out) override
    {
        if (!out)
            return E_POINTER;
        if (index < 0 || static_cast<std::size_t>(index) >= images.size())
            return E_INVALIDARG;
        vm::IImageSource* image = images[std::size_t(index)].get();
        image->AddRef();
        *out = image;
        return S_OK;
    }
    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t index, std::uint32_t width, std::uint32_t height,
                              vm::IImageSource** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index < 0 || static_cast<std::size_t>(index) >= images.size() || width == 0 || height == 0)
            return E_INVALIDARG;
        LazyPhoto* photo = images[std::size_t(index)].get();
        const std::uint32_t w = photo->getWidth(), h = photo->getHeight();
        if (width == w && height == h)
            return CreateImage(format, index, out);
        if (width > w || height > h)
            return E_INVALIDARG;
        const std::uint32_t fx = w / width, fy = h / height;
        vm::IRasterImage* source = nullptr;
        VM_RETURN_IF_FAILED(photo->decoded(&source));
        vm::Holder<vm::IRasterImage> scaled;
        VM_RETURN_IF_FAILED(vm::createRgba8Image(width, height, scaled.put()));
        const auto* from = static_cast<const std::uint8_t*>(source->getPixels());
        auto* to = static_cast<std::uint8_t*>(scaled->getPixels());
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c) {
                    std::uint32_t sum = 0;
                    for (std::uint32_t j = 0; j < fy; ++j)
                        for (std::uint32_t i = 0; i < fx; ++i)
                            sum += from[(std::uint64_t(y * fy + j) * w + (x * fx + i)) * 4 + c];
                    to[(std::uint64_t(y) * width + x) * 4 + c] = static_cast<std::uint8_t>(sum / (fx * fy));
                }
        *out = scaled.detach();
        return S_OK;
    }

    std::vector<vm::Holder<LazyPhoto>> images;
};

// One opened image of a camera image provider as a tile source image.
class ProviderTileImage final : public vm::ComObject<ProviderTileImage, vm::ITileSourceImage> {
public:
    HRESULT init(vm::IImageSource* image)
    {
        image_.retain(image);
        return S_OK;
    }
    std::uint32_t GetWidth() override { return image_->getWidth(); }
    std::uint32_t GetHeight() override { return image_->getHeight(); }
    HRESULT CopyRect(const vm::PixelRect& rect, void* block, std::uint64_t blockBytes, std::uint32_t rowStride) override
    {
        const vm::ImageRect r{rect.x0, rect.y0, rect.x1, rect.y1};
        const std::uint32_t bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(blockBytes, 0xFFFFFFFFu));
        return image_->copyPixels(&r, block, bytes, rowStride);
    }

private:
    vm::Holder<vm::IImageSource> image_;
};

// A camera image provider as the tile source of a block cache.
class ProviderTileSource final : public vm::ComObject<ProviderTileSource, vm::ITileImageSource> {
public:
    HRESULT init(vm::ICameraImageProvider* provider)
    {
        provider_.retain(provider);
        return S_OK;
    }
    HRESULT OpenImage(std::uint32_t image, std::uint32_t pixelFormat, vm::ITileSourceImage** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        vm::Holder<vm::IImageSource> source;
        VM_RETURN_IF_FAILED(provider_->CreateImage(pixelFormat, static_cast<std::int32_t>(image), source.put()));
        return vm::createObject<vm::ITileSourceImage, ProviderTileImage>(out, source.get());
    }

private:
    vm::Holder<vm::ICameraImageProvider> provider_;
};

// One drawn depth grid.
class DrawnDepthGrid final : public vm::ComObject<DrawnDepthGrid, vm::IDepthGrid> {
public:
    std::uint32_t getWidth() override { return width; }
    std::uint32_t getHeight() override { return height; }
    HRESULT getCells(std::uint32_t* w, std::uint32_t* h, const vm::DepthGridCell** cells) override
    {
        if (!w || !h || !cells)
            return E_POINTER;
        *w = width;
        *h = height;
        *cells = this->cells.data();
        return S_OK;
    }
    std::uint32_t width = 0, height = 0;
    std::vector<vm::DepthGridCell> cells;
};

class DrawnDepthGrids final : public vm::ComObject<DrawnDepthGrids, vm::IDepthGridSet> {
public:
    std::uint32_t getDepthDownscale() override { return downscale; }
    HRESULT getDepthGrid(std::int32_t camera, vm::IDepthGrid** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (camera < 0 || static_cast<std::size_t>(camera) >= grids.size())
            return E_INVALIDARG;
        return grids[std::size_t(camera)].copyTo(out);
    }
    std::uint32_t downscale = 2;
    std::vector<vm::Holder<vm::IDepthGrid>> grids;
};

// The model's triangles in world coordinates relative to `origin`.
struct WorldMesh {
    double origin[3] = {};
    std::vector<vm::Vector4f> vertices;
    std::vector<vm::MeshTriangle> triangles;
};

HRESULT loadWorldMesh(vm::IReconstruction* model, WorldMesh& out)
{
    bool first = true;
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        vm::Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        vm::Holder<vm::IPartMesh> mesh;
        VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
        vm::Float4* p = nullptr;
        std::uint32_t n = 0;
        vm::MeshTriangle* t = nullptr;
        std::uint32_t m = 0;
        VM_RETURN_IF_FAILED(mesh->getPositions(&p, &n));
        VM_RETURN_IF_FAILED(mesh->getInteriorTriangles(&t, &m));
        const double* o = mesh->getOrigin();
        if (first)
            std::copy(o, o + 3, out.origin);
        first = false;
        const auto base = static_cast<std::uint32_t>(out.vertices.size());
        for (std::uint32_t k = 0; k < n; ++k)
            out.vertices.push_back({float(p[k].x + (o[0] - out.origin[0])), float(p[k].y + (o[1] - out.origin[1])),
                                    float(p[k].z + (o[2] - out.origin[2])), 1.0f});
        for (std::uint32_t k = 0; k < m; ++k) {
            vm::MeshTriangle tri = t[k];
            for (std::uint32_t& v : tri.v) {
                if (v >= n)
                    return E_INVALIDARG;
                v += base;
            }
            out.triangles.push_back(tri);
        }
    }
    return S_OK;
}

// Camera c's depth grid at its image size / e through K / e, every cell
// starting far away with the quality bytes.
HRESULT drawDepthGrid(const vm::TexturingCamera& camera, std::uint32_t e, const WorldMesh& mesh,
                      const std::uint8_t quality[3], DrawnDepthGrid& grid)
{
    grid.width = camera.width / e;
    grid.height = camera.height / e;
    const std::uint32_t word = quality[0] | quality[1] << 8 | quality[2] << 16;
    grid.cells.assign(std::uint64_t(grid.width) * grid.height, vm::DepthGridCell{FLT_MAX, word});
    if (grid.cells.empty())
        return S_OK;
    // h = (K / e) (R (q + origin) + t) for a mesh point q.
    double k[9];
    std::copy(camera.projection, camera.projection + 9, k);
    for (int i = 0; i < 6; ++i)
        k[i] /= e;
    const double* R = camera.rotation;
    double t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = R[3 * i] * mesh.origin[0] + R[3 * i + 1] * mesh.origin[1] + R[3 * i + 2] * mesh.origin[2] +
               camera.translation[i];
    double p[16] = {};
    for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int l = 0; l < 3; ++l)
                sum += k[3 * c + l] * R[3 * l + j];
            p[4 * j + c] = sum;
        }
        p[12 + c] = k[3 * c] * t[0] + k[3 * c + 1] * t[1] + k[3 * c + 2] * t[2];
    }
    vm::Matrix4f view{};
    vm::Matrix4f identity{};
    for (int j = 0; j < 4; ++j) {
        // Row vectors, K / e as it is: cell i spans the projections in
        // [i, i + 1) and holds the surface's depth at i + 0.5.
        view(j, 0) = float(p[4 * j + 0]);
        view(j, 1) = float(p[4 * j + 1]);
        view(j, 2) = float(p[4 * j + 2]);
        view(j, 3) = float(p[4 * j + 2]);
        identity(j, j) = 1.0f;
    }
    vm::RasterView raster;
    VM_RETURN_IF_FAILED(vm::initRasterView(raster, FLT_MAX, view, identity, grid.width, grid.height, 0, nullptr));
    vm::MeshRecord record;
    record.vertices = mesh.vertices.data();
    record.vertexCount = mesh.vertices.size();
    record.triangles = mesh.triangles.data();
    record.triangleCount = static_cast<std::uint32_t>(mesh.triangles.size());
    return vm::renderDepthWide(raster, record, grid.cells.data());
}

HRESULT writeBgraPng(const std::string& name, vm::IRasterImage* image)
{
    return writeFileSafely(name.c_str(), [&](IStream* stream) {
        vm::ImagingHelper helper;
        const std::uint32_t w = image->getWidth();
        return helper.writeBitmapToStream(stream, GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, w,
                                          image->getHeight(), w * 4, image->getPixels());
    });
}

// The depth window of a footprint's view rectangle: its pixel window
// divided by e, outwards, within the grid.
vm::PixelRect depthWindowOf(const vm::ImageWindowRecord& f, std::uint32_t width, std::uint32_t height, std::uint32_t e)
{
    const vm::PixelRect v = vm::cameraWindowOfBox(f.rectangleMin, f.rectangleMax, width, height);
    vm::PixelRect d;
    d.x0 = static_cast<std::int32_t>(std::uint32_t(v.x0) / e);
    d.y0 = static_cast<std::int32_t>(std::uint32_t(v.y0) / e);
    d.x1 = std::min(static_cast<std::int32_t>((std::uint32_t(v.x1) + e - 1) / e),
                    static_cast<std::int32_t>(width / e) - 1);
    d.y1 = std::min(static_cast<std::int32_t>((std::uint32_t(v.y1) + e - 1) / e),
                    static_cast<std::int32_t>(height / e) - 1);
    return d;
}

struct TextureRun {
    TextureOptions options;
    std::string out;
    std::uint32_t e = 2;
    vm::CameraModelCode code = 0x100;
    vm::TexturingCameraArray cameras;
    vm::Holder<vm::IBlockCache> imageCache;
    vm::Holder<vm::IBlockCache> depthCache;
    std::int64_t statistics[8] = {};
    std::uint64_t blocks = 0;
};

// The windows of every footprint of a record: read and handed to `add`;
// the dump's camera lines are appended to `text`.
template <class AddCamera>
HRESULT feedRecord(TextureRun& run, vm::TexturingWorkRecord& record, std::string* text, AddCamera&& add)
{
    std::vector<std::uint8_t> colour;
    std::vector<vm::DepthGridCell> depth;
    char line[256];
    for (std::uint32_t f = 0; f < record.footprintCount; ++f) {
        const vm::ImageWindowRecord& footprint = record.footprints[f];
        const std::uint32_t c = footprint.camera;
        if (c >= run.cameras.size())
            return E_UNEXPECTED;
        const vm::TexturingCamera& camera = run.cameras.data()[c];
        const vm::PixelRect cw = vm::cameraWindowOfBox(footprint.windowMin, footprint.windowMax, camera.width,
                                                       camera.height);
        const vm::PixelRect dw = depthWindowOf(footprint, camera.width, camera.height, run.e);
        const std::int64_t cwPixels = std::int64_t(cw.x1 - cw.x0 + 1) * (cw.y1 - cw.y0 + 1);
        const std::int64_t dwCells = std::int64_t(dw.x1 - dw.x0 + 1) * (dw.y1 - dw.y0 + 1);
        if (cwPixels <= 0 || dwCells <= 0)
            continue;
        colour.assign(std::size_t(cwPixels) * 4, 0);
        depth.assign(std::size_t(dwCells), vm::DepthGridCell{FLT_MAX, 0});
        const std::int32_t key = static_cast<std::int32_t>(c);
        VM_RETURN_IF_FAILED(run.imageCache->Hold(1, &key, &cw));
        VM_RETURN_IF_FAILED(run.imageCache->ReadAndRelease(key, cw, 0, colour.data()));
        VM_RETURN_IF_FAILED(run.depthCache->Hold(1, &key, &dw));
        VM_RETURN_IF_FAILED(run.depthCache->ReadAndRelease(key, dw, 0, depth.data()));
        VM_RETURN_IF_FAILED(add(c, cw, colour.data(), dw, depth.data()));
        if (text) {
            std::snprintf(line, sizeof line, "cam %u colour %d %d %d %d depth %d %d %d %d\n", c, cw.x0, cw.y0, cw.x1,
                          cw.y1, dw.x0, dw.y0, dw.x1, dw.y1);
            *text += line;
        }
    }
    return S_OK;
}

HRESULT dumpRecordStart(vm::TexturingWorkRecord& record, std::string& text)
{
    if (!record.blockMesh)
        return E_UNEXPECTED;
    const double* o = record.blockMesh->getOrigin();
    char line[256];
    std::snprintf(line, sizeof line, "origin %.17g %.17g %.17g\n", o[0], o[1], o[2]);
    text += line;
    return appendRecordTexels(record, text);
}

template <class Record>
void addStatistics(TextureRun& run, Record& record)
{
    for (int s = 0; s < 8; ++s)
        run.statistics[s] += record.statistics[s].load();
}

enum class PassKind { single, first, second };

// One batch: every block's record prepared, fed, finished and released.
HRESULT textureBatch(TextureRun& run, TexturePassModel& pass, vm::ITexturingPartBatch* batch, std::uint32_t b,
                     PassKind kind)
{
    const std::uint32_t count = batch->blockCount();
    if (kind != PassKind::second)
        run.blocks += count;
    vm::CountedBuffer<std::uint8_t> scratch;
    const bool dump = !run.options.dump.empty();
    auto dumpName = [&](std::uint32_t k) {
        return run.options.dump + (kind == PassKind::second ? "/second_" : "/rec_") + std::to_string(b) + "_" +
               std::to_string(k) + ".txt";
    };
    HRESULT hr = S_OK;
    if (kind != PassKind::first) {
        const vm::AddCameraToRecord step = kind == PassKind::single ? vm::bandAccumulationStep(run.code)
                                                                    : vm::secondPassStep(run.code);
        if (!step)
            return E_INVALIDARG;
        const vm::AccumulatingRecordOperations operations = vm::accumulatingRecordOperations(step);
        vm::AccumulatingWorkRecordArray* records = vm::createAccumulatingWorkRecords(count, &operations);
        if (!records)
            return E_OUTOFMEMORY;
        for (std::uint32_t k = 0; SUCCEEDED(hr) && k < count; ++k) {
            vm::AccumulatingWorkRecord& record = records->records[k];
            hr = vm::prepareWorkRecord(record, k, batch, &run.cameras, pass.pages.get());
            if (SUCCEEDED(hr))
                hr = vm::prepareAccumulators(record);
        }
        for (std::uint32_t k = 0; SUCCEEDED(hr) && k < count; ++k) {
            vm::AccumulatingWorkRecord& record = records->records[k];
            std::string text;
            if (dump)
                hr = dumpRecordStart(record, text);
            if (SUCCEEDED(hr))
                hr = feedRecord(run, record, dump ? &text : nullptr,
                                [&](std::uint32_t c, const vm::PixelRect& cw, const std::uint8_t* pixels,
                                    const vm::PixelRect& dw, const vm::DepthGridCell* cells) {
                                    return record.operations->addCamera(record, scratch, c, cw, pixels, run.e, dw,
                                                                        cells);
                                });
            if (SUCCEEDED(hr) && dump)
                hr = writeRawFile(dumpName(k).c_str(), text.data(), text.size());
            if (SUCCEEDED(hr))
                hr = record.operations->finish(record);
            addStatistics(run, record);
            const HRESULT released = record.operations->release(record);
            if (SUCCEEDED(hr))
                hr = released;
        }
        vm::destroyAccumulatingWorkRecords(records);
        return hr;
    }
    vm::LayeredWorkRecordArray* records = vm::createLayeredWorkRecords(count);
    if (!records)
        return E_OUTOFMEMORY;
    const vm::LayeredRecordOperations& operations = vm::layeredRecordOperations();
    for (std::uint32_t k = 0; SUCCEEDED(hr) && k < count; ++k)
        hr = vm::prepareLayeredRecord(records->records[k], k, batch, &run.cameras, pass.pages.get(), run.code);
    for (std::uint32_t k = 0; SUCCEEDED(hr) && k < count; ++k) {
        vm::LayeredWorkRecord& record = records->records[k];
        std::string text;
        if (dump)
            hr = dumpRecordStart(record, text);
        if (SUCCEEDED(hr))
            hr = feedRecord(run, record, dump ? &text : nullptr,
                            [&](std::uint32_t c, const vm::PixelRect& cw, const std::uint8_t* pixels,
                                const vm::PixelRect& dw, const vm::DepthGridCell* cells) {
                                return vm::addCameraToLayeredRecord(record, c, cw, pixels, run.e, dw, cells);
                            });
        if (SUCCEEDED(hr) && dump)
            hr = writeRawFile(dumpName(k).c_str(), text.data(), text.size());
        if (SUCCEEDED(hr))
            hr = operations.finish(record);
        addStatistics(run, record);
        const HRESULT released = operations.release(record);
        if (SUCCEEDED(hr))
            hr = released;
    }
    vm::destroyLayeredWorkRecords(records);
    return hr;
}

// Every page of every layer, reopened part by part from the output set.
HRESULT writeOutputPages(TextureRun& run, TexturePassModel& pass, vm::IReconstruction* model)
{
    vm::ITexturePageSet* pages = pass.pages.get();
    // Every part closed its pages; the references are counted afresh so
    // that each page is opened once more from the output set.
    VM_RETURN_IF_FAILED(pages->countPageReferences());
    std::set<std::uint32_t> written;
    for (std::uint32_t part = 0; part < model->getModelCount(); ++part) {
        VM_RETURN_IF_FAILED(pages->openPartPages(false, part));
        HRESULT hr = S_OK;
        for (std::uint32_t p = 0; SUCCEEDED(hr) && p < pages->textureCount(); ++p) {
            if (written.count(p))
                continue;
            for (std::uint32_t layer = 0; SUCCEEDED(hr) && layer < pages->layerCount(); ++layer) {
                vm::Holder<vm::IRasterImage> image;
                hr = pages->pageImage(layer, p, image.put());
                if (hr == S_OK && image) {
                    written.insert(p);
                    hr = writeBgraPng(run.out + "/page_" + std::to_string(layer) + "_" + std::to_string(p) + ".png",
                                      image.get());
                }
            }
        }
        const HRESULT closed = pages->closePartPages(part);
        VM_RETURN_IF_FAILED(hr);
        VM_RETURN_IF_FAILED(closed);
    }
    return S_OK;
}

HRESULT dumpCameras(TextureRun& run, const DrawnDepthGrids& grids)
{
    std::string text;
    char number[64];
    for (std::uint32_t i = 0; i < run.cameras.size(); ++i) {
        const vm::TexturingCamera& c = run.cameras.data()[i];
        text += "camera " + std::to_string(i);
        const vm::CameraIntrinsics& k = c.intrinsics;
        std::vector<double> values(c.projection, c.projection + 9);
        values.insert(values.end(), c.rotation, c.rotation + 9);
        values.insert(values.end(), c.translation, c.translation + 3);
        values.insert(values.end(), {k.focal, k.cx, k.cy, k.aspect, k.skew, k.k1, k.k2, k.k3, k.k4, k.p1, k.p2,
                                     double(c.width), double(c.height), double(c.weight)});
        for (double v : values) {
            std::snprintf(number, sizeof number, " %.17g", v);
            text += number;
        }
        text += "\n";
        const auto* grid = static_cast<const DrawnDepthGrid*>(grids.grids[i].get());
        VM_RETURN_IF_FAILED(writeRawFile((run.options.dump + "/depth_" + std::to_string(i) + ".bin").c_str(),
                                         grid->cells.data(), grid->cells.size() * sizeof(vm::DepthGridCell)));
    }
    return writeRawFile((run.options.dump + "/cameras.txt").c_str(), text.data(), text.size());
}

HRESULT runTexture(TextureRun& run, const TexturePassOptions& passOptions, UnwrappedModel& built,
                   TexturePassModel& pass, PhotoImages& photos)
{
    const std::uint32_t cameraCount = static_cast<std::uint32_t>(pass.files.size());
    const std::uint32_t level = static_cast<std::uint32_t>(run.options.levels);
    const std::vector<std::uint32_t> factors(cameraCount, level);

    // The pass's cameras in world coordinates at the read level, as the
    // scaled camera set describes them.
    vm::Holder<vm::IImageDepthRanges> worldHeld;
    VM_RETURN_IF_FAILED((vm::createObject<vm::IImageDepthRanges, FrameCameras>(worldHeld.put())));
    auto* world = static_cast<FrameCameras*>(worldHeld.get());
    world->code = pass.scene->code;
    world->cameras = pass.scene->cameras;
    VM_RETURN_IF_FAILED(worldTexturingCameras(*world, level, run.cameras));
    // The same cameras as a scaled set, for the pass launchers.
    vm::Holder<vm::IImageDepthRanges> worldScaled;
    VM_RETURN_IF_FAILED(vm::createScaledCameraSet(worldScaled.put(), world, cameraCount, factors.data()));

    VM_RETURN_IF_FAILED(openTexturePassModel(run.out, passOptions, built, run.options.style == 1 ? 3 : 1,
                                             static_cast<std::int32_t>(run.e), run.options.style == 1 ? 100u : 1000000u,
                                             pass, level));
    pass.context.budget.imageCacheBytes = run.options.budget[0];
    pass.context.budget.depthCacheBytes = run.options.budget[1];
    pass.context.budget.totalBytes = run.options.budget[2];

    // The photographs at the read level and the depth grids drawn for them.
    vm::Holder<vm::ICameraImageProvider> images;
    VM_RETURN_IF_FAILED(vm::createDownscaledImageSet(images.put(), &photos, cameraCount, factors.data()));
    WorldMesh mesh;
    VM_RETURN_IF_FAILED(loadWorldMesh(built.model.get(), mesh));
    vm::Holder<vm::IDepthGridSet> gridsHeld;
    VM_RETURN_IF_FAILED((vm::createObject<vm::IDepthGridSet, DrawnDepthGrids>(gridsHeld.put())));
    auto* grids = static_cast<DrawnDepthGrids*>(gridsHeld.get());
    grids->downscale = run.e;
    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        vm::Holder<vm::IDepthGrid> grid;
        VM_RETURN_IF_FAILED((vm::createObject<vm::IDepthGrid, DrawnDepthGrid>(grid.put())));
        VM_RETURN_IF_FAILED(drawDepthGrid(run.cameras.data()[i], run.e, mesh, run.options.quality,
                                          *static_cast<DrawnDepthGrid*>(grid.get())));
        grids->grids.push_back(grid);
    }
    if (!run.options.dump.empty()) {
        std::error_code error;
        std::filesystem::create_directories(run.options.dump, error);
        VM_RETURN_IF_FAILED(dumpCameras(run, *grids));
    }
    vm::Holder<vm::ICameraImageProvider> depthImages;
    {
        vm::IDepthGridSet* taken = gridsHeld.get();
        taken->AddRef();
        VM_RETURN_IF_FAILED(vm::createDepthSourceProvider(depthImages.put(), taken, images.get()));
    }

    // The two caches.
    vm::IFileDiskCache* disk = built.cache.get();
    for (int kind : {0, 5}) {
        vm::Holder<vm::ITileImageSource> source;
        VM_RETURN_IF_FAILED((vm::createObject<vm::ITileImageSource, ProviderTileSource>(
            source.put(), kind == 0 ? images.get() : depthImages.get())));
        vm::Holder<vm::ICacheEntryStore> store;
        VM_RETURN_IF_FAILED(
            vm::openCacheEntryStore(disk, kind == 0 ? u"TextureImageCP" : u"TextureDepthCP", store.put()));
        const vm::BlockCacheDescriptor descriptor{source.get(), store.get(), run.options.budget[kind == 0 ? 0 : 1],
                                                  kind, 1};
        VM_RETURN_IF_FAILED(
            vm::createTexturingBlockCache(descriptor, kind == 0 ? run.imageCache.put() : run.depthCache.put()));
    }

    HRESULT hr = S_OK;
    if (!run.options.serial) {
        // The pass's own part objects are opened by the pass task.
        pass.iterator.pending.reset();
        pass.opened.clear();
        vm::TextureBlockTotals totals;
        const vm::BlockSplitJob& job = pass.jobObject->job();
        hr = vm::countTextureBlocks(job.params, job.model.get(), job.cameras.get(), nullptr, &totals);
        run.blocks = totals.blocks;
        PooledTextureRun pooled;
        pooled.model = &pass.context;
        pooled.cameras = worldScaled.get();
        pooled.imageCache = run.imageCache.get();
        pooled.depthCache = run.depthCache.get();
        pooled.code = run.code;
        pooled.style = run.options.style;
        pooled.depthDownscale = static_cast<std::int32_t>(run.e);
        pooled.workTotal = run.options.haveWorkTotal ? run.options.workTotal : totals.blocks;
        pooled.cancelAt = run.options.cancelAt;
        if (SUCCEEDED(hr))
            hr = runPooledTexture(pooled, run.statistics);
    } else {
        std::vector<PassKind> kinds{PassKind::single};
        if (run.options.style == 1)
            kinds = run.options.firstPassOnly ? std::vector<PassKind>{PassKind::first}
                                              : std::vector<PassKind>{PassKind::first, PassKind::second};
        for (std::size_t k = 0; SUCCEEDED(hr) && k < kinds.size(); ++k) {
            if (k > 0) {
                // Every part closed its pages after the first pass: they are
                // counted afresh and the parts are opened anew for the second.
                hr = pass.pages->countPageReferences();
                pass.opened.clear();
                pass.iterator.pending.reset();
                pass.iterator.nextIndex = 0;
                if (SUCCEEDED(hr))
                    hr = vm::startTexturingPartIterator(pass.iterator);
            }
            for (std::uint32_t b = 0; SUCCEEDED(hr) && pass.iterator.nextIndex < pass.iterator.partCount; ++b) {
                TexturePassBatch filled;
                hr = fillTexturePassBatch(pass, filled);
                if (FAILED(hr))
                    break;
                vm::ITexturingPartBatch* batch = filled.batch.get();
                hr = batch->acquireBatch();
                if (FAILED(hr))
                    break;
                hr = textureBatch(run, pass, batch, b, kinds[k]);
                const HRESULT closed = batch->releaseBatch();
                if (SUCCEEDED(hr))
                    hr = closed;
            }
        }
    }
    pass.context.budget.blockCount = run.blocks;
    if (SUCCEEDED(hr))
        hr = writeOutputPages(run, pass, built.model.get());
    if (SUCCEEDED(hr) && run.options.fill) {
        hr = pass.pages->finishPages(true);
        vm::Holder<vm::ITexturePageTable> table;
        if (SUCCEEDED(hr))
            hr = built.model->getTexturePageTable(table.put());
        for (std::uint32_t p = 0; SUCCEEDED(hr) && p < built.pages; ++p) {
            vm::Holder<vm::IRasterImage> image;
            hr = table->loadPage(0, p, image.put());
            if (SUCCEEDED(hr))
                hr = writeBgraPng(run.out + "/final_" + std::to_string(p) + ".png", image.get());
        }
    }
    run.imageCache.reset();
    run.depthCache.reset();
    return hr;
}

// The scene's photographs NAME.png of the camera files NAME.png.camera,
// each of the size its file gives; only their headers are read here.
bool loadPhotos(const TexturePassModel& pass, PhotoImages& photos)
{
    for (const SceneCameraFile& file : pass.files) {
        const std::string path = file.path.substr(0, file.path.size() - 7);
        vm::Holder<LazyPhoto> image;
        const HRESULT hr = vm::createObject<LazyPhoto, LazyPhoto>(image.put(), path);
        if (FAILED(hr)) {
            reportFailure("reading", path.c_str(), hr);
            return false;
        }
        if (image->getWidth() != file.numbers[24] || image->getHeight() != file.numbers[25]) {
            std::fprintf(stderr, "vmprobe %s: '%s' is not of the size its camera file gives\n", kCommand, path.c_str());
            return false;
        }
        photos.images.push_back(image);
    }
    return true;
}

} // namespace

int runTexture(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "vmprobe %s: bad arguments (see vmprobe help)\n", kCommand);
        return 2;
    }
    TextureRun run;
    std::vector<char*> first, rest;
    if (!takeTextureOptions(argc, argv, first, run.options))
        return 2;
    TexturePassOptions passOptions;
    if (!takeTexturePassOptions(kCommand, static_cast<int>(first.size()), first.data(), rest, passOptions))
        return 2;
    if (run.options.haveBudget)
        passOptions.batchBytes = run.options.budget[3];
    UnwrappedModelOptions modelOptions;
    if (!parseUnwrappedModelOptions(kCommand, static_cast<int>(rest.size()), rest.data(), 4, modelOptions))
        return 2;
    if (run.options.haveGutter)
        modelOptions.parameters.gutter = static_cast<std::int32_t>(run.options.gutter);
    run.e = run.options.style == 1 ? 4 : 2;
    run.code = passOptions.division ? 0x101 : 0x100;
    run.out = argv[3];
    TexturePassModel pass;
    if (!loadTexturePassCameras(kCommand, argv[1], passOptions, pass))
        return 1;
    vm::Holder<vm::ICameraImageProvider> photosHeld;
    if (FAILED((vm::createObject<vm::ICameraImageProvider, PhotoImages>(photosHeld.put()))))
        return 1;
    auto* photos = static_cast<PhotoImages*>(photosHeld.get());
    if (!loadPhotos(pass, *photos))
        return 1;
    UnwrappedModel built;
    if (!buildUnwrappedModel(kCommand, argv[2], run.out.c_str(), modelOptions, built))
        return 1;
    const HRESULT hr = runTexture(run, passOptions, built, pass, *photos);
    pass.close();
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    std::printf("blocks %llu\n", static_cast<unsigned long long>(run.blocks));
    std::printf("statistics");
    for (std::int64_t s : run.statistics)
        std::printf(" %lld", static_cast<long long>(s));
    std::printf("\n");
    return finishUnwrappedModel(built, FAILED(hr) ? 1 : 0);
}

} // namespace vmprobe

// project-texture: the texture coordinates and pages of a stored model of a
// project opened headless: per part how many coordinates lie outside 0…1
// and which pages its triangles name, per page of the first layer how many
// texels are opaque and how many still show the unwrap's checkerboard.
#include "applications/app/project/component_entry.h"
#include "applications/document/model/model_document.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_project_session.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vmprobe {

namespace {

using vm::Holder;

struct Options {
    const char* project = nullptr;
    // Below zero means not given, and the project's current component is used instead.
    long component = -1;
    long model = 0;
    // Null means that no page images are written.
    const char* pages = nullptr;
};

// Accepts whole decimal numbers from 0 to 1000000 and leaves `*out` alone otherwise.
bool parseIndex(const char* text, long* out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Empty text needs its own test, because `strtol` then stops at the terminator just as after a
    // good number. "12x" stops at the x and is refused; a number too large for `long` comes back
    // clamped and fails the range check.
    if (!text[0] || *end || value < 0 || value > 1000000)
        return false;
    *out = value;
    return true;
}

// An option in last place, without its value, misses its own branch, and its leading dashes keep
// it from being taken as the project, so it ends in the refusal. A second project name ends there
// too.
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
        } else if (a == "--pages" && i + 1 < argc) {
            o.pages = argv[++i];
        } else if (!o.project && a.rfind("--", 0) != 0) {
            o.project = argv[i];
        } else {
            return false;
        }
    }
    return o.project != nullptr;
}

// Both ends count as inside, so exactly 1.0 is in range; NaN and the infinities are outside.
bool insideUnit(float value) { return std::isfinite(value) && value >= 0.0f && value <= 1.0f; }

// "part P uvs N outside O triangles T untextured U pages FIRST COUNT badpage B".
HRESULT printPart(std::uint32_t index, vm::IModelObject* part)
{
    // A part without a map is a normal case: it gets its line, and the run goes on to the next
    // part.
    if (!part->hasTextureMap()) {
        std::printf("part %u untextured\n", index);
        return S_OK;
    }
    Holder<vm::IPartTextureMap> map;
    VM_RETURN_IF_FAILED(part->loadTextureMap(map.put()));
    if (!map)
        return E_UNEXPECTED;
    std::uint32_t uvCount = 0, triangleCount = 0;
    vm::TextureUv* uvs = nullptr;
    vm::TextureTriangle* triangles = nullptr;
    VM_RETURN_IF_FAILED(map->getUvs(&uvCount, &uvs));
    VM_RETURN_IF_FAILED(map->getTriangleRecords(&triangleCount, &triangles));
    // Counts coordinate pairs, not components: u 1.2 with v -0.1 adds one.
    std::uint64_t outside = 0;
    for (std::uint32_t i = 0; i < uvCount; ++i)
        outside += insideUnit(uvs[i].u) && insideUnit(uvs[i].v) ? 0 : 1;
    const vm::TextureMapLayout layout = map->getLayout();
    std::uint64_t badIndex = 0, badPage = 0;
    // Bad indices are counted per corner, so one triangle can add up to three; bad pages are
    // counted per triangle. Neither index is used to read an array, so wrong values only show up
    // in the counts.
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        for (std::uint32_t c = 0; c < 3; ++c)
            badIndex += triangles[t].uv[c] < uvCount ? 0 : 1;
        // The lower bound is tested first so that the subtraction cannot go below zero. With
        // firstPage 2 and pageCount 3, pages 2 to 4 pass, page 5 gives 3 < 3 and is bad, and page
        // 1 already fails the first test.
        badPage += triangles[t].page >= layout.firstPage && triangles[t].page - layout.firstPage < layout.pageCount ? 0
                                                                                                                    : 1;
    }
    std::printf("part %u uvs %u outside %llu triangles %u badindex %llu pages %u %u badpage %llu\n", index, uvCount,
                static_cast<unsigned long long>(outside), triangleCount, static_cast<unsigned long long>(badIndex),
                layout.firstPage, layout.pageCount, static_cast<unsigned long long>(badPage));
    return S_OK;
}

// Rows are taken as packed, four bytes a texel with no padding, the same layout the counting loop
// in `printPages` relies on.
HRESULT writePage(const std::string& path, vm::IRasterImage* image)
{
    return writeFileSafely(path.c_str(), [&](IStream* stream) {
        vm::ImagingHelper helper;
        return helper.writeBitmapToStream(stream, GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA,
                                          image->getWidth(), image->getHeight(), image->getWidth() * 4,
                                          image->getPixels());
    });
}

// "page 0 P side W H opaque O checkerboard C" per page of layer 0.
HRESULT printPages(vm::IReconstruction* model, const char* folder)
{
    Holder<vm::ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    if (!table)
        return E_UNEXPECTED;
    std::printf("pages %u layers %u\n", table->getPageCount(), table->getLayerCount());
    for (std::uint32_t p = 0; p < table->getPageCount(); ++p) {
        // Declared inside the loop, so the reference to one page is dropped before the next is
        // loaded.
        Holder<vm::IRasterImage> image;
        VM_RETURN_IF_FAILED(table->loadPage(0, p, image.put()));
        if (!image || !image->getPixels())
            return E_UNEXPECTED;
        // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits.
        const std::uint64_t count = std::uint64_t(image->getWidth()) * image->getHeight();
        const auto* texels = static_cast<const std::uint32_t*>(image->getPixels());
        std::uint64_t opaque = 0, checker = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            // Alpha is the top byte of the 32-bit texel.
            opaque += (texels[i] >> 24) == 0xFF ? 1 : 0;
            // The checkerboard is told by its two colours alone, opaque black and opaque white.
            // These texels count as opaque as well, and a texture's own pure black or white cannot
            // be told apart from them.
            checker += texels[i] == 0xFF000000u || texels[i] == 0xFFFFFFFFu ? 1 : 0;
        }
        std::printf("page 0 %u side %u %u opaque %llu checkerboard %llu\n", p, image->getWidth(), image->getHeight(),
                    static_cast<unsigned long long>(opaque), static_cast<unsigned long long>(checker));
        if (folder) {
            // An existing folder is no error, and `error` is not looked at; a folder that could
            // not be made is left for the page write to run into.
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            VM_RETURN_IF_FAILED(writePage(std::string(folder) + "/page_0_" + std::to_string(p) + ".png", image.get()));
        }
    }
    return S_OK;
}

} // namespace

int runProjectTexture(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fputs("usage: vmprobe project-texture PROJECT [--component K] [--model M] [--pages DIR]\n", stderr);
        return 2;
    }
    ProjectSession session;
    // Starts the session as well, so no separate `start` is needed.
    HRESULT hr = session.openInPlace(o.project);
    if (SUCCEEDED(hr)) {
        vm::ApplicationContext* context = session.context;
        const long k = o.component >= 0 ? o.component : context->currentComponentIndex();
        // These holders end with the block, so the document and model references are gone before
        // `session.stop` shuts the context down.
        Holder<vm::ComponentEntry> entry;
        Holder<vm::IModelDocument> document;
        Holder<vm::IReconstruction> model;
        // Without `--component` the index can still be negative, when the context has no current
        // component; that is reported as E_INVALIDARG.
        hr = k >= 0 ? session.entry(static_cast<std::int32_t>(k), entry.put()) : E_INVALIDARG;
        if (SUCCEEDED(hr))
            hr = entry->getModelDocument(static_cast<std::uint32_t>(o.model), document.put());
        if (SUCCEEDED(hr))
            hr = document->getReconstruction(model.put());
        // A call that succeeds without giving a model is made a failure here, ahead of the first
        // use of `model`.
        if (SUCCEEDED(hr) && !model)
            hr = E_FAIL;
        if (SUCCEEDED(hr)) {
            std::printf("model %ld %ld texturing %u unwrapping %u parts %u\n", k, o.model,
                        document->getTexturingStyle(), document->getUnwrappingStyle(), model->getModelCount());
            // The first part that fails ends the loop through `hr`, and the pages are then
            // skipped.
            for (std::uint32_t i = 0; i < model->getModelCount() && SUCCEEDED(hr); ++i) {
                Holder<vm::IModelObject> part;
                hr = model->getModel(i, part.put());
                if (SUCCEEDED(hr))
                    hr = part ? printPart(i, part.get()) : E_UNEXPECTED;
            }
            if (SUCCEEDED(hr))
                hr = printPages(model.get(), o.pages);
        }
    }
    // Goes to stdout after whatever was printed so far, so a report that breaks off carries its
    // reason as the last line.
    if (FAILED(hr))
        std::printf("result %s\n", hexCode(hr).c_str());
    // Reached after a failed open too; `stop` does nothing if no context was made.
    session.stop();
    return FAILED(hr) ? 1 : 0;
}

} // namespace vmprobe

// `vmprobe model-store`: loads a stored model (a 'DHM\0' block and its
// disk-cache entries) and prints what it holds, optionally with every
// loaded array and page written raw; or copies it into a new model on the
// same cache, re-storing every part, so that both can be checked from
// outside against independently written and read blocks.
#include "applications/core/text/guid_text.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_stored_model.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Shows or duplicates a stored model. runModelStore picks the verb and the number of fixed
// arguments: dump prints the header, the part tree and the part records, then loads the arrays and
// pages, while copy builds a second model on the same cache. Both open the source through
// openStoredModel, which also receives the entries given with --put. In copyModel the pages and
// parts are stored first and the model block is written last, after which the ids and cache file
// names are listed.
struct Options {
    const char* model = nullptr;
    const char* cache = nullptr;
    const char* out = nullptr;
    const char* arrays = nullptr;
    std::vector<ModelPut> puts;
};

// The buffer starts zeroed, so a failed formatting, whose result is dropped, gives an empty string
// and not stray bytes.
std::string guidText(const GUID& id)
{
    char text[vm::kGuidTextBytes] = {};
    (void)vm::formatGuid(id, text, sizeof(text));
    return text;
}

// Positional arguments first (`positional` of them), then options.
bool parseOptions(int argc, char** argv, int positional, Options& o)
{
    // argv[0] and argv[1] hold the command and the verb, hence the 2. A dump with its two fixed
    // arguments needs at least 4 entries, a copy with three needs 5.
    if (argc < 2 + positional)
        return false;
    o.model = argv[2];
    o.cache = argv[3];
    if (positional == 3)
        o.out = argv[4];
    for (int i = 2 + positional; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--put") {
            if (!parseModelPut(argc, argv, i, o.puts))
                return false;
        } else if (option == "--arrays" && positional == 2 && i + 1 < argc) {
            o.arrays = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

// Prints the failure and gives back exit code 1, so that a caller can leave with `return
// result(hr)`. It is meant for failures and does not look at the code.
int result(HRESULT hr)
{
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    return 1;
}

// Nine significant digits are enough to read a float back to the same bits, and seventeen do the
// same for a double in printDoubles. A float of 0.1 therefore prints as 0.100000001.
void printFloats(const float* v, int n)
{
    for (int i = 0; i < n; ++i)
        std::printf(" %.9g", double(v[i]));
}

void printDoubles(const double* v, int n)
{
    for (int i = 0; i < n; ++i)
        std::printf(" %.17g", v[i]);
}

bool writeRaw(const std::string& path, const void* data, std::uint64_t bytes)
{
    return SUCCEEDED(writeRawFile(path.c_str(), data, bytes));
}

// Loads every part's arrays (written raw under `folder` when given);
// prints "load I 0x…" for a part that fails. False when any failed.
bool loadParts(vm::IReconstruction* model, const char* folder)
{
    // A failing part clears this flag and the loop goes on, so one run reports each part that
    // cannot be loaded. loadPages, by contrast, stops at its first failure.
    bool ok = true;
    const std::string base = folder ? std::string(folder) + "/" : std::string();
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        Holder<vm::IModelObject> part;
        HRESULT hr = model->getModel(i, part.put());
        Holder<vm::IPartMesh> mesh;
        Holder<vm::IPartVertexColours> colours;
        Holder<vm::IPartTextureMap> map;
        // The steps form a chain: after the first failure the later loads are skipped, and the
        // line below prints that first code.
        if (SUCCEEDED(hr))
            hr = part->loadMesh(mesh.put());
        if (SUCCEEDED(hr))
            hr = part->loadColours(colours.put());
        if (SUCCEEDED(hr))
            hr = part->loadTextureMap(map.put());
        if (FAILED(hr)) {
            std::printf("load %u 0x%08" PRIX32 "\n", i, static_cast<std::uint32_t>(hr));
            ok = false;
            continue;
        }
        // Without a folder the loads above were the whole test, and nothing is written.
        if (!folder)
            continue;
        const std::string stem = base + std::to_string(i);
        // A load can succeed and leave the holder empty, which means there is nothing to write for
        // that kind. Such a part gets no file for it and does not count as failed.
        if (mesh) {
            // The arrays are reached through the concrete class, so this cast holds as long as
            // loadMesh hands out a PartMesh.
            auto* m = static_cast<vm::PartMesh*>(mesh.get());
            // The factors are the element sizes in bytes and must follow the types: 1000 positions
            // make a file of 16000 bytes. `&=` does not short-circuit, so the remaining files are
            // still attempted after one write fails.
            ok &= writeRaw(stem + ".pos", m->positions().data(), m->positions().size() * 16);
            ok &= writeRaw(stem + ".rec", m->vertexRecords().data(), m->vertexRecords().size() * 12);
            ok &= writeRaw(stem + ".tri", m->triangles().data(), m->triangles().size() * 12);
            ok &= writeRaw(stem + ".cam", m->cameraVertexLists().data(), m->cameraVertexLists().size() * 16);
            ok &= writeRaw(stem + ".idx", m->indexList().data(), m->indexList().size() * 4);
        }
        if (colours) {
            vm::Float4* data = nullptr;
            // The count starts at 0, so if the call below leaves it alone, an empty file is
            // written.
            std::uint32_t count = 0;
            (void)colours->getColours(&data, &count);
            // Widened before multiplying: in 32 bits, 268435456 entries of 16 bytes would wrap to
            // 0.
            ok &= writeRaw(stem + ".col", data, std::uint64_t(count) * 16);
        }
        if (map) {
            vm::TextureUv* uvs = nullptr;
            vm::TextureTriangle* records = nullptr;
            std::uint32_t uvCount = 0;
            std::uint32_t recordCount = 0;
            (void)map->getUvs(&uvCount, &uvs);
            (void)map->getTriangleRecords(&recordCount, &records);
            ok &= writeRaw(stem + ".uv", uvs, std::uint64_t(uvCount) * 8);
            ok &= writeRaw(stem + ".trec", records, std::uint64_t(recordCount) * 16);
        }
    }
    return ok;
}

bool loadPages(vm::ITexturePageTable* pages, const char* folder)
{
    for (std::uint32_t p = 0; p < pages->getPageCount(); ++p)
        for (std::uint32_t l = 0; l < pages->getLayerCount(); ++l) {
            // loadPage takes the layer first and the page second, and the error line and the file
            // name keep that order. Layer 1 of page 3 becomes page_1_3.bgra.
            Holder<vm::IRasterImage> image;
            const HRESULT hr = pages->loadPage(l, p, image.put());
            if (FAILED(hr)) {
                std::printf("page %u %u 0x%08" PRIX32 "\n", l, p, static_cast<std::uint32_t>(hr));
                return false;
            }
            if (folder) {
                const std::string path =
                    std::string(folder) + "/page_" + std::to_string(l) + "_" + std::to_string(p) + ".bgra";
                // Four bytes per pixel. The first factor is widened so that the whole product is
                // computed in 64 bits; a page of 32768 by 32768 already needs 4294967296 bytes.
                if (!writeRaw(path, image->getPixels(), std::uint64_t(image->getWidth()) * image->getHeight() * 4))
                    return false;
            }
        }
    return true;
}

int dump(const Options& o)
{
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::IReconstruction> model;
    HRESULT hr = openStoredModel(o.model, o.cache, o.puts, cache, model);
    if (FAILED(hr))
        return result(hr);
    const vm::PartTreeNode* nodes = nullptr;
    std::uint32_t nodeCount = 0;
    std::int32_t root = 0;
    hr = model->getPartTree(&nodes, &nodeCount, &root);
    if (FAILED(hr))
        return result(hr);
    // Header, tree nodes and part records are read through pointers that the model or part hands
    // out, so the holders must outlive their use.
    const vm::ReconstructionHeader& h = *model->getHeader();
    std::printf("model id %s component %s parts %u textured %u coloured %u triangles %" PRIu64 " vertices %" PRIu64
                " root %d nodes %u\n",
                guidText(h.id).c_str(), guidText(h.componentId).c_str(), h.modelCount, h.texturedModelCount,
                h.colouredModelCount, h.totalTriangles, h.totalVertices, root, nodeCount);
    std::printf("header quality %u depthq %u down %u normal %u hasregion %u region", h.qualityLevel,
                h.depthMapQuality, h.downscaleFactor, h.normalDetail, h.hasRegion);
    printDoubles(h.region.centre, 3);
    printFloats(h.region.axes, 9);
    printFloats(h.region.halfExtents, 3);
    std::printf(" transform");
    printDoubles(h.transform, 13);
    std::printf("\n");
    for (std::uint32_t k = 0; k < nodeCount; ++k)
        std::printf("node %u axis %u split %.9g below %d above %d\n", k, nodes[k].axis, double(nodes[k].split),
                    nodes[k].below, nodes[k].above);
    Holder<vm::ITexturePageTable> pages;
    hr = model->getTexturePageTable(pages.put());
    if (FAILED(hr))
        return result(hr);
    std::printf("pages size %u count %u layers %u\n", pages->getPageSize(), pages->getPageCount(),
                pages->getLayerCount());
    for (std::uint32_t i = 0; i < h.modelCount; ++i) {
        Holder<vm::IModelObject> part;
        hr = model->getModel(i, part.put());
        if (FAILED(hr))
            return result(hr);
        const vm::ModelPartInfo& p = *part->getPartInfo();
        vm::TextureMapLayout tex{};
        // Kept apart from `hr` because a part without a readable texture header does not end the
        // dump. Its line finishes with the code in place of the four numbers.
        const HRESULT texHr = part->getTextureMapHeader(&tex);
        std::printf("part %u id %s index %d flags %u %u %u tri %u slack %u vtx %u bnd %u vslack %u bytes %" PRIu64
                    " %" PRIu64 " %" PRIu64 " bounds",
                    i, guidText(part->getModelId()).c_str(), p.partIndex, p.hasMesh, p.hasTextureMap, p.hasColours,
                    p.triangleCount, p.triangleSlack, p.vertexCount, p.boundaryVertexCount, p.vertexSlack,
                    p.meshMemoryBytes, p.colourMemoryBytes, p.textureMapMemoryBytes);
        // Passes the address of x and reads three floats from there, which relies on the y and z
        // members following x without a gap.
        printFloats(&p.boundsMin.x, 3);
        printFloats(&p.boundsMax.x, 3);
        if (SUCCEEDED(texHr))
            std::printf(" tex %u %u %u %u\n", tex.uvCount, tex.pageSize, tex.pageCount, tex.firstPage);
        else
            std::printf(" tex 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(texHr));
    }
    bool ok = loadParts(model.get(), o.arrays);
    // loadPages stands on the left of && so that it runs even when a part has failed; swapped, the
    // first failure would hide the page errors.
    ok = loadPages(pages.get(), o.arrays) && ok;
    return ok ? 0 : 1;
}

void printEntry(vm::IFileDiskCache* cache, std::uint32_t code, IUnknown* key, const GUID& id, std::uint32_t sub)
{
    // The array length and the 260 passed below have to change together. A name that cannot be had
    // leaves its line out and does not fail the copy.
    char16_t path[260] = {};
    if (SUCCEEDED(cache->getFileName(code, key, sub, false, 260, path)))
        std::printf("entry %u %s %u %s\n", code, guidText(id).c_str(), sub, vm::utf16ToUtf8(path).c_str());
}

// Any failing step returns at once. Since the block is written after the pages, the parts and the
// tree, such a failure leaves no new block at `out`, though entries stored until then may already
// be in the cache.
HRESULT copyModel(vm::IFileDiskCache* cache, vm::IReconstruction* source, const char* out)
{
    Holder<vm::IReconstruction> copy;
    VM_RETURN_IF_FAILED(vm::createReconstructionFromModel(source, copy.put()));
    Holder<vm::IModelData> data;
    VM_RETURN_IF_FAILED(copy.queryTo(data));
    Holder<vm::ITexturePageTable> sourcePages;
    VM_RETURN_IF_FAILED(source->getTexturePageTable(sourcePages.put()));
    Holder<vm::ITexturePageTable> pages;
    VM_RETURN_IF_FAILED(copy->getTexturePageTable(pages.put()));
    Holder<vm::ITexturePageWriter> writer;
    VM_RETURN_IF_FAILED(pages.queryTo(writer));
    // The pages are carried over as a whole through the writer interface of the new model's table,
    // while the parts below go one by one.
    VM_RETURN_IF_FAILED(writer->copyAllFrom(sourcePages.get()));
    for (std::uint32_t i = 0; i < source->getModelCount(); ++i) {
        Holder<vm::IModelObject> from;
        VM_RETURN_IF_FAILED(source->getModel(i, from.put()));
        vm::PartBox box{};
        from->getPartBox(&box);
        double origin[3];
        from->getOrigin(origin);
        Holder<vm::IModelObject> to;
        // The new part takes over index, box and origin but is a fresh object on the given cache,
        // so what is stored into it below goes under its own id, which the listing at the end
        // prints.
        VM_RETURN_IF_FAILED(vm::createModelObject(from->getPartIndex(), box, origin, cache, to.put()));
        Holder<vm::IModelPart> part;
        VM_RETURN_IF_FAILED(to.queryTo(part));
        Holder<vm::IPartMesh> mesh;
        VM_RETURN_IF_FAILED(from->loadMesh(mesh.put()));
        if (mesh) {
            const vm::ModelPartInfo& info = *from->getPartInfo();
            // The mesh is stored with the bounds from the source's part record, which are a
            // different value from the part box used to create the object.
            VM_RETURN_IF_FAILED(part->storeMesh(vm::PartBox{info.boundsMin, info.boundsMax}, mesh.get()));
        }
        Holder<vm::IPartVertexColours> colours;
        VM_RETURN_IF_FAILED(from->loadColours(colours.put()));
        // Unlike the mesh, the colours and the texture map are handed on even when the load left
        // their holder empty, so the store methods have to accept null.
        VM_RETURN_IF_FAILED(part->storeColours(colours.get()));
        Holder<vm::IPartTextureMap> map;
        VM_RETURN_IF_FAILED(from->loadTextureMap(map.put()));
        VM_RETURN_IF_FAILED(part->storeTextureMap(map.get()));
        // Added once its contents are stored, and in source order, because the part tree is taken
        // over unchanged afterwards.
        VM_RETURN_IF_FAILED(data->addModel(to.get()));
    }
    const vm::PartTreeNode* nodes = nullptr;
    std::uint32_t nodeCount = 0;
    std::int32_t root = 0;
    VM_RETURN_IF_FAILED(source->getPartTree(&nodes, &nodeCount, &root));
    VM_RETURN_IF_FAILED(data->setPartTree(nodeCount, nodes, root));
    // Writes the block of the new model, not of the source, after the parts and the tree have been
    // set.
    VM_RETURN_IF_FAILED(
        writeFileSafely(out, [&](IStream* stream) { return copy->writeReconstruction(stream); }));

    std::printf("model %s\n", guidText(copy->getReconstructionId()).c_str());
    for (std::uint32_t i = 0; i < copy->getModelCount(); ++i) {
        Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(copy->getModel(i, part.put()));
        std::printf("part %u %s\n", i, guidText(part->getModelId()).c_str());
    }
    // A second pass, so that the part lines stay together and the entry lines follow them. An
    // entry is listed just for the contents that the new part says it has.
    for (std::uint32_t i = 0; i < copy->getModelCount(); ++i) {
        Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(copy->getModel(i, part.put()));
        const GUID id = part->getModelId();
        if (part->hasMesh())
            printEntry(cache, vm::kPartMeshEntryCode, part.get(), id, 0);
        if (part->hasColours())
            printEntry(cache, vm::kPartColoursEntryCode, part.get(), id, 0);
        if (part->hasTextureMap())
            printEntry(cache, vm::kPartTextureMapEntryCode, part.get(), id, 0);
    }
    // Texture pages belong to the model and not to a part, so their entries are looked up with the
    // model as key, and layer and page are packed into the sub index.
    Holder<vm::IGuidValue> modelKey;
    VM_RETURN_IF_FAILED(copy.queryTo(modelKey));
    for (std::uint32_t p = 0; p < pages->getPageCount(); ++p)
        for (std::uint32_t l = 0; l < pages->getLayerCount(); ++l)
            printEntry(cache, vm::kTexturePageEntryCode, modelKey.get(), copy->getReconstructionId(),
                       vm::texturePageSubIndex(l, p));
    return S_OK;
}

int copy(const Options& o)
{
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::IReconstruction> model;
    HRESULT hr = openStoredModel(o.model, o.cache, o.puts, cache, model);
    if (SUCCEEDED(hr))
        hr = copyModel(cache.get(), model.get(), o.out);
    // Reached after a failure as well, so the cache is closed on both outcomes; it may be empty if
    // opening did not get that far.
    if (cache)
        (void)cache->close();
    return FAILED(hr) ? result(hr) : 0;
}

} // namespace

int runModelStore(int argc, char** argv)
{
    Options o;
    const std::string verb = argc > 1 ? argv[1] : "";
    // The verb is compared before parsing, so the options are filled for one verb at most. An
    // unknown verb and bad options end at the same usage message and return 2.
    if ((verb == "dump" && parseOptions(argc, argv, 2, o)) || (verb == "copy" && parseOptions(argc, argv, 3, o))) {
        const int code = verb == "dump" ? dump(o) : copy(o);
        std::fflush(stdout);
        return code;
    }
    std::fprintf(stderr, "vmprobe model-store: bad arguments (see vmprobe model-store --help)\n");
    return 2;
}

} // namespace vmprobe

/*
 * Gives each vertex of a textured model the colour of the texel at its UV and, on request, spreads
 * colours to vertices that have none and writes the result back into the pages.
 * recolourTexturedModel frames the work as a progress stage and hands it to Recolouring, which
 * colours one part while it loads the next. New colours go into empty copies of the parts and
 * reach the model in one commit after the last part. The two threads share the page set, so page
 * opening, look-up and closing go through one mutex.
 */
#include "applications/texturing/task/texture_recolouring.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/mvs/colour/colour_commit.h"
#include "applications/texturing/inputs/texture_page_set.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

namespace vm {

// Rounds to the nearest texel index and flips v, as row 0 is at v = 1. With side 64, u = 0.5 gives
// x = 32, u = 1 gives 64 and is clamped to 63, and v = 0 gives y = 63.
void texelOfUv(float u, float v, std::uint32_t side, std::uint32_t* x, std::uint32_t* y)
{
    const auto place = [side](double t) {
        const double f = std::floor(t * double(side) + 0.5);
        // Written as a negated test so that NaN also ends at 0 and never reaches the cast.
        if (!(f > 0))
            return std::uint32_t{0};
        return f >= double(side - 1) ? side - 1 : static_cast<std::uint32_t>(f);
    };
    *x = side ? place(double(u)) : 0;
    *y = side ? place(1.0 - double(v)) : 0;
}

namespace {

// Rounds down and clamps to 0..255, so 254.9 gives 254; NaN gives 0.
std::uint8_t byteOf(float value)
{
    const float f = std::floor(value);
    if (!(f > 0))
        return 0;
    return f >= 255 ? 255 : static_cast<std::uint8_t>(f);
}

// The texel of a triangle corner, checked against the part's arrays.
HRESULT cornerTexel(const RecolourPart& part, std::uint32_t t, int k, std::uint32_t** texel)
{
    const TextureTriangle& tt = part.uvTriangles[t];
    // The comparison with firstPage has to come first, because the unsigned difference would wrap
    // for a smaller page number. The caller answers for t and k being in range.
    if (tt.page < part.firstPage || tt.page - part.firstPage >= part.pageCount || tt.uv[k] >= part.uvCount)
        return E_INVALIDARG;
    std::uint32_t* page = part.pages[tt.page - part.firstPage];
    if (!page)
        return E_INVALIDARG;
    std::uint32_t x = 0, y = 0;
    texelOfUv(part.uvs[tt.uv[k]].u, part.uvs[tt.uv[k]].v, part.side, &x, &y);
    *texel = page + std::size_t(y) * part.side + x;
    return S_OK;
}

} // namespace

// Fills vertices with w <= 0 from coloured neighbours, one ring per sweep, working inwards from
// the edge of the coloured area. Rows should be symmetric: a vertex found through a neighbour's
// row takes that neighbour's colour only if its own row lists it.
HRESULT diffuseVertexColours(Float4* colours, const Float4* positions, std::uint64_t vertexCount,
                             const AdjacencyTable& neighbours)
{
    if (vertexCount == 0)
        return S_OK;
    if (!colours || !positions || neighbours.rowCount() < vertexCount)
        return E_INVALIDARG;
    // The whole table is checked before the first write, so a bad index leaves the colours
    // untouched.
    for (std::uint64_t i = 0; i < vertexCount; ++i)
        for (std::uint32_t s = 0; s < neighbours.rowSize(i); ++s)
            if (neighbours.row(i)[s] >= vertexCount)
                return E_INVALIDARG;
    // A mark of 0 means not queued yet; the first front gets 1 and vertices found in sweep r get r
    // + 2. This keeps a vertex from being queued twice.
    std::vector<std::uint32_t> marks, front, next;
    return answerOutOfMemory([&] {
        marks.assign(std::size_t(vertexCount), 0);
        for (std::uint64_t i = 0; i < vertexCount; ++i) {
            if (colours[i].w > 0)
                continue;
            const std::uint32_t* row = neighbours.row(i);
            for (std::uint32_t s = 0; s < neighbours.rowSize(i); ++s)
                if (colours[row[s]].w > 0) {
                    front.push_back(std::uint32_t(i));
                    break;
                }
        }
        // Marked and cleared only once the whole front is known, so that no
        // front vertex hides another's coloured neighbour.
        for (std::uint32_t i : front) {
            // The entry may still hold a colour with w = 0, and the sums below start from whatever
            // is there, so it has to be zeroed.
            colours[i] = {0, 0, 0, 0};
            marks[i] = 1;
        }
        // Vertices more than kMaxFillInSweeps rings away from any colour are not reached and stay
        // without one.
        for (std::uint32_t r = 0; !front.empty() && r < kMaxFillInSweeps; ++r) {
            next.clear();
            for (std::uint32_t i : front) {
                const std::uint32_t* row = neighbours.row(i);
                for (std::uint32_t s = 0; s < neighbours.rowSize(i); ++s) {
                    const std::uint32_t j = row[s];
                    Float4& c = colours[j];
                    if (c.w > 0) {
                        const float dx = positions[i].x - positions[j].x, dy = positions[i].y - positions[j].y,
                                    dz = positions[i].z - positions[j].z;
                        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                        // The sums are built negative so that w stays at or below 0 and other
                        // front vertices do not take a half-built sum for a colour. The weight is
                        // the edge length: reds 100 at distance 1 and 200 at distance 3 sum to
                        // -700 with w = -4, which becomes 175.
                        colours[i].x -= d * c.x;
                        colours[i].y -= d * c.y;
                        colours[i].z -= d * c.z;
                        colours[i].w -= d * c.w;
                    } else if (marks[j] == 0) {
                        marks[j] = r + 2;
                        c = {0, 0, 0, 0};
                        next.push_back(j);
                    }
                }
            }
            // Runs only after the whole front has been summed, so vertices of one sweep do not
            // feed each other and their order in the front does not matter.
            for (std::uint32_t i : front) {
                Float4& c = colours[i];
                c = {-c.x, -c.y, -c.z, -c.w};
                // If all coloured neighbours lie at distance 0 the weight is 0; the division is
                // skipped and the vertex stays uncoloured.
                if (c.w > 0)
                    c = {c.x / c.w, c.y / c.w, c.z / c.w, 1.0f};
            }
            front.swap(next);
        }
        return S_OK;
    });
}

// Reads one texel per triangle corner into `colours`, which must have room for vertexCount
// entries. A bad index found midway returns E_INVALIDARG with part of the colours already written.
// Without fillIn the pages are only read and positions may be null.
HRESULT colourVerticesFromTexture(const RecolourPart& part, bool fillIn, Float4* colours)
{
    if ((part.vertexCount && !colours) || part.side == 0 ||
        (part.triangleCount && (!part.triangles || !part.uvTriangles || !part.uvs || !part.pages)))
        return E_INVALIDARG;
    std::fill(colours, colours + part.vertexCount, Float4{0, 0, 0, 0});
    for (std::uint32_t t = 0; t < part.triangleCount; ++t)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = part.triangles[t].v[k];
            std::uint32_t* texel = nullptr;
            if (v >= part.vertexCount)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(cornerTexel(part, t, k, &texel));
            const std::uint32_t bgra = *texel;
            // A vertex shared by several corners keeps the last texel read. Channels stay in
            // 0..255 and only full alpha counts as coloured: 0xFF102030 gives {16, 32, 48, 1},
            // while 0x80102030 gives the same channels with w = 0.
            colours[v] = {float((bgra >> 16) & 0xFF), float((bgra >> 8) & 0xFF), float(bgra & 0xFF),
                          (bgra >> 24) == 0xFF ? 1.0f : 0.0f};
        }
    if (!fillIn)
        return S_OK;
    if (part.vertexCount && !part.positions)
        return E_INVALIDARG;
    MeshAdjacency adjacency;
    AdjacencyTable neighbours;
    HRESULT hr = initMeshAdjacency(adjacency, part.vertexCount, part.triangles, part.triangleCount);
    if (SUCCEEDED(hr))
        hr = vertexNeighbours(adjacency, part.vertexCount, part.triangles, neighbours);
    // Freed on success and failure alike, once vertexNeighbours has finished with it; from here on
    // only `neighbours` is read.
    freeMeshAdjacency(adjacency);
    if (SUCCEEDED(hr))
        hr = diffuseVertexColours(colours, part.positions, part.vertexCount, neighbours);
    // Puts the final vertex colour into each corner's texel, so the texels of a vertex on a seam
    // end up equal. Texels that no corner hits are left alone, and a vertex still without colour
    // writes alpha 0.
    for (std::uint32_t t = 0; SUCCEEDED(hr) && t < part.triangleCount; ++t)
        for (int k = 0; k < 3; ++k) {
            std::uint32_t* texel = nullptr;
            (void)cornerTexel(part, t, k, &texel); // checked above
            const Float4& c = colours[part.triangles[t].v[k]];
            *texel = std::uint32_t(byteOf(c.z)) | std::uint32_t(byteOf(c.y)) << 8 | std::uint32_t(byteOf(c.x)) << 16 |
                     std::uint32_t(byteOf(c.w * 255.0f)) << 24;
        }
    return hr;
}

namespace {

// One loaded part: its object, mesh and texture map, each with a reference.
struct LoadedPart {
    Holder<IModelObject> object;
    Holder<IPartMesh> mesh;
    Holder<IPartTextureMap> map;
};

// Serves one run. The model and the progress sink are borrowed and must outlive it; the page set
// and the target parts are held by reference.
class Recolouring {
public:
    Recolouring(bool fillIn, IReconstruction* model, IProgressReportCallback* progress, ParallelTeam team)
        : fillIn_(fillIn), model_(model), progress_(progress), team_(team)
    {
    }

    HRESULT run();

private:
    HRESULT load(std::uint32_t index, LoadedPart& slot);
    HRESULT colourPart(std::uint32_t index, const LoadedPart& part);
    HRESULT colourPartPages(std::uint32_t index, const LoadedPart& part, IPartVertexColours* colours);

    bool fillIn_;
    IReconstruction* model_;
    IProgressReportCallback* progress_;
    // The two sections of a part run on two threads of it.
    ParallelTeam team_;
    // The page set is shared by the two sections of a part.
    std::mutex pagesLock_;
    Holder<ITexturePageSet> pages_;
    std::uint32_t partCount_ = 0;
    // Empty copies of the model's parts, in the same order, which take the new colours until the
    // commit.
    std::vector<Holder<IModelObject>> targets_;
};

HRESULT Recolouring::load(std::uint32_t index, LoadedPart& slot)
{
    // Drops the references of the slot's former part before the new one is loaded.
    slot = LoadedPart{};
    VM_RETURN_IF_FAILED(model_->getModel(index, slot.object.put()));
    VM_RETURN_IF_FAILED(slot.object->loadMesh(slot.mesh.put()));
    VM_RETURN_IF_FAILED(slot.object->loadTextureMap(slot.map.put()));
    if (!slot.mesh || !slot.map)
        return E_INVALIDARG;
    // Taken late so that the slow loading of mesh and map does not hold up the colouring thread.
    // The pages opened here are closed by colourPart.
    std::lock_guard<std::mutex> guard(pagesLock_);
    return pages_->openPartPages(true, index);
}

HRESULT Recolouring::colourPartPages(std::uint32_t index, const LoadedPart& part, IPartVertexColours* colours)
{
    RecolourPart p;
    VertexLayout vl{};
    TriangleLayout tl{};
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    MeshTriangle* triangles = nullptr;
    VM_RETURN_IF_FAILED(part.mesh->getVertexArrays(&positions, &records, &vl));
    VM_RETURN_IF_FAILED(part.mesh->getTriangleArray(&triangles, &tl));
    TextureUv* uvs = nullptr;
    TextureTriangle* uvTriangles = nullptr;
    std::uint32_t uvCount = 0, uvTriangleCount = 0;
    VM_RETURN_IF_FAILED(part.map->getUvs(&uvCount, &uvs));
    VM_RETURN_IF_FAILED(part.map->getTriangleRecords(&uvTriangleCount, &uvTriangles));
    // The colouring uses one triangle number for both arrays, so their counts must match.
    if (uvTriangleCount != tl.words[0])
        return E_INVALIDARG;
    Float4* out = nullptr;
    std::uint32_t colourCount = 0;
    VM_RETURN_IF_FAILED(colours->getColours(&out, &colourCount));
    // The colour array was sized from the object's vertex count, but it is indexed by the mesh's
    // vertices.
    if (colourCount != vl.words[0])
        return E_UNEXPECTED;
    const std::uint32_t first = part.map->getFirstPage(), count = part.map->getTexturePageCount();
    // These references keep the pages alive while the raw pointers in `pixels` are in use.
    std::vector<Holder<IRasterImage>> images;
    std::vector<std::uint32_t*> pixels;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        images.resize(count);
        pixels.assign(count, nullptr);
        return S_OK;
    }));
    const std::uint32_t side = pages_->textureSide();
    {
        std::lock_guard<std::mutex> guard(pagesLock_);
        for (std::uint32_t i = 0; i < count; ++i) {
            VM_RETURN_IF_FAILED(pages_->pageImage(0, first + i, images[i].put()));
            // Pages the part names but no triangle uses stay null; a
            // triangle on them is refused.
            if (images[i] && images[i]->getWidth() == side && images[i]->getHeight() == side &&
                images[i]->getPixelType() == 0)
                pixels[i] = static_cast<std::uint32_t*>(images[i]->getPixels());
        }
    }
    (void)index;
    p.vertexCount = vl.words[0];
    p.positions = positions;
    p.triangles = triangles;
    p.triangleCount = tl.words[0];
    p.uvs = uvs;
    p.uvCount = uvCount;
    p.uvTriangles = uvTriangles;
    p.firstPage = first;
    p.pageCount = count;
    p.pages = pixels.data();
    p.side = side;
    return colourVerticesFromTexture(p, fillIn_, out);
}

HRESULT Recolouring::colourPart(std::uint32_t index, const LoadedPart& part)
{
    Holder<IPartVertexColours> colours;
    HRESULT hr = createVertexColours(colours.put(), part.object->getVertexCount());
    if (SUCCEEDED(hr))
        hr = colourPartPages(index, part, colours.get());
    if (SUCCEEDED(hr)) {
        IModelPart* target = queryModelPart(targets_[index].get());
        hr = target ? target->storeColours(colours.get()) : E_NOINTERFACE;
    }
    // The mutex is not recursive, so it is taken only now that colourPartPages has let go of it.
    // The pages are closed even if the colouring failed, and a failure to close replaces the
    // earlier result.
    std::lock_guard<std::mutex> guard(pagesLock_);
    const HRESULT closed = pages_->closePartPages(index);
    return FAILED(closed) ? closed : hr;
}

HRESULT Recolouring::run()
{
    partCount_ = model_->getModelCount();
    VM_RETURN_IF_FAILED(createTexturePageSet(pages_.put(), 1, model_));
    Holder<IFileDiskCache> store;
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(model_, store.put()));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        targets_.resize(partCount_);
        return S_OK;
    }));
    HRESULT hr = S_OK;
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < partCount_; ++i) {
        Holder<IModelObject> part;
        // The targets are made in part order, and the clean-up at the end relies on that.
        hr = model_->getModel(i, part.put());
        if (SUCCEEDED(hr))
            hr = createEmptyPartLike(part.get(), store.get(), targets_[i].put());
    }
    // Part 0 is loaded ahead on this thread. With three parts, the steps are then: colour 0 and
    // load 1, colour 1 and load 2, colour 2 and load nothing.
    LoadedPart next;
    if (SUCCEEDED(hr) && partCount_ > 0)
        hr = load(0, next);
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < partCount_; ++i) {
        // Each section has its own slot: the colouring keeps part i while
        // the loading replaces the other slot with part i + 1.
        LoadedPart current = std::move(next);
        next = LoadedPart{};
        // The colouring's failure is the result before the loading's.
        HRESULT results[2] = {S_OK, S_OK};
        (void)parallelSections(
            team_,
            [&]() -> HRESULT {
                // Each section leaves its outcome in its own entry and answers S_OK, so the choice
                // between two failures does not depend on which thread ends first.
                results[0] = i + 1 < partCount_ ? load(i + 1, next) : S_OK;
                return S_OK;
            },
            [&]() -> HRESULT {
                results[1] = colourPart(i, current);
                return S_OK;
            });
        hr = FAILED(results[1]) ? results[1] : results[0];
        // A failure from the progress report ends the loop like any other, and the colours made so
        // far are discarded.
        if (SUCCEEDED(hr))
            hr = reportProgress(progress_, i + 1, partCount_);
    }
    std::vector<IModelObject*> raw(targets_.size(), nullptr);
    for (std::size_t i = 0; i < targets_.size(); ++i)
        raw[i] = targets_[i].get();
    if (SUCCEEDED(hr)) {
        // All parts or none take the new colours.
        hr = commitPartColours(model_, raw.data(), partCount_);
        if (SUCCEEDED(hr))
            return pages_->finishPages(true);
    }
    // The first null ends the run of targets that exist: if making target 2 failed, `made` is 2
    // and only targets 0 and 1 are discarded.
    std::uint32_t made = 0;
    while (made < raw.size() && raw[made])
        ++made;
    const HRESULT dropped = discardPartColours(raw.data(), made);
    return FAILED(dropped) ? dropped : hr;
}

} // namespace

// Only fillIn == 1 turns on the spreading; other values count as off. A null model still gets a
// matched BeginStage and EndStage, with E_INVALIDARG as the outcome.
HRESULT recolourTexturedModel(std::uint8_t fillIn, IReconstruction* model, IProgressReportCallback* progress)
{
    if (progress)
        progress->BeginStage(kRecolourStage, 0.25f);
    HRESULT hr = E_INVALIDARG;
    if (model) {
        Holder<IModelData> data;
        hr = model->QueryInterface(iidOf<IModelData>(), reinterpret_cast<void**>(data.put()));
        if (SUCCEEDED(hr)) {
            Recolouring recolouring(fillIn == 1, model, progress, ParallelTeam::ofThisThread());
            hr = recolouring.run();
        }
    }
    if (progress) {
        // A failure keeps its own code; only a success turns into E_ABORT. The colours are already
        // committed by then, so E_ABORT does not mean that the model is unchanged.
        if (SUCCEEDED(hr) && progress->IsCancelled())
            hr = E_ABORT;
        progress->EndStage(hr, nullptr);
    }
    return hr;
}

} // namespace vm

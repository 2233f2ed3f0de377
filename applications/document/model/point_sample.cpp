#include "applications/document/model/point_sample.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/union_find.h"
#include "applications/core/math/matrix.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace vm {

namespace {

constexpr std::uint64_t kArrayChunk = 65536;

struct SampleHeader {
    double step;
    std::uint32_t requestedMaximum;
    std::uint32_t sampleCount;
    GUID modelId;
};
static_assert(sizeof(SampleHeader) == 32);

struct PartRange {
    std::uint32_t first;
    std::uint32_t count;
};

struct Position {
    double x, y, z;
};

std::uint32_t packColour(const Float4& c)
{
    auto lane = [](float v) -> std::uint32_t {
        if (!(v > 0))
            return 0;
        return v >= 255 ? 255u : static_cast<std::uint32_t>(v);
    };
    return 0xFF000000u | lane(c.x) << 16 | lane(c.y) << 8 | lane(c.z);
}

template <class T>
HRESULT writeArray(IStream* stream, const std::vector<T>& items)
{
    const std::uint64_t n = items.size();
    VM_RETURN_IF_FAILED(writeExactly(stream, &n, 8));
    for (std::uint64_t at = 0; at < n; at += kArrayChunk) {
        const std::uint64_t piece = std::min(kArrayChunk, n - at);
        VM_RETURN_IF_FAILED(writeExactly(stream, items.data() + at, static_cast<std::uint32_t>(piece * sizeof(T))));
    }
    return S_OK;
}

template <class T>
HRESULT readArray(IStream* stream, std::uint64_t size, std::vector<T>& items)
{
    std::uint64_t n = 0;
    VM_RETURN_IF_FAILED(readExactly(stream, &n, 8));
    std::uint64_t at = 0;
    if (FAILED(stream->Seek(0, STREAM_SEEK_CUR, &at)))
        return E_FAIL;
    if (at > size || n > (size - at) / sizeof(T))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        items.resize(n);
        return S_OK;
    }));
    for (std::uint64_t k = 0; k < n; k += kArrayChunk) {
        const std::uint64_t piece = std::min(kArrayChunk, n - k);
        VM_RETURN_IF_FAILED(readExactly(stream, items.data() + k, static_cast<std::uint32_t>(piece * sizeof(T))));
    }
    return S_OK;
}

class ModelPointSample final : public ComObject<ModelPointSample, IModelPointSample, IRenderSample> {
public:
    HRESULT init(std::uint32_t requestedMaximum, IReconstruction* model, bool skipUnreadable)
    {
        skipUnreadable_ = skipUnreadable;
        return build(requestedMaximum, model);
    }
    HRESULT init(IStream* stream) { return read(stream); }

    std::uint32_t requestedMaximum() override { return header_.requestedMaximum; }
    std::uint32_t sampleCount() override { return header_.sampleCount; }
    double step() override { return header_.step; }
    std::uint32_t partCount() override { return static_cast<std::uint32_t>(ranges_.size()); }
    std::uint32_t partFirst(std::uint32_t part) override { return part < ranges_.size() ? ranges_[part].first : 0; }
    const std::uint32_t* vertexIndices() override { return vertices_.data(); }
    std::uint32_t componentCount() override { return static_cast<std::uint32_t>(sizes_.size()); }
    const std::uint32_t* componentSizes() override { return sizes_.data(); }

    HRESULT recolour(IReconstruction* model) override
    {
        if (!model)
            return E_INVALIDARG;
        if (model->getReconstructionId() != header_.modelId)
            return E_FAIL;
        if (model->getModelCount() < ranges_.size())
            return E_FAIL;
        return parallelFor(ParallelTeam::ofThisThread(), ranges_.size(), 1,
                           [&](std::uint64_t part, int) { return colourPart(model, std::uint32_t(part)); });
    }

    HRESULT partSamples(std::uint32_t part, const double** positions, const std::uint32_t** componentIds,
                        const std::uint32_t** colours, const std::uint8_t** flags, std::uint32_t* count) override
    {
        if (part >= ranges_.size())
            return E_INVALIDARG;
        const PartRange r = ranges_[part];
        if (positions)
            *positions = reinterpret_cast<const double*>(positions_.data() + r.first);
        if (componentIds)
            *componentIds = components_.data() + r.first;
        if (colours)
            *colours = colours_.data() + r.first;
        if (flags)
            *flags = flags_.data() + r.first;
        if (count)
            *count = r.count;
        return S_OK;
    }

    void flagSmallComponents(std::uint32_t threshold) override
    {
        for (std::size_t i = 0; i < components_.size(); ++i) {
            const std::uint32_t c = components_[i];
            if (c != kNoComponent && c < sizes_.size() && sizes_[c] < threshold)
                flags_[i] = 1;
        }
    }

    void flagByVolumes(const SampleVolume* volumes, std::uint32_t count) override
    {
        for (std::uint32_t v = 0; v < count && volumes; ++v) {
            const SampleVolume& volume = volumes[v];
            if (volume.mode < 1 || volume.mode > 4)
                continue;
            // Axis rows first, the origin last: the frame as a row-vector
            // matrix; its inverse takes world points into the frame.
            Matrix4f frame{};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    frame(r, c) = volume.rows[r + 1][c];
            for (int c = 0; c < 4; ++c)
                frame(3, c) = volume.rows[0][c];
            Matrix4f inverse{};
            invertMatrix4f(inverse, nullptr, frame);
            for (std::size_t i = 0; i < positions_.size(); ++i) {
                const float p[4] = {float(positions_[i].x), float(positions_[i].y), float(positions_[i].z), 1};
                float q[4];
                for (int c = 0; c < 4; ++c)
                    q[c] = p[0] * inverse(0, c) + p[1] * inverse(1, c) + p[2] * inverse(2, c) + p[3] * inverse(3, c);
                bool inside = true;
                for (int c = 0; c < 3; ++c) {
                    const float x = q[c] / q[3];
                    inside = inside && x >= -1.0f && x < 1.0f;
                }
                switch (volume.mode) {
                case 1:
                    if (inside)
                        flags_[i] = 1;
                    break;
                case 2:
                    if (!inside)
                        flags_[i] = 1;
                    break;
                case 3:
                    if (inside)
                        flags_[i] = 0;
                    break;
                default:
                    if (!inside)
                        flags_[i] = 0;
                    break;
                }
            }
        }
    }

    void clearFlags() override { std::fill(flags_.begin(), flags_.end(), std::uint8_t{0}); }
    std::uint32_t flaggedCount() override
    {
        return static_cast<std::uint32_t>(std::count(flags_.begin(), flags_.end(), std::uint8_t{1}));
    }

    HRESULT write(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        const std::uint32_t head[2] = {kRenderSampleTag, kRenderSampleVersion};
        VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof head));
        VM_RETURN_IF_FAILED(writeExactly(stream, &header_, sizeof header_));
        VM_RETURN_IF_FAILED(writeArray(stream, ranges_));
        VM_RETURN_IF_FAILED(writeArray(stream, colours_));
        VM_RETURN_IF_FAILED(writeArray(stream, positions_));
        VM_RETURN_IF_FAILED(writeArray(stream, vertices_));
        VM_RETURN_IF_FAILED(writeArray(stream, components_));
        return writeArray(stream, sizes_);
    }

    // The document's face.
    std::uint32_t getLimit() override { return header_.requestedMaximum; }
    std::uint64_t getPointCount() override { return header_.sampleCount; }
    HRESULT update(IReconstruction* model, std::uint32_t) override { return recolour(model); }
    HRESULT save(IStream* stream) override { return write(stream); }
    HRESULT getDisplayPoints(std::uint32_t model, std::uint32_t modelCount, GrowableArray<double>& positions,
                             GrowableArray<std::uint32_t>& itemIds, GrowableArray<std::uint32_t>& colours) override
    {
        if (model >= modelCount || model >= ranges_.size())
            return E_INVALIDARG;
        const PartRange r = ranges_[model];
        VM_RETURN_IF_FAILED(positions.setSize(std::uint64_t(r.count) * 3));
        VM_RETURN_IF_FAILED(itemIds.setSize(r.count));
        VM_RETURN_IF_FAILED(colours.setSize(r.count));
        if (r.count == 0)
            return S_OK;
        std::memcpy(positions.data(), positions_.data() + r.first, std::size_t(r.count) * sizeof(Position));
        std::memcpy(itemIds.data(), components_.data() + r.first, std::size_t(r.count) * 4);
        std::memcpy(colours.data(), colours_.data() + r.first, std::size_t(r.count) * 4);
        return S_OK;
    }

private:
    HRESULT build(std::uint32_t requestedMaximum, IReconstruction* model)
    {
        if (!model)
            return E_INVALIDARG;
        const std::uint64_t total = model->getHeader()->totalVertices;
        const double ratio = requestedMaximum ? double(total) / double(requestedMaximum) : double(total);
        header_.step = ratio >= 1 ? ratio : 1.0;
        header_.requestedMaximum = requestedMaximum;
        header_.modelId = model->getReconstructionId();
        const std::uint32_t parts = model->getModelCount();
        std::uint64_t samples = 0;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            ranges_.resize(parts);
            for (std::uint32_t p = 0; p < parts; ++p) {
                const std::uint32_t n = model->getModelVertexCount(p);
                std::uint32_t count = 0;
                for (double s = 0; n > 0 && s < double(n) - 1; s += header_.step)
                    ++count;
                ranges_[p] = PartRange{static_cast<std::uint32_t>(samples), count};
                samples += count;
                if (samples > 0xFFFFFFFFu)
                    return E_OUTOFMEMORY;
            }
            header_.sampleCount = static_cast<std::uint32_t>(samples);
            colours_.assign(samples, 0xFFFFFFFFu);
            positions_.assign(samples, Position{0, 0, 0});
            vertices_.assign(samples, 0);
            components_.assign(samples, kNoComponent);
            flags_.assign(samples, 0);
            for (std::uint32_t p = 0; p < parts; ++p) {
                std::uint32_t k = ranges_[p].first;
                const std::uint32_t n = model->getModelVertexCount(p);
                for (double s = 0; n > 0 && s < double(n) - 1; s += header_.step)
                    vertices_[k++] = static_cast<std::uint32_t>(s);
            }
            return S_OK;
        }));
        std::vector<std::vector<std::uint32_t>> partSizes(parts);
        std::vector<std::uint8_t> unreadable(parts, 0);
        VM_RETURN_IF_FAILED(parallelFor(ParallelTeam::ofThisThread(), parts, 1, [&](std::uint64_t p, int) {
            const HRESULT hr = samplePart(model, std::uint32_t(p), partSizes[p]);
            if (FAILED(hr) && skipUnreadable_ && hr != E_OUTOFMEMORY) {
                unreadable[p] = 1;
                partSizes[p].clear();
                return S_OK;
            }
            return hr;
        }));
        if (std::find(unreadable.begin(), unreadable.end(), std::uint8_t{1}) != unreadable.end())
            VM_RETURN_IF_FAILED(dropParts(unreadable));
        std::uint32_t offset = 0;
        return answerOutOfMemory([&] {
            for (std::uint32_t p = 0; p < parts; ++p) {
                const PartRange r = ranges_[p];
                for (std::uint32_t k = r.first; k < r.first + r.count; ++k)
                    if (components_[k] != kNoComponent)
                        components_[k] += offset;
                sizes_.insert(sizes_.end(), partSizes[p].begin(), partSizes[p].end());
                offset += static_cast<std::uint32_t>(partSizes[p].size());
            }
            return S_OK;
        });
    }

    // Empties the ranges of the parts given, moving the other samples down.
    HRESULT dropParts(const std::vector<std::uint8_t>& drop)
    {
        std::uint32_t next = 0;
        for (std::size_t p = 0; p < ranges_.size(); ++p) {
            PartRange& r = ranges_[p];
            const std::uint32_t count = drop[p] ? 0 : r.count;
            for (std::uint32_t k = 0; k < count; ++k) {
                colours_[next + k] = colours_[r.first + k];
                positions_[next + k] = positions_[r.first + k];
                vertices_[next + k] = vertices_[r.first + k];
                components_[next + k] = components_[r.first + k];
            }
            r = PartRange{next, count};
            next += count;
        }
        header_.sampleCount = next;
        colours_.resize(next);
        positions_.resize(next);
        vertices_.resize(next);
        components_.resize(next);
        flags_.resize(next);
        return S_OK;
    }

    // Positions, colours and local component numbers of one part's samples.
    HRESULT samplePart(IReconstruction* model, std::uint32_t part, std::vector<std::uint32_t>& sizes)
    {
        const PartRange r = ranges_[part];
        if (r.count == 0)
            return S_OK;
        Holder<IModelObject> object;
        VM_RETURN_IF_FAILED(model->getModel(part, object.put()));
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(object->loadMesh(mesh.put()));
        if (!mesh)
            return E_FAIL;
        Float4* positions = nullptr;
        std::uint32_t vertexCount = 0;
        VM_RETURN_IF_FAILED(mesh->getPositions(&positions, &vertexCount));
        MeshTriangle* triangles = nullptr;
        std::uint32_t triangleCount = 0;
        VM_RETURN_IF_FAILED(mesh->getInteriorTriangles(&triangles, &triangleCount));
        for (std::uint32_t k = r.first; k < r.first + r.count; ++k)
            if (vertices_[k] >= vertexCount)
                return E_UNEXPECTED;
        // Triangles sharing an edge are one component, numbered in the
        // order the triangles first reach them.
        std::vector<std::uint32_t> vertexComponent;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            UnionFind uf;
            VM_RETURN_IF_FAILED(resetUnionFind(uf, triangleCount));
            std::unordered_map<std::uint64_t, std::uint32_t> edges;
            edges.reserve(std::size_t(triangleCount) * 2);
            for (std::uint32_t t = 0; t < triangleCount; ++t)
                for (int e = 0; e < 3; ++e) {
                    std::uint32_t a = triangles[t].v[e], b = triangles[t].v[(e + 1) % 3];
                    if (a >= vertexCount || b >= vertexCount)
                        return E_UNEXPECTED;
                    if (a > b)
                        std::swap(a, b);
                    auto [it, added] = edges.emplace(std::uint64_t(a) << 32 | b, t);
                    if (!added)
                        VM_RETURN_IF_FAILED(unionFindLink(uf, it->second, t));
                }
            std::vector<std::uint32_t> number(triangleCount, kNoComponent);
            vertexComponent.assign(vertexCount, kNoComponent);
            for (std::uint32_t t = 0; t < triangleCount; ++t) {
                const std::uint32_t root = unionFindRoot(uf, t);
                if (number[root] == kNoComponent) {
                    number[root] = static_cast<std::uint32_t>(sizes.size());
                    sizes.push_back(0);
                }
                const std::uint32_t c = number[root];
                ++sizes[c];
                for (std::uint32_t v : triangles[t].v)
                    if (vertexComponent[v] == kNoComponent)
                        vertexComponent[v] = c;
            }
            return S_OK;
        }));
        double origin[3];
        object->getOrigin(origin);
        for (std::uint32_t k = r.first; k < r.first + r.count; ++k) {
            const Float4& p = positions[vertices_[k]];
            positions_[k] = Position{double(p.x) + origin[0], double(p.y) + origin[1], double(p.z) + origin[2]};
            components_[k] = vertexComponent[vertices_[k]];
        }
        return readColours(object.get(), part);
    }

    HRESULT readColours(IModelObject* object, std::uint32_t part)
    {
        const PartRange r = ranges_[part];
        Holder<IPartVertexColours> colours;
        VM_RETURN_IF_FAILED(object->loadColours(colours.put()));
        if (!colours)
            return S_OK;
        Float4* c = nullptr;
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(colours->getColours(&c, &n));
        for (std::uint32_t k = r.first; k < r.first + r.count; ++k) {
            if (vertices_[k] >= n)
                return E_UNEXPECTED;
            colours_[k] = packColour(c[vertices_[k]]);
        }
        return S_OK;
    }

    HRESULT colourPart(IReconstruction* model, std::uint32_t part)
    {
        if (ranges_[part].count == 0)
            return S_OK;
        Holder<IModelObject> object;
        VM_RETURN_IF_FAILED(model->getModel(part, object.put()));
        return readColours(object.get(), part);
    }

    HRESULT read(IStream* stream)
    {
        if (!stream)
            return E_INVALIDARG;
        std::uint32_t head[2] = {};
        VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof head));
        if (head[0] != kRenderSampleTag)
            return E_INVALIDARG;
        if (head[1] != kRenderSampleVersion)
            return kRenderSampleOtherVersion;
        VM_RETURN_IF_FAILED(readExactly(stream, &header_, sizeof header_));
        const std::uint64_t size = streamSize(stream);
        VM_RETURN_IF_FAILED(readArray(stream, size, ranges_));
        VM_RETURN_IF_FAILED(readArray(stream, size, colours_));
        VM_RETURN_IF_FAILED(readArray(stream, size, positions_));
        VM_RETURN_IF_FAILED(readArray(stream, size, vertices_));
        VM_RETURN_IF_FAILED(readArray(stream, size, components_));
        VM_RETURN_IF_FAILED(readArray(stream, size, sizes_));
        // The arrays must agree with each other, or the part views would
        // reach past them.
        const std::uint64_t n = header_.sampleCount;
        if (colours_.size() != n || positions_.size() != n || vertices_.size() != n || components_.size() != n)
            return E_INVALIDARG;
        std::uint64_t next = 0;
        for (const PartRange& r : ranges_) {
            if (r.first != next)
                return E_INVALIDARG;
            next += r.count;
        }
        if (next != n)
            return E_INVALIDARG;
        for (std::uint32_t c : components_)
            if (c != kNoComponent && c >= sizes_.size())
                return E_INVALIDARG;
        if (!(header_.step >= 1))
            return E_INVALIDARG;
        return answerOutOfMemory([&] {
            flags_.assign(n, 0);
            return S_OK;
        });
    }

    SampleHeader header_{};
    std::vector<PartRange> ranges_;
    std::vector<std::uint32_t> colours_;
    std::vector<Position> positions_;
    std::vector<std::uint32_t> vertices_;
    std::vector<std::uint32_t> components_;
    std::vector<std::uint32_t> sizes_;
    std::vector<std::uint8_t> flags_;
    bool skipUnreadable_ = false;
};

} // namespace

HRESULT createPointSampleFromModel(IModelPointSample** out, std::uint32_t requestedMaximum, IReconstruction* model)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IModelPointSample, ModelPointSample>(out, requestedMaximum, model, false);
}

HRESULT createPointSampleOfReadableParts(IModelPointSample** out, std::uint32_t requestedMaximum,
                                         IReconstruction* model)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IModelPointSample, ModelPointSample>(out, requestedMaximum, model, true);
}

HRESULT createPointSampleFromStream(IModelPointSample** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IModelPointSample, ModelPointSample>(out, stream);
}

} // namespace vm

// Writers of every stored generation of the model blocks, for tests, fuzz
// seeds and the probe: old 'TGS\0', 'HCT\0', 'HTT\0', 'HPM\0' and 'DHM\0'
// versions that the program itself no longer writes.
#pragma once

#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vm::testing {

using Bytes = std::vector<std::uint8_t>;

struct ByteWriter {
    Bytes bytes;
    void raw(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void u8(std::uint8_t v) { raw(&v, 1); }
    void u32(std::uint32_t v) { raw(&v, 4); }
    void u64(std::uint64_t v) { raw(&v, 8); }
    template <class T>
    void array(const std::vector<T>& items)
    {
        u64(items.size());
        if (!items.empty())
            raw(items.data(), items.size() * sizeof(T));
    }
};

inline Bytes streamBytes(IStream* stream)
{
    Bytes out;
    if (FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr)))
        return out;
    std::uint8_t piece[65536];
    for (;;) {
        std::uint32_t got = 0;
        if (FAILED(stream->Read(piece, sizeof piece, &got)) || got == 0)
            return out;
        out.insert(out.end(), piece, piece + got);
    }
}

inline Holder<IStream> streamOver(const Bytes& bytes)
{
    Holder<IStream> stream;
    if (FAILED(createMemoryStream64(stream.put(), bytes.size())))
        return {};
    if (!bytes.empty())
        std::memcpy(static_cast<MemoryStreamBase*>(stream.get())->block().data(), bytes.data(), bytes.size());
    return stream;
}

// One zlib stream holding arrays, each written as the compressed writers
// do: item size set first, the u64 count its own write.
class ZlibArrays {
public:
    ZlibArrays()
    {
        createPagedMemoryStream(inner_.put());
        createCompressedWriteStream(out_.put(), inner_.get(), nullptr);
    }
    template <class T>
    ZlibArrays& add(const std::vector<T>& items)
    {
        out_->SetItemSize(sizeof(T));
        const std::uint64_t n = items.size();
        std::uint32_t done = 0;
        out_->Write(&n, 8, &done);
        for (std::uint64_t at = 0; at < n; at += 65536) {
            const std::uint64_t k = n - at < 65536 ? n - at : 65536;
            out_->Write(items.data() + at, static_cast<std::uint32_t>(k * sizeof(T)), &done);
        }
        return *this;
    }
    Bytes finish()
    {
        out_->Finish();
        return streamBytes(inner_.get());
    }

private:
    Holder<IStream> inner_;
    Holder<ICompressedWriteStream> out_;
};

// The content of a small part mesh.
struct MeshContent {
    std::uint32_t interiorTriangles = 0;
    std::uint32_t interiorVertices = 0;
    std::uint32_t boundaryVertices = 0;
    double origin[3] = {0, 0, 0};
    std::vector<Float4> positions;
    std::vector<VertexRecord> records;
    std::vector<MeshTriangle> triangles;
    std::vector<CameraVertexList> cameras;
    std::vector<std::uint32_t> indices;
};

// Four vertices (3 interior, 1 boundary, 1 seam-only slot), two interior
// triangles and one seam triangle, two camera lists.
inline MeshContent sampleMesh()
{
    MeshContent m;
    m.interiorTriangles = 2;
    m.interiorVertices = 3;
    m.boundaryVertices = 1;
    m.origin[0] = 100.5;
    m.origin[1] = -7.25;
    m.origin[2] = 3;
    m.positions = {{0, 0, 0, 4}, {1, 0, 0, 8}, {0, 1, 0, 12}, {1, 1, 0, 16}, {2, 2, 2, 20}};
    m.records = {{1, 2, 0.5f}, {3, 4, 1.5f}, {5, 6, 2.5f}, {7, 8, 3.5f}, {9, 10, 4.5f}};
    m.triangles = {{{0, 1, 2}}, {{1, 3, 2}}, {{3, 4, 2}}};
    m.cameras = {{7, 70, 0, 3}, {9, 90, 3, 2}};
    m.indices = {0, 1, 2, 2, 3, 0xFFFFFFFFu};
    return m;
}

inline void meshHeader(ByteWriter& w, const MeshContent& m, std::uint32_t version)
{
    w.u32(kPartMeshTag);
    w.u32(version);
    w.u32(m.interiorTriangles);
    w.u32(m.interiorVertices);
    w.u32(m.boundaryVertices);
    w.u32(0);
    w.raw(m.origin, 24);
}

inline Bytes meshBlock(const MeshContent& m, std::uint32_t version)
{
    ByteWriter w;
    meshHeader(w, m, version);
    if (version == 3) {
        const Bytes body =
            ZlibArrays().add(m.positions).add(m.triangles).add(m.records).add(m.cameras).add(m.indices).finish();
        w.raw(body.data(), body.size());
    } else if (version == 2) {
        const Bytes body =
            ZlibArrays().add(m.positions).add(m.records).add(m.cameras).add(m.indices).add(m.triangles).finish();
        w.raw(body.data(), body.size());
    } else {
        struct TagPair {
            std::uint32_t a, b;
        };
        std::vector<TagPair> tags;
        for (const VertexRecord& r : m.records)
            tags.push_back({r.tag0, r.tag1});
        w.array(m.positions);
        w.array(tags);
        w.array(m.cameras);
        w.array(m.indices);
        w.array(m.triangles);
    }
    return w.bytes;
}

} // namespace vm::testing

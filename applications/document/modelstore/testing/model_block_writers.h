// Writers of every stored generation of the model blocks, for tests, fuzz
// seeds and the probe: old 'TGS\0', 'HCT\0', 'HTT\0', 'HPM\0' and 'DHM\0'
// versions that the program itself no longer writes.
#pragma once

#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vm::testing {

using Bytes = std::vector<std::uint8_t>;

// Appends each value as its bytes in memory, with no padding between fields and numbers in the
// byte order of the host. The block writers below build their headers with it and append the
// compressed bodies made by ZlibArrays as raw bytes, so the order of the calls is the stored
// format.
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
        // The count takes eight bytes even for an empty vector, which leaves just a zero. Three
        // 32-bit items give 8 + 12 = 20 bytes.
        u64(items.size());
        if (!items.empty())
            raw(items.data(), items.size() * sizeof(T));
    }
};

// Rewinds the stream and reads to its end, leaving the position there. A failed seek gives an
// empty result and a failed read gives what was gathered before it, so callers get no error code.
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

// Copies the bytes into a new memory stream, so the vector need not outlive it. The result is an
// empty holder when the stream can't be created.
inline Holder<IStream> streamOver(const Bytes& bytes)
{
    Holder<IStream> stream;
    if (FAILED(createMemoryStream64(stream.put(), bytes.size())))
        return {};
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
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
        // Pieces are counted in items, not bytes: 70000 items go out as 65536 and then 4464. This
        // keeps the byte count of one write within 32 bits for items smaller than 64 KiB.
        for (std::uint64_t at = 0; at < n; at += 65536) {
            const std::uint64_t k = n - at < 65536 ? n - at : 65536;
            out_->Write(items.data() + at, static_cast<std::uint32_t>(k * sizeof(T)), &done);
        }
        return *this;
    }
    Bytes finish()
    {
        // The compressor can hold back data until Finish, so inner_ is complete only after this
        // call. Add every array before it.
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
    // Slots 0 to 2 are the interior vertices, 3 is the boundary vertex and 4 is used by the seam
    // triangle alone. The positions and records run in parallel, five of each.
    m.positions = {{0, 0, 0, 4}, {1, 0, 0, 8}, {0, 1, 0, 12}, {1, 1, 0, 16}, {2, 2, 2, 20}};
    m.records = {{1, 2, 0.5f}, {3, 4, 1.5f}, {5, 6, 2.5f}, {7, 8, 3.5f}, {9, 10, 4.5f}};
    // Interior triangles come first, as many as interiorTriangles says; the seam triangle {3, 4,
    // 2} follows them.
    m.triangles = {{{0, 1, 2}}, {{1, 3, 2}}, {{3, 4, 2}}};
    m.cameras = {{7, 70, 0, 3}, {9, 90, 3, 2}};
    // The two camera lists cover 3 + 2 = 5 entries; the sixth is a spare element at the end.
    m.indices = {0, 1, 2, 2, 3, 0xFFFFFFFFu};
    return m;
}

// Writes 48 bytes: six 32-bit values and the origin. Only interior and boundary counts are stored
// here; the full lengths appear as the counts in front of the arrays.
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
    // The arrays carry no names, so their order is part of the version: triangles come second in
    // version 3 and last in version 2. Any other version takes the uncompressed branch.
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
        // The uncompressed form keeps just the two tags of a record, 8 bytes per vertex. The float
        // of a VertexRecord is not stored, so a test can't expect it back.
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


inline Bytes coloursBlock(const std::vector<Float4>& colours, const double origin[3], std::uint32_t version)
{
    ByteWriter w;
    w.u32(0x00544348);
    w.u32(version);
    w.raw(origin, 24);
    // The reverse of meshBlock: here version 3 is the plain array and every other version is
    // compressed.
    if (version == 3) {
        w.array(colours);
    } else {
        const Bytes body = ZlibArrays().add(colours).finish();
        w.raw(body.data(), body.size());
    }
    return w.bytes;
}

// A version-6 texture map: 12-byte header, the arrays, then the inline
// page images (n ignored 8-byte values, n sizes, the encoded images).
inline Bytes textureMapBlockV6(std::uint32_t pageSize, const std::vector<TextureUv>& uvs,
                               const std::vector<TextureTriangle>& triangles, const std::vector<Bytes>& images)
{
    ByteWriter w;
    w.u32(0x00545448);
    w.u32(6);
    w.u32(0);
    w.u32(pageSize);
    w.u32(static_cast<std::uint32_t>(images.size()));
    w.array(uvs);
    w.array(triangles);
    // Without images the block ends after the triangles. Two images of 100 and 50 bytes add 16 + 8
    // + 150 = 174 bytes.
    if (!images.empty()) {
        for (std::size_t i = 0; i < images.size(); ++i)
            w.u64(0);
        for (const Bytes& image : images)
            w.u32(static_cast<std::uint32_t>(image.size()));
        for (const Bytes& image : images)
            w.raw(image.data(), image.size());
    }
    return w.bytes;
}

inline Bytes textureMapBlockV7(const TextureMapLayout& layout, const std::vector<TextureUv>& uvs,
                               const std::vector<TextureTriangle>& triangles)
{
    ByteWriter w;
    w.u32(0x00545448);
    w.u32(7);
    // The layout is copied as given while the array counts come from the vectors, and nothing here
    // compares them. Unlike version 6, no page images follow.
    w.raw(&layout, 16);
    w.array(uvs);
    w.array(triangles);
    return w.bytes;
}

// An 'HPM\0' record in version 3, 4 or 5 from the fields of the newest one.
inline Bytes modelObjectBlock(const ModelPartInfo& info, std::uint32_t version)
{
    ByteWriter w;
    w.u32(kModelObjectTag);
    w.u32(version);
    if (version == 5) {
        w.raw(&info, sizeof(info));
    } else if (version == 4) {
        w.raw(&info, 48);
        // Reads 32 bytes starting at partBoxMin, so the result depends on how ModelPartInfo is
        // laid out from that member on. The record body is 48 + 32 + 24 + 4 + 4 = 112 bytes.
        w.raw(&info.partBoxMin, 32);
        w.raw(info.origin, 24);
        w.raw(&info.partIndex, 4);
        w.u32(0);
    } else {
        // Written field by field because the order differs from ModelPartInfo. The zeros hold
        // places so that later fields keep their offsets, and the body is again 112 bytes. The
        // part index is not stored.
        w.u8(info.hasMesh);
        w.u8(0);
        w.u8(info.hasTextureMap);
        w.u8(info.hasColours);
        w.u32(info.triangleCount);
        w.u32(info.vertexCount);
        w.u32(0);
        w.u64(info.meshMemoryBytes);
        w.u64(0);
        w.u64(info.colourMemoryBytes);
        w.u64(info.textureMapMemoryBytes);
        w.raw(&info.partBoxMin, 32);
        w.raw(info.origin, 24);
        w.u64(0);
    }
    return w.bytes;
}

struct StoredPart {
    GUID id;
    ModelPartInfo info;
};

// A 'DHM\0' block of any version from 9 to 14 (the reserved byte of
// version 14 as given), with the parts in `partVersion` records.
inline Bytes reconstructionBlock(std::uint32_t version, const ReconstructionHeader& h, const CalculationRecord& calc,
                                 const std::vector<PartTreeNode>& nodes, const Bytes& pageTable,
                                 const std::vector<StoredPart>& parts, std::uint32_t partVersion,
                                 std::uint8_t reserved = 0)
{
    ByteWriter w;
    w.u32(kReconstructionBlockTag);
    w.u32(version);
    if (version == 14)
        w.u8(reserved);
    if (version >= 13) {
        w.raw(&h, sizeof(h));
    } else {
        // Older headers are assembled at fixed offsets in a zeroed buffer, so gaps and fields a
        // version lacks are written as zero. The first 28 bytes are the same in all of them.
        std::uint8_t r[320] = {};
        std::memcpy(r, &h, 28);
        std::uint32_t size = 0;
        if (version >= 11) {
            // Versions 11 and 12 share this layout. It has no triangle or vertex totals; bytes 136
            // to 143 stay zero.
            size = 256;
            std::memcpy(r + 28, &h.id, 16);
            std::memcpy(r + 44, &h.modelCount, 4);
            r[48] = h.normalDetail;
            r[49] = h.hasRegion;
            std::memcpy(r + 56, &h.region, 72);
            std::memcpy(r + 128, &h.texturedModelCount, 8);
            std::memcpy(r + 144, h.transform, 104);
            std::memcpy(r + 248, &h.treeRoot, 4);
        } else if (version == 10) {
            // Each field from the id on lies 64 bytes further than in version 11: the id at 92
            // instead of 28, the tree root at 312 instead of 248.
            size = 320;
            std::memcpy(r + 92, &h.id, 16);
            std::memcpy(r + 108, &h.modelCount, 4);
            r[112] = h.normalDetail;
            r[113] = h.hasRegion;
            std::memcpy(r + 120, &h.region, 72);
            std::memcpy(r + 192, &h.texturedModelCount, 8);
            // The totals are cut to 32 bits here, so values of 2^32 or more lose their high part.
            const std::uint32_t totals[2] = {std::uint32_t(h.totalTriangles), std::uint32_t(h.totalVertices)};
            std::memcpy(r + 200, totals, 8);
            std::memcpy(r + 208, h.transform, 104);
            std::memcpy(r + 312, &h.treeRoot, 4);
        } else {
            // Fields lie 56 bytes earlier than in version 10, and the header ends after the totals
            // at 144 + 8 = 152. The transform and tree root are not stored.
            size = 152;
            std::memcpy(r + 36, &h.id, 16);
            std::memcpy(r + 52, &h.modelCount, 4);
            r[56] = h.normalDetail;
            r[57] = h.hasRegion;
            std::memcpy(r + 64, &h.region, 72);
            std::memcpy(r + 136, &h.texturedModelCount, 8);
            const std::uint32_t totals[2] = {std::uint32_t(h.totalTriangles), std::uint32_t(h.totalVertices)};
            std::memcpy(r + 144, totals, 8);
        }
        w.raw(r, size);
    }
    w.raw(&calc, sizeof(calc));
    if (version >= 10)
        w.array(nodes);
    if (version >= 12)
        w.raw(pageTable.data(), pageTable.size());
    // No count precedes the parts, and h.modelCount is not checked against parts.size(); the
    // caller sets both.
    for (const StoredPart& p : parts) {
        w.raw(&p.id, 16);
        const Bytes record = modelObjectBlock(p.info, partVersion);
        w.raw(record.data(), record.size());
    }
    return w.bytes;
}

// The page table bytes as reconstructionBlock takes them from version 12 on. Two layers give 16 +
// 8 + 16 = 40 bytes.
inline Bytes pageTableBlock(std::uint32_t pageSize, std::uint32_t pageCount, const std::vector<std::uint64_t>& layers)
{
    ByteWriter w;
    w.u32(0x00545450);
    w.u32(1);
    w.u32(pageSize);
    w.u32(pageCount);
    w.array(layers);
    return w.bytes;
}

} // namespace vm::testing

/*
 * Holds, shades and serializes the vertex colours of a model part. New objects get their colours
 * from init, either copied or zeroed; readVertexColours instead starts from an empty object and
 * lets read fill it. On disk a plain 32-byte header with tag, version and origin comes first,
 * followed by the colour array, compressed in version 4 and raw in version 3. The header must stay
 * uncompressed, because its version decides how the rest is opened.
 */
#include "applications/document/modelstore/part_vertex_colours.h"

#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"

#include <algorithm>
#include <cstring>

namespace vm {

namespace {

struct ColoursHeader {
    std::uint32_t tag;
    std::uint32_t version;
    double origin[3];
};
static_assert(sizeof(ColoursHeader) == 32);

} // namespace

HRESULT PartVertexColours::init(std::uint32_t count, const Float4* source)
{
    if (source)
        return colours_.assign(source, count);
    VM_RETURN_IF_FAILED(colours_.reallocate(count));
    return clearColours();
}

HRESULT PartVertexColours::getColours(Float4** out, std::uint32_t* count)
{
    if (!out || !count)
        return E_POINTER;
    *out = colours_.data();
    *count = static_cast<std::uint32_t>(colours_.size());
    return S_OK;
}

HRESULT PartVertexColours::clearColours()
{
    // An empty array may have no storage, and memset must not be given a null pointer even for 0
    // bytes.
    if (!colours_.empty())
        std::memset(colours_.data(), 0, colours_.size() * sizeof(Float4));
    return S_OK;
}

HRESULT PartVertexColours::shadeFromNormals(const Float4& ambient, const Float4 directions[4], const Float4 colours[4],
                                            std::uint32_t count, const Float4* normals)
{
    // No normals is a success that changes nothing, so the pointers may be null in that case.
    if (count == 0)
        return S_OK;
    if (!directions || !colours || !normals || count > colours_.size())
        return E_INVALIDARG;
    // Replaces the first count colours and leaves any beyond them as they were.
    for (std::uint32_t i = 0; i < count; ++i) {
        const Float4& n = normals[i];
        float acc[4] = {ambient.x, ambient.y, ambient.z, ambient.w};
        for (int k = 0; k < 4; ++k) {
            float s = directions[k].x * n.x + directions[k].y * n.y + directions[k].z * n.z;
            // A light behind the surface gives a negative product and adds nothing. Squaring then
            // narrows the falloff: a product of 0.5 weighs 0.25, so ambient 10 and a light of 200
            // give 10 + 50 = 60.
            s = std::clamp(s, 0.0f, 1.0f);
            const float s2 = s * s;
            acc[0] += s2 * colours[k].x;
            acc[1] += s2 * colours[k].y;
            acc[2] += s2 * colours[k].z;
            acc[3] += s2 * colours[k].w;
        }
        Float4& c = colours_.data()[i];
        c.x = std::clamp(acc[0], 0.0f, 254.0f);
        c.y = std::clamp(acc[1], 0.0f, 254.0f);
        c.z = std::clamp(acc[2], 0.0f, 254.0f);
        c.w = 255.0f;
    }
    return S_OK;
}

HRESULT PartVertexColours::writeVertexColours(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    Holder<IStream> hold(stream);
    ColoursHeader header{kVertexColoursTag, kVertexColoursVersion, {origin_[0], origin_[1], origin_[2]}};
    VM_RETURN_IF_FAILED(writeExactly(stream, &header, sizeof(header)));
    Holder<ICompressedWriteStream> body;
    VM_RETURN_IF_FAILED(createCompressedWriteStream(body.put(), stream, nullptr));
    // Set before any data passes, and equal to the size read sets, since both sides have to group
    // the bytes alike.
    VM_RETURN_IF_FAILED(body->SetItemSize(sizeof(Float4)));
    VM_RETURN_IF_FAILED(writeStreamArray(body.get(), colours_));
    // Ends the compressed data; its result is returned because a failure here means an incomplete
    // block.
    return body->Finish();
}

HRESULT PartVertexColours::read(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    Holder<IStream> hold(stream);
    ColoursHeader header{};
    VM_RETURN_IF_FAILED(readExactly(stream, &header, sizeof(header)));
    if (header.tag != kVertexColoursTag)
        return E_INVALIDARG;
    // Taken over before the version is checked; after a failure readVertexColours discards the
    // whole object, so a partly read one never reaches its caller.
    setOrigin(header.origin);
    if (header.version == 3)
        return readStreamArray(stream, colours_);
    if (header.version != 4)
        return E_INVALIDARG;
    Holder<IInflateStream> in;
    VM_RETURN_IF_FAILED(openInflateStream(stream, nullptr, in.put()));
    VM_RETURN_IF_FAILED(in->SetItemSize(sizeof(Float4)));
    VM_RETURN_IF_FAILED(readStreamArray(in.get(), colours_));
    // The array alone is not enough: the block is accepted only if the compressed data also ends
    // properly after it.
    return in->ConfirmEnd();
}

HRESULT createVertexColours(IPartVertexColours** out, std::uint32_t count)
{
    return createObject<IPartVertexColours, PartVertexColours>(out, count, static_cast<const Float4*>(nullptr));
}

HRESULT createVertexColoursFrom(IPartVertexColours** out, std::uint32_t count, const Float4* source)
{
    // Otherwise init would treat the missing source as a request for zeroed colours and report
    // success.
    if (count > 0 && !source)
        return E_INVALIDARG;
    return createObject<IPartVertexColours, PartVertexColours>(out, count, source);
}

HRESULT readVertexColours(IPartVertexColours** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPartVertexColours> colours;
    VM_RETURN_IF_FAILED(createVertexColours(colours.put(), 0));
    VM_RETURN_IF_FAILED(static_cast<PartVertexColours*>(colours.get())->read(stream));
    *out = colours.detach();
    return S_OK;
}

} // namespace vm

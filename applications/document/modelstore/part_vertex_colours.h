// PartVertexColours: one colour (4 floats) per vertex of a model part, with
// the part origin they belong to; its 'HCT\0' block is written in version 4
// (zlib, 16-byte byte planes) and read in versions 3 and 4. Also the default
// shading from vertex normals and four directional lights.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/document/modelstore/model_store_types.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kVertexColoursTag = 0x00544348; // 'H', 'C', 'T', 0
inline constexpr std::uint32_t kVertexColoursVersion = 4;

struct IPartVertexColours : IUnknown {
    static constexpr IID IID_ = makeGuid("EF37AC94-1E34-430B-BBC5-5D8B39968AFB");
    virtual HRESULT getColours(Float4** out, std::uint32_t* count) = 0;
    virtual HRESULT writeVertexColours(IStream* stream) = 0;
};

struct IVertexColours : IUnknown {
    static constexpr IID IID_ = makeGuid("16FC625A-2A61-46C3-A02B-20DE5AFD8BD4");
    virtual HRESULT clearColours() = 0;
    virtual Float4* getColourData() = 0;
    virtual std::uint32_t getColourCount() = 0;
    // colour[i] = ambient + Σ clamp(dir[k]·n, 0, 1)² colour[k], clamped to
    // [0, (254, 254, 254, 1)], fourth lane then 255. E_INVALIDARG for more
    // normals than colours.
    virtual HRESULT shadeFromNormals(const Float4& ambient, const Float4 directions[4], const Float4 colours[4],
                                     std::uint32_t count, const Float4* normals) = 0;
};

class PartVertexColours final
    : public ComObject<PartVertexColours, IPartVertexColours, IVertexColours, IByteSize> {
public:
    HRESULT getColours(Float4** out, std::uint32_t* count) override;
    HRESULT writeVertexColours(IStream* stream) override;
    HRESULT clearColours() override;
    Float4* getColourData() override { return colours_.data(); }
    std::uint32_t getColourCount() override { return static_cast<std::uint32_t>(colours_.size()); }
    HRESULT shadeFromNormals(const Float4& ambient, const Float4 directions[4], const Float4 colours[4],
                             std::uint32_t count, const Float4* normals) override;
    std::uint64_t getByteSize() override { return colours_.size() * 16; }

    HRESULT init(std::uint32_t count, const Float4* source);
    HRESULT read(IStream* stream);
    const double* origin() const { return origin_; }
    void setOrigin(const double origin[3])
    {
        for (int i = 0; i < 3; ++i)
            origin_[i] = origin[i];
    }

private:
    CountedBuffer<Float4> colours_;
    double origin_[3] = {0, 0, 0};
};

// count colours (0, 0, 0, 0), origin 0.
HRESULT createVertexColours(IPartVertexColours** out, std::uint32_t count);
// count colours copied from `source`.
HRESULT createVertexColoursFrom(IPartVertexColours** out, std::uint32_t count, const Float4* source);
// E_INVALIDARG for another tag or version or a count past the stream.
HRESULT readVertexColours(IPartVertexColours** out, IStream* stream);

} // namespace vm

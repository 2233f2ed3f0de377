// Builds a small part mesh and two cameras from arbitrary bytes (positions
// and camera places of any value, NaN and infinities included) and plans
// and hands out its atlas blocks under small limits, with and without
// texture coordinates; then one source window of an arbitrary camera model
// and rectangle. Every run must end with a result code and every block
// must own faces of the mesh, never a crash or a hang.
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/blocks/part_mesh_arrays.h"
#include "applications/texturing/atlas/atlas_block_set.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reads the input front to back and never past its end: once the bytes run out, every read gives
// zero, so short inputs still make a full run.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    float number()
    {
        float f = 0;
        if (at + 4 <= size)
            std::memcpy(&f, data + at, 4);
        // Advances even when fewer than four bytes were left. With size 6 and position 4 the
        // result is 0 and the position becomes 8, so the last two bytes are dropped and later
        // reads give zero.
        at += 4;
        return f;
    }
};

// Two pinhole cameras with 64 by 48 images that share focal length, centre and rotation and differ
// in place and in whether they are used for texturing.
class FuzzCameras final : public vm::ComObject<FuzzCameras, vm::IImageDepthRanges> {
public:
    std::uint32_t GetCount() override { return 2; }
    HRESULT GetCameraDescription(std::int32_t index, const vm::Vector3*, std::uint32_t,
                                 vm::CameraDescription* out) override
    {
        if (index < 0 || index > 1)
            return E_INVALIDARG;
        *out = vm::CameraDescription{};
        const double k[9] = {focal, 0, 32, 0, focal, 24, 0, 0, 1};
        // Turns y and z around, so both cameras look down the world's negative z axis: from z = 5,
        // a point at z = 0 has depth 5.
        const double r[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
        for (int i = 0; i < 9; ++i) {
            out->undistortedMatrix.m[i] = k[i];
            out->rotation.m[i] = r[i];
        }
        const float* c = place[index];
        // This is minus the rotation times the place, so the place itself maps to the camera's
        // origin. For place (1, 2, 3) the rotated point is (1, -2, -3) and the translation (-1, 2,
        // 3).
        out->translation = {-c[0], c[1], c[2]};
        out->intrinsics.focal = focal;
        out->intrinsics.cx = 32;
        out->intrinsics.cy = 24;
        out->intrinsics.aspect = 1;
        out->width = 64;
        out->height = 48;
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t index, vm::CameraUsage* out) override
    {
        *out = vm::CameraUsage{};
        // The first camera is always in use; the second only with flag 4, which also exercises a
        // camera set with a disabled member.
        out->texturing = index == 0 || (flags & 4);
        return S_OK;
    }
    vm::CameraModelCode GetPixelModelCode() override { return 0x200; }
    HRESULT getDepthRange(std::uint32_t, float* nearDepth, float* farDepth) override
    {
        *nearDepth = 0.01f;
        *farDepth = farDepthValue;
        return S_OK;
    }

    float place[2][3] = {};
    double focal = 40;
    float farDepthValue = 100;
    std::uint8_t flags = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    Reader in{data, size};
    // The flag byte is used several times: 1 passes texture coordinates, 4 enables the second
    // camera, 8 takes the far depth from the input, and its remainder by 18 picks the projector's
    // model. The order of the reads below fixes what each input byte means, so moving one changes
    // the meaning of stored inputs.
    const std::uint8_t flags = in.byte();
    const std::uint32_t vertices = in.byte() % 32;
    const std::uint32_t triangles = in.byte() % 48;
    TextureBlockParams params = importTextureBlockParams();
    params.maxBlockTriangles = 1 + in.byte() % 8;
    params.maxFootprintBytes = 64ull * in.byte();
    // Gives 8 to 263. A margin of 15 takes 30 pixels over both sides, so the smaller limits can be
    // impossible to meet; maxBlocks is what ends such planning.
    params.maxFootprintSide = 8 + in.byte();
    params.pixelMargin = in.byte() % 16;
    // Any float can arrive here, also NaN, an infinity or a negative area.
    params.maxBlockTexelArea = in.number();
    params.maxBlocks = 512;

    const double origin[3] = {0, 0, 0};
    Holder<IPartMesh> plain;
    if (FAILED(allocatePartMesh(plain.put(), origin, makeVertexLayout(vertices, vertices, 0),
                                makeTriangleLayout(triangles, triangles), 0, 0)))
        return 0;
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vl{};
    MeshTriangle* faces = nullptr;
    TriangleLayout tl{};
    plain->getVertexArrays(&positions, &records, &vl);
    plain->getTriangleArray(&faces, &tl);
    // Starts inside out and grows over the vertices. NaN coordinates are ignored by fmin and fmax,
    // but infinities enter the box.
    Box root{{1e30f, 1e30f, 1e30f, 1}, {-1e30f, -1e30f, -1e30f, 1}};
    for (std::uint32_t i = 0; i < vertices; ++i) {
        positions[i] = {in.number(), in.number(), in.number(), 1};
        records[i] = {100, i, 0};
        root.min = {std::fmin(root.min.x, positions[i].x), std::fmin(root.min.y, positions[i].y),
                    std::fmin(root.min.z, positions[i].z), 1};
        root.max = {std::fmax(root.max.x, positions[i].x), std::fmax(root.max.y, positions[i].y),
                    std::fmax(root.max.z, positions[i].z), 1};
    }
    // Corners may repeat, which makes triangles without area. The test for zero vertices avoids a
    // remainder by zero.
    for (std::uint32_t t = 0; t < triangles; ++t)
        for (std::uint32_t& c : faces[t].v)
            c = vertices ? in.byte() % vertices : 0;
    Holder<ITaggedPartMesh> mesh;
    if (FAILED(wrapPartMeshWithTags(mesh.put(), 1, plain.get())))
        return 0;

    Holder<FuzzCameras> cameras = Holder<FuzzCameras>::adopt(new FuzzCameras());
    cameras->AddRef();
    cameras->flags = flags;
    for (auto& p : cameras->place)
        for (float& v : p)
            v = in.number();
    cameras->farDepthValue = (flags & 8) ? in.number() : 100.0f;

    std::vector<float> uvPoints(2 * vertices);
    for (std::uint32_t i = 0; i < vertices; ++i) {
        uvPoints[2 * i] = positions[i].x;
        uvPoints[2 * i + 1] = positions[i].y;
    }
    // The positions' x and y double as texture coordinates, and the mesh's own triangles, read as
    // a flat run of indices, serve as the texture triangles.
    const TexturePlanUv uv{uvPoints.data(), vertices, reinterpret_cast<const std::uint32_t*>(faces), triangles};

    Holder<IAtlasBlockSet> set;
    // A failure code is an accepted outcome for arbitrary input; only a set that was made is
    // checked further.
    if (SUCCEEDED(createAtlasBlockSet(set.put(), 0, params.pixelMargin, params, root, mesh.get(), cameras.get(),
                                      (flags & 1) ? &uv : nullptr))) {
        std::vector<std::uint8_t> owner(triangles, 0);
        auto* list = static_cast<AtlasBlockSet*>(set.get());
        // One call more than there are blocks, so that the end is reached too: 3 blocks mean 4
        // calls. The bound also stops the loop if the set never reported its end.
        for (std::uint32_t k = 0; k <= list->blockCount(); ++k) {
            std::uint32_t index = 0, recordCount = 0;
            Box cell, expanded;
            Holder<ITaggedPartMesh> sub;
            const ImageWindowRecord* recordsOut = nullptr;
            const HRESULT hr = set->Next(&index, &cell, &expanded, sub.put(), &recordCount, &recordsOut);
            if (hr != S_OK)
                break;
            // With two cameras a block can have at most two footprints.
            if (recordCount > 2)
                __builtin_trap();
            Holder<IBlockDescription> block;
            std::uint32_t owned = 0, count = 0;
            const std::uint32_t* blockFaces = nullptr;
            if (FAILED(static_cast<IAtlasBlockList*>(list)->GetBlock(index, block.put())) ||
                FAILED(block->GetFaces(&owned, &count, &blockFaces)))
                __builtin_trap();
            // The first owned entries are the block's own faces, the rest its border faces, which
            // other blocks own. The range test comes first and guards the index into owner. A face
            // owned twice traps: if block 0 owned face 5, its counter is already 1 when block 2
            // claims it.
            for (std::uint32_t i = 0; i < count; ++i)
                if (blockFaces[i] >= triangles || (i < owned && owner[blockFaces[i]]++))
                    __builtin_trap();
        }
    }

    // One window of an arbitrary model, matrix and rectangle.
    static const std::uint32_t kCodes[] = {0x000, 0x001, 0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x200,
                                           0x201, 0x300, 0x301, 0x400, 0x401, 0x402, 0x403, 0x404, 0x405};
    Holder<ILensWindowProjector> projector;
    // The table holds 18 codes, and each must have a projector, so a failure here traps.
    if (FAILED(createLensWindowProjector(kCodes[flags % 18], projector.put())))
        __builtin_trap();
    double matrix[9];
    for (double& m : matrix)
        m = in.number();
    CameraIntrinsics k{};
    double* fields[11] = {&k.focal, &k.cx, &k.cy, &k.aspect, &k.skew, &k.k1, &k.k2, &k.k3, &k.k4, &k.p1, &k.p2};
    for (double* f : fields)
        *f = in.number();
    // The corners are not sorted, so the minimum may exceed the maximum. Braced initialisers are
    // evaluated left to right, which keeps the read order fixed.
    const float a[4] = {in.number(), in.number(), 0, 0}, b[4] = {in.number(), in.number(), 0, 0};
    float lo[4], hi[4];
    // The resulting window is not checked; the call only has to return.
    projector->computeSourceWindow(64, 48, matrix, k, a, b, lo, hi);
    return 0;
}

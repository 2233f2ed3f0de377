/*
 * Loads a stored model together with a disk cache, then writes its geometry as binary PLY or lists
 * its cache entries. Parsed --put groups name files that openStoredModel places in the cache
 * before it loads the model; the writers and the printer work on the result. One writer joins the
 * parts into a mesh with faces, the other lays the parts' vertices one after another as points.
 * Both share the header and the vertex encoder, whose byte layouts must agree.
 */
#include "tools/vmprobe/probe_stored_model.h"

#include "applications/app/exports/export_transform.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/text/guid_text.h"
#include "applications/mesh/join/join_model_parts.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vmprobe {

// Null and empty text fail. Base 0 takes decimal, 0x hexadecimal and leading-zero octal. Reading
// in 64 bits lets 4294967296 be seen as too large instead of wrapping to 0.
bool parseModelU32(const char* text, std::uint32_t* out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (*end || v > 0xFFFFFFFFull)
        return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// Reads one group of --put, code, braced GUID, sub and file at argv[i]. False means either another
// option or a malformed group; i and puts are then unchanged.
bool parseModelPut(int argc, char** argv, int& i, std::vector<ModelPut>& puts)
{
    if (std::strcmp(argv[i], "--put") != 0 || i + 4 >= argc)
        return false;
    ModelPut p{};
    if (!parseModelU32(argv[i + 1], &p.code) || FAILED(vm::parseGuidBraced(argv[i + 2], &p.id)) ||
        !parseModelU32(argv[i + 3], &p.sub))
        return false;
    p.file = argv[i + 4];
    puts.push_back(p);
    // Leaves i on the group's last value, so that a loop's own ++i reaches the next option: a
    // group starting at 3 ends with i at 7.
    i += 4;
    return true;
}

HRESULT openStoredModel(const char* modelFile, const char* cacheFolder, const std::vector<ModelPut>& puts,
                        vm::Holder<vm::IFileDiskCache>& cache, vm::Holder<vm::IReconstruction>& model)
{
    VM_RETURN_IF_FAILED(vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(cacheFolder).c_str(), cache.put()));
    // The first failing put ends the call, with the earlier puts already made and cache already
    // set.
    for (const ModelPut& p : puts) {
        vm::Holder<vm::IGuidValue> key;
        VM_RETURN_IF_FAILED(vm::createGuidObject(key.put(), p.id));
        VM_RETURN_IF_FAILED(cache->putFile(p.code, key.get(), p.sub, widePath(p.file).c_str()));
    }
    vm::Holder<IStream> stream;
    VM_RETURN_IF_FAILED(vm::createFileStream(stream.put(), widePath(modelFile).c_str(), 0));
    return vm::loadReconstruction(stream.get(), cache.get(), model.put());
}

// Hands out the part along with the mesh because vertex colours are loaded from the part.
HRESULT loadJoinedMesh(vm::IReconstruction* model, vm::Holder<vm::IModelObject>& part, vm::Holder<vm::IPartMesh>& mesh)
{
    vm::Holder<vm::IReconstruction> joined;
    vm::GroupVertexIndex* rawIndex = nullptr;
    VM_RETURN_IF_FAILED(vm::joinModelParts(model, joined.put(), &rawIndex));
    vm::Holder<vm::GroupVertexIndex> index;
    // Takes ownership right after the join, so the index is released on each return below.
    index.attach(rawIndex);
    VM_RETURN_IF_FAILED(joined->getModel(0, part.put()));
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    // A load that succeeds without giving a mesh becomes an error here, since callers dereference
    // the mesh.
    return mesh ? S_OK : E_UNEXPECTED;
}

namespace {

// Fixes the record sizes the writers must follow: 15 bytes per vertex (three floats, three bytes)
// and 13 per face (a count byte, three ints). 4 vertices and 2 faces take 60 + 26 = 86 bytes after
// the header.
std::string plyHeader(std::uint64_t vertices, std::uint64_t faces)
{
    return "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices) +
           "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
           "property uchar green\nproperty uchar blue\nelement face " +
           std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
}

// One part's vertices in the world frame (or through `frame`) with their
// colours (`uncoloured` for every channel when the part has none); with
// `blueFirst` the part's colours are blue, green, red.
HRESULT appendPlyVertices(vm::GrowableArray<std::uint8_t>& bytes, vm::IModelObject* part, vm::IPartMesh* mesh,
                          std::uint8_t uncoloured, vm::IExportTransform* frame = nullptr, bool blueFirst = false)
{
    vm::Holder<vm::IPartVertexColours> colours;
    vm::Float4* colour = nullptr;
    std::uint32_t colourCount = 0;
    // Colours that cannot be loaded are no error and leave colourCount at 0; failing to read
    // colours that did load is one.
    if (SUCCEEDED(part->loadColours(colours.put())) && colours)
        VM_RETURN_IF_FAILED(colours->getColours(&colour, &colourCount));
    vm::Float4* positions = nullptr;
    std::uint32_t v = 0;
    VM_RETURN_IF_FAILED(mesh->getPositions(&positions, &v));
    const double* origin = mesh->getOrigin();
    // Limits before the cast, since converting an out-of-range float to a byte is undefined. The
    // negated test also sends NaN to 0. Fractions are cut, so 127.9 gives 127.
    auto channel = [](float c) -> std::uint8_t { return !(c > 0) ? 0 : c >= 255 ? 255 : static_cast<std::uint8_t>(c); };
    std::vector<double> framed;
    if (frame) {
        std::vector<vm::Vector4f> points(v);
        for (std::uint32_t i = 0; i < v; ++i)
            points[i] = {positions[i].x, positions[i].y, positions[i].z, 1.0f};
        // Three doubles per vertex, so vertex 2 lies at 6, 7 and 8. Widening v first keeps the
        // product from wrapping at 32 bits.
        framed.resize(3 * std::size_t(v));
        VM_RETURN_IF_FAILED(frame->TransformPoints(origin, v, points.data(), framed.data()));
    }
    for (std::uint32_t i = 0; i < v; ++i) {
        // Positions are float offsets from a double origin, so the sum is made in double and
        // rounded to float once.
        float xyz[3] = {static_cast<float>(origin[0] + double(positions[i].x)),
                        static_cast<float>(origin[1] + double(positions[i].y)),
                        static_cast<float>(origin[2] + double(positions[i].z))};
        if (frame)
            for (int k = 0; k < 3; ++k)
                xyz[k] = static_cast<float>(framed[3 * std::size_t(i) + k]);
        VM_RETURN_IF_FAILED(appendRaw(bytes, xyz));
        const vm::Float4 c = i < colourCount ? colour[i] : vm::Float4{0, 0, 0, 0};
        std::uint8_t rgb[3] = {channel(c.x), channel(c.y), channel(c.z)};
        if (blueFirst)
            std::swap(rgb[0], rgb[2]);
        // Applies only when there are no colours at all. With 3 colours for 5 vertices, vertices 3
        // and 4 get the zero fallback above and come out black.
        if (colourCount == 0)
            rgb[0] = rgb[1] = rgb[2] = uncoloured;
        VM_RETURN_IF_FAILED(appendRaw(bytes, rgb));
    }
    return S_OK;
}

} // namespace

// The joined model: float x, y, z in the world frame, uchar red, green,
// blue, faces as `list uchar int`.
HRESULT writeJoinedModelPly(vm::IReconstruction* model, const char* path, std::uint8_t uncoloured,
                            vm::IExportTransform* frame)
{
    vm::Holder<vm::IModelObject> part;
    vm::Holder<vm::IPartMesh> mesh;
    VM_RETURN_IF_FAILED(loadJoinedMesh(model, part, mesh));
    vm::Float4* positions = nullptr;
    std::uint32_t v = 0, t = 0;
    vm::MeshTriangle* faces = nullptr;
    VM_RETURN_IF_FAILED(mesh->getPositions(&positions, &v));
    VM_RETURN_IF_FAILED(mesh->getInteriorTriangles(&faces, &t));
    const std::string header = plyHeader(v, t);
    vm::GrowableArray<std::uint8_t> bytes;
    VM_RETURN_IF_FAILED(bytes.append(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
    VM_RETURN_IF_FAILED(appendPlyVertices(bytes, part.get(), mesh.get(), uncoloured, frame));
    for (std::uint32_t i = 0; i < t; ++i) {
        VM_RETURN_IF_FAILED(appendRaw(bytes, std::uint8_t(3)));
        VM_RETURN_IF_FAILED(appendRaw(bytes, faces[i].v));
    }
    return writeRawFile(path, bytes.data(), bytes.size());
}

// The header needs the total, known only after the last part, so the vertices are collected in
// body and the header is put in front afterwards. No faces are written, and a model with no parts
// gives a file of 0 vertices.
HRESULT writeModelPartsPly(vm::IReconstruction* model, const char* path, std::uint64_t* points)
{
    vm::GrowableArray<std::uint8_t> body;
    std::uint64_t count = 0;
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        vm::Holder<vm::IModelObject> part;
        vm::Holder<vm::IPartMesh> mesh;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
        if (!mesh)
            return E_UNEXPECTED;
        vm::Float4* positions = nullptr;
        std::uint32_t v = 0;
        VM_RETURN_IF_FAILED(mesh->getPositions(&positions, &v));
        VM_RETURN_IF_FAILED(appendPlyVertices(body, part.get(), mesh.get(), 0, nullptr, true));
        count += v;
    }
    const std::string header = plyHeader(count, 0);
    vm::GrowableArray<std::uint8_t> bytes;
    VM_RETURN_IF_FAILED(bytes.append(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
    VM_RETURN_IF_FAILED(bytes.append(body.data(), body.size()));
    // Set before the file is written, so the caller has the count even if the write fails.
    if (points)
        *points = count;
    return writeRawFile(path, bytes.data(), bytes.size());
}

// Prints a line with code, part id, 0 and path for each entry whose file name the cache can give.
// A part that cannot be fetched is skipped and the rest are still listed.
void printModelEntries(vm::IFileDiskCache* cache, vm::IReconstruction* model)
{
    auto print = [&](std::uint32_t code, vm::IModelObject* part, const GUID& id) {
        char16_t path[260] = {};
        char text[vm::kGuidTextBytes] = {};
        (void)vm::formatGuid(id, text, sizeof(text));
        if (SUCCEEDED(cache->getFileName(code, part, 0, false, 260, path)))
            std::printf("entry %u %s 0 %s\n", code, text, vm::utf16ToUtf8(path).c_str());
    };
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        vm::Holder<vm::IModelObject> part;
        if (FAILED(model->getModel(i, part.put())) || !part)
            continue;
        const GUID id = part->getModelId();
        if (part->hasMesh())
            print(vm::kPartMeshEntryCode, part.get(), id);
        if (part->hasColours())
            print(vm::kPartColoursEntryCode, part.get(), id);
        if (part->hasTextureMap())
            print(vm::kPartTextureMapEntryCode, part.get(), id);
    }
}

} // namespace vmprobe

/*
 * Reads a PLY or OBJ mesh into plain arrays and builds a model with a single part from them. The
 * first four bytes choose the reader; the PLY reader fills colours, the OBJ reader fills texture
 * coordinates, and the builder goes by what it finds there and by whether a page path is given. A
 * textured model therefore needs an OBJ mesh. The readers append to an output that the entry
 * points clear first, and they check the indices against the vertices, which the builder relies
 * on. After a failed parse the output can be partly filled.
 */
#include "tools/vmprobe/probe_ortho_mesh.h"

#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/image/image_file_source.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "tools/vmprobe/probe_files.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

namespace vmprobe {

namespace {

using vm::Holder;

// 2 GiB, the limit for a file read from disk; parseOrthoMeshBytes does not apply it to bytes
// handed to it directly.
constexpr std::uint64_t kMaxMeshBytes = std::uint64_t(1) << 31;
// The largest signed 32-bit number, so a count within it survives the casts to 32 bits in the
// builder.
constexpr std::uint64_t kMaxElements = 0x7FFFFFFF;

// Size of a PLY scalar under its old or its sized name. 0 marks an unknown type, which readPly
// refuses in the header; a name added here needs its branch in readScalar too, or it is read as a
// signed 32-bit integer.
int typeBytes(const std::string& type)
{
    if (type == "char" || type == "uchar" || type == "int8" || type == "uint8")
        return 1;
    if (type == "short" || type == "ushort" || type == "int16" || type == "uint16")
        return 2;
    if (type == "int" || type == "uint" || type == "float" || type == "int32" || type == "uint32" || type == "float32")
        return 4;
    if (type == "double" || type == "float64")
        return 8;
    return 0;
}

// Values are copied out with memcpy because packed PLY records give no alignment. A double holds
// each of these types exactly, 32-bit integers included, so one return type serves both
// coordinates and indices. Signedness matters: the byte 0xFF is 255 as uchar and -1 as char.
double readScalar(const std::uint8_t* p, const std::string& type)
{
    if (type == "float" || type == "float32") {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    if (type == "double" || type == "float64") {
        double d;
        std::memcpy(&d, p, 8);
        return d;
    }
    if (type == "uchar" || type == "uint8")
        return *p;
    if (type == "char" || type == "int8")
        return static_cast<std::int8_t>(*p);
    if (type == "ushort" || type == "uint16") {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    if (type == "short" || type == "int16") {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    if (type == "uint" || type == "uint32") {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// For `property list uchar int vertex_indices` countType is uchar and type is int. An empty
// countType marks a plain scalar.
struct PlyProperty {
    std::string name;
    std::string type;
    std::string countType; // list properties only
};

// The header is parsed first and gives the record layout; the body is then read as the vertex
// records followed by the face lists. Header words without a branch, such as comment, are skipped.
HRESULT readPly(const std::uint8_t* data, std::uint64_t size, OrthoMeshFile& out)
{
    const char* text = reinterpret_cast<const char*>(data);
    const std::string_view all(text, size);
    const std::size_t end = all.find("end_header\n");
    if (end == std::string_view::npos || end > 65536)
        return E_INVALIDARG;
    std::istringstream header(std::string(all.substr(0, end)));
    std::string line;
    std::uint64_t vertices = 0, faces = 0;
    std::vector<PlyProperty> vertexProps, faceProps;
    std::vector<PlyProperty>* current = nullptr;
    bool binary = false;
    while (std::getline(header, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "format") {
            std::string format;
            words >> format;
            binary = format == "binary_little_endian";
        } else if (word == "element") {
            std::string name;
            // Read as a double so that a negative or huge count fails the range check instead of
            // wrapping. A missing count leaves the -1, which fails it too.
            double count = -1;
            words >> name >> count;
            if (!(count >= 0 && count <= double(kMaxElements)))
                return E_INVALIDARG;
            if (name == "vertex") {
                vertices = static_cast<std::uint64_t>(count);
                current = &vertexProps;
            } else if (name == "face") {
                faces = static_cast<std::uint64_t>(count);
                current = &faceProps;
            } else if (count > 0) {
                // The body reader knows vertices and faces alone; records of another element would
                // shift the bytes it expects.
                return E_INVALIDARG;
            } else {
                current = nullptr;
            }
        } else if (word == "property") {
            if (!current)
                return E_INVALIDARG;
            PlyProperty p;
            words >> p.type;
            if (p.type == "list")
                words >> p.countType >> p.type;
            words >> p.name;
            if (p.name.empty() || typeBytes(p.type) == 0 || (!p.countType.empty() && typeBytes(p.countType) == 0))
                return E_INVALIDARG;
            current->push_back(p);
        }
    }
    if (!binary || vertices == 0 || faces == 0)
        return E_INVALIDARG;
    int xyz[3] = {-1, -1, -1}, rgb[3] = {-1, -1, -1};
    std::uint64_t stride = 0;
    // Byte offset of each property within a vertex record. Float x, y, z followed by uchar red,
    // green, blue give 0, 4, 8, 12, 13, 14 and a stride of 15. A list would make the record length
    // vary, so it is refused.
    std::vector<std::uint64_t> at;
    for (std::size_t k = 0; k < vertexProps.size(); ++k) {
        const PlyProperty& p = vertexProps[k];
        if (!p.countType.empty())
            return E_INVALIDARG;
        at.push_back(stride);
        stride += static_cast<std::uint64_t>(typeBytes(p.type));
        const char* names[6] = {"x", "y", "z", "red", "green", "blue"};
        for (int n = 0; n < 6; ++n)
            if (p.name == names[n])
                (n < 3 ? xyz[n] : rgb[n - 3]) = static_cast<int>(k);
    }
    // Coordinates are required, colours are not. A face must consist of one list and nothing more,
    // since the face loop has no step that skips other properties. Having x, y and z also means
    // that stride is not zero in the division below.
    if (xyz[0] < 0 || xyz[1] < 0 || xyz[2] < 0 || faceProps.size() != 1 || faceProps[0].countType.empty())
        return E_INVALIDARG;
    std::uint64_t pos = end + 11;
    // Dividing the bytes left avoids the overflow that vertices * stride could have, and it comes
    // before the arrays are sized from the header's count. With 150 bytes left and a stride of 15,
    // at most 10 vertices pass.
    if (vertices > (size - pos) / stride)
        return E_INVALIDARG;
    out.positions.resize(vertices);
    out.colours.resize(vertices);
    for (std::uint64_t v = 0; v < vertices; ++v, pos += stride) {
        double c[6];
        for (int n = 0; n < 3; ++n)
            c[n] = readScalar(data + pos + at[xyz[n]], vertexProps[xyz[n]].type);
        // A missing colour channel becomes 128 by itself, so a PLY mesh without colours still gets
        // a grey colour array.
        for (int n = 0; n < 3; ++n)
            c[3 + n] = rgb[n] < 0 ? 128 : readScalar(data + pos + at[rgb[n]], vertexProps[rgb[n]].type);
        // Keeps NaN and infinity out of the model, and 1e30 is well inside the range of float, so
        // the casts below cannot overflow.
        for (double value : c)
            if (!std::isfinite(value) || std::fabs(value) > 1e30)
                return E_INVALIDARG;
        out.positions[v] = {float(c[0]), float(c[1]), float(c[2]), 1};
        out.colours[v] = {float(c[3]), float(c[4]), float(c[5]), 255};
    }
    const PlyProperty& list = faceProps[0];
    const int countBytes = typeBytes(list.countType), indexBytes = typeBytes(list.type);
    for (std::uint64_t f = 0; f < faces; ++f) {
        if (size - pos < std::uint64_t(countBytes))
            return E_INVALIDARG;
        const double n = readScalar(data + pos, list.countType);
        pos += static_cast<std::uint64_t>(countBytes);
        if (!(n >= 3 && n <= 255) || (size - pos) / indexBytes < n)
            return E_INVALIDARG;
        // A polygon becomes a fan around its first corner, n - 2 triangles in all. Corners 7, 8,
        // 9, 10 give (7, 8, 9) when k is 2 and (7, 9, 10) when k is 3.
        std::uint32_t first = 0, previous = 0;
        for (int k = 0; k < int(n); ++k, pos += static_cast<std::uint64_t>(indexBytes)) {
            const double index = readScalar(data + pos, list.type);
            // Tested while still a double, so a negative index from a signed type is refused
            // before the cast could turn it into a large one.
            if (!(index >= 0 && index < double(vertices)))
                return E_INVALIDARG;
            const auto i = static_cast<std::uint32_t>(index);
            if (k == 0)
                first = i;
            else if (k >= 2)
                out.triangles.insert(out.triangles.end(), {first, previous, i});
            previous = i;
        }
    }
    return out.triangles.empty() ? E_INVALIDARG : S_OK;
}

// `v`, `vt` and `f a/ta b/tb c/tc ...` lines (fans); every face needs
// texture indices. Other lines are skipped.
HRESULT readObj(const std::uint8_t* data, std::uint64_t size, OrthoMeshFile& out)
{
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "v") {
            // A line with too few numbers leaves NAN in the rest, which the check below refuses.
            double x = NAN, y = NAN, z = NAN;
            words >> x >> y >> z;
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || std::fabs(x) > 1e30 ||
                std::fabs(y) > 1e30 || std::fabs(z) > 1e30)
                return E_INVALIDARG;
            out.positions.push_back({float(x), float(y), float(z), 1});
        } else if (key == "vt") {
            double u = NAN, v = NAN;
            words >> u >> v;
            if (!std::isfinite(u) || !std::isfinite(v))
                return E_INVALIDARG;
            out.uvs.push_back({float(u), float(v)});
        } else if (key == "f") {
            std::string corner;
            std::vector<std::uint32_t> vs, ts;
            while (words >> corner) {
                const std::size_t slash = corner.find('/');
                if (slash == std::string::npos)
                    return E_INVALIDARG;
                char* end = nullptr;
                // strtol stops at the slash, so "5/2/1" gives v = 5 and t = 2, stored as 4 and 1;
                // "5//1" gives t = 0 and is refused. Indices are checked against what has been
                // read so far, so a face must follow its vertices, and negative indices are not
                // accepted.
                const long v = std::strtol(corner.c_str(), &end, 10);
                const long t = std::strtol(corner.c_str() + slash + 1, &end, 10);
                if (v < 1 || std::uint64_t(v) > out.positions.size() || t < 1 || std::uint64_t(t) > out.uvs.size())
                    return E_INVALIDARG;
                vs.push_back(static_cast<std::uint32_t>(v - 1));
                ts.push_back(static_cast<std::uint32_t>(t - 1));
            }
            if (vs.size() < 3)
                return E_INVALIDARG;
            for (std::size_t k = 2; k < vs.size(); ++k) {
                out.triangles.insert(out.triangles.end(), {vs[0], vs[k - 1], vs[k]});
                // Grows in step with triangles, which gives the equal sizes that
                // buildOrthoMeshModel demands for a textured model.
                out.triangleUvs.insert(out.triangleUvs.end(), {ts[0], ts[k - 1], ts[k]});
            }
        }
        if (out.positions.size() > kMaxElements || out.triangles.size() > kMaxElements)
            return E_INVALIDARG;
    }
    return out.triangles.empty() ? E_INVALIDARG : S_OK;
}

HRESULT loadPage(const std::string& path, vm::IRasterImage** out)
{
    Holder<vm::IImageSource> source;
    VM_RETURN_IF_FAILED(vm::openImageAsBgra(source.put(), widePath(path).c_str()));
    const std::uint32_t w = source->getWidth(), h = source->getHeight();
    // A texture page has to be square, not empty and within the page size limit; other images are
    // refused, not scaled.
    if (w == 0 || w != h || w > vm::kMaxTexturePageSize)
        return E_INVALIDARG;
    Holder<vm::IRasterImage> page;
    VM_RETURN_IF_FAILED(vm::makeRgba8Image(page.put(), w, h));
    VM_RETURN_IF_FAILED(source->copyPixels(nullptr, page->getPixels(), w * h * 4, w * 4));
    *out = page.detach();
    return S_OK;
}

} // namespace

HRESULT readOrthoMeshFile(const std::string& path, OrthoMeshFile& out)
{
    out = OrthoMeshFile{};
    vm::GrowableArray<std::uint8_t> bytes;
    VM_RETURN_IF_FAILED(readWholeFile(path.c_str(), bytes, kMaxMeshBytes));
    return parseOrthoMeshBytes(bytes.data(), bytes.size(), out);
}

// Clears out itself because it can be called without readOrthoMeshFile. Anything that does not
// begin with "ply" and a newline goes to the OBJ reader, so empty input ends as E_INVALIDARG for
// want of triangles. Running out of memory in the readers' vectors or streams is turned into
// E_OUTOFMEMORY.
HRESULT parseOrthoMeshBytes(const std::uint8_t* data, std::uint64_t size, OrthoMeshFile& out)
{
    out = OrthoMeshFile{};
    if (!data && size)
        return E_INVALIDARG;
    try {
        if (size >= 4 && std::memcmp(data, "ply\n", 4) == 0)
            return readPly(data, size, out);
        return readObj(data, size, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT buildOrthoMeshModel(const OrthoMeshFile& file, const std::string& pagePath, vm::IFileDiskCache* cache,
                            const GUID& componentId, const double similarity[13], vm::IReconstruction** out)
{
    using namespace vm;
    const bool textured = !pagePath.empty();
    // A page path with a PLY mesh fails here, as it has no texture indices. Without a page path
    // the texture coordinates of an OBJ mesh are ignored.
    if (!out || file.positions.empty() || file.triangles.empty() ||
        (textured && file.triangleUvs.size() != file.triangles.size()))
        return E_INVALIDARG;
    Holder<IReconstruction> model;
    VM_RETURN_IF_FAILED(createReconstructionForImport(cache, model.put()));
    IModelData* data = queryModelData(model.get());
    if (!data)
        return E_NOINTERFACE;
    data->getHeaderForWrite()->componentId = componentId;
    std::memcpy(data->getHeaderForWrite()->transform, similarity, 13 * sizeof(double));

    float low[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, high[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const Float4& p : file.positions) {
        const float c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], c[k]);
            high[k] = std::max(high[k], c[k]);
        }
    }
    // The middle of the bounding box, summed in double. Positions are stored relative to it, which
    // keeps the floats small: x from 1000 to 1010 gives the origin 1005 and stored values from -5
    // to 5.
    const double origin[3] = {0.5 * (double(low[0]) + high[0]), 0.5 * (double(low[1]) + high[1]),
                              0.5 * (double(low[2]) + high[2])};
    const auto v = static_cast<std::uint32_t>(file.positions.size());
    const auto t = static_cast<std::uint32_t>(file.triangles.size() / 3);
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(
        allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 0, 0));
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &layout));
    for (std::uint32_t i = 0; i < v; ++i) {
        const Float4& p = file.positions[i];
        positions[i] = {float(p.x - origin[0]), float(p.y - origin[1]), float(p.z - origin[2]), 1};
        records[i] = VertexRecord{1, i, 0};
    }
    MeshTriangle* triangles = nullptr;
    TriangleLayout triangleLayout{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &triangleLayout));
    for (std::uint32_t i = 0; i < t; ++i)
        triangles[i] = MeshTriangle{{file.triangles[3 * i], file.triangles[3 * i + 1], file.triangles[3 * i + 2]}};
    PartBox bounds{};
    // The bounds are computed from the mesh, so its vertices and triangles must be filled in by
    // now.
    VM_RETURN_IF_FAILED(data->computeRotatedBounds(mesh.get(), &bounds));
    Holder<IModelObject> part;
    VM_RETURN_IF_FAILED(createModelObject(0, bounds, origin, cache, part.put()));
    IModelPart* writer = queryModelPart(part.get());
    if (!writer)
        return E_NOINTERFACE;
    VM_RETURN_IF_FAILED(writer->storeMesh(bounds, mesh.get()));
    // v entries are taken from the array with no size check here, so colours must be empty or as
    // long as positions, as readPly leaves it.
    if (!file.colours.empty()) {
        Holder<IPartVertexColours> colours;
        VM_RETURN_IF_FAILED(createVertexColoursFrom(colours.put(), v, file.colours.data()));
        VM_RETURN_IF_FAILED(writer->storeColours(colours.get()));
    }
    if (textured) {
        Holder<IRasterImage> page;
        VM_RETURN_IF_FAILED(loadPage(pagePath, page.put()));
        Holder<ITexturePageTable> table;
        Holder<ITexturePageWriter> pages;
        VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
        VM_RETURN_IF_FAILED(table.queryTo(pages));
        // The layer has to exist before a page is stored in it, and its pixel format is the one
        // loadPage opens the image in.
        VM_RETURN_IF_FAILED(pages->addLayer(kPixelBgra8));
        VM_RETURN_IF_FAILED(pages->storePage(0, 0, page.get()));
        std::vector<TextureTriangle> records(t);
        for (std::uint32_t i = 0; i < t; ++i)
            records[i] = {0, {file.triangleUvs[3 * i], file.triangleUvs[3 * i + 1], file.triangleUvs[3 * i + 2]}};
        Holder<IPartTextureMap> map;
        VM_RETURN_IF_FAILED(createTextureMapFrom(map.put(), static_cast<std::uint32_t>(file.uvs.size()),
                                                 file.uvs.data(), t, records.data(), table->getPageSize(), 0, 1));
        VM_RETURN_IF_FAILED(writer->storeTextureMap(map.get()));
    }
    // The part joins the model once its mesh, colours and texture map are stored, and the counts
    // are brought up to date after that. *out is set last, so a failure on the way leaves it
    // untouched.
    VM_RETURN_IF_FAILED(data->addModel(part.get()));
    VM_RETURN_IF_FAILED(data->recountModels());
    *out = model.detach();
    return S_OK;
}

} // namespace vmprobe

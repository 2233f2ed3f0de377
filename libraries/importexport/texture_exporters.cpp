// The exporters that write texture images: OBJ with its MTL, and the
// texture set alone, over the shared texture base. The OBJ and MTL texts
// are written with CR LF line ends.
#include "libraries/importexport/files/output_file.h"
#include "libraries/importexport/texture_exporter_base.h"

#include <cstdio>
#include <cstring>
#include <vector>

#ifndef VELDMARK_MAKER_WEB_ADDRESS
// Must be a string literal, since Begin joins it to its neighbouring literals at compile time.
#define VELDMARK_MAKER_WEB_ADDRESS ""
#endif

namespace vm::importexport {

namespace {

// Each line, including the last, ends in CR LF, so a map_Kd line can be appended directly after
// it.
constexpr const char* kMaterialBody = "Ka 1 1 1\r\nKd 1 1 1\r\nd 1\r\nNs 0\r\nillum 1\r\n";

// Writes the geometry and its material file side by side. Begin opens both, the Write calls
// append, and Finish either commits them or abandons them. The written counters run across all
// parts: they guard the totals announced in Begin and turn a part's coordinate indices into
// indices for the whole file.
class ObjExporter final : public TextureExporterBase<ObjExporter> {
public:
    HRESULT init(const char16_t* folder, const char16_t* name, const char16_t* textureBase,
                 const XmlModelExportParams* params)
    {
        VM_RETURN_IF_FAILED(TextureExporterBase::init(folder, name, textureBase, params));
        // The number format is spliced into printf formats that are later fed with doubles. A text
        // that is not a plain number format would make them read the wrong arguments, so it is
        // refused here, before any file is opened.
        const std::string n = numberFormatOf(params_);
        if (!isNumberFormat(n))
            return E_INVALIDARG;
        plainVertex_ = "v " + n + " " + n + " " + n + "\r\n";
        colouredVertex_ = "v " + n + " " + n + " " + n + " %f %f %f\r\n";
        normal_ = "vn " + n + " " + n + " " + n + "\r\n";
        return S_OK;
    }

    // Opens both files and writes their headers, the mtllib line that links them, and the first
    // material.
    HRESULT Begin(const ExportBeginRecord* record) override
    {
        VM_RETURN_IF_FAILED(fail(beginBase(record)));
        path_ = folder_ + name_ + u".obj";
        const std::string m = narrowAscii(material_);
        const std::u16string mtlName = material_ + u".mtl";
        if (FAILED(obj_.open(path_)))
            return fail(E_FAIL);
        if (FAILED(mtl_.open(folder_ + mtlName))) {
            // With no material file the OBJ just opened is of no use, so it is dropped at once.
            obj_.abandon();
            return fail(E_FAIL);
        }
        const char* version = "# Created in Veldmark v1.0.3.4658\r\n";
        const char* web = "# " VELDMARK_MAKER_WEB_ADDRESS "\r\n";
        mtl_.text("# \r\n# Wavefront material file\r\n");
        mtl_.text(version);
        mtl_.text(web);
        mtl_.text("# \r\n\r\n");
        obj_.text("# \r\n# Wavefront OBJ file\r\n");
        obj_.text(version);
        obj_.text(web);
        obj_.format("# %u vertices, %u faces\r\n# \r\n", begin_.vertexCount, begin_.triangleCount);
        obj_.format("mtllib %s\r\n\r\n", narrowAscii(mtlName).c_str());
        // A gathered image needs only one material, named after tile 0, and it is complete here.
        // Otherwise this is a plain material without a texture, which applies to faces written
        // before the first textured usemtl line; the textured materials follow in WriteMaterials.
        if (gathered()) {
            const std::string s = suffix(0);
            mtl_.format("\r\nnewmtl %s_Material%s\r\n%smap_Kd %s\r\n", m.c_str(), s.c_str(), kMaterialBody,
                        relativeTextureName(0).c_str());
            obj_.format("g default\r\nusemtl %s_Material%s\r\n", m.c_str(), s.c_str());
        } else {
            mtl_.format("newmtl %s_Material\r\n%s", m.c_str(), kMaterialBody);
            obj_.format("g default\r\nusemtl %s_Material\r\n", m.c_str());
        }
        // The text calls above are not checked one by one; the status of the two files stands in
        // for them.
        return fail(FAILED(obj_.status()) ? obj_.status() : mtl_.status());
    }

    // Appends one part's positions, then its normals. Colour mode 0 takes a colour per vertex and
    // so needs the array, mode 1 uses one constant colour, and mode 2 writes positions alone.
    HRESULT WriteVertices(std::uint32_t count, const double* positions, const std::uint32_t* colours,
                          const float* normals) override
    {
        if (!obj_.isOpen())
            return fail(E_UNEXPECTED);
        if (params_.colorMode < 0 || params_.colorMode > 2 || (params_.colorMode == 0 && !colours))
            return fail(E_UNEXPECTED);
        if ((count && !positions) || std::uint64_t(verticesWritten_) + count > begin_.vertexCount)
            return fail(E_INVALIDARG);
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            const double* p = positions + std::size_t(i) * 3;
            if (params_.colorMode == 2) {
                hr = obj_.format(plainVertex_.c_str(), p[0], p[1], p[2]);
            } else {
                const std::uint32_t c = params_.colorMode == 1 ? params_.constantColor : colours[i];
                // The lowest byte is written first, in the order red, green, blue. 0x004080FF
                // gives 1.000000 0.501961 0.250980; the top byte is ignored.
                hr = obj_.format(colouredVertex_.c_str(), p[0], p[1], p[2], double((c & 0xFF) / 255.0f),
                                 double(((c >> 8) & 0xFF) / 255.0f), double(((c >> 16) & 0xFF) / 255.0f));
            }
        }
        if (params_.exportNormals && normals)
            for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
                // Normals are four floats apart, and the fourth is not written.
                const float* n = normals + std::size_t(i) * 4;
                hr = obj_.format(normal_.c_str(), double(n[0]), double(n[1]), double(n[2]));
            }
        verticesWritten_ += count;
        return fail(hr);
    }

    // Appends one part's faces. Vertex indices refer to the whole model, so they are checked
    // against the total vertex count and need no part offset.
    HRESULT WriteTriangles(std::uint32_t count, const std::int32_t* indices, ITexCoordSource* source) override
    {
        if (!obj_.isOpen())
            return fail(E_UNEXPECTED);
        if (std::uint64_t(trianglesWritten_) + count > begin_.triangleCount)
            return fail(E_INVALIDARG);
        VM_RETURN_IF_FAILED(fail(checkTriangleIndices(count, indices, begin_.vertexCount)));
        if (!params_.exportTexturing) {
            HRESULT hr = S_OK;
            for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
                const std::int32_t* t = indices + std::size_t(i) * 3;
                // OBJ counts from 1 while the indices count from 0. Without texturing the
                // coordinate source is not touched and may be null.
                hr = obj_.format("f %d %d %d\r\n", t[0] + 1, t[1] + 1, t[2] + 1);
            }
            trianglesWritten_ += count;
            return fail(hr);
        }
        return fail(writeTexturedTriangles(count, indices, source));
    }

    // Adds one textured material per texture, under the names that writeTexturedTriangles puts
    // into its usemtl lines; the two patterns must stay alike. For a gathered image the material
    // already exists, so the loop only reports progress.
    HRESULT WriteMaterials(ITextureSource*, IProgressReportCallback* progress) override
    {
        if (!mtl_.isOpen())
            return fail(E_UNEXPECTED);
        const std::string m = narrowAscii(material_);
        for (std::uint32_t t = 0; t < begin_.textureCount; ++t) {
            if (!gathered()) {
                GUID container{};
                // The container itself is not used here. The lookup makes the export fail before a
                // material refers to a texture format that no encoder can write.
                VM_RETURN_IF_FAILED(fail(findEncoder(&container)));
                const std::string s = suffix(t);
                mtl_.format("\r\nnewmtl %s_Material%s\r\n%smap_Kd %s\r\n", m.c_str(), s.c_str(), kMaterialBody,
                            relativeTextureName(t).c_str());
            }
            VM_RETURN_IF_FAILED(fail(reportProgress(progress, t + 1, begin_.textureCount)));
        }
        return fail(mtl_.status());
    }

    // Commits only if no earlier call failed, because a caller may have carried on after an error.
    // Otherwise both files are abandoned and the first failure is returned.
    HRESULT Finish() override
    {
        HRESULT hr = failure_;
        if (!obj_.isOpen() && SUCCEEDED(hr))
            hr = E_UNEXPECTED;
        if (FAILED(hr)) {
            obj_.abandon();
            mtl_.abandon();
            return hr;
        }
        hr = obj_.commit();
        // The material file goes with the OBJ: if the geometry cannot be committed, it is
        // abandoned too.
        if (FAILED(hr)) {
            mtl_.abandon();
            return hr;
        }
        return mtl_.commit();
    }

private:
    // Writes a part's coordinates first and then its faces, grouped by texture so that each group
    // needs one usemtl line at most. Each texture of the part scans all its triangles, so the work
    // grows with textures times triangles.
    HRESULT writeTexturedTriangles(std::uint32_t count, const std::int32_t* indices, ITexCoordSource* source)
    {
        TexCoordDelivery delivery;
        VM_RETURN_IF_FAILED(readTexCoordDelivery(count, source, texCoordsWritten_, &delivery));
        const std::uint32_t coordCount = delivery.coordCount;
        const float* coords = delivery.coords;
        const std::int32_t* tc = delivery.triangles;
        const std::uint32_t partTextures = delivery.textureCount;
        const std::uint32_t first = delivery.firstTexture;
        // Tile type 1 outside a gathered image writes coordinates unshifted, so it needs no
        // texture per coordinate and skips that table.
        const bool tiled = gathered() || params_.textureTileType != 1;
        const std::vector<std::int32_t> textureOf = tiled ? textureOfCoordinates(delivery, count)
                                                          : std::vector<std::int32_t>();
        // Taken before the counter moves on, as the part's indices start at 0 while the file
        // numbers coordinates throughout. After 100 earlier coordinates, index 0 is written as 0 +
        // 100 + 1 = 101.
        const std::uint32_t base = texCoordsWritten_;
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < coordCount && SUCCEEDED(hr); ++i) {
            const float u = coords[std::size_t(i) * 2];
            const float v = coords[std::size_t(i) * 2 + 1];
            const std::int32_t t = tiled ? textureOf[i] : -1;
            const std::uint32_t c = t < 0 ? 0 : std::uint32_t(t) % columns_;
            const std::uint32_t r = t < 0 ? 0 : std::uint32_t(t) / columns_;
            if (gathered()) {
                double x = 0;
                double y = 0;
                gatheredCoordinate(u, v, t, &x, &y);
                hr = obj_.format("vt %lf %lf\r\n", x, y);
            } else if (params_.textureTileType == 1) {
                hr = obj_.format("vt %f %f\r\n", double(u), double(v));
            } else {
                // Shifts the coordinate by whole units into its texture's tile. Texture 12 in a
                // row of 10 adds 2 to u and 1 to v. Coordinates that no textured triangle uses
                // stay in the first tile.
                hr = obj_.format("vt %f %f\r\n", double(u + float(c)), double(v + float(r)));
            }
        }
        texCoordsWritten_ += coordCount;
        const std::string m = narrowAscii(material_);
        for (std::uint32_t i = 0; i < partTextures && SUCCEEDED(hr); ++i) {
            const std::int32_t t = std::int32_t(first + i);
            // The current texture carries over from the previous part, so a part that goes on with
            // the same texture does not repeat the usemtl line. A gathered image keeps the one
            // material chosen in Begin.
            if (t != currentTexture_) {
                currentTexture_ = t;
                if (!gathered())
                    obj_.format("g default\r\nusemtl %s_Material%s\r\n", m.c_str(), suffix(std::uint32_t(t)).c_str());
            }
            for (std::uint32_t j = 0; j < count && SUCCEEDED(hr); ++j) {
                const std::int32_t* r = tc + std::size_t(j) * 4;
                if (r[0] != currentTexture_)
                    continue;
                const std::int32_t* p = indices + std::size_t(j) * 3;
                hr = obj_.format("f %d/%u %d/%u %d/%u\r\n", p[0] + 1, std::uint32_t(r[1]) + base + 1, p[1] + 1,
                                 std::uint32_t(r[2]) + base + 1, p[2] + 1, std::uint32_t(r[3]) + base + 1);
            }
        }
        // Faces without a texture come last and stay under whichever material is current. Their
        // own coordinate indices were never checked, so they point at coordinate 1 instead, which
        // exists as soon as any part has written one.
        for (std::uint32_t j = 0; j < count && SUCCEEDED(hr); ++j) {
            const std::int32_t* r = tc + std::size_t(j) * 4;
            if (r[0] != -1)
                continue;
            const std::int32_t* p = indices + std::size_t(j) * 3;
            if (texCoordsWritten_ > 0)
                hr = obj_.format("f %d/1 %d/1 %d/1\r\n", p[0] + 1, p[1] + 1, p[2] + 1);
            else
                hr = obj_.format("f %d %d %d\r\n", p[0] + 1, p[1] + 1, p[2] + 1);
        }
        trianglesWritten_ += count;
        return hr;
    }

    OutputFile obj_;
    OutputFile mtl_;
    std::string plainVertex_;
    std::string colouredVertex_;
    std::string normal_;
    // -1 matches no texture number, so the first texture written, even number 0, counts as a
    // change.
    std::int32_t currentTexture_ = -1;
    std::uint32_t verticesWritten_ = 0;
    std::uint32_t trianglesWritten_ = 0;
    std::uint32_t texCoordsWritten_ = 0;
};

// Produces the texture images alone, through the base's WriteTextures. The geometry and material
// calls succeed without looking at their arguments, so a caller can drive it through the same
// sequence as the OBJ exporter. Begin is still required, because the base needs its texture count
// and grid.
class TextureSetExporter final : public TextureExporterBase<TextureSetExporter> {
public:
    HRESULT Begin(const ExportBeginRecord* record) override
    {
        VM_RETURN_IF_FAILED(fail(beginBase(record)));
        // Nothing is opened under this path; it gives GetFileName an answer, as that call fails
        // while path_ is empty.
        path_ = folder_ + name_ + u".obj";
        return S_OK;
    }
    HRESULT WriteVertices(std::uint32_t, const double*, const std::uint32_t*, const float*) override { return S_OK; }
    HRESULT WriteTriangles(std::uint32_t, const std::int32_t*, ITexCoordSource*) override { return S_OK; }
    HRESULT WriteMaterials(ITextureSource*, IProgressReportCallback*) override { return S_OK; }
    // There is no file to commit here, so the result is the first failure recorded by Begin or
    // WriteTextures.
    HRESULT Finish() override { return failure_; }
};

} // namespace

// The exporter classes have internal linkage, so other source files get them only through these
// two functions and use them through the interface.
HRESULT createObjExporter(const char16_t* folder, const char16_t* name, const char16_t* textureBase,
                          const XmlModelExportParams* params, IReconstructionExporter** out)
{
    return createObject<IReconstructionExporter, ObjExporter>(out, folder, name, textureBase, params);
}

HRESULT createTextureSetExporter(const char16_t* folder, const char16_t* name, const char16_t* textureBase,
                                 const XmlModelExportParams* params, IReconstructionExporter** out)
{
    return createObject<IReconstructionExporter, TextureSetExporter>(out, folder, name, textureBase, params);
}

} // namespace vm::importexport

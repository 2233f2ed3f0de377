// The PLY and XYZ exporters: vertices (and for PLY triangles) streamed into
// one file that Finish moves into place.
#include "libraries/importexport/exporter_objects.h"
#include "libraries/importexport/files/output_file.h"

#include <cstring>

namespace vm::importexport {

namespace {

// What the single-file exporters share: names, the parameter copy, the
// begin record and the running totals.
template <class Derived>
class SingleFileExporter : public LibraryObject<Derived, IReconstructionExporter> {
public:
    // Copies all it is given, so later calls do not depend on the caller's pointers. The number
    // format is checked here because it is later pasted into printf-style formats, where another
    // conversion would read the wrong arguments.
    HRESULT init(const char16_t* folder, const char16_t* name, const XmlModelExportParams* params)
    {
        if (!folder || !name || !params)
            return E_INVALIDARG;
        folder_ = folder;
        name_ = name;
        std::memcpy(&params_, params, sizeof params_);
        number_ = numberFormatOf(params_);
        if (!isNumberFormat(number_))
            return E_INVALIDARG;
        return S_OK;
    }

    HRESULT GetFileName(char16_t* buffer, std::uint32_t capacity) override
    {
        // The path is put together in Begin, so there is no name to report earlier.
        if (path_.empty())
            return E_FAIL;
        return copyText(path_, buffer, capacity);
    }
    HRESULT GetParams(XmlModelExportParams* out) override
    {
        if (!out)
            return E_POINTER;
        std::memcpy(out, &params_, sizeof params_);
        return S_OK;
    }
    HRESULT GetState(std::int32_t* out) override
    {
        if (!out)
            return E_POINTER;
        *out = 0;
        return S_OK;
    }
    // This and the calls below have nothing to write in a single text file. They succeed so that a
    // caller can run the same sequence for every exporter.
    HRESULT ReservedCall(float*) override { return S_OK; }
    HRESULT EndGeometry() override { return S_OK; }
    HRESULT WriteMaterials(ITextureSource*, IProgressReportCallback*) override { return S_OK; }
    HRESULT WriteTextures(ITextureSource*, IProgressReportCallback*) override { return S_OK; }
    HRESULT WriteCameras(Orvanta::ModelExport::CameraExportSource*, Orvanta::ModelExport::CameraImageWriter*,
                         IProgressReportCallback*) override
    {
        return S_OK;
    }

protected:
    // Opens the output once per exporter. begun_ stays set, so a second Begin is refused even
    // after Finish or a failed open. The record is kept because the take functions and
    // finishOutput measure deliveries against its counts.
    HRESULT openOutput(const ExportBeginRecord* record, const char16_t* extension)
    {
        if (!record)
            return E_INVALIDARG;
        if (file_.isOpen() || begun_)
            return E_UNEXPECTED;
        begin_ = *record;
        begun_ = true;
        // Joined without a separator, so the folder has to end with one.
        path_ = folder_ + name_ + extension;
        return file_.open(path_);
    }

    // Records the first failure of the export; Finish answers it.
    HRESULT fail(HRESULT hr)
    {
        // A later failure is often a consequence of the first, so it must not replace it. The
        // caller still gets its own result back, not the stored one.
        if (FAILED(hr) && SUCCEEDED(failure_))
            failure_ = hr;
        return hr;
    }

    // Vertex delivery within the announced count.
    HRESULT takeVertices(std::uint32_t count)
    {
        if (!file_.isOpen())
            return E_UNEXPECTED;
        // Added in 64 bits, since a 32-bit sum could wrap and pass. With 4 announced and 3 taken,
        // a delivery of 2 gives 5 and is refused without changing the total.
        if (std::uint64_t(verticesWritten_) + count > begin_.vertexCount)
            return E_INVALIDARG;
        verticesWritten_ += count;
        return S_OK;
    }

    // Works like takeVertices, but also checks the indices against the announced vertex count, not
    // against the vertices delivered so far.
    HRESULT takeTriangles(std::uint32_t count, const std::int32_t* indices)
    {
        if (!file_.isOpen())
            return E_UNEXPECTED;
        if (std::uint64_t(trianglesWritten_) + count > begin_.triangleCount)
            return E_INVALIDARG;
        // Comes before the total is raised, so a refused delivery is not counted.
        VM_RETURN_IF_FAILED(checkTriangleIndices(count, indices, begin_.vertexCount));
        trianglesWritten_ += count;
        return S_OK;
    }

    // Takes red from the lowest byte: 0x000080FF gives 255, 128, 0. Outside mode 1 it reads
    // colours[i], so checkColours must have passed, and callers leave it out in mode 2, where the
    // array may be null.
    HRESULT colourOf(std::uint32_t i, const std::uint32_t* colours, std::uint8_t rgb[3]) const
    {
        const std::uint32_t c = params_.colorMode == 1 ? params_.constantColor : colours[i];
        rgb[0] = c & 0xFF;
        rgb[1] = (c >> 8) & 0xFF;
        rgb[2] = (c >> 16) & 0xFF;
        return S_OK;
    }

    // Mode 0 takes a colour per vertex and needs the array, mode 1 uses the constant colour, mode
    // 2 writes none.
    HRESULT checkColours(const std::uint32_t* colours) const
    {
        if (params_.colorMode < 0 || params_.colorMode > 2)
            return E_UNEXPECTED;
        if (params_.colorMode == 0 && !colours)
            return E_UNEXPECTED;
        return S_OK;
    }

    // Ends the export: commits the file only if nothing failed and, where asked, the totals equal
    // the announced counts. Otherwise the output is abandoned and the first failure returned.
    HRESULT finishOutput(bool countsMustMatch)
    {
        // There may be no output because opening it failed; a recorded reason is then more useful
        // than the general error.
        if (!file_.isOpen())
            return FAILED(failure_) ? failure_ : E_UNEXPECTED;
        HRESULT hr = failure_;
        if (SUCCEEDED(hr) && countsMustMatch &&
            (verticesWritten_ != begin_.vertexCount || trianglesWritten_ != begin_.triangleCount))
            hr = E_FAIL;
        if (FAILED(hr)) {
            file_.abandon();
            return hr;
        }
        return file_.commit();
    }

    std::u16string folder_;
    std::u16string name_;
    std::u16string path_;
    XmlModelExportParams params_{};
    ExportBeginRecord begin_{};
    bool begun_ = false;
    // One printf conversion such as "%.1f", used for each number of a position or normal.
    std::string number_;
    OutputFile file_;
    HRESULT failure_ = S_OK;
    std::uint32_t verticesWritten_ = 0;
    std::uint32_t trianglesWritten_ = 0;
};

// The header is written in Begin, before the data is known, so its counts and properties bind all
// later calls: vertices first, then faces, in exactly the announced numbers.
class PlyExporter final : public SingleFileExporter<PlyExporter> {
public:
    HRESULT Begin(const ExportBeginRecord* record) override
    {
        VM_RETURN_IF_FAILED(openOutput(record, u".ply"));
        file_.text("ply\n");
        // Any value other than 1 means text.
        file_.text(params_.binaryFormat == 1 ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n");
        file_.text("comment Generated by Orvanta \n");
        file_.format("element vertex %u\n", begin_.vertexCount);
        file_.text("property float x\nproperty float y\nproperty float z\n");
        // Must agree with WriteVertices: these three properties account for the 3 colour bytes or
        // numbers that follow a position.
        if (params_.colorMode < 2)
            file_.text("property uchar red\nproperty uchar green\nproperty uchar blue\n");
        file_.format("element face %u\n", begin_.triangleCount);
        file_.text("property list uchar int vertex_indices\n");
        return fail(file_.text("end_header\n"));
    }

    HRESULT WriteVertices(std::uint32_t count, const double* positions, const std::uint32_t* colours,
                          const float*) override
    {
        HRESULT hr = checkColours(colours);
        // A null array is accepted for an empty delivery.
        if (SUCCEEDED(hr) && count && !positions)
            hr = E_INVALIDARG;
        // Counted only after the other checks, so a refused call leaves the totals alone.
        if (SUCCEEDED(hr))
            hr = takeVertices(count);
        if (FAILED(hr))
            return fail(hr);
        const bool coloured = params_.colorMode < 2;
        // The formats are built once per call; with "%.1f" a vertex line is "1.0 0.0 0.0".
        const std::string plain = number_ + " " + number_ + " " + number_ + "\n";
        const std::string withColour = number_ + " " + number_ + " " + number_ + " %i %i %i\n";
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            const double* p = positions + std::size_t(i) * 3;
            std::uint8_t rgb[3] = {0, 0, 0};
            if (coloured)
                colourOf(i, colours, rgb);
            if (params_.binaryFormat == 1) {
                // Three floats of 4 bytes and three colour bytes; without colours only the first
                // 12 are written.
                unsigned char bytes[15];
                for (int k = 0; k < 3; ++k) {
                    // The header declares float properties, so the doubles are narrowed; writing 8
                    // bytes would shift everything after them.
                    const float f = static_cast<float>(p[k]);
                    std::memcpy(bytes + 4 * k, &f, 4);
                }
                std::memcpy(bytes + 12, rgb, 3);
                hr = file_.write(bytes, coloured ? 15 : 12);
            } else if (coloured) {
                hr = file_.format(withColour.c_str(), p[0], p[1], p[2], int(rgb[0]), int(rgb[1]), int(rgb[2]));
            } else {
                hr = file_.format(plain.c_str(), p[0], p[1], p[2]);
            }
        }
        return fail(hr);
    }

    HRESULT WriteTriangles(std::uint32_t count, const std::int32_t* indices, ITexCoordSource*) override
    {
        // Texture coordinates are not supported here. The refusal is recorded, so Finish fails as
        // well.
        if (params_.exportTexturing)
            return fail(E_NOTIMPL);
        HRESULT hr = takeTriangles(count, indices);
        if (FAILED(hr))
            return fail(hr);
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            const std::int32_t* t = indices + std::size_t(i) * 3;
            if (params_.binaryFormat == 1) {
                // One byte for the corner count, then three 32-bit indices, as the header's "list
                // uchar int" demands.
                unsigned char bytes[13];
                bytes[0] = 3;
                std::memcpy(bytes + 1, t, 12);
                hr = file_.write(bytes, sizeof bytes);
            } else {
                // The line break goes before a face instead of after it, so the file ends without
                // one.
                if (facesWritten_)
                    file_.text("\n");
                hr = file_.format("3 %d %d %d", t[0], t[1], t[2]);
            }
            ++facesWritten_;
        }
        return fail(hr);
    }

    // A PLY reader relies on the counts in the header, so a short delivery must fail.
    HRESULT Finish() override { return finishOutput(true); }

private:
    // Runs across WriteTriangles calls; a counter per call would join the first face of a later
    // delivery to the line before it.
    std::uint64_t facesWritten_ = 0;
};

// Writes one line per vertex with no header, so nothing in the file depends on the announced
// counts.
class XyzExporter final : public SingleFileExporter<XyzExporter> {
public:
    // A second Begin is recorded as a failure too, which makes Finish discard the output.
    HRESULT Begin(const ExportBeginRecord* record) override { return fail(openOutput(record, u".xyz")); }

    // A line holds the position, then the normal and the colour if wanted, and ends in CRLF: "1.0
    // 0.0 0.0 0.0 0.0 1.0 255 128 0" for "%.1f".
    HRESULT WriteVertices(std::uint32_t count, const double* positions, const std::uint32_t* colours,
                          const float* normals) override
    {
        HRESULT hr = checkColours(colours);
        if (SUCCEEDED(hr) && count && !positions)
            hr = E_INVALIDARG;
        if (SUCCEEDED(hr))
            hr = takeVertices(count);
        if (FAILED(hr))
            return fail(hr);
        const std::string three = number_ + " " + number_ + " " + number_;
        const std::string blankThree = " " + three;
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            const double* p = positions + std::size_t(i) * 3;
            file_.format(three.c_str(), p[0], p[1], p[2]);
            // If normals are wanted but not delivered, the line is written without them and no
            // error is raised.
            if (params_.exportNormals == 1 && normals) {
                // Normals come as four floats per vertex, of which the first three are used.
                const float* n = normals + std::size_t(i) * 4;
                file_.format(blankThree.c_str(), double(n[0]), double(n[1]), double(n[2]));
            }
            if (params_.colorMode == 2) {
                hr = file_.text("\r\n");
            } else {
                std::uint8_t rgb[3];
                colourOf(i, colours, rgb);
                hr = file_.format(" %i %i %i\r\n", int(rgb[0]), int(rgb[1]), int(rgb[2]));
            }
        }
        return fail(hr);
    }

    HRESULT WriteTriangles(std::uint32_t count, const std::int32_t* indices, ITexCoordSource*) override
    {
        // Triangles are accepted and dropped, but must be what was announced.
        return fail(takeTriangles(count, indices));
    }

    // Fewer vertices or triangles than announced are accepted here; more were already refused on
    // delivery.
    HRESULT Finish() override { return finishOutput(false); }
};

} // namespace

HRESULT createPlyExporter(const char16_t* folder, const char16_t* name, const XmlModelExportParams* params,
                          IReconstructionExporter** out)
{
    return createObject<IReconstructionExporter, PlyExporter>(out, folder, name, params);
}

HRESULT createXyzExporter(const char16_t* folder, const char16_t* name, const XmlModelExportParams* params,
                          IReconstructionExporter** out)
{
    return createObject<IReconstructionExporter, XyzExporter>(out, folder, name, params);
}

} // namespace vm::importexport

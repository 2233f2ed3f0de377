/*
 * Takes one scan from its points to written face files, with each step feeding the next.
 * convertScan drops unusable points, has sortScanIntoFaces fill the panorama and the faces, runs
 * the detector over the panorama so that features join the same faces, and writes the faces last.
 * Detector results come back through FaceKeypointSink, a callback object that appends to the
 * shared face array. From the sort on, the point array must keep its order, because the face cells
 * chain points by their index in it.
 */
#include "libraries/laserscan/scan_conversion.h"

#include "applications/alignment/detector/scale_space_detector.h"
#include "applications/core/math/rounding_mode_scope.h"
#include "libraries/laserscan/scan_output_names.h"
#include "libraries/laserscan/scan_point_file.h"

#include <cfenv>
#include <cmath>

namespace vm::laserscan {

namespace {

// Repeating the row start lets the detector see a structure that crosses the seam in one piece.
// Keypoints found in the repeated part have an x at or beyond the panorama width, which
// addPanoramaFeature takes off again.
constexpr std::uint32_t kSeamColumns = 128;
constexpr char16_t kSmallFaces[] = u"WARNING: Scan %u skipped: its faces would be smaller than 8 pixels";

// Hands the detector's keypoints to the faces; lives on the stack of the
// detection, so references are only counted.
class FaceKeypointSink final : public IKeypointSink {
public:
    FaceKeypointSink(const ScanDescription& description, const ScanPanorama& panorama,
                     ScanFace (&faces)[kScanFaceCount])
        : description_(description), panorama_(panorama), faces_(faces)
    {
    }
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (iid != IID_IUnknown)
            return E_NOINTERFACE;
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++references_; }
    std::uint32_t Release() override { return --references_; }
    // The descriptor is only borrowed: addPanoramaFeature copies the bytes it keeps before it
    // returns. The answer is S_OK for a dropped keypoint too, for instance one on a pixel without
    // range.
    HRESULT addKeypoint(const KeypointRecord* record, const std::uint8_t* descriptor, const std::int16_t*) override
    {
        PanoramaKeypoint keypoint;
        keypoint.x = record->x;
        keypoint.y = record->y;
        keypoint.scale = record->scale;
        keypoint.orientation = record->angle;
        keypoint.response = record->response;
        keypoint.descriptor = descriptor;
        keypoint.descriptorLength = record->descriptorLength;
        addPanoramaFeature(description_, panorama_, faces_, keypoint);
        return S_OK;
    }

private:
    const ScanDescription& description_;
    const ScanPanorama& panorama_;
    ScanFace (&faces_)[kScanFaceCount];
    std::uint32_t references_ = 1;
};

// The weights add up to 128, so the result runs from 0 for black to 255 × 128 = 32640 for white.
// These are whole numbers a float holds exactly, so the rounding mode does not affect them. The
// top byte is ignored.
float grey(std::uint32_t pixel)
{
    const float blue = static_cast<float>(pixel & 0xFF);
    const float green = static_cast<float>((pixel >> 8) & 0xFF);
    const float red = static_cast<float>((pixel >> 16) & 0xFF);
    return 15.0f * blue + 75.0f * green + 38.0f * red;
}

} // namespace

HRESULT detectPanoramaFeatures(const ScanDescription& description, const ScanPanorama& panorama,
                               ScanFace (&faces)[kScanFaceCount])
{
    if (panorama.width == 0 || panorama.height == 0)
        return E_INVALIDARG;
    // Width over density is the angle covered in radians, and the limit lies just under a full
    // turn (2π ≈ 6.2832). At 1000 pixels per radian, 6284 columns give 6.284 and count as closed;
    // 6000 columns give 6.0 and get no repeated part.
    const bool closed = panorama.width / description.pixelsPerRadianX >= 6.28f;
    const std::uint32_t extra = closed ? std::min(kSeamColumns, panorama.width) : 0;
    FaceKeypointSink sink(description, panorama, faces);
    HRESULT hr = S_OK;
    {
        // Declared after the sink and in an inner block, so the holder is gone before the sink is,
        // on the early returns as well.
        Holder<IScaleSpaceDetector> detector;
        VM_RETURN_IF_FAILED(createScaleSpaceDetector(detector.put(), &sink));
        VM_RETURN_IF_FAILED(detector->beginImage(panorama.width + extra, panorama.height));
        for (std::uint32_t y = 0; y < panorama.height && SUCCEEDED(hr); ++y) {
            float* row = nullptr;
            std::uint32_t width = 0;
            hr = detector->getRowBuffer(&row, &width);
            if (FAILED(hr))
                break;
            // The two loops below write panorama.width + extra values, so a shorter buffer would
            // be overrun.
            if (width < panorama.width + extra) {
                hr = E_UNEXPECTED;
                break;
            }
            const std::uint32_t* pixels = panorama.colour.data() + std::size_t{y} * panorama.width;
            for (std::uint32_t x = 0; x < panorama.width; ++x)
                row[x] = grey(pixels[x]);
            for (std::uint32_t x = 0; x < extra; ++x)
                row[panorama.width + x] = grey(pixels[x]);
            hr = detector->pushRow();
        }
        // Called after a failed row too, once beginImage has succeeded. The row's failure takes
        // precedence over the result of finishing.
        const HRESULT finished = detector->finishImage();
        if (SUCCEEDED(hr))
            hr = finished;
    }
    return hr;
}

HRESULT convertScan(const ScanDescription& description, std::vector<ScanPoint>& points, const std::u16string& base,
                    const NoiseModel& noise, ScanFileSink& sink, IProgressReportCallback* progress)
{
    const RoundingModeScope rounding(FE_DOWNWARD);
    // Tested before any image is allocated. A density that is not a number also gives size 0 and
    // ends here.
    if (scanFaceSize(description.pixelsPerRadianX) == 0) {
        if (progress)
            progress->Log(textArgument(kSmallFaces), description.scanIndex);
        return S_OK;
    }
    // Points without a direction (a non-finite coordinate, or none at all)
    // have no panorama pixel or face; whichever reader handed them over,
    // they are dropped here.
    std::erase_if(points, [](const ScanPoint& p) {
        // Has to come before the sort: erasing moves later points forward, which would invalidate
        // the indices stored in cells and links.
        return !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) ||
               (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f);
    });
    ScanPanorama panorama;
    ScanFace faces[kScanFaceCount];
    VM_RETURN_IF_FAILED(sortScanIntoFaces(description, points, panorama, faces));
    VM_RETURN_IF_FAILED(detectPanoramaFeatures(description, panorama, faces));
    ScanFileContext context;
    context.scanId = description.scanId;
    context.flags = description.flags;
    std::copy(description.translation, description.translation + 3, context.translation);
    context.coordinateSystemType = description.coordinateSystemType;
    context.coordinateSystemDefinition = description.coordinateSystemDefinition;
    HRESULT result = S_OK;
    for (std::uint32_t f = 0; f < kScanFaceCount; ++f) {
        // An empty face leaves a gap in the file numbers, as the number depends only on scan and
        // face: scan 2, face 3 is 2 × 6 + 3 = 15 whether or not face 2 was written.
        if (faces[f].pointCount == 0)
            continue;
        const std::u16string path = scanFaceFileName(base, description.scanIndex * kScanFaceCount + f);
        HRESULT hr = writeScanPointFile(faces[f], points, path.c_str(), context, noise);
        // Only a failed write is reported with its path; a failure from the sink is passed on
        // through the result alone.
        if (SUCCEEDED(hr)) {
            hr = sink.addScanFile(path.c_str());
        } else if (progress) {
            const std::u16string message = u"An error has occured while writing \"" + path +
                                           u"\". Please check or change the output folder.";
            progress->ReportError(hr, textArgument(message.c_str()), u"LWE");
        }
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

} // namespace vm::laserscan

// The object behind IUndistortedBitmapSource, shared by its two
// translation units: the geometry, the source row ring and the factories in
// undistorted_bitmap_source.cpp, and the resampling of CopyRows (built to
// honour the rounding mode it switches to) in undistorted_rows.cpp.
// Internal to the camera folder.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/imaging/camera/undistorted_bitmap_source.h"

#include <cstdint>

namespace vm::undistortion_detail {

// The fourteen lens variants: a distortion and an intrinsic form.
enum class LensVariant : std::uint8_t {
    PinholeFocal,
    PinholeCentre,
    PinholeFullK,
    DivisionFocal,
    DivisionCentre,
    DivisionFullK,
    Brown3Centre,
    Brown3FullK,
    Brown4Centre,
    Brown4FullK,
    Brown3T2Centre,
    Brown3T2FullK,
    Brown4T2Centre,
    Brown4T2FullK,
};
inline constexpr int kLensVariantCount = 14;

enum class OutputFormat : std::uint8_t { Bgra8, Rgb16, Rgba16, RgbaFloat, RgbaHalf };
inline constexpr int kOutputFormatCount = 5;

// The variant a model code selects; false for a code outside the table.
bool lensVariantOfCode(CameraModelCode code, LensVariant* variant);

std::uint32_t bytesPerPixel(OutputFormat format);
const GUID& pixelFormatGuid(OutputFormat format);

// Consecutive source rows in a ring of slots, one full source row each.
// Source row r, for firstRow <= r < firstRow + rowCount, sits in slot
// (startSlot + r - firstRow) AND slotMask. The pixel block always holds
// (slots + 1) x width + 1 pixels, zeroed when allocated or grown, so a read
// of a slot that was never filled sees zeros rather than freed memory.
struct SourceRowRing {
    std::int32_t firstRow = 0;
    std::int32_t startSlot = 0;
    std::int32_t rowCount = 0;
    std::int32_t slotMask = 63;
    GrowableArray<std::uint8_t> pixels;

    void empty()
    {
        firstRow = 0;
        startSlot = 0;
        rowCount = 0;
    }
    bool holds(std::int64_t row) const { return row >= firstRow && row < std::int64_t(firstRow) + rowCount; }
};

class UndistortedSourceObject;
using RowCopier = HRESULT (*)(UndistortedSourceObject& object, std::uint32_t first, std::uint32_t count,
                              std::uint8_t* buffer, const std::uint8_t* back);
// The resampling loop of one variant and format (undistorted_rows.cpp).
RowCopier selectRowCopier(LensVariant variant, OutputFormat format);

class UndistortedSourceObject final : public ComObject<UndistortedSourceObject, IUndistortedBitmapSource> {
public:
    UndistortedSourceObject() = default;
    ~UndistortedSourceObject() override = default;

    // Set-up by the factory: takes the source (one reference) and its size,
    // converts the source when the size came from it, sizes the ring and
    // computes the geometry.
    HRESULT init(LensVariant lensVariant, OutputFormat outputFormat, IWICBitmapSource* bitmap,
                 const CameraIntrinsics& k, std::int32_t fit, std::int32_t resolution, std::int32_t principal,
                 const std::uint32_t* sourceSize);

    GUID GetPixelFormat() override;
    void SetScale(double scale) override;
    void SetCutOut(double cutOut) override;
    void SetMaxPixels(std::uint32_t maxPixels) override;
    void SetOutputSize(std::uint32_t width, std::uint32_t height) override;
    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override;
    HRESULT GetWindowMatrix(double* matrix) override;
    HRESULT CopyRows(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer,
                     const std::uint8_t* back) override;

    // Brings the source into the output format once; the ready flag is set
    // only when that succeeded, so a failed conversion is tried again (and
    // fails again) at the next copy instead of reading unconverted pixels.
    HRESULT ensureSourcePixelFormat();
    // Makes source rows first .. last - 1 (clamped to the image) resident.
    // Rows count as cached only once their read succeeded; a failed read
    // empties the ring.
    HRESULT fetchSourceRows(std::int64_t first, std::int64_t last);

    LensVariant variant = LensVariant::PinholeFocal;
    OutputFormat format = OutputFormat::Bgra8;
    CameraIntrinsics intrinsics{};
    bool formatReady = false;
    bool geometryValid = false;
    double yMin = 0, xMin = 0, yMax = 0, xMax = 0;
    double pixelSize = 1.0;
    double cutOut = 1.0;
    double scale = 1.0;
    std::uint32_t outputWidth = 0, outputHeight = 0;
    // The size SetOutputSize asked for; kept apart from the output size so
    // that a bad or budgeted state does not overwrite the request.
    std::uint32_t requestedWidth = 0, requestedHeight = 0;
    std::uint32_t maxPixels = 0xFFFFFFFFu;
    double halfWidth = 0, halfHeight = 0, maxSide = 0, invMaxSide = 0;
    std::uint32_t sourceWidth = 0, sourceHeight = 0;
    SourceRowRing ring;
    Holder<IWICBitmapSource> source;
    std::int32_t fitMode = 0, resolutionMode = 0, principalMode = 0;
    GUID sourcePixelFormat{};

private:
    void updateOutputGeometry();
    void computeOutputBounds();
    HRESULT sizeRing(std::uint64_t slots);

    RowCopier copier_ = nullptr;
};

} // namespace vm::undistortion_detail

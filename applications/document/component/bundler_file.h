// Bundler camera files (".out"): the cameras and points another
// structure-from-motion program solved, read from the file's bytes in
// memory and turned into a component.
//
// The text: a header line, the camera and point counts, per camera a line
// whose first token is the focal length in pixels (0 for a camera the other
// program did not register; the two distortion values after it are
// skipped), nine rotation numbers and three translation numbers, per point
// its position, colour (three integers), view count and views (camera, key
// and, but for the "zerim" variant, x and y in pixels from the image centre
// with y upward; the "zerim" variant has one further number instead).
// Tokens are separated by spaces, tabs and line ends and have at most 127
// bytes; a token that is no number reads as 0.
//
// The reader works in three steps, because the image sizes it needs come
// from the images the caller matches in between: the header and the counts,
// then the cameras (with each registered camera's image), then the points.
// Every count is checked against the bytes still to be read before anything
// is sized by it, and every view's camera against the cameras read.
#pragma once

#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/lens/camera_model_projector.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

enum class BundlerVariant : std::uint32_t {
    Bundle = 0, // "# Bundle file v0.3"
    Veldmark = 1, // "# Veldmark Bundle v0.3"
    Zerim = 2, // "zerim 1.0"
};

inline constexpr std::size_t kBundlerMaxTokenBytes = 127;
inline constexpr std::size_t kBundlerMaxHeaderBytes = 511;
inline constexpr std::int32_t kBundlerMaxViews = 16384;
// The least bytes a camera and a point take: 15 and 7 tokens of at least
// one character and one separator each.
inline constexpr std::uint64_t kBundlerCameraLeastBytes = 30;
inline constexpr std::uint64_t kBundlerPointLeastBytes = 14;

// Tokens over the bytes (not copied; they must outlive the reader).
class BundlerText {
public:
    BundlerText(const char* data, std::size_t size) : data_(data), size_(size) {}

    // The header line (without its line end) and its variant. E_UNEXPECTED
    // when no line end comes within 511 bytes of a longer text, E_NOTIMPL
    // for a header of no known variant.
    HRESULT readHeader(BundlerVariant* variant);
    // The next token. E_UNEXPECTED at the end of the data or for a token of
    // more than 127 bytes.
    HRESULT next(std::string_view& token);
    HRESULT readInt(std::int32_t* out);
    HRESULT readDouble(double* out);
    // Skips to just after the next line feed (or to the end).
    void skipLine();
    std::size_t bytesLeft() const { return size_ - pos_; }

private:
    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The two counts. E_UNEXPECTED for a negative count or counts the bytes
// left cannot hold.
HRESULT readBundlerCounts(BundlerText& text, std::int32_t* cameras, std::int32_t* points);

// The image naming schemes of the first two variants, in probing order:
// "00000.", "0.", "00001.", "1." (scheme 0 to 3).
inline constexpr std::uint32_t kBundlerSchemeCount = 4;
// The file name of image `index` (0-based) under `scheme` with `extension`
// (without its dot).
std::u16string bundlerImageName(std::uint32_t scheme, std::uint32_t index, std::u16string_view extension);
// The "zerim" file name of image `index`: "undistorted_%04d_%04d.jpg" with
// k taken from the leading digits between the path's last "_" and the last
// "." after it (0 when either is missing, nothing lies between them or more
// than 63 characters do).
std::u16string zerimImageName(std::u16string_view bundlerPath, std::uint32_t index);

// One image the caller matched, in camera order: its input's index and the
// larger of its sides (1 when the input does not know its size).
struct BundlerImage {
    std::uint32_t inputIndex;
    double side;
};

struct BundlerCameras {
    // One per registered camera, in file order.
    std::vector<CameraRecord> records;
    // The image of each registered camera (index into the matched images).
    std::vector<std::uint32_t> images;
    // Per camera of the file: its index among the registered ones, or -1.
    std::vector<std::int32_t> map;
};

// Reads `count` cameras. A camera of focal length 0 is not registered: it
// takes no record, and its image (when every camera has one) stays without
// a camera. A registered camera takes the next image; E_FAIL when none is
// left. The table gets an entry of nine zeros per registered camera; in the
// first two variants focal lengths are divided by the image's side and the
// second and third rows of the rotation and of the translation are
// negated.
HRESULT readBundlerCameras(BundlerText& text, BundlerVariant variant, std::int32_t count,
                           const std::vector<BundlerImage>& images, IInputRecordTable* table, BundlerCameras& out);

struct BundlerPoints {
    std::vector<TrackPoint> points; // observations: null, see `first`
    std::vector<std::uint64_t> first; // per point, its first observation
    std::vector<PointObservation> observations;
};

// Reads `count` points. E_UNEXPECTED for a view count above 16384 or
// negative and for a view naming a camera that is negative or not below
// the camera count; views of unregistered cameras are dropped. Observations
// are normalised by the side of their camera's own image (y turned
// downwards); in the "zerim" variant they are the projections of the point.
HRESULT readBundlerPoints(BundlerText& text, BundlerVariant variant, std::int32_t count,
                          const std::vector<BundlerImage>& images, const BundlerCameras& cameras,
                          ICameraModelProjector* projector, BundlerPoints& out);

// The component of the cameras and points: an alignment component of the
// pinhole model whose run texts are the images' paths (one per camera),
// zeroed input tags, an empty feature-data block and the similarity that
// turns the file's y-up frame into a z-up one.
HRESULT buildBundlerComponent(const GUID& runId, BundlerCameras& cameras, BundlerPoints& points,
                              const std::vector<std::u16string>& cameraPaths, IInputRecordTable* table,
                              IComponent** out);

// A new input record table as the import makes it: 1 in the first 32-bit
// field of the record, zeros elsewhere.
HRESULT createBundlerInputRecordTable(IInputRecordTable** out);

} // namespace vm

// The value types of the CUDA-shaped layer: runtime error numbers, launch
// dimensions, vector elements, channel formats, extents, handles and the
// names of the per-device constant tables, textures and surfaces.
//
// No CUDA header is used: the layer's backend runs kernels on the processor
// and these types are its own, shaped after the runtime's so that code
// written against them reads like device code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vm::cuda {

// The runtime's error numbers (its own numbering, kept so that a failure
// reaches callers as 0x83330000 | number). 0 is success.
using Error = int;
inline constexpr Error kSuccess = 0;
inline constexpr Error kErrorInvalidValue = 1;
inline constexpr Error kErrorMemoryAllocation = 2;
inline constexpr Error kErrorInvalidConfiguration = 9;
inline constexpr Error kErrorDevicesUnavailable = 46;
inline constexpr Error kErrorNoDevice = 100;
inline constexpr Error kErrorInvalidDevice = 101;
inline constexpr Error kErrorInvalidResourceHandle = 400;
inline constexpr Error kErrorIllegalAddress = 700;

struct Dim3 {
    unsigned x = 1;
    unsigned y = 1;
    unsigned z = 1;
};

struct Float2 {
    float x, y;
};
struct Float4 {
    float x, y, z, w;
};
struct Uchar4 {
    std::uint8_t x, y, z, w;
};

enum class ChannelKind : std::uint8_t { Signed, Unsigned, Float, None };

// Bit widths of up to four channels (0 = absent) and their kind.
struct ChannelFormat {
    int x = 0, y = 0, z = 0, w = 0;
    ChannelKind kind = ChannelKind::None;

    bool operator==(const ChannelFormat&) const = default;
};

inline constexpr ChannelFormat kFormatUchar4{8, 8, 8, 8, ChannelKind::Unsigned};
inline constexpr ChannelFormat kFormatUchar1{8, 0, 0, 0, ChannelKind::Unsigned};
inline constexpr ChannelFormat kFormatFloat1{32, 0, 0, 0, ChannelKind::Float};
inline constexpr ChannelFormat kFormatFloat2{32, 32, 0, 0, ChannelKind::Float};
inline constexpr ChannelFormat kFormatFloat4{32, 32, 32, 32, ChannelKind::Float};

// Bytes of one element, or 0 for a format the layer does not hold
// (channels of 8, 16 or 32 bits, present ones first).
std::size_t channelFormatBytes(const ChannelFormat& format);

// Width (bytes for linear memory, elements for arrays), height and depth
// (layers for a layered array).
struct Extent {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t depth = 0;
};

struct PitchedPtr {
    void* ptr = nullptr;
    std::size_t pitch = 0; // bytes between rows
    std::size_t xsize = 0; // row bytes asked for
    std::size_t ysize = 0; // rows per slice
};

// An array or a stream: an id checked against the device's live set.
// 0 is no array, or the device's default stream.
using ArrayHandle = std::uint64_t;
using StreamHandle = std::uint64_t;
inline constexpr StreamHandle kDefaultStream = 0;

// Array flags.
inline constexpr unsigned kArrayDefault = 0;
inline constexpr unsigned kArrayLayered = 1;
inline constexpr unsigned kArraySurfaceLoadStore = 2;

// Page-locked host allocation flags.
inline constexpr unsigned kHostAllocDefault = 0;
inline constexpr unsigned kHostAllocPortable = 1;

enum class CopyKind : std::uint8_t { HostToHost, HostToDevice, DeviceToHost, DeviceToDevice };

// The constant tables of the depth-map kernels: twenty camera slots each,
// then the sampling pattern, then terms of every ordered pair of slots. Their byte sizes are `constantTableBytes`.
enum class ConstantTable : std::uint8_t {
    K,            // 9 floats per slot
    InverseK,     // 9
    Rotation,     // 9
    RotationT,    // 9
    Projection,   // 12
    InverseProjection, // 12
    Centre,       // 3
    Translation,  // 3
    XAxis,        // 3
    YAxis,        // 3
    ZAxis,        // 3
    Focal,        // 1
    InverseFocal, // 1
    Pattern,      // 88 entries of 4 floats
    PairPlanes,   // 12 floats per ordered pair of slots (20 x 20 pairs)
    PatternColumns, // the pattern's first three components, 88 floats each
    Count
};
std::size_t constantTableBytes(ConstantTable table);

// The texture references of the device code and how each reads its texels:
// normalised float (8-bit channels as byte / 255) or the element type.
enum class TextureRef : std::uint8_t {
    Stor01,    // the device's uploaded images, one layer per camera slot (normalised)
    Stor02,    // the same image array while its fourth channel is read back
    Stor03,    // layered, normalised; declared, never bound
    Stor04,    // layered, element type; declared, never bound
    Stor05,    // layered, normalised; declared, never bound
    Stor06,    // layered, element type; declared, never bound
    Stor10,    // 32-bit float texels; declared, never bound
    Stor14,    // one uchar4 image: the upload's smoothing passes and the image masks
    Kernel079, // the reference depth map of the depth-map filter, merge and neighbour passes
    Kernel080, // the neighbour depth map of the same passes
    Count
};
enum class SurfaceRef : std::uint8_t {
    Stor11, // the float4 hypothesis snapshot of the hypothesis stage
    Stor12, // the layered workspace of the image processing and the image masks
    Count
};

enum class FilterMode : std::uint8_t { Point, Linear };
enum class AddressMode : std::uint8_t { Clamp };

// Host-side sampling settings of a texture reference.
struct TextureSettings {
    bool normalizedCoordinates = false;
    FilterMode filter = FilterMode::Point;
    AddressMode address[3] = {AddressMode::Clamp, AddressMode::Clamp, AddressMode::Clamp};
};

// Whether the reference reads normalised floats, and whether it is layered.
bool textureReadsNormalized(TextureRef ref);
bool textureIsLayered(TextureRef ref);
bool surfaceIsLayered(SurfaceRef ref);

} // namespace vm::cuda

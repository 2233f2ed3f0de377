// Copies of the backend between host memory, linear device memory and
// arrays: plain, 2-D, to and from arrays and 3-D.
#include "platform/cuda/cuda_runtime.h"

#include "platform/cuda/runtime_state.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vm::cuda {

using detail::ArrayObject;
using detail::DeviceState;
using detail::fail;

using detail::findArray;
using detail::inLiveAllocation;
using detail::multiply;

// ---------------------------------------------------------------------------
// Copies

namespace {

// These two decide which pointers must lie in a live allocation; a host pointer can only be tested
// for null and for its pitch.
bool sourceOnDevice(CopyKind kind) { return kind == CopyKind::DeviceToHost || kind == CopyKind::DeviceToDevice; }
bool destinationOnDevice(CopyKind kind) { return kind == CopyKind::HostToDevice || kind == CopyKind::DeviceToDevice; }

// Bytes spanned by `rows` rows of `width` bytes `pitch` apart; false on
// overflow.
bool span(std::size_t width, std::size_t pitch, std::size_t rows, std::size_t* out)
{
    // Taken first because rows - 1 would wrap for zero rows.
    if (rows == 0 || width == 0) {
        *out = 0;
        return true;
    }
    std::size_t before = 0;
    // The last row counts with its width, not its pitch: 3 rows of 10 bytes 16 apart span 2 * 16 +
    // 10 = 42 bytes, so a buffer that ends right after the last row is accepted.
    return multiply(pitch, rows - 1, &before) && !__builtin_add_overflow(before, width, out);
}

// Returns plain codes, which the callers hand to fail. For an array side the caller passes null
// and pitch 0 with the flag set, having tested that side with arrayWindowFits.
Error check2D(const DeviceState& device, void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch,
              std::size_t width, std::size_t height, CopyKind kind, bool dstIsArray, bool srcIsArray)
{
    // An empty copy succeeds before a pointer is looked at, so null is allowed with it.
    if (width == 0 || height == 0)
        return kSuccess;
    if ((!dstIsArray && (!dst || width > dstPitch)) || (!srcIsArray && (!src || width > srcPitch)))
        return kErrorInvalidValue;
    std::size_t bytes = 0;
    if (!dstIsArray) {
        // The span is computed for host memory too, so a size that overflows is refused on either
        // side.
        if (!span(width, dstPitch, height, &bytes))
            return kErrorInvalidValue;
        if (destinationOnDevice(kind) && !inLiveAllocation(device, dst, bytes))
            return kErrorInvalidValue;
    }
    if (!srcIsArray) {
        if (!span(width, srcPitch, height, &bytes))
            return kErrorInvalidValue;
        if (sourceOnDevice(kind) && !inLiveAllocation(device, src, bytes))
            return kErrorInvalidValue;
    }
    return kSuccess;
}

// A copy of rows shared out among the launch workers: each row cut into
// `pieces` runs of at most `pieceBytes`.
struct RowCopy {
    unsigned char* dst;
    std::size_t dstPitch;
    const unsigned char* src;
    std::size_t srcPitch;
    std::size_t width;
    // Pieces are numbered through the whole copy, row after row: row * pieces + the piece within
    // the row.
    std::size_t pieces;
    std::size_t pieceBytes;
};

// Copies the pieces [first, last). With 3 pieces a row, number 7 is row 2, piece 1. Ranges that do
// not intersect write different bytes, so workers need no locking among themselves.
void copyRowPieces(void* context, std::uint64_t first, std::uint64_t last)
{
    const RowCopy& c = *static_cast<const RowCopy*>(context);
    for (std::uint64_t p = first; p < last; ++p) {
        const std::size_t row = p / c.pieces, offset = (p % c.pieces) * c.pieceBytes;
        // The last piece of a row may be shorter, hence the minimum. memcpy is allowed because
        // copyRows comes here only when the two sides lie apart.
        std::memcpy(c.dst + row * c.dstPitch + offset, c.src + row * c.srcPitch + offset,
                    std::min(c.pieceBytes, c.width - offset));
    }
}

// Copies of fewer bytes are made on the calling thread.
constexpr std::size_t kParallelCopyBytes = std::size_t(1) << 20;
// A copy of fewer rows than this cuts its rows into pieces of at least
// kMinimumPieceBytes, so that one large row is shared out too.
constexpr std::size_t kPiecedRows = 64;
constexpr std::size_t kMinimumPieceBytes = std::size_t(1) << 16;

// Rows of `width` bytes from src to dst, each row as memmove would copy it.
// Large copies whose two sides do not overlap are made by the launch
// workers (which also take the first touch of a new allocation's pages);
// overlapping ones row after row on the calling thread.
void copyRows(unsigned char* dst, std::size_t dstPitch, const unsigned char* src, std::size_t srcPitch,
              std::size_t width, std::size_t height)
{
    // Needed before the end addresses, where height - 1 would wrap.
    if (width == 0 || height == 0)
        return;
    const auto d = reinterpret_cast<std::uintptr_t>(dst), s = reinterpret_cast<std::uintptr_t>(src);
    // The ends cover the gaps between rows as well, so two windows side by side in one pitched
    // buffer count as overlapping and take the path of the calling thread.
    const std::uintptr_t dEnd = d + (height - 1) * dstPitch + width, sEnd = s + (height - 1) * srcPitch + width;
    const bool apart = dEnd <= s || sEnd <= d;
    std::size_t bytes = 0;
    // A byte count that overflows also stays on the calling thread.
    if (!apart || !detail::multiply(width, height, &bytes) || bytes < kParallelCopyBytes) {
        // memmove settles an overlap within one row only. Rows go in ascending order, so a later
        // row reads whatever the earlier ones have already written.
        for (std::size_t row = 0; row < height; ++row)
            std::memmove(dst + row * dstPitch, src + row * srcPitch, width);
        return;
    }
    std::size_t pieces = 1;
    // Aims at 64 or more pieces in all, unless they would become too small. One row of 1 MiB:
    // min(64, 16) = 16 pieces of 64 KiB. Ten such rows: min(7, 16) = 7 pieces each, 70 in all.
    if (height < kPiecedRows)
        pieces = std::max<std::size_t>(1, std::min((kPiecedRows + height - 1) / height, width / kMinimumPieceBytes));
    const std::size_t pieceBytes = (width + pieces - 1) / pieces;
    // Counting again from the rounded size keeps each offset below the width whatever the
    // constants are: 10 bytes in 7 pieces give a size of 2 and so 5 pieces, where a seventh would
    // start at 12 and make width - offset wrap.
    pieces = (width + pieceBytes - 1) / pieceBytes;
    // The workers read this object through a pointer to the stack, so the run must be over before
    // this function returns.
    RowCopy copy{dst, dstPitch, src, srcPitch, width, pieces, pieceBytes};
    detail::runOnLaunchWorkers(std::uint64_t(height) * pieces, copyRowPieces, &copy);
}

// The common path of the copies between two pointers, which differ only in the pitches and rows
// they pass.
Error copy2D(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch, std::size_t width,
             std::size_t height, CopyKind kind)
{
    VM_CUDA_CURRENT_DEVICE(device);
    // Taken ahead of the argument checks, so a planted failure is reported even for arguments that
    // would be refused.
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return fail(planted);
    if (const Error e = check2D(device, dst, dstPitch, src, srcPitch, width, height, kind, false, false))
        return fail(e);
    if (width && height)
        copyRows(static_cast<unsigned char*>(dst), dstPitch, static_cast<const unsigned char*>(src), srcPitch, width,
                 height);
    return kSuccess;
}

// Whether rows [y, y + height) and bytes [x, x + width) of a layer fit.
bool arrayWindowFits(const ArrayObject& array, std::size_t xBytes, std::size_t y, std::size_t width, std::size_t height)
{
    // Written with subtractions, each behind the test that keeps it from wrapping, since x + width
    // could overflow. In a row of 64 bytes, 16 bytes at 48 fit and 17 do not. Slices are not
    // tested here; side3D does that.
    return xBytes <= array.rowBytes() && width <= array.rowBytes() - xBytes && y <= array.height &&
           height <= array.height - y;
}

} // namespace

Error memcpy(void* dst, const void* src, std::size_t bytes, CopyKind kind)
{
    // One row whose pitch equals its width, so the pitch test cannot fail and zero bytes succeed.
    return copy2D(dst, bytes, src, bytes, bytes, 1, kind);
}

Error memcpy2D(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch, std::size_t widthBytes,
               std::size_t height, CopyKind kind)
{
    return copy2D(dst, dstPitch, src, srcPitch, widthBytes, height, kind);
}

Error memcpy2DAsync(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch, std::size_t widthBytes,
                    std::size_t height, CopyKind kind, StreamHandle stream)
{
    {
        // The block ends the scope of this `device` before copy2D obtains its own.
        VM_CUDA_CURRENT_DEVICE(device);
        if (!detail::streamState(device, stream))
            return fail(kErrorInvalidResourceHandle);
    }
    // The stream has only its handle checked; the bytes are copied before the call returns.
    return copy2D(dst, dstPitch, src, srcPitch, widthBytes, height, kind);
}

Error memcpy2DToArray(ArrayHandle dst, std::size_t xOffsetBytes, std::size_t yOffset, const void* src,
                      std::size_t srcPitch, std::size_t widthBytes, std::size_t height, CopyKind kind)
{
    VM_CUDA_CURRENT_DEVICE(device);
    ArrayObject* array = findArray(device, dst);
    if (!array)
        return fail(kErrorInvalidResourceHandle);
    // The handle comes first here: an unknown one returns its own error without reaching the
    // planted failure.
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return fail(planted);
    if (!arrayWindowFits(*array, xOffsetBytes, yOffset, widthBytes, height))
        return fail(kErrorInvalidValue);
    if (const Error e = check2D(device, nullptr, 0, src, srcPitch, widthBytes, height, kind, true, false))
        return fail(e);
    if (widthBytes && height) {
        // Array rows lie without gaps, so the array's pitch is its rowBytes. No slice enters the
        // address: the window is in the first one.
        copyRows(array->data + yOffset * array->rowBytes() + xOffsetBytes, array->rowBytes(),
                 static_cast<const unsigned char*>(src), srcPitch, widthBytes, height);
        // The version counts changes of the contents, so an empty copy leaves it alone.
        ++array->version;
    }
    return kSuccess;
}

Error memcpy2DToArrayAsync(ArrayHandle dst, std::size_t xOffsetBytes, std::size_t yOffset, const void* src,
                           std::size_t srcPitch, std::size_t widthBytes, std::size_t height, CopyKind kind,
                           StreamHandle stream)
{
    {
        VM_CUDA_CURRENT_DEVICE(device);
        if (!detail::streamState(device, stream))
            return fail(kErrorInvalidResourceHandle);
    }
    return memcpy2DToArray(dst, xOffsetBytes, yOffset, src, srcPitch, widthBytes, height, kind);
}

Error memcpy2DFromArray(void* dst, std::size_t dstPitch, ArrayHandle src, std::size_t xOffsetBytes, std::size_t yOffset,
                        std::size_t widthBytes, std::size_t height, CopyKind kind)
{
    VM_CUDA_CURRENT_DEVICE(device);
    // Reading does not change the array, so its version stays as it is.
    const ArrayObject* array = findArray(device, src);
    if (!array)
        return fail(kErrorInvalidResourceHandle);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return fail(planted);
    if (!arrayWindowFits(*array, xOffsetBytes, yOffset, widthBytes, height))
        return fail(kErrorInvalidValue);
    // The array side is passed as null and skipped; `kind` still decides whether dst must lie in a
    // live allocation.
    if (const Error e = check2D(device, dst, dstPitch, nullptr, 0, widthBytes, height, kind, false, true))
        return fail(e);
    if (widthBytes && height)
        copyRows(static_cast<unsigned char*>(dst), dstPitch, array->data + yOffset * array->rowBytes() + xOffsetBytes,
                 array->rowBytes(), widthBytes, height);
    return kSuccess;
}

// Unlike the 2-D copies this writes one unbroken run of bytes, which continues in the next row
// when it reaches the end of one.
Error memcpyToArrayAsync(ArrayHandle dst, std::size_t xOffsetBytes, std::size_t yOffset, const void* src,
                         std::size_t bytes, CopyKind kind, StreamHandle stream)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (!detail::streamState(device, stream))
        return fail(kErrorInvalidResourceHandle);
    ArrayObject* array = findArray(device, dst);
    if (!array)
        return fail(kErrorInvalidResourceHandle);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return fail(planted);
    const std::size_t layerBytes = array->rowBytes() * array->height;
    // Bounding each offset by itself keeps the start below from overflowing.
    if (xOffsetBytes > array->rowBytes() || yOffset > array->height)
        return fail(kErrorInvalidValue);
    // With 4 rows of 64 bytes, offsets (48, 1) start at byte 112 and leave room for 144.
    const std::size_t start = yOffset * array->rowBytes() + xOffsetBytes;
    // Both offsets may stand at their limits, which puts the start one row past the layer, so it
    // is tested before the subtraction.
    if (start > layerBytes || bytes > layerBytes - start)
        return fail(kErrorInvalidValue);
    // Comes before the source test, so null is allowed for zero bytes.
    if (bytes == 0)
        return kSuccess;
    if (!src || (sourceOnDevice(kind) && !inLiveAllocation(device, src, bytes)))
        return fail(kErrorInvalidValue);
    std::memmove(array->data + start, src, bytes);
    ++array->version;
    return kSuccess;
}

namespace {

// One side of a 3-D copy: a base address, its row pitch, rows per slice,
// the bytes of one row of the window, and whether it lies on the device.
struct Side3D {
    // Already moved to the window's first byte, so the copy loop adds whole slices only.
    unsigned char* base = nullptr;
    std::size_t pitch = 0;
    // Rows from one slice to the next, which may be more than the window's height.
    std::size_t sliceRows = 0;
};

// Checks one side and fills `out` only on success. A handle takes precedence: the pointer is then
// not looked at.
Error side3D(DeviceState& device, ArrayHandle handle, const PitchedPtr& ptr, Position3 pos, Extent extent,
             bool onDevice, std::size_t elementBytes, bool anyArray, Side3D* out)
{
    const std::size_t depth = extent.depth ? extent.depth : 1;
    // As soon as either side is an array, widths and x positions count elements, on the pointer
    // side too; otherwise they count bytes. A width of 1536 with 4-byte elements is 6144 bytes a
    // row.
    const std::size_t rowBytes = anyArray ? extent.width * elementBytes : extent.width;
    if (handle) {
        ArrayObject* array = findArray(device, handle);
        if (!array)
            return kErrorInvalidResourceHandle;
        const std::size_t xBytes = pos.x * array->elementBytes;
        if (!arrayWindowFits(*array, xBytes, pos.y, rowBytes, extent.height) || pos.z > array->slices() ||
            depth > array->slices() - pos.z)
            return kErrorInvalidValue;
        // Slices follow each other directly: z = 1, y = 2 in an array 1024 rows high is row 1026.
        out->base = array->data + (pos.z * array->height + pos.y) * array->rowBytes() + xBytes;
        out->pitch = array->rowBytes();
        out->sliceRows = array->height;
        return kSuccess;
    }
    const std::size_t xBytes = anyArray ? pos.x * elementBytes : pos.x;
    // xBytes may have wrapped above, so the test of pos.x stands ahead of the one that uses it;
    // likewise rowBytes is compared with the pitch before it is subtracted.
    if (!ptr.ptr || rowBytes > ptr.pitch || (anyArray && pos.x > SIZE_MAX / elementBytes) ||
        xBytes > ptr.pitch - rowBytes || pos.y > ptr.ysize || extent.height > ptr.ysize - pos.y)
        return kErrorInvalidValue;
    // firstRow is the window's first row counted from ptr, lastRow the rows from there to its end.
    // With ysize 100, z = 1, y = 10, height 20 and depth 3 they are 110 and 220, so 330 rows are
    // spanned. The span begins at ptr itself, so the rows ahead of the window must lie in the
    // allocation too.
    std::size_t firstRow = 0, lastRow = 0, bytes = 0;
    if (!multiply(pos.z, ptr.ysize, &firstRow) || __builtin_add_overflow(firstRow, pos.y, &firstRow) ||
        !multiply(depth - 1, ptr.ysize, &lastRow) || __builtin_add_overflow(lastRow, extent.height, &lastRow) ||
        !span(xBytes + rowBytes, ptr.pitch, firstRow + lastRow, &bytes))
        return kErrorInvalidValue;
    if (onDevice && !inLiveAllocation(device, ptr.ptr, bytes))
        return kErrorInvalidValue;
    out->base = static_cast<unsigned char*>(ptr.ptr) + firstRow * ptr.pitch + xBytes;
    out->pitch = ptr.pitch;
    out->sliceRows = ptr.ysize;
    return kSuccess;
}

Error copy3D(DeviceState& device, const Copy3DParams& p)
{
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return planted;
    const bool anyArray = p.srcArray || p.dstArray;
    // Stays 1 between two pointers, where the extent is in bytes already.
    std::size_t elementBytes = 1;
    if (anyArray) {
        const ArrayObject* a = findArray(device, p.srcArray ? p.srcArray : p.dstArray);
        if (!a)
            return kErrorInvalidResourceHandle;
        elementBytes = a->elementBytes;
        if (p.srcArray && p.dstArray) {
            const ArrayObject* b = findArray(device, p.dstArray);
            if (!b)
                return kErrorInvalidResourceHandle;
            // One extent serves both sides, so the element sizes must agree; the formats
            // themselves are not compared.
            if (b->elementBytes != elementBytes)
                return kErrorInvalidValue;
        }
    }
    // Handles have been checked by now, pointers not. A depth of 0 is not empty: it means one
    // slice.
    if (p.extent.width == 0 || p.extent.height == 0)
        return kSuccess;
    // Keeps the row's byte count from wrapping, here and in side3D.
    if (p.extent.width > SIZE_MAX / elementBytes)
        return kErrorInvalidValue;
    // Both sides are checked before the first byte moves, so a refused copy leaves the destination
    // untouched.
    Side3D src, dst;
    if (const Error e = side3D(device, p.srcArray, p.srcPtr, p.srcPos, p.extent, sourceOnDevice(p.kind), elementBytes,
                               anyArray, &src))
        return e;
    if (const Error e = side3D(device, p.dstArray, p.dstPtr, p.dstPos, p.extent, destinationOnDevice(p.kind),
                               elementBytes, anyArray, &dst))
        return e;
    const std::size_t rowBytes = anyArray ? p.extent.width * elementBytes : p.extent.width;
    const std::size_t depth = p.extent.depth ? p.extent.depth : 1;
    // Overlap and the size limit are judged slice by slice: nine layers of 1536 x 1024 4-byte
    // texels are nine copies of 6 MiB, each shared out among the workers before the next begins.
    for (std::size_t z = 0; z < depth; ++z)
        copyRows(dst.base + z * dst.sliceRows * dst.pitch, dst.pitch, src.base + z * src.sliceRows * src.pitch,
                 src.pitch, rowBytes, p.extent.height);
    // Counted once for the whole copy, not once a slice.
    if (p.dstArray)
        ++findArray(device, p.dstArray)->version;
    return kSuccess;
}

} // namespace

Error memcpy3D(const Copy3DParams& params)
{
    VM_CUDA_CURRENT_DEVICE(device);
    // Here success passes through fail as well, while the other copies call it for errors only.
    return fail(copy3D(device, params));
}

Error memcpyToSymbol(ConstantTable table, const void* src, std::size_t bytes, std::size_t offset)
{
    VM_CUDA_CURRENT_DEVICE(device);
    // The table must be in range before its size is asked for. A null source is refused even for
    // zero bytes, unlike in the pointer copies.
    if (table >= ConstantTable::Count || !src)
        return fail(kErrorInvalidValue);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return fail(planted);
    const std::size_t size = constantTableBytes(table);
    // An offset equal to the size is allowed with zero bytes; the first test keeps the subtraction
    // from wrapping.
    if (offset > size || bytes > size - offset)
        return fail(kErrorInvalidValue);
    // The table's offset counts elements of `constants`, the caller's offset counts bytes, so the
    // cast has to stand between the two additions.
    std::memcpy(reinterpret_cast<unsigned char*>(device.constants.get() + detail::constantTableOffset(table)) + offset,
                src, bytes);
    return kSuccess;
}

Error memcpyFromSymbol(void* dst, ConstantTable table, std::size_t bytes, std::size_t offset)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (table >= ConstantTable::Count || !dst)
        return fail(kErrorInvalidValue);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return fail(planted);
    const std::size_t size = constantTableBytes(table);
    if (offset > size || bytes > size - offset)
        return fail(kErrorInvalidValue);
    // The same address as in memcpyToSymbol, so equal table and offset read back what was written
    // there.
    std::memcpy(dst,
                reinterpret_cast<const unsigned char*>(device.constants.get() + detail::constantTableOffset(table)) +
                    offset,
                bytes);
    return kSuccess;
}

} // namespace vm::cuda

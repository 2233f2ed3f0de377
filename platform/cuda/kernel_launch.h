// Kernels of the CUDA-shaped layer and their launch.
//
// A kernel is a plain C++ callable, written once: it reads its thread and
// block indices through `threadIdx()`, `blockIdx()`, `blockDim()` and
// `gridDim()`, device memory through the pointers it is given, and the
// device's constant tables, textures and surfaces through the accessors
// below, which always mean the device of the thread that launched it.
//
//     launchKernel(gridFor(width, height), kBlock16x16, stream,
//                  [](float* out, std::size_t pitch, int width, int height) {
//                      const int x = globalX(), y = globalY();
//                      if (x >= width || y >= height)
//                          return;
//                      ...
//                  },
//                  out, pitch, width, height);
//
// Arguments are copied at launch, as a device launch copies them. A launch
// answers nothing: a bad configuration (an empty grid or block, more than
// 1024 threads per block, a stale stream) becomes the thread's last error at
// once and nothing runs; a failure while it runs (an out-of-range surface
// access, a planted failure) comes back from the next synchronisation.
//
// The backend runs the blocks in parallel on the launching thread and
// worker threads of its own (processor count / device count in all, taking
// blocks as they finish; workers sleep between launches) and the threads of
// a block one after another; a launch of fewer blocks than workers cuts each
// block's threads into consecutive parts that run in parallel. That is correct only for kernels without shared memory,
// block synchronisation, warp operations or atomics on device memory, whose
// threads are independent of one another, which is what kernels of this
// layer are.
#pragma once

#include "platform/cuda/cuda_types.h"

#include <cstring>
#include <tuple>
#include <utility>

namespace vm::cuda {

inline constexpr Dim3 kBlock16x16{16, 16, 1};

// ⌈width / bx⌉ × ⌈height / by⌉ blocks (at least one each way).
inline Dim3 gridFor(unsigned width, unsigned height, Dim3 block = kBlock16x16)
{
    const unsigned gx = (width + block.x - 1) / block.x;
    const unsigned gy = (height + block.y - 1) / block.y;
    return Dim3{gx ? gx : 1, gy ? gy : 1, 1};
}

// ---------------------------------------------------------------------------
// Inside a kernel

Dim3 threadIdx();
Dim3 blockIdx();
Dim3 blockDim();
Dim3 gridDim();
// blockIdx · blockDim + threadIdx along x and y.
int globalX();
int globalY();

// The launching device's constant table (constantTableBytes of it).
const float* constantTable(ConstantTable table);

// Texture fetches at unnormalised texel coordinates (texel (i, j) has its
// centre at (i + 0.5, j + 0.5)). Point filtering takes texel ⌊x⌋, linear
// filtering is bilinear about the texel centres; clamp addressing clamps
// indices and layers. Channels missing from the format read as 0; 8-bit
// channels read as byte / 255 through normalising references and as the
// byte's value otherwise. An unbound reference reads zeros.
Float4 tex2D(TextureRef ref, float x, float y);
Float4 tex2DLayered(TextureRef ref, float x, float y, int layer);

// Surface accesses at byte offset x (element size × column) and row y.
// An access outside the array, or not on an element boundary, is skipped
// (a read gives zeros) and latches kErrorIllegalAddress for its launch.
template <class T>
T surf2DRead(SurfaceRef ref, int xBytes, int y);
template <class T>
void surf2DWrite(T value, SurfaceRef ref, int xBytes, int y);
template <class T>
T surf2DLayeredRead(SurfaceRef ref, int xBytes, int y, int layer);
template <class T>
void surf2DLayeredWrite(T value, SurfaceRef ref, int xBytes, int y, int layer);

// Latches an error for the running launch (the first one stays).
void raiseLaunchError(Error error);

// ---------------------------------------------------------------------------
// Launching

namespace detail {
using KernelThunk = void (*)(const void* kernel);
void launch(Dim3 grid, Dim3 block, StreamHandle stream, KernelThunk thunk, const void* kernel);
void* surfaceElement(SurfaceRef ref, int xBytes, int y, int layer, bool layered, std::size_t bytes);
} // namespace detail

template <class Kernel, class... Args>
void launchKernel(Dim3 grid, Dim3 block, StreamHandle stream, Kernel kernel, Args... args)
{
    // Every thread gets its own copy of the arguments, as device threads do.
    const auto bound = [&kernel, arguments = std::make_tuple(args...)]() {
        std::apply([&kernel](auto... copies) { kernel(copies...); }, arguments);
    };
    using Bound = decltype(bound);
    detail::launch(grid, block, stream, [](const void* k) { (*static_cast<const Bound*>(k))(); }, &bound);
}

template <class T>
T surf2DRead(SurfaceRef ref, int xBytes, int y)
{
    T value{};
    if (const void* p = detail::surfaceElement(ref, xBytes, y, 0, false, sizeof(T)))
        std::memcpy(&value, p, sizeof(T));
    return value;
}
template <class T>
void surf2DWrite(T value, SurfaceRef ref, int xBytes, int y)
{
    if (void* p = detail::surfaceElement(ref, xBytes, y, 0, false, sizeof(T)))
        std::memcpy(p, &value, sizeof(T));
}
template <class T>
T surf2DLayeredRead(SurfaceRef ref, int xBytes, int y, int layer)
{
    T value{};
    if (const void* p = detail::surfaceElement(ref, xBytes, y, layer, true, sizeof(T)))
        std::memcpy(&value, p, sizeof(T));
    return value;
}
template <class T>
void surf2DLayeredWrite(T value, SurfaceRef ref, int xBytes, int y, int layer)
{
    if (void* p = detail::surfaceElement(ref, xBytes, y, layer, true, sizeof(T)))
        std::memcpy(p, &value, sizeof(T));
}

} // namespace vm::cuda

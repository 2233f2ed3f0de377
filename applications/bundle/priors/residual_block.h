// The contract between the bundle adjuster and the extra residuals it
// minimises beside the image observations (intrinsics priors, camera
// priors, ties between cameras). A residual is built in place in a slot of
// the adjuster's residual array: a pointer to its class's operation table
// followed by trivially copyable fields. Slots are moved by byte copies, so
// a residual owns no memory and has no destructor; the adjuster keeps its
// own link (`nextInBlock`) in the last four bytes of the slot.
//
// Operations of a class, in this order:
//   prepare        run by the class's own linearize where it needs it;
//                  the adjuster never calls it
//   evaluateCost   the cost at a camera array (current or candidate)
//   linearize      adds J^T J into its blocks and -J^T r into their
//                  right-hand sides through the accessor; writes its cost
//   setOwnerBlock  names the camera whose row the terms go to (the one that
//                  comes first in the adjuster's elimination order)
//   getBlockIds    the camera indices it touches (at most 4)
//   getTypeId      its kind words; the first is tested by removal masks
//
// linearize runs on a linearisation worker, one residual after another of
// the same owner; evaluateCost only reads and runs on the driving thread.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vm {

// What linearize and prepare receive; residuals read its `cameras` (the
// camera array at the linearisation point).
using LinearizationContext = PointEliminationContext;

// One linearisation worker's view of the reduced system. rhsBlock gives a
// camera's right-hand-side segment (one double per parameter, the negative
// gradient). matrixBlock gives the normal-equation block of a row camera
// against a column camera, zero at its first use in a linearisation: in a
// diagonal block element (i, j) lies at i * pitch + j and only i <= j is
// written; in an off-diagonal block the entry coupling parameter i of the
// row camera with parameter j of the column camera lies at j * pitch + i.
// A camera that takes no part in the adjustment gets scratch storage whose
// contents are discarded.
class BlockAccessor {
public:
    virtual double* rhsBlock(std::uint32_t camera) = 0;
    virtual HRESULT matrixBlock(std::uint32_t rowCamera, std::uint32_t columnCamera, double** block,
                                std::uint64_t* pitch) = 0;

protected:
    BlockAccessor() = default;
    ~BlockAccessor() = default;
    BlockAccessor(const BlockAccessor&) = default;
    BlockAccessor& operator=(const BlockAccessor&) = default;
};

struct ResidualBlockOps {
    void (*prepare)(void* self, LinearizationContext* context);
    double (*evaluateCost)(const void* self, const AdjustedCamera* cameras);
    HRESULT (*linearize)(void* self, BlockAccessor* accessor, LinearizationContext* context, double* cost);
    void (*setOwnerBlock)(void* self, std::uint32_t camera);
    std::uint32_t (*getBlockIds)(const void* self, std::uint32_t* cameras);
    std::uint32_t (*getTypeId)(const void* self, std::uint32_t* words);
};

// The most cameras one residual may touch.
inline constexpr std::uint32_t kMaxResidualCameras = 4;

inline constexpr std::size_t kResidualSlotBytes = 240;
// Room for the residual itself: the slot less the adjuster's link.
inline constexpr std::size_t kResidualPayloadBytes = kResidualSlotBytes - sizeof(std::uint32_t);
// Ends a chain of residuals owned by one camera.
inline constexpr std::uint32_t kNoResidual = 0xFFFFFFFFu;

struct alignas(8) ResidualSlot {
    unsigned char bytes[kResidualSlotBytes];
};
static_assert(sizeof(ResidualSlot) == kResidualSlotBytes);

// A residual class: a standard-layout record whose first member is its
// operation table, small enough to leave the slot's last four bytes free.
template <class R>
constexpr bool isResidualRecord()
{
    return std::is_trivially_copyable_v<R> && std::is_standard_layout_v<R> && sizeof(R) <= kResidualPayloadBytes &&
           offsetof(R, ops) == 0;
}

inline const ResidualBlockOps* residualOps(const void* slot)
{
    const ResidualBlockOps* ops;
    std::memcpy(&ops, slot, sizeof(ops));
    return ops;
}

inline std::uint32_t nextInBlock(const ResidualSlot& slot)
{
    std::uint32_t next;
    std::memcpy(&next, slot.bytes + kResidualPayloadBytes, sizeof(next));
    return next;
}
inline void setNextInBlock(ResidualSlot& slot, std::uint32_t next)
{
    std::memcpy(slot.bytes + kResidualPayloadBytes, &next, sizeof(next));
}

// Writes a residual record into a slot (its class first).
template <class R>
void placeResidual(void* slot, const R& residual)
{
    static_assert(isResidualRecord<R>(), "a residual is a table pointer plus plain fields within the slot");
    std::memcpy(slot, &residual, sizeof(R));
}

// The class of every fresh slot: no cost, no cameras, kind 0; linearize
// succeeds without writing anything (not even the cost).
struct EmptyResidual {
    const ResidualBlockOps* ops;
};
extern const ResidualBlockOps kEmptyResidualOps;

} // namespace vm

// Writing the finished components of a run: every component slot becomes a
// Component object with its cameras, its tie points and control points with
// their observations and colours, an input table carrying the run's record
// and the neighbours the component rejected, and its coordinate frame. The
// front end's run output takes the components only once all are written, so
// a failed run leaves its run components as they were.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/document/component/component.h"

#include <cstdint>

namespace vm {

// Flags words of written tie points.
inline constexpr std::uint32_t kWrittenPoint = 0x1;
inline constexpr std::uint32_t kWrittenPointPoorlyConditioned = 0x2;
inline constexpr std::uint32_t kWrittenPointImported = 0x8;
inline constexpr std::uint32_t kWrittenControlColour = 0xFFFFFFFFu;

// Component slots in state 2.
std::uint32_t countFinishedComponents(const SfmEngine& engine);

// The run's record completed from the engine's settings and the slot's
// flags (version 3, detector values, downscale, preselection, the four flag
// bytes, error threshold, sensitivity).
AlignmentRunRecord completeRunRecord(const SfmEngine& engine, const AlignmentRunRecord& run,
                                     const SfmComponent& slot);

// A new input table whose record is the completed run record.
HRESULT createRunInputTable(const SfmEngine& engine, const AlignmentRunRecord& run, const SfmComponent& slot,
                            IInputRecordTable** out);

// For every camera outside the component (its write stamp differs from
// `stamp`) that shares a rejected pair with one of the slot's cameras: the
// largest rejection code (unsigned) with its value and third word, stored
// under the camera's input id.
HRESULT recordRejectedNeighbours(SfmEngine& engine, const SfmComponent& slot, std::uint32_t stamp,
                                 IInputRecordTable* table);

// The component object of one slot: cameras in slot-list order (each
// remembers its index and the write stamp), tie points in the first point
// array and control points in the second, in point-list order.
HRESULT writeComponent(SfmEngine& engine, const GUID& runId, IInputRecordTable* table, SfmComponent& slot,
                       IComponent** out);

// Writes every finished slot with its frame, then hands the count and the
// components to the run output; any failure is returned before the output
// is touched.
HRESULT writeRunComponents(SfmEngine& engine, ISfmPipeline* frontEnd, const AlignmentRunRecord& run,
                           ISfmRunOutput* output);

} // namespace vm

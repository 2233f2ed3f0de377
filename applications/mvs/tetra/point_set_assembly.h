// The point set of a part: its own grid sites, the samples and grid sites
// of the neighbours' zones inside the working box, the sites of the zones
// shared by pairs of parts (laid alike by both parts), the coarse
// far-field points of the other parts, and the part's chunk samples. Every
// point goes through the context's PointHashSet; the additions are handed
// back as a new-point list (through the records' links) for the block pass.
//
// Runs under round-down (the part geometry's RoundDownScope): every index
// is a floor.
#pragma once

#include "applications/mvs/tetra/part_geometry_context.h"

namespace vm {

// The working box W of a part: its box P grown by m = min(C2, C / 4) per
// axis and snapped inward to the lattice of C / 64 from O (the minimum to
// the first lattice plane above P.min - m, the maximum to the last one at or
// below P.max + m), then cut by the reach box K. The fourth lanes are P's.
// Under round-down, as every index here.
void partWorkingBox(const Vector4f& O, const Vector4f& C, const Vector4f& C2, const Vector4f P[2],
                    const Vector4f K[2], Vector4f W[2]);

// The preview's tetrahedralisation box from the bounds Q of its samples:
// each side half a unit out, then out to the grid (O, C) and half a unit
// beyond, then cut to [clipMin, clipMax]. Q is changed in place.
void previewSampleBox(const Vector4f& O, const Vector4f& C, const Vector4f& clipMin, const Vector4f& clipMax,
                      Vector4f Q[2]);

// Steps: the samples already in the context (the base lattice) into the
// hash, the own grid sites over the sample bounds, the neighbour overlaps,
// the far field, and the per-camera lists. Needs context.source, the boxes
// and the part index.
HRESULT assemblePartPoints(PartGeometryContext& context, SampleRecord** outNewPoints);

// The chunk positions inside [boxMin, boxMax) as samples (code = index in
// the chunk, level = part index), linked as a new-point list; the bounding
// box of those added, or the box's centre when none was.
HRESULT addChunkSamples(PartGeometryContext& context, const Vector4f& boxMin, const Vector4f& boxMax,
                        std::uint32_t partIndex, std::uint64_t count, const Vector4f* points, const float* radii,
                        SampleRecord** outNewPoints, Vector4f* outMin, Vector4f* outMax);

// The grid sites of (G, D) over box B clipped to the working box, jittered
// by 1/128 cell after the parity of another coordinate and clamped to the
// reach box; a site at a position already held keeps the smaller level code.
// Appends the new ones to *list.
HRESULT addGridSites(PartGeometryContext& context, const Vector4f& G, const Vector4f& D, const Vector4f& bMin,
                     const Vector4f& bMax, std::uint32_t levelCode, SampleRecord** list);

// The site G + n D + (n.z mod 2, n.x mod 2, n.y mod 2) D / 128 with the
// floor modulo, in one fixed order of operations so that two parts agree to
// the bit.
Vector4f gridSitePosition(const Vector4f& G, const Vector4f& D, std::int64_t x, std::int64_t y, std::int64_t z);

} // namespace vm

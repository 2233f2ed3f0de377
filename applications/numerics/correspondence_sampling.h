// Random permutations and random samples of point correspondences, drawn
// from the calling thread's runtime generator (platform/runtime_random.h), so
// that every thread's draws depend on its own sequence alone and a run is
// reproducible.
//
// Samples never hold two correspondences that share an image point: a draw
// whose image-A point or image-B point lies within squared distance 1e-8
// (single precision, strict) of a record already in the sample is rejected.
// Every sampler gives up with E_FAIL once as many draws were rejected as
// there are candidates, and refuses at once (E_FAIL) a request it cannot
// satisfy, so none of them can loop for ever. On E_FAIL the output arrays
// hold a partial sample that the caller discards.
//
// Nothing here allocates; all functions are re-entrant.
#pragma once

#include "applications/numerics/point_correspondence.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// True when a and b share their image-A point or their image-B point.
bool correspondencesCoincide(const PointCorrespondence& a, const PointCorrespondence& b);

// Writes a random permutation of 0..n-1. Position j is swapped with a draw
// over the whole array, not over the unshuffled tail: the permutations are
// not uniform, but runs repeat their samples only with exactly these draws.
void shuffleIndices(std::uint32_t n, std::uint32_t* indices);

// Draws `len` correspondences through the caller's pool of P indices into
// `correspondences`. Each draw swaps the chosen entry to the end of the
// active part of the pool before testing it: an accepted entry leaves the
// active part, a rejected one stays in it. The pool is permuted in place and
// keeps its state between calls. E_FAIL when len > P, when P = 0 (also for
// len = 0) and after P rejections.
HRESULT drawIndexSample(PointCorrespondence* sample, std::uint32_t* indices, std::uint32_t len,
                        const PointCorrespondence* correspondences, std::uint32_t* pool, std::uint32_t poolSize);

// Appends k correspondences drawn without repetition from all N records to
// sample[already .. already + k - 1] and writes their indices to
// newIndices[0 .. k - 1]. No pool is kept: an index drawn earlier in this call
// stands for an entry swapped to the end of 0..N-1. Records already in the
// sample are told apart from new draws by the coincidence test alone. E_FAIL
// when k > N, when N = 0 (also for k = 0) and after N rejections.
HRESULT drawCorrespondenceSample(PointCorrespondence* sample, std::uint32_t* newIndices, std::uint32_t already,
                                 std::uint32_t k, const PointCorrespondence* correspondences, std::uint32_t n);

// A fresh sample of six correspondences (sample and indices hold six
// entries), drawn as drawCorrespondenceSample does from an empty sample.
// E_FAIL when N < 6 and after N rejections.
HRESULT drawMinimalCorrespondenceSample(PointCorrespondence* sample, std::uint32_t* indices,
                                        const PointCorrespondence* source, std::uint32_t n);

inline constexpr std::uint32_t kMinimalSampleSize = 6;

} // namespace vm

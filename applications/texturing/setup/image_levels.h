// The read level of every image of a texturing run: the whole number of
// image pixels per texel that about nine tenths of the model's triangle
// pieces seen in the image reach. Every part is drawn into every image
// whose view holds the part's box and each piece counts in the bin of its
// pixels per texel (0 to 4, 5 for more); the level is the first bin at
// which the running count reaches a tenth of the image's pieces, at least
// 1 and never below the base level. A model whose parts are not all
// textured reads every image at level 5.
//
// Threads: parts go through the two-slot pipeline; images are counted in a
// dynamic loop on the counting piece's share of the team, into per-image
// counters that are only ever raised by atomic additions.
#pragma once

#include "applications/core/tasks/parallel.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/mvs/colour/image_depth_ranges.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kImageLevelBins = 6;
inline constexpr std::uint32_t kCoarsestImageLevel = 5;

// The level of one image from its six bin counts.
std::uint32_t imageLevelFromFootprints(const std::uint32_t counts[kImageLevelBins], std::uint32_t baseLevel);

// The footprint counters of all images, six a image.
class ImageFootprintCounters {
public:
    HRESULT resize(std::uint32_t imageCount);
    void add(std::uint32_t image, std::uint32_t bin, std::uint32_t count)
    {
        counters_[std::size_t{image} * kImageLevelBins + bin].fetch_add(count, std::memory_order_relaxed);
    }
    void read(std::uint32_t image, std::uint32_t out[kImageLevelBins]) const;
    std::uint32_t imageCount() const { return imageCount_; }

private:
    std::vector<std::atomic<std::uint32_t>> counters_;
    std::uint32_t imageCount_ = 0;
};

// Counts the part (mesh and texture map loaded from `part`) into the
// counters of every image whose view holds the part's box, on `team`.
// Images with an invalid depth range are skipped. E_INVALIDARG when the
// counters do not match the camera count.
HRESULT countPartFootprints(IReconstruction* model, std::uint32_t partIndex, IPartMesh* mesh, IPartTextureMap* map,
                            std::uint32_t textureSide, IImageDepthRanges* cameras, ParallelTeam team,
                            ImageFootprintCounters& counters);

struct ImageLevelSelection {
    std::vector<std::uint32_t> levels;
    Holder<ICameraImageProvider> firstImages; // the levelled sources
    Holder<ICameraImageProvider> colourImages;
    Holder<IImageDepthRanges> cameras; // the run's camera set
};

// The levels of all images of `cameras` and the three sources wrapped
// with them. E_INVALIDARG for a null model or source, no images, or
// sources whose counts differ; the counting's failures unchanged.
HRESULT selectImageLevels(IReconstruction* model, std::uint32_t baseLevel, ICameraImageProvider* firstImages,
                          ICameraImageProvider* colourImages, IImageDepthRanges* cameras,
                          IProgressReportCallback* progress, ImageLevelSelection* out);

} // namespace vm

/*
 * Owns the depth and layer buffers that a batch of frames is drawn into. A set is created empty,
 * and initFrameTargetSet sizes and clears it through setUp; after that callers fetch raw pointers
 * per frame, and Reset clears the same memory for the next batch.
 */
#include "applications/render/animation/frame_targets.h"

#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <vector>

namespace vm {

namespace {

class FrameTargetSet final : public ComObject<FrameTargetSet, IFrameTargetSet, IImageByteSize> {
public:
    HRESULT setUp(float depthClear, std::uint32_t layerClear, std::uint32_t layers, std::uint32_t frames,
                  std::uint32_t width, std::uint32_t height)
    {
        // Checked before any member is written, so a refused call leaves an earlier set-up intact.
        if (layers > 3)
            return E_INVALIDARG;
        layers_ = layers;
        width_ = width;
        frames_ = frames;
        height_ = height;
        depthClear_ = depthClear;
        layerClear_ = layerClear;
        // Widened before multiplying, so the product is formed in size_t and not in 32 bits.
        const std::size_t n = std::size_t(width) * height;
        return answerOutOfMemory([&] {
            depth_.assign(frames, std::vector<float>(n, depthClear));
            // The loop below appends, so without this a second set-up would add its layers behind
            // the old ones.
            layerBuffers_.clear();
            for (std::uint32_t l = 0; l < layers; ++l)
                layerBuffers_.emplace_back(frames, std::vector<std::uint32_t>(n, layerClear));
            return S_OK;
        });
    }

    HRESULT Reset() override
    {
        // Filling in place keeps the buffers where they are, so pointers handed out earlier stay
        // valid; a new set-up replaces the buffers and ends them.
        for (auto& d : depth_)
            std::fill(d.begin(), d.end(), depthClear_);
        for (auto& layer : layerBuffers_)
            for (auto& b : layer)
                std::fill(b.begin(), b.end(), layerClear_);
        return S_OK;
    }
    std::uint32_t GetWidth() override { return width_; }
    std::uint32_t GetHeight() override { return height_; }
    std::uint32_t GetFrameCount() override { return frames_; }
    std::uint32_t GetLayerCount() override { return layers_; }
    HRESULT GetDepthBuffer(std::uint32_t frame, float** out) override
    {
        if (!out)
            return E_POINTER;
        if (frame >= depth_.size())
            return E_INVALIDARG;
        *out = depth_[frame].data();
        return S_OK;
    }
    HRESULT GetLayerBuffer(std::uint32_t layer, std::uint32_t frame, std::uint32_t** out) override
    {
        if (!out)
            return E_POINTER;
        // The layer is tested first because the frame test already indexes with it. Before set-up
        // both lists are empty and every index is refused.
        if (layer >= layerBuffers_.size() || frame >= layerBuffers_[layer].size())
            return E_INVALIDARG;
        *out = layerBuffers_[layer][frame].data();
        return S_OK;
    }
    // Two frames of 1920 x 1080 with three layers give n = 4147200 and 4 * (n + 3n) = 66355200
    // bytes.
    std::uint64_t getByteSize() override
    {
        const std::uint64_t n = std::uint64_t(width_) * height_ * frames_;
        return 4 * (n + n * layerBuffers_.size());
    }

private:
    std::uint32_t frames_ = 0, width_ = 0, height_ = 0, layers_ = 0;
    float depthClear_ = 0;
    std::uint32_t layerClear_ = 0;
    std::vector<std::vector<float>> depth_;
    std::vector<std::vector<std::vector<std::uint32_t>>> layerBuffers_;
};

} // namespace

HRESULT createFrameTargetSet(IFrameTargetSet** out) { return createObject<IFrameTargetSet, FrameTargetSet>(out); }

HRESULT initFrameTargetSet(IFrameTargetSet* set, float depthClear, std::uint32_t layerClear, std::uint32_t layers,
                           std::uint32_t frames, std::uint32_t width, std::uint32_t height)
{
    // The cast yields null for a null set as well as for another implementation of the interface,
    // and both are refused.
    auto* object = dynamic_cast<FrameTargetSet*>(set);
    if (!object)
        return E_INVALIDARG;
    return object->setUp(depthClear, layerClear, layers, frames, width, height);
}

} // namespace vm

// Test support: a depth-sample object with every leaf cut into leaves of
// at most a given number of pieces of one data object, so that a small
// scene's samples fill many leaves.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/mvs/samples/depth_sample_object.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vm::testing {

// The plane scene's object with every leaf cut into leaves of at most
// `piecesPerLeaf` pieces of one data object (one block each, the parent's
// box and counts), joined by a chain of nodes where the leaf was: a small
// scene whose samples fill many leaves. Everything else is the object's.
class SplitLeafSource final : public ComObject<SplitLeafSource, IDepthSampleSource> {
public:
    HRESULT init(IDepthSampleSource* object, std::uint32_t piecesPerLeaf)
    {
        object_.retain(object);
        std::vector<std::int32_t> leafRef(object->getLeafCount());
        for (std::uint32_t n = 0; n < object->getNodeCount(); ++n)
            nodes_.push_back(*object->getNode(n));
        for (std::uint32_t l = 0; l < object->getLeafCount(); ++l) {
            const DepthSampleLeaf& leaf = *object->getLeaf(l);
            std::vector<std::int32_t> refs;
            for (std::uint32_t b = 0; b < leaf.blockCount; ++b) {
                const DepthSampleBlock& block = *object->getBlock(leaf.firstBlock + b);
                for (std::uint32_t p = 0; p < block.pieceCount; p += piecesPerLeaf) {
                    blocks_.push_back({block.key, block.firstPiece + p, std::min(piecesPerLeaf, block.pieceCount - p)});
                    DepthSampleLeaf part = leaf;
                    part.firstBlock = std::uint32_t(blocks_.size() - 1);
                    part.blockCount = 1;
                    refs.push_back(~std::int32_t(leaves_.size()));
                    leaves_.push_back(part);
                }
            }
            if (refs.empty())
                return E_INVALIDARG;
            std::int32_t ref = refs.back();
            for (std::size_t i = refs.size() - 1; i-- > 0;) {
                nodes_.push_back({0, 0.0f, refs[i], ref});
                ref = std::int32_t(nodes_.size() - 1);
            }
            leafRef[l] = ref;
        }
        auto mapped = [&](std::int32_t r) { return r < 0 ? leafRef[~r] : r; };
        for (std::uint32_t n = 0; n < object->getNodeCount(); ++n) {
            nodes_[n].first = mapped(nodes_[n].first);
            nodes_[n].second = mapped(nodes_[n].second);
        }
        root_ = mapped(object->getRoot());
        return S_OK;
    }

    const DepthSampleLeaf* getLeaf(std::uint32_t i) override { return &leaves_[i]; }
    const DepthSampleBlock* getBlock(std::uint32_t i) override { return &blocks_[i]; }
    std::int32_t getRoot() override { return root_; }
    std::uint32_t getPieceId(std::uint32_t i) override { return object_->getPieceId(i); }
    std::uint32_t getLeafCount() override { return std::uint32_t(leaves_.size()); }
    std::uint32_t getNodeCount() override { return std::uint32_t(nodes_.size()); }
    std::uint32_t getBlockCount() override { return std::uint32_t(blocks_.size()); }
    std::uint32_t getCameraCount() override { return object_->getCameraCount(); }
    std::uint32_t getCameraOfKey(std::uint32_t key) override { return object_->getCameraOfKey(key); }
    const float* getRotation() override { return object_->getRotation(); }
    const double* getOrigin() override { return object_->getOrigin(); }
    const DepthSampleNode* getNode(std::uint32_t i) override { return &nodes_[i]; }
    const DepthSampleCamera* getCamera(std::uint32_t i) override { return object_->getCamera(i); }
    HRESULT getDataObject(std::uint32_t key, IDepthResult** out) override { return object_->getDataObject(key, out); }
    HRESULT regionBoundsInFrame(const ReconstructionRegionBox* region, RegionInFrame* out) override
    {
        return object_->regionBoundsInFrame(region, out);
    }
    HRESULT writeDepthSamples(IStream*) override { return E_NOTIMPL; }

private:
    Holder<IDepthSampleSource> object_;
    std::vector<DepthSampleNode> nodes_;
    std::vector<DepthSampleLeaf> leaves_;
    std::vector<DepthSampleBlock> blocks_;
    std::int32_t root_ = 0;
};

} // namespace vm::testing

/*
 * Wraps two read-back results as reference-counted objects: one filled by a box query over a
 * cell-grid stream, the other by reading one part's block through its source. The buffers are
 * filled by init, and the getters then lend pointers into them instead of copying. The factory
 * functions at the end take over the caller's reference before they check anything, so it is
 * released whether or not creation succeeds. The sample chunk also keeps its source alive, since
 * it forwards image-block requests to it.
 */
#include "applications/mvs/fusion/sample_chunk.h"

#include <utility>

namespace vm {

namespace {

// The pointer is lent without a reference to the object that owns the buffer, so the caller must
// hold that object for as long as it reads the data.
template <class T>
HRESULT handOut(const CountedBuffer<T>& buffer, const T** outData, std::uint64_t* outCount)
{
    if (!outData || !outCount)
        return E_POINTER;
    *outData = buffer.data();
    *outCount = buffer.size();
    return S_OK;
}

class CellGridQuery final : public ComObject<CellGridQuery, ICellGridQuery> {
public:
    HRESULT init(const Vector4f& boxMin, const Vector4f& boxMax, IStream* stream)
    {
        return queryCellGridBlock(stream, boxMin, boxMax, result_);
    }

    HRESULT getQueryPoints(const QueryPoint** outData, std::uint64_t* outCount) override
    {
        return handOut(result_.points, outData, outCount);
    }
    HRESULT getReferences(const std::uint32_t** outData, std::uint64_t* outCount) override
    {
        return handOut(result_.references, outData, outCount);
    }
    HRESULT getLists(const ImageList** outData, std::uint64_t* outCount) override
    {
        return handOut(result_.lists, outData, outCount);
    }
    HRESULT getGrid(Vector4f* outOriginAndCell, Vector4f* outBounds) override
    {
        if (!outOriginAndCell || !outBounds)
            return E_POINTER;
        outOriginAndCell[0] = result_.origin;
        outOriginAndCell[1] = result_.cellSize;
        outBounds[0] = result_.min;
        outBounds[1] = result_.max;
        return S_OK;
    }

private:
    CellGridQueryResult result_;
};

class SampleChunk final : public ComObject<SampleChunk, ISampleChunk> {
public:
    HRESULT init(ICellGridSource* source, std::uint32_t partIndex)
    {
        // This reference is the chunk's own, separate from the one readSampleChunk releases on
        // return; the image-block calls below depend on it.
        source_.retain(source);
        Holder<IStream> stream;
        VM_RETURN_IF_FAILED(source->openPartCellGrid(partIndex, stream.put()));
        // A source that reports success without a stream is turned into an error before the
        // pointer is used.
        if (!stream)
            return E_UNEXPECTED;
        return readCellGridBlock(stream.get(), data_);
    }

    // ISampleKind and IUnknown only.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == ISampleKind::IID_ || iid == IID_IUnknown) {
            // A null out still gets S_OK for a supported interface and takes no reference, so it
            // works as a plain yes or no test.
            if (out) {
                *out = primary();
                AddRef();
            }
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    std::uint32_t partIndex() override { return data_.partIndex; }
    bool hasImageBlocks(std::uint32_t imageKey) override { return source_->hasImageBlocks(imageKey); }
    HRESULT readImageBlocks(std::uint32_t imageKey, const CameraFrustum* frustum, std::uint32_t pointCapacity,
                            std::uint32_t blockCapacity, Vector4f* outPoints, float* outWeights,
                            ImageBlockInfo* outInfos) override
    {
        return source_->readImageBlocks(imageKey, frustum, pointCapacity, blockCapacity, outPoints, outWeights,
                                        outInfos);
    }
    HRESULT countImageBlocks(std::uint32_t imageKey, const CameraFrustum* frustum, std::uint32_t* outPoints,
                             std::uint32_t* outBlocks) override
    {
        return source_->countImageBlocks(imageKey, frustum, outPoints, outBlocks);
    }
    HRESULT getPoints(const Vector4f** outData, std::uint64_t* outCount) override
    {
        return handOut(data_.points, outData, outCount);
    }
    HRESULT getPointsAndRadii(const Vector4f** outPoints, const float** outRadii, std::uint64_t* outCount) override
    {
        // One count, that of the points, serves both arrays, so radii must have an entry per
        // point.
        if (!outPoints || !outRadii || !outCount)
            return E_POINTER;
        *outPoints = data_.points.data();
        *outRadii = data_.radii.data();
        *outCount = data_.points.size();
        return S_OK;
    }
    HRESULT getPairs(const ObservationPair** outData, std::uint64_t* outCount) override
    {
        return handOut(data_.pairs, outData, outCount);
    }
    HRESULT getLists(const ImageList** outData, std::uint64_t* outCount) override
    {
        return handOut(data_.lists, outData, outCount);
    }
    // Pointers lent earlier by getPoints and getPointsAndRadii must not be used after this call.
    void releasePointData() override
    {
        data_.points.free();
        data_.radii.free();
    }

private:
    Holder<ICellGridSource> source_;
    SampleSetData data_;
};

} // namespace

HRESULT queryCellGrid(ICellGridQuery** out, const Vector4f& boxMin, const Vector4f& boxMax, IStream* stream)
{
    // Adopted ahead of the argument checks so that the stream is also released when out is null.
    // The query object stores only its result, not the stream.
    Holder<IStream> owned = Holder<IStream>::adopt(stream);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!owned)
        return E_INVALIDARG;
    return createObject<ICellGridQuery, CellGridQuery>(out, boxMin, boxMax, owned.get());
}

HRESULT readSampleChunk(ISampleChunk** out, ICellGridSource* source, std::uint32_t partIndex)
{
    Holder<ICellGridSource> owned = Holder<ICellGridSource>::adopt(source);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!owned)
        return E_INVALIDARG;
    return createObject<ISampleChunk, SampleChunk>(out, owned.get(), partIndex);
}

} // namespace vm

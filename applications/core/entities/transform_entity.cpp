/*
 * Keeps sixteen floats in memory and moves them to and from a stream as one raw 64-byte image.
 * SetMatrix and Load both replace the whole array, GetMatrix lends a pointer to it, and Save
 * writes whatever it holds at that moment.
 */
#include "applications/core/entities/transform_entity.h"

#include "applications/core/streams/stream_copy.h"

#include <cstring>

namespace vm {

namespace {

class TransformEntity final : public ComObject<TransformEntity, ITransformEntity, IPersistentEntity> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryEntityInterfaces<ITransformEntity, IPersistentEntity>(this, iid, out);
    }
    const GUID* GetTypeId() override { return &kTransformEntityTypeId; }
    const char* GetTypeName() override { return kTransformEntityTypeName; }
    const float* GetMatrix() override { return matrix_; }
    void SetMatrix(const float* values) override
    {
        // Null leaves the matrix as it was; otherwise sixteen floats must be readable at the
        // pointer.
        if (values)
            std::memcpy(matrix_, values, sizeof matrix_);
    }
    const char16_t* GetFileName() override { return nullptr; }
    HRESULT SetFileName(const char16_t*) override { return E_NOTIMPL; }
    HRESULT Load(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        // Read into a local first, so a failed read returns with the old matrix untouched.
        float values[16];
        VM_RETURN_IF_FAILED(readExactly(stream, values, sizeof values));
        std::memcpy(matrix_, values, sizeof matrix_);
        return S_OK;
    }
    HRESULT Save(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        return writeExactly(stream, matrix_, sizeof matrix_);
    }

private:
    // All zeros until SetMatrix or Load, which is not an identity matrix.
    alignas(16) float matrix_[16] = {};
};

} // namespace

HRESULT createTransformEntity(ITransformEntity** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITransformEntity, TransformEntity>(out);
}

} // namespace vm

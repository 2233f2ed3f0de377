#include "applications/document/modelstore/model_store_types.h"

namespace vm {

std::uint64_t queryByteSize(IUnknown* object)
{
    if (!object)
        return 0;
    IByteSize* size = nullptr;
    if (FAILED(object->QueryInterface(iidOf<IByteSize>(), reinterpret_cast<void**>(&size))) || !size)
        return 0;
    const std::uint64_t bytes = size->getByteSize();
    size->Release();
    return bytes;
}

} // namespace vm

// Damaged or crafted project files: the reader must answer them with an
// error code, never crash, hang or allocate by a forged count or length.
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/project/project_file.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    if (size > (1u << 20))
        return 0;
    Holder<IStream> stream;
    if (FAILED(createPagedMemoryStream(stream.put())))
        return 0;
    std::uint32_t written = 0;
    if (size && FAILED(stream->Write(data, static_cast<std::uint32_t>(size), &written)))
        return 0;
    (void)stream->Seek(0, 0, nullptr);
    ProjectContent content;
    if (FAILED(readProjectXml(stream.get(), content)))
        return 0;
    Holder<ISfmPipeline> frontEnd;
    if (SUCCEEDED(createNullSfmPipeline(frontEnd.put())))
        (void)applyProjectInputs(content, frontEnd.get(), nullptr, nullptr);
    return 0;
}

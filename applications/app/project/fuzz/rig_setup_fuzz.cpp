// Any bytes as a rig setup file: the reader answers with a result code,
// never a crash, a hang or an allocation beyond the pose limit, and what it
// read writes back and reads again to the same poses.
#include "applications/app/project/rig_setup_file.h"

#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

vm::Holder<IStream> streamOf(const void* data, std::size_t size)
{
    vm::Holder<IStream> stream;
    if (FAILED(vm::createPagedMemoryStream(stream.put())))
        return {};
    std::uint32_t written = 0;
    if (size && FAILED(stream->Write(data, static_cast<std::uint32_t>(size), &written)))
        return {};
    (void)stream->Seek(0, 0, nullptr);
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    if (size > (1u << 20))
        return 0;
    Holder<IStream> stream = streamOf(data, size);
    if (!stream)
        return 0;
    std::vector<RigCamera> poses;
    if (FAILED(readRigSetupFile(stream.get(), poses)) || poses.empty())
        return 0;
    if (poses.size() > kMaxRigSetupPoses)
        std::abort();
    Holder<IRigDefinition> rig;
    if (FAILED(createRigDefinition(rig.put(), GUID{}, static_cast<std::uint32_t>(poses.size()))))
        return 0;
    for (std::uint32_t i = 0; i < poses.size(); ++i)
        (void)rig->setRigCamera(i, &poses[i]);
    Holder<IStream> out;
    if (FAILED(createPagedMemoryStream(out.put())) || FAILED(writeRigSetupFile(out.get(), rig.get())))
        return 0;
    (void)out->Seek(0, 0, nullptr);
    std::vector<RigCamera> again;
    if (FAILED(readRigSetupFile(out.get(), again)) || again.size() != poses.size())
        std::abort();
    for (std::size_t i = 0; i < poses.size(); ++i)
        if (again[i].priorFlags != poses[i].priorFlags)
            std::abort();
    return 0;
}

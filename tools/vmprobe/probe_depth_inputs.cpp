// `vmprobe depth-inputs tables CAMERA...`: the device camera tables and the
// sampling pattern of the depth maps, as uploaded for a reference camera
// and its neighbours, printed for comparison with an independent
// computation.
#include "mvs/gpu/gpu_devices.h"
#include "mvs/mvsdepthmaps/camera_tables.h"
#include "platform/cuda/cuda_runtime.h"
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_command.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vmprobe {
namespace {

struct TableName {
    const char* name;
    vm::cuda::ConstantTable table;
};

const TableName kTables[] = {
    {"g_P", vm::cuda::ConstantTable::Projection}, {"g_iP", vm::cuda::ConstantTable::InverseProjection},
    {"g_R", vm::cuda::ConstantTable::Rotation},   {"g_RT", vm::cuda::ConstantTable::RotationT},
    {"g_K", vm::cuda::ConstantTable::K},          {"g_iK", vm::cuda::ConstantTable::InverseK},
    {"g_t", vm::cuda::ConstantTable::Translation}, {"g_C", vm::cuda::ConstantTable::Centre},
    {"g_xax", vm::cuda::ConstantTable::XAxis},    {"g_yax", vm::cuda::ConstantTable::YAxis},
    {"g_zax", vm::cuda::ConstantTable::ZAxis},    {"g_focal", vm::cuda::ConstantTable::Focal},
    {"g_ifocal", vm::cuda::ConstantTable::InverseFocal},
};

// The file's camera: R = R_file^T, t = -R_file^T C.
bool readCamera(const char* path, vm::MvsCamera& record)
{
    double numbers[kCameraNumbers];
    if (!loadCameraFile("depth-inputs", path, numbers))
        return false;
    std::memset(&record, 0, sizeof record);
    vm::PinholeCamera& camera = record.working;
    for (int i = 0; i < 9; ++i)
        camera.intrinsic.m[i] = numbers[i];
    const double* r = numbers + 12;
    const double* c = numbers + 21;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            camera.rotation(row, col) = r[3 * col + row];
    vm::Vector3 rc;
    vm::multiplyMatrix3Vector(camera.rotation, {c[0], c[1], c[2]}, rc);
    camera.translation = {-rc.x, -rc.y, -rc.z};
    return true;
}

int runTables(int count, char** paths)
{
    if (count < 1) {
        std::fputs("usage: vmprobe depth-inputs tables CAMERA...\n", stderr);
        return 2;
    }
    std::vector<vm::MvsCamera> cameras(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (!readCamera(paths[i], cameras[static_cast<std::size_t>(i)]))
            return 1;
    HRESULT hr = vm::setCudaDevice(0);
    if (SUCCEEDED(hr))
        hr = vm::uploadSamplingPattern();
    if (SUCCEEDED(hr))
        hr = vm::uploadCameraTables(cameras[0], cameras.data() + 1, static_cast<std::uint32_t>(count - 1));
    if (FAILED(hr)) {
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    for (const TableName& t : kTables) {
        std::vector<float> values(vm::cuda::constantTableBytes(t.table) / sizeof(float));
        if (vm::cuda::memcpyFromSymbol(values.data(), t.table, values.size() * sizeof(float), 0) != 0)
            return 1;
        const std::size_t perSlot = values.size() / vm::kCameraSlots;
        for (std::uint32_t s = 0; s < vm::kCameraSlots; ++s) {
            std::printf("%s %u", t.name, s);
            for (std::size_t k = 0; k < perSlot; ++k)
                std::printf(" %.9g", values[s * perSlot + k]);
            std::printf("\n");
        }
    }
    float pattern[vm::kPatternEntries][4];
    if (vm::cuda::memcpyFromSymbol(pattern, vm::cuda::ConstantTable::Pattern, sizeof pattern, 0) != 0)
        return 1;
    for (std::uint32_t i = 0; i < vm::kPatternEntries; ++i)
        std::printf("pattern %u %.9g %.9g %.9g %.9g\n", i, pattern[i][0], pattern[i][1], pattern[i][2],
                    pattern[i][3]);
    return 0;
}

} // namespace

int runDepthInputs(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "tables") == 0)
        return runTables(argc - 2, argv + 2);
    std::fputs("usage: vmprobe depth-inputs tables CAMERA...\n", stderr);
    return 2;
}

} // namespace vmprobe

/*
 * Checks how devices are enumerated, judged sufficient, selected by mask, named and reset. Each
 * machine is a made-up device table, and the same table is run through the report, the display
 * list, the availability query, the selection and the reset, which must agree on the result code.
 * Further tests cover the limit of the mask, a report text that runs full, and which devices a
 * reset touches. The last test guards the thread's pending error, which queries must neither add
 * to nor take away.
 */
#include "applications/mvs/gpu/gpu_devices.h"

#include "applications/mvs/gpu/cuda_error_check.h"
#include "applications/mvs/gpu/device_memory.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "platform/wide_text.h"

#include <string>

namespace vm {
namespace {

using testing::GpuTest;

// Returns the report's text and fills the list with the devices found sufficient. The maximum must
// not exceed the 64 slots of the local array.
std::u16string reportText(std::uint32_t maximum, CudaDeviceReport* report, std::vector<std::uint32_t>* list)
{
    std::uint32_t devices[64];
    std::uint32_t count = 99;
    enumerateCudaDevices(report, devices, &count, maximum);
    list->assign(devices, devices + count);
    return report->text;
}

class GpuDevices : public GpuTest {};

TEST_F(GpuDevices, EnumerationStatusLinesAndListForEachMachine)
{
    const std::u16string alphaOk = u"  0: Alpha, compute capability: 2.0, memory: 1000 Mb - OK \n";
    // The thresholds are tested at their edges: 1048576000 bytes are exactly 1000 MB and pass, one
    // byte less shows as 999 and fails. Capability 2.0 passes and 1.3 fails whatever the memory.
    // Empty lines mean that the text is not compared, as for the negative minor.
    struct Case {
        const char* name;
        std::vector<cuda::DeviceDescription> table;
        std::int32_t status;
        std::vector<std::u16string> lines;
        std::vector<std::uint32_t> list;
        HRESULT result;
    } cases[] = {
        {"no device", {}, kGpuStatusNoDevice, {}, {}, kGpuNoDevice},
        {"exactly 1000 MB at 2.0",
         {{"Alpha", 2, 0, 1048576000}},
         kGpuStatusUsable,
         {alphaOk},
         {0},
         S_OK},
        {"one byte short of 1000 MB",
         {{"Short", 2, 0, 1048575999}},
         kGpuStatusNoneSufficient,
         {u"  0: Short, compute capability: 2.0, memory: 999 Mb - NOT SUFFICIENT \n"},
         {},
         kGpuNoSufficientDevice},
        {"old capability, then too little memory",
         {{"Old", 1, 3, 4294967296}, {"Small", 3, 0, 536870912}},
         kGpuStatusNoneSufficient,
         {u"  0: Old, compute capability: 1.3, memory: 4096 Mb - NOT SUFFICIENT \n",
          u"  1: Small, compute capability: 3.0, memory: 512 Mb - NOT SUFFICIENT \n"},
         {},
         kGpuNoSufficientDevice},
        {"negative minor", {{"Odd", 7, -1, 8ull << 30}}, kGpuStatusNoneSufficient, {}, {}, kGpuNoSufficientDevice},
        {"only the third sufficient",
         {{"A", 1, 3, 4294967296}, {"B", 3, 0, 536870912}, {"C", 7, 5, 2147483648}},
         kGpuStatusUsable,
         {u"  0: A, compute capability: 1.3, memory: 4096 Mb - NOT SUFFICIENT \n",
          u"  1: B, compute capability: 3.0, memory: 512 Mb - NOT SUFFICIENT \n",
          u"  2: C, compute capability: 7.5, memory: 2048 Mb - OK \n"},
         {2},
         S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useDevices(c.table);
        CudaDeviceReport report;
        std::vector<std::uint32_t> list;
        const std::u16string text = reportText(32, &report, &list);
        EXPECT_EQ(report.status, c.status);
        // The flag must follow the status: 1 for a usable machine, 0 for both kinds of failure.
        EXPECT_EQ(report.usable, c.status == kGpuStatusUsable ? 1 : 0);
        EXPECT_EQ(list, c.list);
        if (!c.lines.empty()) {
            std::u16string expected;
            for (const auto& line : c.lines)
                expected += line;
            EXPECT_EQ(text, expected);
        }
        if (c.table.empty()) {
            EXPECT_TRUE(text.empty());
        }

        std::uint32_t shown[32];
        std::uint32_t count = 0;
        EXPECT_EQ(listGpuDevicesForDisplay(shown, &count), c.result);
        // The start values differ from the expected 1000, 2 and 0, so the checks prove that the
        // requirements are written even when the query fails.
        std::int32_t mb = 0, major = 0, minor = -1;
        EXPECT_EQ(queryGpuAvailability(&mb, &major, &minor), c.result);
        EXPECT_EQ(mb, 1000);
        EXPECT_EQ(major, 2);
        EXPECT_EQ(minor, 0);
        GrowableArray<std::uint32_t> selected;
        // Selecting all devices must give the same list as the enumeration, and an empty one on
        // failure.
        EXPECT_EQ(selectGpuDevices(kAllGpuDevices, &selected), c.result);
        EXPECT_EQ(std::vector<std::uint32_t>(selected.begin(), selected.end()), c.list);
        EXPECT_EQ(resetGpuDevices(), c.result);
    }
}

TEST_F(GpuDevices, SelectionKeepsTheMaskedUsableDevicesBelow32)
{
    std::vector<cuda::DeviceDescription> table;
    // Device 3 gets capability 1.5 and is the one insufficient device among 40.
    for (int d = 0; d < 40; ++d)
        table.push_back({"D" + std::to_string(d), d == 3 ? 1 : 7, 5, 2ull << 30});
    useDevices(table);
    // Bit d of the mask stands for device d. 0x5 has bits 0 and 2; 0x80000008 has bits 31 and 3,
    // of which 3 drops out as insufficient. A mask that leaves nothing is still a success with an
    // empty list.
    struct Case {
        std::uint32_t mask;
        std::vector<std::uint32_t> expected;
    } cases[] = {{0, {}}, {1u << 3, {}}, {0x5u, {0, 2}}, {0x80000008u, {31}}};
    GrowableArray<std::uint32_t> list;
    // An old entry in the list shows that a selection replaces the content and does not append to
    // it.
    ASSERT_EQ(list.push(77), S_OK);
    for (const Case& c : cases) {
        EXPECT_EQ(selectGpuDevices(c.mask, &list), S_OK) << c.mask;
        EXPECT_EQ(std::vector<std::uint32_t>(list.begin(), list.end()), c.expected) << c.mask;
    }
    ASSERT_EQ(selectGpuDevices(kAllGpuDevices, &list), S_OK);
    EXPECT_EQ(list.size(), 31u) << "devices 0 to 31 but the insufficient 3";

    // The reset enumerates up to 64: devices 32 to 39 are listed there.
    CudaDeviceReport report;
    std::vector<std::uint32_t> listed;
    reportText(64, &report, &listed);
    // All 40 devices but number 3, as the maximum of 64 lies above the table's size.
    EXPECT_EQ(listed.size(), 39u);
    EXPECT_EQ(listed.back(), 39u);
}

TEST_F(GpuDevices, ReportLinesThatWouldNotFitAreDroppedWholeAndEnumerationGoesOn)
{
    // Devices 2, 5, 8 and 11 get a short name and the other eight a name of 200 letters, so that
    // long lines fail to fit while later short ones still can.
    std::vector<cuda::DeviceDescription> table;
    for (int d = 0; d < 12; ++d)
        table.push_back({d % 3 == 2 ? std::string("short") : std::string(200, char('a' + d)), 7, 5, 2ull << 30});
    useDevices(table);
    CudaDeviceReport report;
    std::vector<std::uint32_t> list;
    const std::u16string text = reportText(32, &report, &list);
    EXPECT_EQ(report.status, kGpuStatusUsable);
    EXPECT_EQ(list.size(), 12u) << "every sufficient device is listed however long the text";
    // Strictly less, because the terminating zero needs a unit of the buffer too.
    EXPECT_LT(text.size(), kGpuReportTextUnits);
    // Only whole lines; the short lines of later devices still made it.
    std::size_t lines = 0;
    // Walks the text line by line; a line cut in the middle would lack its newline or the seven
    // units of the ending " - OK " with newline.
    for (std::size_t start = 0; start < text.size(); ++lines) {
        const std::size_t end = text.find(u'\n', start);
        ASSERT_NE(end, std::u16string::npos);
        const std::u16string line = text.substr(start, end + 1 - start);
        EXPECT_EQ(line.substr(line.size() - 7), u" - OK \n");
        start = end + 1;
    }
    // Fewer than 12 lines prove that the text really ran full; without that the test would show
    // nothing.
    EXPECT_LT(lines, 12u);
    EXPECT_NE(text.find(u"  11: short"), std::u16string::npos);
}

TEST_F(GpuDevices, ResetFreesAndZeroesEveryUsableDeviceAndOnlyThose)
{
    useDevices({{"Usable", 7, 5, 2ull << 30}, {"Old", 1, 0, 2ull << 30}, {"Second", 7, 5, 2ull << 30}});
    DevicePitchedBuffer buffers[3];
    CudaStream streams[3];
    for (int d = 0; d < 3; ++d) {
        // Allocations and streams go to the current device, so it is switched before each pair is
        // made.
        ASSERT_EQ(setCudaDevice(d), S_OK);
        ASSERT_EQ(allocPitchedBuffer(&buffers[d], 4, 100, 100), S_OK);
        ASSERT_EQ(createCudaStream(&streams[d]), S_OK);
    }
    // The reset releases the memory behind the records, so they are not freed one by one
    // afterwards.
    ASSERT_EQ(resetGpuDevices(), S_OK);
    for (int d : {0, 2}) {
        EXPECT_EQ(liveCount(d), 0);
        EXPECT_EQ(liveBytes(d), 0u);
        EXPECT_EQ(liveStreams(d), 0);
        EXPECT_EQ(cuda::testing::liveAllocationCount(d), 0u);
        EXPECT_EQ(cuda::testing::liveStreamCount(d), 0u);
    }
    EXPECT_EQ(liveCount(1), 1) << "an insufficient device is not touched";
    EXPECT_EQ(cuda::testing::liveAllocationCount(1), 1u);

    // Resetting the current device does not ask whether it is sufficient, so it also clears the
    // old device that the reset above passed over.
    ASSERT_EQ(setCudaDevice(1), S_OK);
    ASSERT_EQ(resetCurrentCudaDevice(), S_OK);
    EXPECT_EQ(liveCount(1), 0);
    EXPECT_EQ(liveStreams(1), 0);
    EXPECT_EQ(cuda::testing::liveAllocationCount(1), 0u);
    // Index 3 lies one past the table of three. The code is checked through the helper and as a
    // literal, so an error in the helper itself would show.
    EXPECT_EQ(setCudaDevice(3), gpuRuntimeResult(cuda::kErrorInvalidDevice));
    EXPECT_EQ(setCudaDevice(3), static_cast<HRESULT>(0x83330065u));
}

TEST_F(GpuDevices, DeviceNamesAndTheirFailure)
{
    useDevices({{"GeForce Test", 7, 5, 2ull << 30}});
    char name[8] = "keep";
    // A failed query leaves the caller's buffer as it was.
    EXPECT_EQ(getCudaDeviceName(1, name, sizeof name), static_cast<HRESULT>(0x83330065u));
    EXPECT_STREQ(name, "keep");
    ASSERT_EQ(getCudaDeviceName(0, name, sizeof name), S_OK);
    // Eight bytes hold seven characters and the terminating zero, so the longer name is cut and
    // not refused.
    EXPECT_STREQ(name, "GeForce");
    char full[64];
    ASSERT_EQ(getCudaDeviceName(0, full, sizeof full), S_OK);
    EXPECT_STREQ(full, "GeForce Test");
}

// A failed query's error is its answer, not the thread's pending error: the
// check after an upload or a launch on the same thread finds nothing. An
// error pending from earlier work survives a query that succeeds.
TEST_F(GpuDevices, AFailedQueryLeavesNoErrorForTheThreadsNextCheck)
{
    const std::vector<cuda::DeviceDescription> one = {{"GeForce Test", 7, 5, 2ull << 30}};
    struct Case {
        const char* name;
        std::vector<cuda::DeviceDescription> table;
        // A plain function pointer suffices because the lambdas below capture nothing; each one
        // owns the outputs it passes.
        HRESULT (*query)();
    };
    const Case cases[] = {
        {"name of a device past the table", one,
         [] {
             char name[64];
             return getCudaDeviceName(7, name, sizeof name);
         }},
        {"listing without a device", {},
         [] {
             std::uint32_t devices[kGpuListMaximum];
             std::uint32_t count = 0;
             return listGpuDevicesForDisplay(devices, &count);
         }},
        {"selection without a device", {},
         [] {
             GrowableArray<std::uint32_t> list;
             return selectGpuDevices(kAllGpuDevices, &list);
         }},
        {"availability without a device", {},
         [] {
             std::int32_t mb = 0, major = 0, minor = 0;
             return queryGpuAvailability(&mb, &major, &minor);
         }},
        {"reset without a device", {}, [] { return resetGpuDevices(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useDevices(c.table);
        EXPECT_TRUE(FAILED(c.query()));
        // Peeking does not clear the error, so the check that follows sees the same state a worker
        // thread would.
        EXPECT_EQ(cuda::peekAtLastError(), cuda::kSuccess);
        EXPECT_EQ(checkCudaErrorAndReport(nullptr), S_OK);
    }

    useDevices(one);
    // Freeing an address that was never allocated is the earlier work whose error must survive the
    // two successful queries.
    EXPECT_NE(cuda::freeDevice(reinterpret_cast<void*>(std::uintptr_t{0x1000})), cuda::kSuccess);
    const cuda::Error pending = cuda::peekAtLastError();
    ASSERT_NE(pending, cuda::kSuccess);
    char name[64];
    ASSERT_EQ(getCudaDeviceName(0, name, sizeof name), S_OK);
    std::uint32_t devices[kGpuListMaximum];
    std::uint32_t count = 0;
    ASSERT_EQ(listGpuDevicesForDisplay(devices, &count), S_OK);
    // This read clears the error, so it has to stand after both queries.
    EXPECT_EQ(cuda::getLastError(), pending) << "a successful query took the pending error";
}

} // namespace
} // namespace vm

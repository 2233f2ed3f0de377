/*
 * Checks how pending runtime errors become result codes and report texts, and how streams are
 * counted per device. The fixture installs a single 1 GiB device; tests then provoke real refusals
 * or arm a failure for the next runtime call. A sink object records what the error check reports,
 * so a test can compare the returned code with the reported one. Reading an error clears it, so
 * the order of the checks within a test matters.
 */
#include "applications/mvs/gpu/cuda_error_check.h"

#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "platform/cuda/kernel_launch.h"

#include <string>

namespace vm {
namespace {

using testing::GpuTest;

// Records the error reports it receives.
class ErrorSink final : public ComObject<ErrorSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override { ++otherCalls; }
    // The comma expression counts the call and then yields the result; a test expects the count to
    // stay 0, as an error check must use ReportError alone.
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return ++otherCalls, S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return ++otherCalls, S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return ++otherCalls, S_OK; }
    bool IsCancelled() override { return ++otherCalls, false; }
    void EndStage(HRESULT, std::int32_t*) override { ++otherCalls; }
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t* detail) override
    {
        codes.push_back(code);
        // The message argument carries either a string id or a text pointer, so it must be tested
        // before the cast; an id is stored as the marker "#id".
        texts.push_back(isStringIdArgument(message) ? u"#id" : reinterpret_cast<const char16_t*>(message));
        details.push_back(detail);
        return S_OK;
    }
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }

    std::vector<HRESULT> codes;
    std::vector<std::u16string> texts;
    std::vector<const char16_t*> details;
    int otherCalls = 0;
};

class CudaErrorCheck : public GpuTest {
protected:
    void SetUp() override { useDevices({{"Device", 7, 5, 1ull << 30}}); }
};

TEST_F(CudaErrorCheck, APendingErrorIsReportedOnceWithTheCodeReturned)
{
    Holder<ErrorSink> sink;
    ASSERT_EQ((createObject<ErrorSink, ErrorSink>(sink.put())), S_OK);

    const CudaErrorReport clean = checkCudaError();
    EXPECT_EQ(clean.ok, 1);
    EXPECT_EQ(clean.text[0], u'\0');
    EXPECT_EQ(checkCudaErrorAndReport(sink.get()), S_OK);
    EXPECT_TRUE(sink->codes.empty());
    EXPECT_EQ(sink->otherCalls, 0);

    // An allocation the device cannot hold leaves error 2 pending.
    void* block = nullptr;
    // 2^20 bytes by 4096 rows is 4 GiB, four times what the fixture's device holds.
    std::size_t pitch = 0;
    ASSERT_EQ(cuda::mallocPitch(&block, &pitch, 1 << 20, 4096), cuda::kErrorMemoryAllocation);
    EXPECT_EQ(checkCudaErrorAndReport(sink.get()), kGpuError);
    ASSERT_EQ(sink->codes.size(), 1u);
    EXPECT_EQ(sink->codes[0], static_cast<HRESULT>(0x83330FF3u)) << "the failing code, not a level";
    EXPECT_EQ(sink->texts[0], u"CUDA error : 2 : out of memory.\n");
    EXPECT_EQ(sink->details[0], nullptr);
    EXPECT_EQ(checkCudaErrorAndReport(sink.get()), S_OK) << "reading the error cleared it";
    EXPECT_EQ(sink->codes.size(), 1u);

    // Without a sink the code is still answered.
    (void)cuda::setDevice(9);
    // The failed selection of device 9, in a table of one, leaves the error this check finds.
    EXPECT_EQ(checkCudaErrorAndReport(nullptr), kGpuError);
}

TEST_F(CudaErrorCheck, ALaunchFailureSurfacesAtTheNextSynchronisation)
{
    CudaStream stream;
    ASSERT_EQ(createCudaStream(&stream), S_OK);
    EXPECT_EQ(stream.device, 0);
    // The armed failure belongs to the launch, yet it shows up when the stream is synchronised, as
    // a launch itself returns no result here.
    cuda::testing::failNext(cuda::testing::FailPoint::Launch, cuda::kErrorIllegalAddress);
    cuda::launchKernel(cuda::gridFor(40, 40), cuda::kBlock16x16, stream.stream, [] {});
    EXPECT_EQ(checkCudaError().ok, 1) << "nothing pending before the synchronisation";
    // Error 700 is 0x2BC, which gives 0x833302BC; the same number appears in decimal in the text
    // below.
    EXPECT_EQ(synchronizeCudaStream(stream), static_cast<HRESULT>(0x833302BCu));
    const CudaErrorReport report = checkCudaError();
    EXPECT_EQ(report.ok, 0);
    EXPECT_EQ(std::u16string(report.text), u"CUDA error : 700 : an illegal memory access was encountered.\n");
    EXPECT_EQ(destroyCudaStream(&stream), S_OK);
}

TEST_F(CudaErrorCheck, StreamsAreCountedPerDeviceAndResetToZero)
{
    CudaStream a, b;
    ASSERT_EQ(createCudaStream(&a), S_OK);
    ASSERT_EQ(createCudaStream(&b), S_OK);
    EXPECT_EQ(liveStreams(0), 2);
    EXPECT_EQ(destroyCudaStream(&b), S_OK);
    EXPECT_EQ(liveStreams(0), 1);

    // A stream that fails to synchronise stays, and stays counted.
    cuda::testing::failNext(cuda::testing::FailPoint::Synchronisation, cuda::kErrorIllegalAddress);
    // Destroying synchronises first, and a failure there ends the call before the stream or its
    // count is touched.
    EXPECT_EQ(destroyCudaStream(&a), static_cast<HRESULT>(0x833302BCu));
    EXPECT_EQ(liveStreams(0), 1);
    EXPECT_EQ(cuda::testing::liveStreamCount(0), 1u);

    ASSERT_EQ(resetCurrentCudaDevice(), S_OK);
    EXPECT_EQ(liveStreams(0), 0);
    // The record still holds the old handle, which the runtime refuses with error 400 (0x190). The
    // count must stay 0 and not drop to -1.
    EXPECT_EQ(destroyCudaStream(&a), static_cast<HRESULT>(0x83330190u)) << "the reset destroyed it";
    EXPECT_EQ(liveStreams(0), 0);
}

TEST_F(CudaErrorCheck, DevicesWithoutCountersAreRefused)
{
    // 65 entries make index 64 valid for the runtime but one past the last counter slot, so the
    // refusal (101, 0x65) comes from the counter lookup and no stream is created.
    std::vector<cuda::DeviceDescription> table(65, cuda::DeviceDescription{"D", 7, 5, 1ull << 30});
    useDevices(table);
    ASSERT_EQ(cuda::setDevice(64), cuda::kSuccess);
    CudaStream stream;
    EXPECT_EQ(createCudaStream(&stream), static_cast<HRESULT>(0x83330065u));
    EXPECT_EQ(cuda::testing::liveStreamCount(64), 0u);
}

} // namespace
} // namespace vm

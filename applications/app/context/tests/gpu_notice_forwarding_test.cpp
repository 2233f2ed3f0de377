#include "applications/app/context/gpu_notice_forwarding.h"

#include "applications/app/context/application_context.h"
#include "applications/mvs/gpu/device_memory.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vm {
namespace {

TEST(GpuNoticeForwarding, AShortageOnAWorkerIsAnsweredAtOnceAndShownLaterOnTheMainQueue)
{
    HeadlessUiServices ui;
    ApplicationContext::Options options;
    options.ui = &ui;
    Holder<IApplicationContext> holder;
    ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
    auto* context = static_cast<ApplicationContext*>(holder.get());
    cuda::setDeviceTable({{"Small", 7, 5, 60ull << 20}});

    {
        GpuNoticeForwarding forwarding(&ui);
        // The worker's allocation needs more than the device has; it must
        // come back with its result while the main queue has not run yet,
        // so a worker that waited for the box would never get here.
        std::atomic<HRESULT> result{S_OK};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            DevicePitchedBuffer buffer;
            result = allocPitchedBuffer(&buffer, 16, 1024, 1024);
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(done) << "the worker waited for the user";
        worker.join();
        EXPECT_EQ(result.load(), kGpuNotEnoughMemory);
        EXPECT_TRUE(ui.messages().empty()) << "shown by the main queue, not on the worker";

        ASSERT_EQ(context->pumpApplication(), S_OK);
        const auto shown = ui.messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, u"nVidia CUDA");
        EXPECT_EQ(shown[0].text.rfind(u"An error has occurred in CUDA module.\nLow device 0 memory - used: 0.000000, "
                                      u"free: 60.000000, total: 60.000000, needed 66.000000",
                                      0),
                  0u);
        EXPECT_EQ(shown[0].flags, 0u);
    }

    // Once the forwarding has ended, notices no longer reach the interface.
    DevicePitchedBuffer buffer;
    EXPECT_EQ(allocPitchedBuffer(&buffer, 16, 1024, 1024), kGpuNotEnoughMemory);
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_EQ(ui.messages().size(), 1u);

    cuda::restoreDefaultDeviceTable();
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
}

} // namespace
} // namespace vm

// A crash report that could not be sent asks from the processing thread
// whether to save the dump elsewhere: the window answers the question and
// shows its Save dialog on the user-interface thread while the worker
// waits, and the dump goes where the dialog chose.
#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/crash/crash_upload.h"
#include "applications/app/services/standard_context_services.h"
#include "applications/frame/window_ui_services.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

// Presenters that note the thread each request came on.
class ThreadNotingMessages final : public IMessagePresenter {
public:
    // Records the request and whether it arrived on the thread that owns the Qt application
    // object, which is the user-interface thread here.
    MessageAnswer present(const MessageRequest& request) override
    {
        captions.push_back(request.caption);
        onUiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        // The same answer for each question; with it the save goes on to the file dialog.
        return MessageAnswer{6, false};
    }
    std::vector<std::u16string> captions;
    std::vector<bool> onUiThread;
};

class ThreadNotingFiles final : public IFileDialogPresenter {
public:
    // An empty answer plays the cancelled dialog: nothing is chosen and the result is false.
    bool choose(const FileDialogRequest& request, std::vector<std::u16string>& chosen) override
    {
        requests.push_back(request);
        onUiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        chosen = answer;
        return !answer.empty();
    }
    // Grows in step with onUiThread, so the same index describes the same request in both.
    std::vector<FileDialogRequest> requests;
    std::vector<bool> onUiThread;
    std::vector<std::u16string> answer;
};

class CrashDumpQuestionsTest : public testing::TempFolderTest {
protected:
    CrashDumpQuestionsTest() : TempFolderTest("vm-crash-questions") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be checked
        // here before going on without a folder.
        if (HasFatalFailure())
            return;
        (void)qtTestApplication();
        // Built from the inside out: the services take the presenters' front, and the context
        // takes both through its options.
        ui_ = std::make_unique<WindowUiServices>(messages_, files_);
        services_ = std::make_unique<StandardContextServices>(ui_.get(), &log_);
        ApplicationContext::Options options;
        options.ui = ui_.get();
        options.log = &log_;
        options.services = ContextServices::of(*services_);
        ASSERT_EQ(createApplicationContext(holder_.put(), options), S_OK);
        context_ = static_cast<ApplicationContext*>(holder_.get());
        // The services have to exist before the context, so they learn of it only afterwards.
        services_->attachContext(context_);
    }
    void TearDown() override
    {
        // Null when SetUp stopped early; there is no context to shut down then.
        if (context_)
            (void)context_->shutdownApplicationContext();
        TempFolderTest::TearDown();
    }

    // saveCrashDumpElsewhere on a worker, the user-interface thread turning
    // until it has answered.
    HRESULT saveFromWorker(const fs::path& dump)
    {
        // Fetched on the calling thread and kept alive until the worker has been joined, since the
        // worker uses its shell by reference.
        const AppServices app(context_);
        // Set after hr is written, so once the loop sees true the result is complete.
        std::atomic<bool> done{false};
        HRESULT hr = E_UNEXPECTED;
        std::thread worker([&] {
            hr = saveCrashDumpElsewhere(app.shell.get(), utf8ToUtf16(dump.string()).c_str());
            done = true;
        });
        // Joining straight away would hang: the worker waits for answers that this thread gives
        // while processing its events.
        while (!done.load())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        worker.join();
        return hr;
    }

    // The presenters and the log are declared before the objects that refer to them, so they are
    // destroyed after them.
    ThreadNotingMessages messages_;
    ThreadNotingFiles files_;
    MemoryContextLog log_;
    std::unique_ptr<WindowUiServices> ui_;
    std::unique_ptr<StandardContextServices> services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

TEST_F(CrashDumpQuestionsTest, AWorkersQuestionAndSaveDialogAreAnsweredOnTheUserInterfaceThread)
{
    const fs::path dump = dir_ / "VeldmarkCrash_1_2-3_4_5_6_7_VM.dmp";
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the worker starts.
    std::ofstream(dump, std::ios::binary) << "MDMP-bytes";
    const fs::path target = dir_ / "kept.dmp";
    files_.answer = {utf8ToUtf16(target.string())};

    ASSERT_EQ(saveFromWorker(dump), S_OK);
    ASSERT_EQ(messages_.captions.size(), 1u);
    EXPECT_EQ(utf16ToUtf8(messages_.captions[0]), "Veldmark Mini Dump");
    EXPECT_TRUE(messages_.onUiThread[0]);
    ASSERT_EQ(files_.requests.size(), 1u);
    EXPECT_TRUE(files_.onUiThread[0]) << "the Save dialog was shown from the worker";
    EXPECT_EQ(files_.requests[0].kind, FileDialogKind::Save);
    EXPECT_EQ(utf16ToUtf8(files_.requests[0].title), "Save crash dump");
    EXPECT_EQ(files_.requests[0].defaultExtension, u"dmp");
    EXPECT_EQ(files_.requests[0].initialName, utf8ToUtf16(dump.string()));
    // The dump is moved rather than copied: gone from its old place, with its bytes unchanged in
    // the chosen file.
    EXPECT_FALSE(fs::exists(dump));
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "MDMP-bytes");

    // A Save dialog cancelled on the user-interface thread leaves the dump
    // for the next start.
    std::ofstream(dump, std::ios::binary) << "again";
    // Turns the next dialog into a cancelled one. The call still reports S_OK, so the remaining
    // dump file is what shows the difference.
    files_.answer.clear();
    ASSERT_EQ(saveFromWorker(dump), S_OK);
    // The recordings of the first round are still there, so the second request is at index 1.
    ASSERT_EQ(files_.onUiThread.size(), 2u);
    EXPECT_TRUE(files_.onUiThread[1]);
    EXPECT_TRUE(fs::exists(dump));
}

} // namespace
} // namespace vm

/*
 * Tests the task factories, the registered application context with posting to its executor, the
 * processing notifications and opening a file with the desktop. Most tests create a task, call
 * Invoke directly and compare the result with what the callee recorded, in statics or in an
 * EventLog whose lines also show the order of calls. The posting tests instead register a fake
 * context, submit, and call RunPending to make the queued work run. The registration is shared by
 * the whole process, so each test that sets it has to clear it again, or later tests that expect
 * no context would fail.
 */
#include "applications/core/tasks/closures.h"

#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/core/tasks/processing_notifications.h"
#include "applications/core/tasks/shell_open_task.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/core/tasks/tests/task_test_support.h"
#include "platform/desktop_open.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::EventLog;
using testing::lines;

// Reads the count from what Release returns after a matching AddRef, so the temporary reference is
// not included: an object with one holder gives 1. The number means something only while no other
// thread changes the count.
std::uint32_t referenceCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// An object whose teardown is logged, to see release order.
class Tracked final : public ComObject<Tracked, IUnknown> {
public:
    // Has to run before the object is destroyed, because the destructor writes through log_
    // without a check. The log is borrowed, so tests declare it ahead of the holders and tasks
    // that may release the object last.
    HRESULT init(EventLog* log, const char* name)
    {
        log_ = log;
        name_ = name;
        return S_OK;
    }
    ~Tracked() override { log_->add("released " + name_); }

    // Answers its own argument as the result, so one call shows both that the bound value arrived
    // and that the result came back. The log line records whether a sink was passed.
    HRESULT member(std::uint32_t argument, IProgressReportCallback* sink)
    {
        log_->add("member " + std::to_string(argument) + (sink ? " sink" : " null"));
        return static_cast<HRESULT>(argument);
    }
    bool flagMember(bool flag)
    {
        log_->add(flag ? "flag true" : "flag false");
        return answer;
    }
    HRESULT posted(std::uint32_t workerIndex, IProgressReportCallback*)
    {
        log_->add("posted " + std::to_string(workerIndex));
        return S_OK;
    }

    // What flagMember returns; a test sets it before invoking to see how a bool becomes an
    // HRESULT.
    bool answer = false;

private:
    EventLog* log_ = nullptr;
    std::string name_;
};

Holder<Tracked> tracked(EventLog& log, const char* name) { return testing::make<Tracked>(log, name); }

TEST(Closures, FunctionTasksPassTheirBoundValues)
{
    // The lambdas below capture nothing, so they report what they received through statics.
    static ITask* seenTask;
    static std::uint32_t seen[3];
    static IProgressReportCallback* seenSink;
    // A made-up address that is only compared, never dereferenced. It works as long as the task
    // passes the sink through without calling it or counting a reference on it.
    auto sink = reinterpret_cast<IProgressReportCallback*>(0x1000);

    Holder<ITask> task;
    ASSERT_EQ(createFunctionTask(task.put(),
                                 [](ITask* self, std::uint32_t worker, IProgressReportCallback* s) -> HRESULT {
                                     seenTask = self;
                                     seen[0] = worker;
                                     seenSink = s;
                                     return S_FALSE;
                                 }),
              S_OK);
    // S_FALSE differs from the usual S_OK, so a task that dropped the function's result would be
    // noticed.
    EXPECT_EQ(task->Invoke(7, sink), S_FALSE);
    EXPECT_EQ(seenTask, task.get());
    EXPECT_EQ(seen[0], 7u);
    EXPECT_EQ(seenSink, sink);

    auto valueFunction = [](std::uint32_t v, std::uint32_t worker, IProgressReportCallback*) -> HRESULT {
        seen[0] = v;
        seen[1] = worker;
        return S_OK;
    };
    ASSERT_EQ(createFunctionTask1(task.put(), valueFunction), S_OK);
    task->Invoke(3, nullptr);
    // The first task left 7 in seen[0], so reading 0 shows that the value omitted at creation was
    // really passed as zero. The worker index follows it as the second parameter.
    EXPECT_EQ(seen[0], 0u);
    EXPECT_EQ(seen[1], 3u);
    ASSERT_EQ(createFunctionTask1(task.put(), valueFunction, 42), S_OK);
    task->Invoke(0, nullptr);
    EXPECT_EQ(seen[0], 42u);

    ASSERT_EQ(createFunctionTaskEx(
                  task.put(),
                  [](std::uint32_t x, std::uint32_t y, IProgressReportCallback* s) -> HRESULT {
                      seen[0] = x;
                      seen[1] = y;
                      seenSink = s;
                      return S_OK;
                  },
                  11, 12),
              S_OK);
    // With two bound values there is no parameter left for the worker index: 99 goes in, but the
    // function sees 11 and 12. The sink still arrives.
    task->Invoke(99, sink);
    EXPECT_EQ(seen[0], 11u);
    EXPECT_EQ(seen[1], 12u);
    EXPECT_EQ(seenSink, sink);
}

TEST(Closures, NullFunctionsAndOversizedBlocksAreRefused)
{
    Holder<ITask> task;
    EXPECT_EQ(createFunctionTask(task.put(), nullptr), E_INVALIDARG);
    EXPECT_EQ(createFunctionTask1(task.put(), nullptr), E_INVALIDARG);
    EXPECT_EQ(createFunctionTaskEx(task.put(), nullptr, 1, 2), E_INVALIDARG);
    EXPECT_EQ(createInterfaceTask(task.put(), nullptr, nullptr, nullptr), E_INVALIDARG);
    auto blockFunction = [](void*, std::uint32_t, IProgressReportCallback*) -> HRESULT { return S_OK; };
    // One byte over the limit, the smallest block that must be refused for its size.
    unsigned char big[kMaxArgumentBlockBytes + 1] = {};
    EXPECT_EQ(createArgumentBlockTask(task.put(), blockFunction, big, sizeof big), E_INVALIDARG);
    // A null block with a size of 4 is refused, since there would be nothing to copy.
    EXPECT_EQ(createArgumentBlockTask(task.put(), blockFunction, nullptr, 4), E_INVALIDARG);
    EXPECT_EQ(createArgumentBlockTask(task.put(), nullptr, big, 4), E_INVALIDARG);
    EXPECT_EQ(createFunctionTask(nullptr, [](ITask*, std::uint32_t, IProgressReportCallback*) { return S_OK; }),
              E_POINTER);
}

TEST(Closures, ArgumentBlockRunsOnAFreshCopyEachTime)
{
    struct Block {
        std::int32_t result;
        std::uint32_t kind;
    };
    static std::vector<std::uint32_t> kinds;
    // The vector is static and would otherwise keep entries if the test ran again in the same
    // process.
    kinds.clear();
    Block block{-5, 77};
    Holder<ITask> task;
    ASSERT_EQ(createArgumentBlockTask(
                  task.put(),
                  [](void* data, std::uint32_t, IProgressReportCallback*) -> HRESULT {
                      auto* b = static_cast<Block*>(data);
                      kinds.push_back(b->kind);
                      // Spoils the block it was given. If the runs shared one block, the second
                      // would record 0 instead of 77.
                      b->kind = 0;
                      return b->result;
                  },
                  &block, sizeof block),
              S_OK);
    block.kind = 1; // the task copied the block at creation
    // The result -5 is read from the copied block, so a negative value has to pass through Invoke
    // unchanged.
    EXPECT_EQ(task->Invoke(0, nullptr), -5);
    EXPECT_EQ(task->Invoke(0, nullptr), -5);
    EXPECT_EQ(kinds, (std::vector<std::uint32_t>{77, 77}));
}

TEST(Closures, InterfaceTaskHoldsBothAndReleasesTheSecondFirst)
{
    EventLog log;
    Holder<ITask> task;
    {
        // These holders end with the inner scope, before the log is checked. Any "released" line
        // at that point would mean that the task had not taken its own references.
        auto first = tracked(log, "first");
        auto second = tracked(log, "second");
        static IUnknown* seen[2];
        ASSERT_EQ(createInterfaceTask(
                      task.put(), first.get(),
                      [](IUnknown* a, IUnknown* b, IProgressReportCallback*) -> HRESULT {
                          seen[0] = a;
                          seen[1] = b;
                          return S_OK;
                      },
                      second.get()),
                  S_OK);
        task->Invoke(0, nullptr);
        EXPECT_EQ(seen[0], first.get());
        EXPECT_EQ(seen[1], second.get());
    }
    EXPECT_TRUE(log.take().empty()) << "the task holds its own references";
    // Drops the last references to both objects, so their destructors log the order in which the
    // task lets go: second, then first.
    task.reset();
    EXPECT_EQ(log.take(), lines({"released second", "released first"}));
}

TEST(Closures, BoundMemberTasksCallTheMemberOnTheHeldObject)
{
    EventLog log;
    auto object = tracked(log, "object");
    const std::uint32_t baseline = referenceCount(object.get());

    Holder<ITask> task;
    ASSERT_EQ(createBoundMemberTask(task.put(), object.get(), &Tracked::member, 5), S_OK);
    EXPECT_EQ(referenceCount(object.get()), baseline + 1);
    // Invoke gets a worker index and a sink, but the member sees neither: the log shows the bound
    // 5 and a null sink. The result 5 is the member's own answer.
    EXPECT_EQ(task->Invoke(3, reinterpret_cast<IProgressReportCallback*>(0x1000)), 5);
    EXPECT_EQ(log.take(), lines({"member 5 null"}));
    task.reset();
    EXPECT_EQ(referenceCount(object.get()), baseline);

    struct Case {
        bool answer;
        HRESULT expected;
    };
    // True becomes S_FALSE and false becomes S_OK, both of them success codes, so SUCCEEDED cannot
    // tell them apart. The flag handed to the member is a separate matter: none is given at
    // creation, and the log shows true in both cases.
    for (const Case c : {Case{true, S_FALSE}, Case{false, S_OK}}) {
        object->answer = c.answer;
        ASSERT_EQ(createBoundMemberTask2(task.put(), object.get(), &Tracked::flagMember), S_OK);
        EXPECT_EQ(task->Invoke(0, nullptr), c.expected);
        EXPECT_EQ(log.take(), lines({"flag true"}));
    }
    task.reset();
    // The cast gives the null pointer a type from which the template can deduce the object's
    // class.
    EXPECT_EQ(createBoundMemberTask(task.put(), static_cast<Tracked*>(nullptr), &Tracked::member, 0), E_INVALIDARG);
}

// ---------------------------------------------------------------------------
// The registered application context and the main queue.

class RegisteredContext : public ::testing::Test {
protected:
    // Creates the context and the executor but connects nothing: the context is not registered and
    // the fake has no executor. Tests add each step themselves, so they can check the answers in
    // between.
    void SetUp() override
    {
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ((createObject<IApplicationContext, vm::testing::FakeApplicationContext>(context.put())), S_OK);
        // The downcast is valid because the line above created exactly this class. The pointer is
        // borrowed from the holder.
        fake = static_cast<vm::testing::FakeApplicationContext*>(context.get());
        ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
    }
    // Clears the registration even after a failed assertion, so the next test starts without a
    // context.
    void TearDown() override { registerApplicationContext(nullptr); }

    // The fake borrows the executor without a reference; the fixture's holder keeps it alive.
    void useExecutor() { fake->taskExecutor = executor.get(); }

    EventLog log;
    Holder<IApplicationContext> context;
    vm::testing::FakeApplicationContext* fake = nullptr;
    Holder<ITaskExecutor> executor;
};

TEST_F(RegisteredContext, RegistrationHoldsOneReferenceUntilReplaced)
{
    Holder<IApplicationContext> found;
    EXPECT_EQ(getApplicationContext(found.put()), E_FAIL);
    EXPECT_EQ(getApplicationContext(nullptr), E_POINTER);

    const std::uint32_t baseline = referenceCount(context.get());
    EXPECT_EQ(registerApplicationContext(context.get()), S_OK);
    EXPECT_EQ(referenceCount(context.get()), baseline + 1);
    EXPECT_EQ(getApplicationContext(found.put()), S_OK);
    EXPECT_EQ(found.get(), context.get());
    // Gives back the lookup's reference; otherwise the count checked below would be one above the
    // baseline.
    found.reset();

    EXPECT_EQ(registerApplicationContext(nullptr), S_OK);
    EXPECT_EQ(referenceCount(context.get()), baseline);
    EXPECT_EQ(getApplicationContext(found.put()), E_FAIL);
}

TEST_F(RegisteredContext, SubmitTaskReachesTheMainExecutor)
{
    auto t = testing::make<testing::LoggingTask>(log, "t");
    EXPECT_EQ(submitTask(nullptr), E_INVALIDARG);
    EXPECT_EQ(submitTask(t.get()), E_FAIL) << "no context";
    registerApplicationContext(context.get());
    // The fake answers E_FAIL for a member that was not set, and submitTask gives the same code as
    // it does without a context.
    EXPECT_EQ(submitTask(t.get()), E_FAIL) << "a context without an executor";
    useExecutor();
    EXPECT_EQ(submitTask(t.get()), S_OK);
    // Submitting only queues the task; it runs, and logs, in RunPending.
    EXPECT_TRUE(log.take().empty());
    executor->RunPending();
    EXPECT_EQ(log.take(), lines({"t:t"}));
}

TEST_F(RegisteredContext, PostingHelpersNeedAContext)
{
    auto object = tracked(log, "object");
    const std::uint32_t baseline = referenceCount(object.get());
    EXPECT_EQ(postBoundCall(object.get(), &Tracked::posted), E_UNEXPECTED);
    EXPECT_EQ(postBoundCallArgs(Holder<Tracked>(object.get()), &Tracked::member, 1), E_UNEXPECTED);
    EXPECT_EQ(postBoundFlagCall(Holder<Tracked>(object.get()), &Tracked::flagMember), E_UNEXPECTED);
    EXPECT_EQ(referenceCount(object.get()), baseline) << "no task outlives a refused post";

    registerApplicationContext(context.get());
    useExecutor();
    EXPECT_EQ(postBoundCall(object.get(), &Tracked::posted), S_OK);
    EXPECT_EQ(postBoundCallArgs(Holder<Tracked>(object.get()), &Tracked::member, 9), S_OK);
    EXPECT_EQ(postBoundFlagCall(Holder<Tracked>(object.get()), &Tracked::flagMember), S_OK);
    // Three posts add only two references, so one of the queued calls does not keep the object
    // alive. Here the test's own holder does that until RunPending has finished.
    EXPECT_EQ(referenceCount(object.get()), baseline + 2) << "the queued tasks hold the object";
    executor->RunPending();
    // The calls run in the order they were posted. The worker index is 0, the member with a bound
    // argument gets a null sink, and the flag arrives as true.
    EXPECT_EQ(log.take(), lines({"posted 0", "member 9 null", "flag true"}));
    EXPECT_EQ(referenceCount(object.get()), baseline);
}

TEST_F(RegisteredContext, MainQueueExecutingFollowsTheRunningCommand)
{
    EXPECT_FALSE(isMainQueueExecuting());
    registerApplicationContext(context.get());
    useExecutor();
    auto command = testing::make<testing::LoggingCommand>(log, "c");
    // Starts as false, so the check below also fails if the command's hook never ran.
    bool during = false;
    command->onExecute = [&] { during = isMainQueueExecuting(); };
    submitTask(command.get());
    executor->RunPending();
    EXPECT_TRUE(during);
    EXPECT_FALSE(isMainQueueExecuting());
}

// A lookup has to take its reference before a concurrent unregistration can drop the last one.
// Otherwise a reader would call getMainThreadId on a destroyed context, which shows up as a crash
// or a sanitizer report and not as a failed expectation.
TEST_F(RegisteredContext, LookupsRaceWithRegistration)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                Holder<IApplicationContext> found;
                if (SUCCEEDED(getApplicationContext(found.put())))
                    (void)found->getMainThreadId();
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        Holder<IApplicationContext> fresh;
        ASSERT_EQ((createObject<IApplicationContext, vm::testing::FakeApplicationContext>(fresh.put())), S_OK);
        registerApplicationContext(fresh.get());
        fresh.reset(); // the registration now holds the only reference
        // Destroys the context unless a reader holds it at this moment, in which case the reader's
        // release does.
        registerApplicationContext(nullptr);
    }
    // The readers use stop by reference, so they have to be told to end and joined before it goes
    // out of scope.
    stop = true;
    for (auto& r : readers)
        r.join();
}

// ---------------------------------------------------------------------------
// Processing notifications.

class ListeningContext final
    : public ComObject<ListeningContext, IApplicationContext, IAppEventListener, IProcessingSections> {
public:
    HRESULT pumpApplication() override { return S_OK; }
    HRESULT shutdownApplicationContext() override { return S_OK; }
    HRESULT getTaskExecutor(ITaskExecutor**) override { return E_FAIL; }
    HRESULT getObjectCache(IObjectCache**) override { return E_FAIL; }
    HRESULT getEntityTypeRegistry(IEntityTypeRegistry**) override { return E_FAIL; }
    std::uint32_t getMainThreadId() override { return 1; }

    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        codes.push_back(code);
        std::uint32_t words[8] = {};
        // Copies eight words, 32 bytes, whatever the event code, so every payload sent to this
        // listener has to be at least that long.
        std::memcpy(words, data, sizeof words);
        payloads.emplace_back(words, words + 8);
        return S_OK;
    }
    void markSectionBegun(std::uint32_t index) override { marked.push_back(index); }

    std::vector<std::uint32_t> codes;
    std::vector<std::vector<std::uint32_t>> payloads;
    std::vector<std::uint32_t> marked;
};

TEST(ProcessingNotifications, BroadcastThroughTheRegisteredContext)
{
    Holder<ITask> begins;
    Holder<ITask> ends;
    ASSERT_EQ(createProcessingBeginsTask(begins.put(), 0x10001, 2), S_OK);
    std::uint32_t outcome[8] = {static_cast<std::uint32_t>(E_ABORT), 0x10001, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(createProcessingEndsTask(ends.put(), outcome, sizeof outcome), S_OK);
    Holder<ITask> refused;
    // The size is in bytes: 2 is far short of the 32 that the outcome occupies.
    EXPECT_EQ(createProcessingEndsTask(refused.put(), outcome, 2), E_INVALIDARG);

    // Without a context both do nothing.
    EXPECT_EQ(begins->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(ends->Invoke(0, nullptr), S_OK);

    Holder<IApplicationContext> context;
    ASSERT_EQ((createObject<IApplicationContext, ListeningContext>(context.put())), S_OK);
    auto* listening = static_cast<ListeningContext*>(context.get());
    registerApplicationContext(context.get());
    EXPECT_EQ(begins->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(ends->Invoke(0, nullptr), S_OK);
    // The local holder still owns the context, so listening stays valid for the checks below.
    registerApplicationContext(nullptr);

    EXPECT_EQ(listening->marked, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(listening->codes, (std::vector<std::uint32_t>{kAppEventProcessingBegins, kAppEventProcessingEnds}));
    // The first bound value is the first word of the payload and the rest is zero. The second
    // value, 2, is not in the payload; it reaches the context through markSectionBegun.
    EXPECT_EQ(listening->payloads[0], (std::vector<std::uint32_t>{0x10001, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(listening->payloads[1], std::vector<std::uint32_t>(outcome, outcome + 8));
}

// ---------------------------------------------------------------------------
// Opening with the desktop.

std::vector<std::string> launched;
std::string launchedFolder;

// Stands in for starting a process: it copies the null-terminated argument list and answers
// success. Each call replaces the previous record, so a test case sees only its own launch.
HRESULT recordLaunch(const char* const* argv, const char* folder)
{
    launched.clear();
    for (const char* const* a = argv; *a; ++a)
        launched.emplace_back(*a);
    // The marker tells a null folder from an empty one.
    launchedFolder = folder ? folder : "(none)";
    return S_OK;
}

TEST(ShellOpenTask, HandsTheFileToTheDesktopAsOneArgument)
{
    vm::testing::setProcessLauncher(recordLaunch);
    struct Case {
        const char16_t* file;
        const char16_t* parameters;
        std::vector<std::string> argv;
    };
    // Spaces and shell characters in the file stay inside one argument. Null or empty parameters
    // lead to xdg-open; otherwise the file itself is the program, and its parameters are split at
    // spaces, with quotes keeping "two words" together and the double space adding no empty
    // argument. The last row shows UTF-16 turned into UTF-8: U+00E9 becomes the bytes c3 a9.
    const Case cases[] = {
        {u"/tmp/a b; rm -rf ~.txt", nullptr, {"xdg-open", "/tmp/a b; rm -rf ~.txt"}},
        {u"https://example.com/?q=1&x=$(y)", u"", {"xdg-open", "https://example.com/?q=1&x=$(y)"}},
        {u"/opt/viewer", u"--open \"two words\"  last", {"/opt/viewer", "--open", "two words", "last"}},
        {u"/tmp/caf\u00e9", nullptr, {"xdg-open", "/tmp/caf\xc3\xa9"}},
    };
    for (const Case& c : cases) {
        Holder<ITask> task;
        ASSERT_EQ(createShellOpenTask(task.put(), c.file, c.parameters), S_OK);
        EXPECT_EQ(task->Invoke(0, nullptr), S_OK);
        EXPECT_EQ(launched, c.argv);
        EXPECT_EQ(launchedFolder, "(none)");
    }
    // The recorder has to go before the next test, which expects a failed start that recordLaunch
    // would answer with S_OK.
    vm::testing::setProcessLauncher(nullptr);

    Holder<ITask> task;
    EXPECT_EQ(createShellOpenTask(task.put(), nullptr, nullptr), E_INVALIDARG);
    // An empty name is accepted at creation and refused only when the task runs, unlike a null
    // one.
    ASSERT_EQ(createShellOpenTask(task.put(), u"", nullptr), S_OK);
    EXPECT_EQ(task->Invoke(0, nullptr), E_INVALIDARG) << "nothing to open";
}

TEST(ShellOpenTask, ReportsAProgramThatCannotStart)
{
    Holder<ITask> task;
    // The parameters matter: with them the path is started directly, so the missing program itself
    // causes the error, not xdg-open.
    ASSERT_EQ(createShellOpenTask(task.put(), u"/nonexistent/veldmark-no-such-program", u"--x"), S_OK);
    EXPECT_EQ(task->Invoke(0, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

} // namespace
} // namespace vm

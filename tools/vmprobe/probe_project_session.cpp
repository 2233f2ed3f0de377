/*
 * Takes one project through a run without a window. `start` hands the session's own services to a
 * new context, `open` and `saveTo` post their work to the processing queue and wait for it, and
 * `stop` shuts the context down. Both waiting methods share the one event `done`, so a session can
 * have only one task in flight. What a task leaves on the main queue runs when the calling thread
 * pumps it, which is why open and save end with `pump`.
 */
#include "tools/vmprobe/probe_project_session.h"

#include "applications/app/project/open_scene_command.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/text/guid_text.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/wide_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

namespace vmprobe {

namespace {

constexpr std::uint32_t kWaitMs = 120000;

// A task on the processing queue, waited for.
class WaitedTask final : public vm::ComObject<WaitedTask, vm::ITask> {
public:
    WaitedTask(std::function<HRESULT()> body, vm::Event* done) : body_(std::move(body)), done_(done) {}
    HRESULT Invoke(std::uint32_t, vm::IProgressReportCallback*) override
    {
        // The result is stored before the event is set, because the waiter reads `result` as soon
        // as it wakes.
        result = body_();
        done_->set();
        return result;
    }
    HRESULT result = E_UNEXPECTED;

private:
    std::function<HRESULT()> body_;
    // Not owned: the session's `done`, which has to outlive the task's call to `set`.
    vm::Event* done_;
};

} // namespace

HRESULT FileFrontEnd::createSfmPipeline(vm::IPropertySet* settings, ::ICoordinateSystemTable* table,
                                        vm::IControlPointStore* store, vm::IDiskCache* cache,
                                        vm::ISensorDatabase* sensors, vm::IMetadataCache* metadata,
                                        vm::ISfmPipeline** out)
{
    return vm::createSfmPipeline(out, settings, table, store, cache, sensors, metadata, &vm::defaultFrontEndSeam());
}

// In `ProjectSession` the stores are declared before `holder`, so they are destroyed after it, and
// the folder goes only once the session has dropped its context reference. The `error_code` form
// keeps a failed removal from throwing out of a destructor.
SessionStores::~SessionStores()
{
    std::error_code ec;
    if (!cacheFolder_.empty())
        std::filesystem::remove_all(cacheFolder_, ec);
}

HRESULT SessionStores::openDiskCache(vm::IPropertySet*, vm::IDiskCache** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // `mkdtemp` replaces the six X's in place and creates the folder, so the string must be
    // writable and two runs get different folders.
    std::string pattern = (std::filesystem::temp_directory_path() / "vmprobe-cache-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return E_FAIL;
    // Recorded before the cache is created, so the destructor removes the folder even if
    // `createDiskCache` fails.
    cacheFolder_ = pattern;
    vm::Holder<vm::IFileDiskCache> cache;
    VM_RETURN_IF_FAILED(
        vm::createDiskCache(vm::kDiskCacheGivenFolder, vm::utf8ToUtf16(cacheFolder_).c_str(), cache.put()));
    *out = cache.detach();
    return S_OK;
}

// A null cache, or one without the file interface, counts as closed already. The flag is not used,
// since the destructor deletes the whole folder.
HRESULT SessionStores::closeDiskCache(vm::IDiskCache* cache, bool)
{
    vm::Holder<vm::IFileDiskCache> file;
    if (cache && SUCCEEDED(cache->QueryInterface(iidOf<vm::IFileDiskCache>(),
                                                 reinterpret_cast<void**>(file.put()))))
        (void)file->close();
    return S_OK;
}

HRESULT SessionStores::createCoordinateSystems(vm::IPropertySet* settings, ::ICoordinateSystemTable** table,
                                               ::ICoordinateSystem** work)
{
    return vm::initWorkCoordinateSystem(settings, table, work);
}

HRESULT ProjectSession::start()
{
    // The options carry plain pointers to members of this session, so the session must stay in
    // place while the context runs.
    vm::ApplicationContext::Options options;
    options.ui = &ui;
    options.services.project = &files;
    options.services.alignment = &alignment;
    options.services.dataStores = &stores;
    if (logToFile) {
        VM_RETURN_IF_FAILED(vm::createLogFile(logFile.put()));
        options.log = static_cast<vm::LogFile*>(logFile.get());
    }
    // On failure `context` stays null, which `stop` takes as nothing to shut down.
    VM_RETURN_IF_FAILED(vm::createApplicationContext(holder.put(), options));
    context = static_cast<vm::ApplicationContext*>(holder.get());
    // The file service went into the options before the context existed, so it learns of the
    // context only here, ahead of the first project.
    files.attach(context);
    return context->startNewProject();
}

void ProjectSession::pump()
{
    // A pumped task can post another one, which a single round might leave behind.
    for (int i = 0; i < 6; ++i)
        context->pumpApplication();
}

HRESULT ProjectSession::onProcessing(std::function<HRESULT()> body)
{
    // Clears a signal left by an earlier task; with it still set, the wait could end at once and
    // `result` be read before `body` had run.
    done.reset();
    vm::Holder<WaitedTask> task(new (std::nothrow) WaitedTask(std::move(body), &done));
    HRESULT hr = task ? context->postProcessingTask(task.get()) : E_OUTOFMEMORY;
    // A failed post is returned without waiting. After 120000 ms without a signal the answer is
    // E_FAIL, otherwise it is whatever `body` returned.
    if (SUCCEEDED(hr))
        hr = done.wait(kWaitMs) == vm::WaitResult::Signalled ? task->result : E_FAIL;
    return hr;
}

// Must be called on the thread that pumps the main queue. A body that waits for main-queue work
// would hold up `onProcessing` until its timeout.
HRESULT ProjectSession::onProcessingPumped(std::function<HRESULT()> body)
{
    done.reset();
    vm::Holder<WaitedTask> task(new (std::nothrow) WaitedTask(std::move(body), &done));
    HRESULT hr = task ? context->postProcessingTask(task.get()) : E_OUTOFMEMORY;
    if (FAILED(hr))
        return hr;
    constexpr std::uint32_t kSliceMs = 5;
    // Counts slices, not clock time: 120000 / 5 gives 24000 rounds, and time spent inside
    // `pumpApplication` comes on top.
    for (std::uint32_t waited = 0; waited < kWaitMs; waited += kSliceMs) {
        context->pumpApplication();
        if (done.wait(kSliceMs) == vm::WaitResult::Signalled) {
            // Runs what the body posted to the main queue just before it finished.
            pump();
            return task->result;
        }
    }
    return E_FAIL;
}

HRESULT ProjectSession::open(const char* path)
{
    const std::u16string wide = vm::utf8ToUtf16(path);
    vm::Holder<vm::IUndoableCommand> command;
    HRESULT hr = vm::createOpenSceneCommand(context, &files, wide.c_str(), command.put());
    if (SUCCEEDED(hr))
        hr = onProcessing([&]() { return command->Execute(); });
    // Runs the main-queue part of the open, also after a failure; `hr` covers only creating the
    // command and its `Execute`.
    pump();
    return hr;
}

HRESULT ProjectSession::saveTo(const std::u16string& path)
{
    const HRESULT hr = onProcessing([&]() { return context->saveProjectToPath(path.c_str()); });
    pump();
    return hr;
}

HRESULT ProjectSession::openInPlace(const char* file)
{
    const std::string absolute = std::filesystem::absolute(file).string();
    VM_RETURN_IF_FAILED(start());
    VM_RETURN_IF_FAILED(open(absolute.c_str()));
    vm::StringHolder current;
    VM_RETURN_IF_FAILED(context->getProjectPath(current.put()));
    if (!current)
        return E_FAIL;
    // The suffix is simply appended: `/data/hall` becomes `/data/hall.vmproj`. If an earlier step
    // fails, `savePath` is left as it was.
    savePath = std::u16string(vm::stringText(current)) + u".vmproj";
    return S_OK;
}

HRESULT ProjectSession::entry(std::int32_t index, vm::ComponentEntry** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    vm::Holder<vm::IComponentEntry> held;
    VM_RETURN_IF_FAILED(context->getComponent(index, held.put()));
    // An entry that is not a `ComponentEntry` ends in E_NOINTERFACE.
    auto* known = dynamic_cast<vm::ComponentEntry*>(held.get());
    if (!known)
        return E_NOINTERFACE;
    // `held` gives up its reference on return, so the caller needs one of its own.
    known->AddRef();
    *out = known;
    return S_OK;
}

void ProjectSession::stop()
{
    if (context)
        (void)context->shutdownApplicationContext();
    // Makes a second `stop` do nothing; `holder` keeps its reference until the session is
    // destroyed.
    context = nullptr;
}

std::string hexCode(HRESULT hr)
{
    char text[16];
    // The cast prints the code's bit pattern: E_FAIL gives 0x80004005, ten characters and a
    // terminator in the 16 bytes.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string guidText(const GUID& id)
{
    char text[vm::kGuidTextBytes];
    (void)vm::formatGuid(id, text, sizeof text);
    return text;
}

GUID randomGuid(std::mt19937_64& random)
{
    GUID g{};
    // The two draws happen in this order, so an equally seeded generator yields the same ids. They
    // fill the 16 bytes as they come, with no version or variant bits set.
    const std::uint64_t a = random(), b = random();
    std::memcpy(&g, &a, 8);
    std::memcpy(reinterpret_cast<char*>(&g) + 8, &b, 8);
    return g;
}

} // namespace vmprobe

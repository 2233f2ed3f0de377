// `vmprobe project-state`: runs an application context with a main-window
// stand-in that records its title, starts a new project, optionally marks
// it modified and saves it through the save path with a project writer that
// only succeeds, and prints the last title and, on request, the initial
// render scene.
#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "platform/threading.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

constexpr std::uint32_t kSaveWaitMs = 60000;
constexpr std::size_t kMaxPathBytes = 32767;

class TitleWindow final : public vm::UiServices {
public:
    bool hasMainWindow() override { return true; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t*, const char16_t* text, std::uint32_t) override
    {
        std::fprintf(stderr, "vmprobe project-state: message '%s'\n", vm::utf16ToUtf8(text).c_str());
        return 1;
    }
    void setWaitCursor(bool) override {}
    void setMainWindowTitle(const char16_t* title) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        title_ = title ? title : u"";
    }
    std::u16string title()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return title_;
    }

private:
    std::mutex mutex_;
    std::u16string title_;
};

// The save task as the program runs it: on the processing queue.
class SaveTask final : public vm::ComObject<SaveTask, vm::ITask> {
public:
    SaveTask(vm::ApplicationContext* context, std::u16string path, vm::Event* done)
        : context_(context), path_(std::move(path)), done_(done)
    {
    }
    HRESULT Invoke(std::uint32_t, vm::IProgressReportCallback*) override
    {
        result = context_->saveProjectToPath(path_.c_str());
        done_->set();
        return result;
    }
    HRESULT result = E_UNEXPECTED;

private:
    vm::ApplicationContext* context_;
    std::u16string path_;
    vm::Event* done_;
};

int fail(vm::ApplicationContext* context, const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe project-state: %s failed with 0x%08X\n", what, static_cast<unsigned>(hr));
    if (context)
        context->shutdownApplicationContext();
    return 1;
}

void pumpAll(vm::ApplicationContext* context)
{
    // Titles posted by tasks that themselves post come after a few rounds.
    for (int i = 0; i < 4; ++i)
        context->pumpApplication();
}

// `done` stays alive until the context has shut down: the task still
// touches it after the waiter wakes.
HRESULT save(vm::ApplicationContext* context, const std::u16string& path, vm::Event* done)
{
    vm::Holder<SaveTask> task(new (std::nothrow) SaveTask(context, path, done));
    HRESULT hr = task ? context->postProcessingTask(task.get()) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr))
        hr = done->wait(kSaveWaitMs) == vm::WaitResult::Signalled ? task->result : E_FAIL;
    return hr;
}

// The nodes below the root depth first; a light's line carries the
// direction and colour word the node holds.
void dumpScene(vm::IRenderScene* scene)
{
    std::vector<vm::SceneNodeRecord> nodes;
    if (FAILED(vm::listSceneNodes(scene, nodes)))
        return;
    std::uint32_t lightNumber = 0;
    for (const vm::SceneNodeRecord& node : nodes) {
        std::printf("%s\n", vm::utf16ToUtf8(node.path).c_str());
        if (node.kind == vm::SceneNodeKind::Light) {
            std::printf("light %u %.6f %.6f %.6f 0x%08X\n", lightNumber++, static_cast<double>(node.light.direction[0]),
                        static_cast<double>(node.light.direction[1]), static_cast<double>(node.light.direction[2]),
                        static_cast<unsigned>(node.light.colour));
        }
    }
}

} // namespace

int runProjectState(int argc, char** argv)
{
    bool again = false;
    bool modify = false;
    bool title = false;
    bool scene = false;
    const char* savePath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--new") == 0) {
            again = true;
        } else if (std::strcmp(arg, "--modify") == 0) {
            modify = true;
        } else if (std::strcmp(arg, "--title") == 0) {
            title = true;
        } else if (std::strcmp(arg, "--dump-scene") == 0) {
            scene = true;
        } else if (std::strcmp(arg, "--save-path") == 0 && i + 1 < argc) {
            savePath = argv[++i];
            if (!*savePath || std::strlen(savePath) > kMaxPathBytes) {
                std::fprintf(stderr, "vmprobe project-state: bad --save-path\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "vmprobe project-state: unknown or incomplete option '%s'\n", arg);
            return 2;
        }
    }

    // Before the context: it outlives the context's shutdown.
    vm::Event saveDone(true);
    TitleWindow window;
    vm::ApplicationContext::Options options;
    options.ui = &window;
    vm::Holder<vm::IApplicationContext> holder;
    HRESULT hr = vm::createApplicationContext(holder.put(), options);
    if (FAILED(hr))
        return fail(nullptr, "start-up", hr);
    auto* context = static_cast<vm::ApplicationContext*>(holder.get());

    // The program starts a new project once the main window exists; --new
    // runs the new-scene command on top of it.
    if (FAILED(hr = context->startNewProject()))
        return fail(context, "new project", hr);
    if (again && FAILED(hr = context->startNewProject()))
        return fail(context, "new project", hr);
    pumpAll(context);
    if (modify) {
        context->markProjectModified(true);
        pumpAll(context);
    }
    if (savePath) {
        if (FAILED(hr = save(context, vm::utf8ToUtf16(savePath), &saveDone)))
            return fail(context, "save", hr);
        pumpAll(context);
    }
    if (title)
        std::printf("title: %s\n", vm::utf16ToUtf8(window.title()).c_str());
    if (scene) {
        vm::Holder<vm::IRenderScene> renderScene;
        if (FAILED(hr = context->getScene(renderScene.put())))
            return fail(context, "scene", hr);
        dumpScene(renderScene.get());
    }
    hr = context->shutdownApplicationContext();
    if (FAILED(hr))
        return fail(nullptr, "shutdown", hr);
    return 0;
}

} // namespace vmprobe

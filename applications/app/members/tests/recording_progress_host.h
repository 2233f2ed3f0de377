// A progress host that records what the tracker hands it: dispatched
// events, log lines (messages expanded from the string resources), lines
// for the file alone, posted notices (kept to be run later, as the main
// queue would) and started command lines.
#pragma once

#include "applications/app/members/progress_tracker.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/templates/message_template.h"

#include <mutex>
#include <string>
#include <vector>

namespace vm::testing {

class RecordingProgressHost final : public ProgressHost {
public:
    // The settings exist from the start, so a test can change a value and the tracker reads it
    // from the same property set.
    RecordingProgressHost() { (void)createPropertySet(settings.put()); }

    HRESULT dispatchProgressEvent(std::uint32_t code, void*) override
    {
        // Reports may arrive from several threads at once, so the shared records are changed under
        // the mutex.
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(code);
        return dispatchResult;
    }
    HRESULT postProgressTask(ITask* task) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        posted.emplace_back(task);
        return S_OK;
    }
    HRESULT writeProgressMessage(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments) override
    {
        StringHolder text;
        if (!formatMessageTemplate(id, count, arguments, text))
            return E_FAIL;
        // The text is formatted without holding the mutex, which writeProgressLine takes itself;
        // locking it here as well would block, as std::mutex is not recursive.
        return writeProgressLine(stringText(text));
    }
    HRESULT writeProgressLine(const char16_t* line) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(line);
        return S_OK;
    }
    HRESULT appendProgressLineToFile(const char16_t* line) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        fileOnly.emplace_back(line);
        return S_OK;
    }
    // Detaching a copy of the holder gives the caller a reference of its own, while the host keeps
    // `settings`.
    HRESULT getProgressSettings(IPropertySet** out) override
    {
        *out = Holder<IPropertySet>(settings).detach();
        return S_OK;
    }
    // Commands, windows and ribbon entries are recorded without the mutex, so the calls that fill
    // them must not overlap.
    HRESULT startCommandLine(const char16_t* text) override
    {
        commands.emplace_back(text);
        return S_OK;
    }
    HRESULT setProcessingWindowState(bool visible, const char16_t* title, HRESULT, std::uint32_t kind, std::int32_t,
                                     const char16_t*) override
    {
        // One entry per call, such as "show Aligning Images 1", with "-" for a null title. The
        // mask keeps the kind within 0 to 7, so it is a single digit.
        windows.push_back((visible ? u"show " : u"hide ") + std::u16string(title ? title : u"-") + u" " +
                          std::u16string(1, static_cast<char16_t>(u'0' + (kind & 7))));
        return S_OK;
    }
    HRESULT showRibbonContext(std::uint32_t, bool visible) override
    {
        ribbon.push_back(visible);
        return S_OK;
    }
    HRESULT componentImageName(std::int32_t camera, IString** name) override
    {
        // Camera 2 is the one with an image; any other number fails, which lets tests cover the
        // placeholder that cannot be resolved.
        if (camera != 2)
            return E_FAIL;
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, u"IMG_0002.JPG"));
        *name = text.detach();
        return S_OK;
    }

    // Runs and forgets the posted notices, as the user-interface thread
    // would.
    void runPosted()
    {
        // The notices are swapped out under the lock and run after it is released. A notice may
        // therefore call back into the host, and one posted meanwhile waits for the next call.
        std::vector<Holder<ITask>> tasks;
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.swap(posted);
        }
        for (Holder<ITask>& task : tasks)
            (void)task->Invoke(0, nullptr);
    }
    // Hands over the recorded lines and leaves the list empty for the next step of a test.
    std::vector<std::u16string> takeLines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::u16string> taken;
        taken.swap(lines);
        return taken;
    }

    std::mutex mutex;
    // S_FALSE stands for an event that no window heard; a test sets S_OK to play a listening one.
    HRESULT dispatchResult = S_FALSE;
    std::vector<std::uint32_t> events;
    std::vector<Holder<ITask>> posted;
    std::vector<std::u16string> lines;
    std::vector<std::u16string> fileOnly;
    std::vector<std::u16string> commands;
    std::vector<std::u16string> windows;
    std::vector<bool> ribbon;
    Holder<IPropertySet> settings;
};

} // namespace vm::testing

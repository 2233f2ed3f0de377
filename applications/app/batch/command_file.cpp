/*
 * Reads command files into one zero-terminated text, splits it into parameters and runs them as a
 * batch on a host. readCommandFiles reads and checks each file in turn and joins the texts with
 * blanks; runCommandFileParameters splits the joined text again, parses it and submits the
 * commands. The task made by createCommandFileTask does the reading when it is created and the
 * running when it is invoked. Message boxes are optional: a null UiServices skips them and leaves
 * the result codes the same.
 */
#include "applications/app/batch/command_file.h"

#include "applications/app/context/ui_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/templates/message_template.h"
#include "applications/core/text/line_reader.h"
#include "platform/command_line_split.h"

#include <memory>
#include <new>

namespace vm {

namespace {

// A box of kind 0 (one Close button) with one named text argument.
void showCommandFileMessage(UiServices* ui, std::uint32_t id, const char* argumentName, const char16_t* path)
{
    // Callers pass their `ui` on unchecked, so running without one is handled here.
    if (!ui)
        return;
    StringHolder title;
    StringHolder text;
    (void)formatMessageById(title, kCommandFileTitle, 0);
    (void)formatMessageById(text, id, 1, argumentName, static_cast<std::uint32_t>(TemplateValueType::WideText), path);
    (void)ui->showMessage(stringText(title) ? stringText(title) : u"", stringText(text) ? stringText(text) : u"", 0);
}

class CommandFileTask final : public ComObject<CommandFileTask, ITask> {
public:
    // All files are read now, so an unreadable one fails the creation of the task and later edits
    // to the files have no effect. `paths` is used during this call alone, while `host` is kept as
    // a plain pointer and must outlive the task.
    HRESULT init(const std::vector<std::u16string>* paths, BatchHost* host, UiServices* ui)
    {
        host_ = host;
        return readCommandFiles(*paths, text_, ui);
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return runCommandFileParameters(host_, text_.data());
    }

private:
    friend class ComObject<CommandFileTask, ITask>;
    ~CommandFileTask() override = default;

    BatchHost* host_ = nullptr;
    CommandText text_;
};

} // namespace

// Compares the last six characters with ASCII case folded, so "run.VMCMD" matches, and so does a
// bare ".vmcmd".
bool isCommandFilePath(std::u16string_view path)
{
    constexpr std::u16string_view kEnding = u".vmcmd";
    if (path.size() < kEnding.size())
        return false;
    const std::u16string_view tail = path.substr(path.size() - kEnding.size());
    for (std::size_t i = 0; i < kEnding.size(); ++i) {
        char16_t c = tail[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kEnding[i])
            return false;
    }
    return true;
}

// On success `text` ends with a zero, even for an empty stream. `reason` is set for the failures
// that have a wording and is null otherwise; it points to a string literal, so it stays valid
// after the call.
HRESULT readCommandStream(IStream* stream, const char16_t* path, CommandText& text, UiServices* ui, const char** reason)
{
    if (reason)
        *reason = nullptr;
    if (!stream)
        return E_INVALIDARG;
    (void)text.setSize(0);
    STATSTG stat{};
    // STATFLAG_NONAME asks for no name, so there is no string to free afterwards.
    VM_RETURN_IF_FAILED(stream->Stat(&stat, STATFLAG_NONAME));
    // The size is checked before anything is read; a file of exactly the limit is accepted.
    if (stat.cbSize > kMaxCommandFileBytes) {
        showCommandFileMessage(ui, kCommandFileTooLarge, "fileName", path ? path : u"");
        if (reason)
            *reason = "exceeded maximal allowed command file size (10,000,000 bytes)";
        return E_FAIL;
    }
    // The reader is 8 KiB of line and block buffer: kept off the stack.
    struct Reading {
        LineReader reader;
        char16_t line[LineReader::kLineCapacity];
    };
    std::unique_ptr<Reading> reading(new (std::nothrow) Reading);
    if (!reading)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(reading->reader.attach(stream));
    for (;;) {
        std::uint32_t count = 0;
        const HRESULT hr = reading->reader.readLine(reading->line, &count);
        if (FAILED(hr)) {
            (void)text.setSize(0);
            if (hr == E_INVALIDARG && reason)
                *reason = "a line is longer than 4096 characters";
            return hr;
        }
        // Appended before the S_FALSE check, because the call that reports the end can still
        // deliver characters.
        VM_RETURN_IF_FAILED(text.append(reading->line, count));
        if (hr == S_FALSE)
            break;
    }
    // This zero guarantees a size of at least one, which readCommandFiles needs to overwrite the
    // last character.
    return text.push(u'\0');
}

HRESULT readCommandFile(const char16_t* path, CommandText& text, UiServices* ui, const char** reason)
{
    if (reason)
        *reason = nullptr;
    if (!path)
        return E_INVALIDARG;
    (void)text.setSize(0);
    Holder<IStream> stream;
    // A file that cannot be opened gives its code back without a message or a `reason`.
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), path, 0));
    return readCommandStream(stream.get(), path, text, ui, reason);
}

// All or nothing: the first failing file empties `text` and ends the reading, even if earlier
// files were fine. An empty list gives a text of just the zero, which splits into no parameters.
HRESULT readCommandFiles(const std::vector<std::u16string>& paths, CommandText& text, UiServices* ui,
                         CommandFileReport* report)
{
    (void)text.setSize(0);
    CommandText scratch;
    std::vector<std::u16string> parameters;
    for (const std::u16string& path : paths) {
        const char* reason = nullptr;
        HRESULT hr = readCommandFile(path.c_str(), scratch, ui, &reason);
        if (SUCCEEDED(hr)) {
            // splitCommandText appends, so without this the count would include the parameters of
            // earlier files.
            parameters.clear();
            // Splitting each file alone finds the one at fault, which the joined text could not
            // show. Apart from their count, the parameters are dropped here.
            if (FAILED(splitCommandText(scratch.data(), parameters))) {
                showCommandFileMessage(ui, kCommandFileCannotParse, "cliFile", path.c_str());
                reason = "its text cannot be split into parameters";
                hr = E_FAIL;
            }
        }
        // Counts are added file by file, so after a failure the report still holds those of the
        // files before it.
        if (SUCCEEDED(hr) && report)
            hr = answerOutOfMemory([&]() -> HRESULT {
                report->parameterCounts.push_back(parameters.size());
                return S_OK;
            });
        if (SUCCEEDED(hr)) {
            // The file's zero becomes the blank before the next file.
            scratch[scratch.size() - 1] = u' ';
            // The whole scratch is appended with its blank, so files reading "-a" and "-b" join as
            // "-a -b " and the last parameter of one cannot merge with the first of the next.
            hr = text.append(scratch.data(), scratch.size());
        }
        if (FAILED(hr)) {
            if (report) {
                // If copying the path runs out of memory, the original failure is still the one
                // returned.
                report->reason = reason;
                (void)answerOutOfMemory([&]() -> HRESULT {
                    report->failedPath = path;
                    return S_OK;
                });
            }
            (void)text.setSize(0);
            return hr;
        }
    }
    return text.push(u'\0');
}

// Adds to `parameters` without clearing it; a null `text` counts as empty.
HRESULT splitCommandText(const char16_t* text, std::vector<std::u16string>& parameters)
{
    return answerOutOfMemory([&]() -> HRESULT {
        // Every character stands for one byte of the file: splitting the
        // bytes and widening each argument gives what splitting the
        // widened text would.
        std::string bytes;
        for (const char16_t* c = text; c && *c; ++c)
            bytes.push_back(static_cast<char>(*c < 0x100 ? *c : u'?'));
        std::vector<std::string> split;
        VM_RETURN_IF_FAILED(splitCommandLine(bytes.c_str(), split));
        for (const std::string& argument : split) {
            std::u16string wide;
            wide.reserve(argument.size());
            // The cast through unsigned char undoes the narrowing above: 0xE9 may be a negative
            // char but comes back as 0x00E9.
            for (char b : argument)
                wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(b)));
            parameters.push_back(std::move(wide));
        }
        return S_OK;
    });
}

HRESULT runCommandFileParameters(BatchHost* host, const char16_t* text, bool* badCommandLine)
{
    if (badCommandLine)
        *badCommandLine = false;
    if (!host)
        return E_INVALIDARG;
    std::vector<std::u16string> parameters;
    // A failed split returns E_UNEXPECTED with the flag still false, since no batch has judged the
    // parameters yet.
    if (FAILED(splitCommandText(text, parameters)))
        return E_UNEXPECTED;
    return answerOutOfMemory([&]() -> HRESULT {
        CommandLineBatch batch(host);
        batch.parseParameters(parameters);
        // Copied before submitting, so the caller learns of a bad command line whatever the
        // submission returns.
        if (badCommandLine)
            *badCommandLine = batch.badCommandLine();
        return batch.submitBatchCommands();
    });
}

HRESULT createCommandFileTask(ITask** out, const std::vector<std::u16string>& paths, BatchHost* host, UiServices* ui)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Checked before the task is created, so no file is read and no box shown for a batch that
    // could not run.
    if (!host)
        return E_INVALIDARG;
    return createObject<ITask, CommandFileTask>(out, &paths, host, ui);
}

} // namespace vm

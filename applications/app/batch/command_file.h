// Command files (".vmcmd"): the batch's keywords and arguments written into
// a text file, one or more to a line, with "#" comments. Dropped on the
// main window, or named as the program's parameters, they run as one batch
// in the order given, exactly as the same parameters on the command line.
//
// Reading: each file at most kMaxCommandFileBytes; lines through the line
// reader (leading blanks skipped, a "#" cuts the rest of the line, the line
// feed and any carriage return kept, at most 4,096 characters with the line
// feed); each byte becomes one character, unconverted. The files' texts are
// joined with one blank between them and one zero at the end. The joined
// text is split by the command-line rules of `splitCommandLine`, which also
// separate at carriage returns and line feeds, and parsed by the batch's own
// `parseParameters` in a fresh batch.
#pragma once

#include "applications/app/batch/command_line_batch.h"
#include "applications/app/jobs/imports/file_drop.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/task.h"
#include "platform/stream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

class UiServices;

inline constexpr std::uint64_t kMaxCommandFileBytes = 10000000;

// Message ids: the box title, the oversized file, the text that cannot be
// split.
inline constexpr std::uint32_t kCommandFileTitle = 6255;
inline constexpr std::uint32_t kCommandFileTooLarge = 6256;
inline constexpr std::uint32_t kCommandFileCannotParse = 6258;

// The joined command text, zero-terminated once complete.
using CommandText = GrowableArray<char16_t>;

// Whether the path's name ends in ".vmcmd" (letters in any case).
bool isCommandFilePath(std::u16string_view path);

// Reads one file into `text` (emptied first) as one zero-terminated text.
// A file above the limit: message 6256 through `ui` (may be null), E_FAIL.
// A file that cannot be opened or read, or an over-long line
// (E_INVALIDARG): the failure, no message. `reason` (may be null) gets a
// short text for the two refusals of this reader, else null.
HRESULT readCommandFile(const char16_t* path, CommandText& text, UiServices* ui, const char** reason = nullptr);
// The same over an open stream; `path` only names it in the message.
HRESULT readCommandStream(IStream* stream, const char16_t* path, CommandText& text, UiServices* ui,
                          const char** reason = nullptr);

// What reading the files found, for a one-line report: the file that
// failed and why (null when the code says it), and how many parameters
// each file read gave.
struct CommandFileReport {
    std::u16string failedPath;
    const char* reason = nullptr;
    std::vector<std::size_t> parameterCounts;
};

// Joins every file's text into `text` (emptied first), in order; the first
// failure stops and is returned. A file whose text cannot be split: message
// 6258 through `ui`, E_FAIL. `report` may be null.
HRESULT readCommandFiles(const std::vector<std::u16string>& paths, CommandText& text, UiServices* ui,
                         CommandFileReport* report = nullptr);

// Appends the parameters of a zero-terminated command text (null counts as
// empty). E_OUTOFMEMORY when they cannot be stored.
HRESULT splitCommandText(const char16_t* text, std::vector<std::u16string>& parameters);

// Parses the text with a fresh batch of `host` and submits it: E_UNEXPECTED
// when it cannot be split, else the submission's result (S_FALSE when the
// batch failed or queued nothing; `badCommandLine`, may be null, tells a
// bad parameter).
HRESULT runCommandFileParameters(BatchHost* host, const char16_t* text, bool* badCommandLine = nullptr);

// The task a drop of command files submits to the main queue: created
// with the files read (a failure releases it and is returned), run on the
// main thread with runCommandFileParameters. `host` must outlive the task.
HRESULT createCommandFileTask(ITask** out, const std::vector<std::u16string>& paths, BatchHost* host, UiServices* ui);

// The drop's command files run by the batch of `host`, which must outlive
// the tasks.
class BatchCommandFileTasks final : public CommandFileTasks {
public:
    explicit BatchCommandFileTasks(BatchHost* host) : host_(host) {}
    HRESULT createCommandFileTask(ITask** out, const std::vector<std::u16string>& paths, UiServices* ui) override
    {
        return vm::createCommandFileTask(out, paths, host_, ui);
    }

private:
    BatchHost* host_;
};

} // namespace vm

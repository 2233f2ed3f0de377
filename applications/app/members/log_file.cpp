#include "applications/app/members/log_file.h"

#include "applications/core/base/out_of_memory.h"
#include "platform/file_system.h"
#include "platform/private_append.h"
#include "platform/wide_text.h"

namespace vm {

namespace {

constexpr std::uint32_t kLogLineAdded = 0x5020;
constexpr std::uint32_t kLogCleared = 0x5021;

} // namespace

HRESULT LogFile::init(const char16_t* folder)
{
    if (opened_)
        return E_UNEXPECTED;
    return answerOutOfMemory([&] {
        std::u16string where;
        if (folder)
            where = folder;
        else
            VM_RETURN_IF_FAILED(getTemporaryFolder(where));
        if (!where.empty() && where.back() != u'/')
            where.push_back(u'/');
        path_ = utf16ToUtf8(where + u"Veldmark.log");
        opened_ = true;
        // Every run starts a new file; a planted link goes, never its target.
        (void)removePrivateFile(path_.c_str());
        return S_OK;
    });
}

HRESULT LogFile::addLogLine(const char16_t* line)
{
    if (!line)
        line = u"";
    std::uint64_t length = 0;
    while (line[length])
        ++length;
    HRESULT result = E_UNEXPECTED;
    if (length <= kMaxStoredChars)
        result = answerOutOfMemory([&] {
            std::u16string text(line, length);
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(std::move(text));
            return S_OK;
        });
    (void)appendLogLineToFile(line);
    if (ContextLogOwner* owner = owner_.load(std::memory_order_acquire))
        owner->announceLogChange(kLogLineAdded);
    return result;
}

HRESULT LogFile::appendLogLineToFile(const char16_t* line)
{
    if (path_.empty())
        return S_FALSE;
    if (ContextLogOwner* owner = owner_.load(std::memory_order_acquire); owner && !owner->fileLoggingEnabled())
        return S_FALSE;
    return answerOutOfMemory([&] {
        std::string bytes = utf16ToUtf8(line ? line : u"");
        bytes.push_back('\n');
        return SUCCEEDED(appendToPrivateFile(path_.c_str(), bytes.data(), bytes.size())) ? S_OK : E_FAIL;
    });
}

HRESULT LogFile::clearLog()
{
    std::deque<std::u16string> released;
    {
        std::lock_guard<std::mutex> guard(lock_);
        released.swap(lines_);
    }
    if (ContextLogOwner* owner = owner_.load(std::memory_order_acquire))
        owner->announceLogChange(kLogCleared);
    return S_OK;
}

std::uint64_t LogFile::logLineCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    return lines_.size();
}

const char16_t* LogFile::logLineAt(std::uint64_t index)
{
    std::lock_guard<std::mutex> guard(lock_);
    return index < lines_.size() ? lines_[index].c_str() : nullptr;
}

HRESULT LogFile::copyLogLine(std::uint64_t index, IString** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= lines_.size())
        return E_INVALIDARG;
    StringHolder copy;
    VM_RETURN_IF_FAILED(setString(copy, lines_[index].c_str()));
    *out = copy.detach();
    return S_OK;
}

HRESULT createLogFile(ILogFile** out, const char16_t* folder)
{
    if (!out)
        return E_POINTER;
    return createObject<ILogFile, LogFile>(out, folder);
}

} // namespace vm

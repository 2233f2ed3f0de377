// The application log as the context sees it: lines kept for the log panel
// and appended to the log file. The program gives the context its log file;
// tests and tools may keep the lines in memory.
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vm {

// What a log asks of its owner (the context), which it is given once the
// owner runs and loses before the owner goes.
class ContextLogOwner {
public:
    virtual ~ContextLogOwner() = default;
    // Whether lines go to the file (the "appLog" setting).
    virtual bool fileLoggingEnabled() = 0;
    // Announces a change of the log (a line added, the log cleared).
    virtual void announceLogChange(std::uint32_t code) = 0;
};

class ContextLog {
public:
    virtual ~ContextLog() = default;
    virtual HRESULT appendLine(const char16_t* line) = 0;
    // Empties the log (a new project starts a new log).
    virtual HRESULT clear() { return S_OK; }
    // A line for the log file only. S_FALSE when the log has no file.
    virtual HRESULT appendLineToFile(const char16_t*) { return S_FALSE; }
    virtual void setOwner(ContextLogOwner*) {}
};

// Keeps every line in memory; the lines meant for the file alone are kept
// apart, so tests see both what the panel shows and what a file would hold.
class MemoryContextLog final : public ContextLog {
public:
    HRESULT appendLine(const char16_t* line) override;
    HRESULT clear() override;
    HRESULT appendLineToFile(const char16_t* line) override;
    std::vector<std::u16string> lines();

private:
    std::mutex mutex_;
    std::vector<std::u16string> lines_;
    std::vector<std::u16string> fileLines_;
};

} // namespace vm

// The application log: every line the program logs is kept in memory for
// the log panel (lines of at most 511 characters) and appended to
// "Veldmark.log" in the user's temporary folder, so that the log of the
// last run survives a crash. Every run starts a new file.
//
// The file sits in a folder that other users share. It is removed at start
// and then opened for each line without following links, created private
// (mode 0600), and written only when it is a regular file of this user with
// one link; otherwise the line stays in memory only.
//
// Threads: any thread may log. The memory stores are under a lock; file
// appends are not, each line being one write.
#pragma once

#include "applications/app/context/context_log.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace vm {

struct ILogFile : IUnknown {
    static constexpr IID IID_ = makeGuid("D7776EBF-F8EC-436E-BAA0-95594D14A141");

    // Keeps the line and appends it to the file. E_UNEXPECTED for a line
    // longer than 511 characters (still written to the file), E_OUTOFMEMORY
    // when it cannot be kept.
    virtual HRESULT addLogLine(const char16_t* line) = 0;
    // S_OK when written; S_FALSE without a file or with "appLog" off;
    // E_FAIL when the file cannot be opened or is not ours.
    virtual HRESULT appendLogLineToFile(const char16_t* line) = 0;
    // Forgets the lines in memory; the file keeps them.
    virtual HRESULT clearLog() = 0;
    virtual std::uint64_t logLineCount() = 0;
    // The stored line, valid until clearLog; null past the count.
    virtual const char16_t* logLineAt(std::uint64_t index) = 0;
    // A copy of the stored line, safe against a clearLog on another thread.
    // E_INVALIDARG past the count, E_POINTER, E_OUTOFMEMORY.
    virtual HRESULT copyLogLine(std::uint64_t index, IString** out) = 0;
};

class LogFile final : public ComObject<LogFile, ILogFile>, public ContextLog {
public:
    // The longest line kept in memory.
    static constexpr std::uint64_t kMaxStoredChars = 511;

    // Names the file "Veldmark.log" in `folder` (the temporary folder when
    // null) and removes what is there. E_UNEXPECTED the second time.
    HRESULT init(const char16_t* folder);

    HRESULT addLogLine(const char16_t* line) override;
    HRESULT appendLogLineToFile(const char16_t* line) override;
    HRESULT clearLog() override;
    std::uint64_t logLineCount() override;
    const char16_t* logLineAt(std::uint64_t index) override;
    HRESULT copyLogLine(std::uint64_t index, IString** out) override;

    // ContextLog
    HRESULT appendLine(const char16_t* line) override { return addLogLine(line); }
    HRESULT clear() override { return clearLog(); }
    HRESULT appendLineToFile(const char16_t* line) override { return appendLogLineToFile(line); }
    void setOwner(ContextLogOwner* owner) override { owner_.store(owner, std::memory_order_release); }

    const std::string& path() const { return path_; }

private:
    std::mutex lock_;
    // A deque never moves its elements, so handed-out lines stay put.
    std::deque<std::u16string> lines_;
    std::string path_;
    bool opened_ = false;
    std::atomic<ContextLogOwner*> owner_{nullptr};
};

// A log in `folder` (null: the temporary folder). E_POINTER, E_OUTOFMEMORY,
// or the failure to find the folder.
HRESULT createLogFile(ILogFile** out, const char16_t* folder = nullptr);

} // namespace vm

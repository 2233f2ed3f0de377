// A log in memory for the console's tests: the test fills its lines; it
// counts how often a line is read by pointer, and may run a step when a
// line is copied (as another thread clearing the log would).
#pragma once

#include "applications/app/members/log_file.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vm {

class MemoryLog final : public ComObject<MemoryLog, ILogFile> {
public:
    HRESULT addLogLine(const char16_t* line) override
    {
        lines.emplace_back(line);
        return S_OK;
    }
    HRESULT appendLogLineToFile(const char16_t*) override { return S_FALSE; }
    HRESULT clearLog() override
    {
        lines.clear();
        return S_OK;
    }
    std::uint64_t logLineCount() override { return lines.size(); }
    const char16_t* logLineAt(std::uint64_t index) override
    {
        ++pointerReads;
        return index < lines.size() ? lines[index].c_str() : nullptr;
    }
    HRESULT copyLogLine(std::uint64_t index, IString** out) override
    {
        if (onCopy) {
            auto step = std::move(onCopy);
            onCopy = nullptr;
            step();
        }
        if (index >= lines.size())
            return E_INVALIDARG;
        StringHolder copy;
        VM_RETURN_IF_FAILED(setString(copy, lines[index].c_str()));
        *out = copy.detach();
        return S_OK;
    }

    std::vector<std::u16string> lines;
    std::function<void()> onCopy;
    int pointerReads = 0;
};

} // namespace vm

// Stand-ins for the window's seams in tests: a sound player that records
// what was played, an input state whose keys and cursor the test sets, and
// a clipboard that keeps its text in memory.
#pragma once

#include "platform/ui/clipboard.h"
#include "platform/ui/input_state.h"
#include "platform/ui/sound_player.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vm::testing {

class RecordingSoundPlayer final : public ISoundPlayer {
public:
    void play(std::uint32_t resourceId) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        played_.push_back(resourceId);
        current_ = resourceId;
    }
    std::vector<std::uint32_t> played() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return played_;
    }
    // The sound playing now: the last one started.
    std::optional<std::uint32_t> current() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return current_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> played_;
    std::optional<std::uint32_t> current_;
};

class FakeInputState final : public IInputState {
public:
    std::uint32_t modifiers() const override { return heldModifiers; }
    bool isKeyDown(HeldKey key) const override
    {
        const auto index = static_cast<std::uint32_t>(key);
        return index < kHeldKeyCount && keys[index];
    }
    CursorPosition cursorPosition() const override { return cursor; }
    void nudge() override { ++nudges; }

    void hold(HeldKey key, bool down = true) { keys[static_cast<std::uint32_t>(key)] = down; }

    std::uint32_t heldModifiers = 0;
    bool keys[kHeldKeyCount] = {};
    CursorPosition cursor;
    int nudges = 0;
};

class FakeClipboard final : public IClipboard {
public:
    HRESULT getText(std::u16string* out) const override
    {
        if (!out)
            return E_POINTER;
        *out = text.value_or(std::u16string());
        return text ? S_OK : S_FALSE;
    }
    HRESULT setText(const char16_t* value) override
    {
        if (!value)
            return E_POINTER;
        if (*value)
            text = std::u16string(value);
        else
            text.reset();
        return S_OK;
    }
    std::optional<std::u16string> text;
};

} // namespace vm::testing

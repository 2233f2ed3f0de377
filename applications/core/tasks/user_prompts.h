// What code below the user interface may ask the user: a Yes/No question
// and the choice of a file to open. The application's user-interface
// services implement it; a window implementation hands each call to the
// user-interface thread and waits, a headless one answers from a script.
//
// Any thread may call either operation, except that the user-interface
// thread never waits for a worker while one is open.
#pragma once

#include "applications/core/base/string_object.h"

namespace vm {

class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    // A topmost Yes/No question box over the main window; true for Yes.
    virtual bool askQuestion(const char16_t* title, const char16_t* text) = 0;

    // The Open dialog: its title, one filter (display name and pattern,
    // such as "*.*"), the initial file name (may be null) and the name of
    // the registry value that remembers the last folder (null: none).
    // S_OK with the chosen full path in `chosen`, S_FALSE when cancelled
    // (`chosen` then empty), E_OUTOFMEMORY.
    virtual HRESULT chooseOpenFile(const char16_t* title, const char16_t* filterName, const char16_t* filterPattern,
                                   const char16_t* initialName, const char16_t* folderValue, StringHolder& chosen) = 0;
};

} // namespace vm

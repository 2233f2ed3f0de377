// A file dialog for tests that keeps each request and chooses the next of
// `answers`, then `paths` (cancelled when the choice is empty).
#pragma once

#include "applications/ui/presenters.h"

#include <deque>
#include <string>
#include <vector>

namespace vm::testing {

class ScriptedFiles final : public IFileDialogPresenter {
public:
    bool choose(const FileDialogRequest& request, std::vector<std::u16string>& chosen) override
    {
        requests.push_back(request);
        if (!answers.empty()) {
            chosen = answers.front();
            answers.pop_front();
        } else {
            chosen = paths;
        }
        return !chosen.empty();
    }
    std::vector<FileDialogRequest> requests;
    // Answered once each, in order, before `paths`.
    std::deque<std::vector<std::u16string>> answers;
    std::vector<std::u16string> paths;
};

} // namespace vm::testing

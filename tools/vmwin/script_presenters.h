// The boxes and file dialogs of a scripted run: no box is ever shown, each
// takes the next answer the script queued (2, as if closed, when none is
// left), and each file or folder dialog takes the next file answer
// (cancelled when none is left). Every box and dialog is recorded in
// order for the `messages` and `dump` steps.
#pragma once

#include "applications/ui/presenters.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vm::vmwin {

struct MessageRecord {
    std::u16string caption;
    std::u16string text;
    std::vector<std::u16string> buttons; // as the box would show them
    std::int32_t answer = 2;
    bool remembered = false;
    bool unanswered = false; // no queued answer was left
};

class ScriptMessagePresenter final : public IMessagePresenter {
public:
    void queue(std::int32_t code, bool remember) { answers_.push_back({code, remember}); }
    MessageAnswer present(const MessageRequest& request) override;
    const std::vector<MessageRecord>& records() const { return records_; }

private:
    std::deque<MessageAnswer> answers_;
    std::vector<MessageRecord> records_;
};

// The buttons a box offers: the box's own texts, else those of its
// style's low four bits.
std::vector<std::u16string> messageButtons(const MessageRequest& request);

struct FileAnswer {
    bool cancel = false;
    std::u16string folder;
    std::vector<std::u16string> names;
    // The check box's state: 0 or 1; -1 leaves it as the dialog offered.
    std::int32_t check = -1;
    // The 0-based file type chosen; -1 leaves it to the names' extension.
    std::int32_t type = -1;
};

struct DialogRecord {
    FileDialogKind kind = FileDialogKind::Open;
    std::u16string title;
    std::u16string filter;
    bool answered = false;
    std::vector<std::u16string> paths;
    // The folder the dialog started in (empty: none given).
    std::u16string folder;
    // The check box the dialog offered (empty: none) and its state when
    // the dialog closed.
    std::u16string checkLabel;
    bool checked = false;
};

class ScriptFilePresenter final : public FullAnswerFilePresenter {
public:
    void queue(FileAnswer answer) { answers_.push_back(std::move(answer)); }
    // With the queued answer's check box state and file type.
    bool chooseAnswer(const FileDialogRequest& request, FileDialogAnswer& answer) override;
    const std::vector<DialogRecord>& records() const { return records_; }

private:
    std::deque<FileAnswer> answers_;
    std::vector<DialogRecord> records_;
};

} // namespace vm::vmwin

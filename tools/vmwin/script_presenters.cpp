/*
 * Answers message boxes and file dialogs from two queues, one for each presenter. A request takes
 * the front entry, or a default when its queue is empty, and leaves a record of what was asked and
 * answered. Answers are matched by order alone, so one extra box shifts those after it.
 */
#include "tools/vmwin/script_presenters.h"

namespace vm::vmwin {

std::vector<std::u16string> messageButtons(const MessageRequest& request)
{
    if (!request.buttons.empty())
        return request.buttons;
    // The values are those of the Windows MB_ box types: flags of 0x34 mask to 4 and give Yes and
    // No.
    switch (request.flags & 0xF) {
    case 1:
        return {u"OK", u"Cancel"};
    case 3:
        return {u"Yes", u"No", u"Cancel"};
    case 4:
        return {u"Yes", u"No"};
    case 5:
        return {u"Retry", u"Cancel"};
    default:
        return {u"OK"};
    }
}

MessageAnswer ScriptMessagePresenter::present(const MessageRequest& request)
{
    MessageRecord record;
    record.caption = request.caption;
    record.text = request.text;
    record.buttons = messageButtons(request);
    MessageAnswer answer;
    if (answers_.empty()) {
        record.unanswered = true;
    } else {
        answer = answers_.front();
        answers_.pop_front();
    }
    // Only a box with the check box can remember.
    answer.remembered = answer.remembered && !request.checkLabel.empty();
    record.answer = answer.button;
    record.remembered = answer.remembered;
    records_.push_back(std::move(record));
    return answer;
}

bool ScriptFilePresenter::chooseAnswer(const FileDialogRequest& request, FileDialogAnswer& out)
{
    out = FileDialogAnswer{};
    out.checked = request.checked;
    std::vector<std::u16string>& chosen = out.paths;
    DialogRecord record;
    record.kind = request.kind;
    record.title = request.title;
    record.filter = request.filter;
    record.folder = request.folder;
    record.checkLabel = request.checkLabel;
    if (!answers_.empty()) {
        FileAnswer answer = std::move(answers_.front());
        answers_.pop_front();
        if (!answer.cancel) {
            // Without names the folder entry is the complete path; a folder dialog ignores names
            // altogether.
            if (request.kind == FileDialogKind::Folder || answer.names.empty()) {
                chosen.push_back(answer.folder);
            } else {
                // "/out" and "/out/" both give "/out/a.txt" for the name "a.txt".
                const bool slash = !answer.folder.empty() && answer.folder.back() == u'/';
                for (const std::u16string& name : answer.names) {
                    chosen.push_back(answer.folder + (slash ? u"" : u"/") + name);
                    // A dialog for a single file takes the first name and ignores the rest.
                    if (!request.multiple)
                        break;
                }
            }
            if (answer.check >= 0)
                out.checked = answer.check != 0;
            out.fileType = answer.type >= 0 ? answer.type : -1;
            record.answered = true;
            record.paths = chosen;
        }
    }
    record.checked = out.checked;
    // Read before the record is moved into the list.
    const bool answered = record.answered;
    records_.push_back(std::move(record));
    return answered;
}

} // namespace vm::vmwin

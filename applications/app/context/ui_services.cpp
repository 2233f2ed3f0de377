/*
 * Stands in for a desktop shell by recording each box and file dialog and answering from scripts
 * queued beforehand. Message, notice and choice boxes all pass through record and share one list
 * of answers, while Open and Save dialogs each have their own list of paths. Answers are used up
 * in the order they were scripted, and an empty script gives a fixed fallback. One mutex guards
 * all these lists, so dialogs may be requested from several threads at once.
 */
#include "applications/app/context/ui_services.h"

namespace vm {

std::int32_t HeadlessUiServices::showMessage(const char16_t* title, const char16_t* text, std::uint32_t flags)
{
    Message message;
    // A std::u16string can't be assigned from a null pointer, so missing text is stored as empty.
    message.title = title ? title : u"";
    message.text = text ? text : u"";
    message.flags = flags;
    return record(std::move(message), defaultAnswer);
}

std::int32_t HeadlessUiServices::showNoticeBox(const char16_t* title, const char16_t* text, const char16_t* button,
                                               std::uint32_t width, std::uint32_t flags, std::uint32_t colour)
{
    Message message;
    message.title = title ? title : u"";
    message.text = text ? text : u"";
    message.flags = flags;
    message.button = button ? button : u"";
    message.width = width;
    message.colour = colour;
    return record(std::move(message), defaultAnswer);
}

std::int32_t HeadlessUiServices::showChoiceBox(const ChoiceBox& box)
{
    Message message;
    message.title = box.title ? box.title : u"";
    message.text = box.text ? box.text : u"";
    message.colour = box.firstButtonColour;
    // The slots keep their positions: with only the first and third buttons given, buttons[1] is
    // stored empty and buttons[2] still holds the third.
    for (int i = 0; i < 3; ++i)
        message.buttons[i] = box.buttons[i] ? box.buttons[i] : u"";
    message.height = box.height;
    message.checkLabel = box.checkLabel ? box.checkLabel : u"";
    message.choice = true;
    // An unscripted choice box counts as closed; defaultAnswer applies only to message and notice
    // boxes.
    return record(std::move(message), kChoiceBoxClosed);
}

// The message is kept whether or not an answer was scripted. After scriptAnswer(6), the first box
// of whatever kind returns 6 and the next returns its fallback.
std::int32_t HeadlessUiServices::record(Message message, std::int32_t fallback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(message));
    if (answers_.empty())
        return fallback;
    const std::int32_t answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
}

void HeadlessUiServices::setWaitCursor(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts instead of storing a flag, so nested requests balance: on, on, off leaves 1.
    waitCursor_ += on ? 1 : -1;
}

void HeadlessUiServices::scriptAnswer(std::int32_t answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(answer);
}

std::vector<HeadlessUiServices::Message> HeadlessUiServices::messages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // recording.
    return messages_;
}

HRESULT HeadlessUiServices::chooseOpenFile(const char16_t* title, const char16_t* filterName,
                                           const char16_t* filterPattern, const char16_t* initialName,
                                           const char16_t* folderValue, StringHolder& chosen)
{
    // Cleared first, so a cancelled dialog leaves no earlier path behind.
    chosen.reset();
    std::u16string answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The values fill OpenDialog by position, so their order has to follow its fields.
        dialogs_.push_back({title ? title : u"", filterName ? filterName : u"", filterPattern ? filterPattern : u"",
                            initialName ? initialName : u"", folderValue ? folderValue : u""});
        if (!chosenFiles_.empty()) {
            answer = std::move(chosenFiles_.front());
            chosenFiles_.erase(chosenFiles_.begin());
        }
    }
    // No script and a scripted empty path both end as cancelled, but the scripted one has been
    // used up by then. Scripting an empty path and then a real one cancels the first dialog and
    // answers the second.
    if (answer.empty())
        return S_FALSE;
    return setString(chosen, answer.c_str());
}

void HeadlessUiServices::scriptOpenFile(std::u16string path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    chosenFiles_.push_back(std::move(path));
}

std::vector<HeadlessUiServices::OpenDialog> HeadlessUiServices::openDialogs()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dialogs_;
}

HRESULT HeadlessUiServices::chooseSaveFile(const char16_t* title, const char16_t* filterName,
                                           const char16_t* filterPattern, const char16_t* initialName,
                                           const char16_t* defaultExtension, const char16_t* folderValue,
                                           StringHolder& chosen)
{
    chosen.reset();
    std::u16string answer;
    {
        // The lock covers only the recording and the script; the result string is set after it is
        // released.
        std::lock_guard<std::mutex> lock(mutex_);
        saveDialogs_.push_back({title ? title : u"", filterName ? filterName : u"", filterPattern ? filterPattern : u"",
                                initialName ? initialName : u"", defaultExtension ? defaultExtension : u"",
                                folderValue ? folderValue : u""});
        if (!savedFiles_.empty()) {
            // Taken from the Save script alone, so paths scripted for Open dialogs are left
            // untouched.
            answer = std::move(savedFiles_.front());
            savedFiles_.erase(savedFiles_.begin());
        }
    }
    if (answer.empty())
        return S_FALSE;
    return setString(chosen, answer.c_str());
}

void HeadlessUiServices::scriptSaveFile(std::u16string path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued behind earlier paths, so several Save dialogs can be scripted in advance.
    savedFiles_.push_back(std::move(path));
}

std::vector<HeadlessUiServices::SaveDialog> HeadlessUiServices::saveDialogs()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return saveDialogs_;
}

} // namespace vm

#include "applications/app/context/ui_services.h"

namespace vm {

std::int32_t HeadlessUiServices::showMessage(const char16_t* title, const char16_t* text, std::uint32_t flags)
{
    return record({title ? title : u"", text ? text : u"", flags});
}

std::int32_t HeadlessUiServices::showNoticeBox(const char16_t* title, const char16_t* text, const char16_t* button,
                                               std::uint32_t width, std::uint32_t flags, std::uint32_t colour)
{
    return record({title ? title : u"", text ? text : u"", flags, button ? button : u"", width, colour});
}

std::int32_t HeadlessUiServices::record(Message message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(message));
    if (answers_.empty())
        return defaultAnswer;
    const std::int32_t answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
}

void HeadlessUiServices::setWaitCursor(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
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
    return messages_;
}

std::int32_t HeadlessUiServices::waitCursorDepth()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waitCursor_;
}

HRESULT HeadlessUiServices::chooseOpenFile(const char16_t* title, const char16_t* filterName,
                                           const char16_t* filterPattern, const char16_t* initialName,
                                           const char16_t* folderValue, StringHolder& chosen)
{
    chosen.reset();
    std::u16string answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dialogs_.push_back({title ? title : u"", filterName ? filterName : u"", filterPattern ? filterPattern : u"",
                            initialName ? initialName : u"", folderValue ? folderValue : u""});
        if (!chosenFiles_.empty()) {
            answer = std::move(chosenFiles_.front());
            chosenFiles_.erase(chosenFiles_.begin());
        }
    }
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

} // namespace vm

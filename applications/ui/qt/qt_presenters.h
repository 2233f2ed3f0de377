// The desktop's presenters: the program's message boxes and Qt's file
// dialogs.
#pragma once

#include "applications/ui/presenters.h"

class QWidget;

namespace vm {

class QtMessagePresenter final : public IMessagePresenter {
public:
    MessageAnswer present(const MessageRequest& request) override;
};

class QtFileDialogPresenter final : public FullAnswerFilePresenter {
public:
    // The folder dialog shows the request's check box; the answer names
    // the filter selected when the dialog closed.
    bool chooseAnswer(const FileDialogRequest& request, FileDialogAnswer& answer) override;
};

} // namespace vm

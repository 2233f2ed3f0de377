// The About box: the banner, the version line and the Close button, on
// white. Its texts come from the translation table, else the program's
// string resources.
#pragma once

#include <QDialog>

namespace vm {

// "Version 1.0.3.4658 VM.": the localised word, then the program's version.
QString aboutVersionText();

class AboutBox final : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);
};

// The handler of ID_APP_ABOUT: the box, modal.
void showAboutBox(QWidget* parent);

} // namespace vm

// The reset dialog offered at start-up while SHIFT is held ("ResetDialog"):
// the explanation, the four options in a drop-down list ("resetOptions",
// the first one chosen and focused), "resetOk" (Reset, which keeps the
// chosen index and closes with OK) and "resetCancel". It is a plain
// QDialog: it is shown before the context has its stores, so its loop
// pumps nothing. The dialog's background is white with black text, its
// labels grey (0x535353) on white.
//
// User-interface thread only.
#pragma once

#include "applications/ui/startup_reset.h"

#include <QDialog>
#include <QJsonObject>

#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;

namespace vm {

class CResetDialog final : public QDialog {
    Q_OBJECT

public:
    explicit CResetDialog(QWidget* parent = nullptr);

    // The option Reset kept; -1 before (and after Cancel).
    std::int32_t chosenIndex() const { return index_; }
    // {"ResetDialog": {"options": [texts], "index": the list's current
    // entry}}.
    Q_INVOKABLE QJsonObject dumpExtra() const;

    QComboBox* optionList() const { return options_; }
    QLabel* explanation() const { return explanation_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void keepChoice();

    std::int32_t index_ = -1;
    QLabel* explanation_ = nullptr;
    QComboBox* options_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Runs CResetDialog modally over `parent` (may be null).
class QtStartupResetDialog final : public IStartupResetDialog {
public:
    explicit QtStartupResetDialog(QWidget* parent = nullptr) : parent_(parent) {}
    std::int32_t chooseResetOption() override;

private:
    QWidget* parent_;
};

} // namespace vm

// The gallery's wizard: a wizard dialog over test pages that carry their
// texts and refuse their first N Next presses, named by the file
// `{"pages": [{"title", "heading", "finish", "refuseNext": N}]}`. The
// control opens the wizard window-modal over the gallery window once it is
// shown; the wizard's buttons end it.
#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace vm {
class ApplicationContext;
class ITimerHost;
class WizardDialog;
} // namespace vm

namespace vm::vmwin {

// "" when the file has the form (1 to 64 pages), else why not.
QString checkWizardFile(const QJsonObject& file);

class GalleryWizard final : public QWidget {
    Q_OBJECT

public:
    GalleryWizard(const QJsonObject& file, ApplicationContext& context, ITimerHost& timers, QWidget* parent);
    ~GalleryWizard() override;

    bool made() const { return made_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<WizardDialog> wizard_;
    bool made_ = false;
    bool opened_ = false;
};

} // namespace vm::vmwin

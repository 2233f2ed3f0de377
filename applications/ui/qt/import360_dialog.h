// The dialog of the 360-degree import: the user picks the layout the
// panoramas were stored in ("import360Projection") and sees the first
// panorama with that layout's sketch over it ("import360Preview", a
// PanoramaPreviewWindow below the "Preview" label). The dialog is
// "Import360Dialog"; its choice is stored when it goes, after Cancel too.
// What it decides lives in applications/ui/import360_dialog_state.h.
//
// User-interface thread only.
#pragma once

#include "applications/ui/import360_dialog_state.h"
#include "applications/ui/qt/modal_dialog.h"

#include <cstdint>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;

namespace vm {

class PanoramaPreviewWindow;

class Import360Dialog final : public VeldmarkModalDialog {
    Q_OBJECT

public:
    // `settings` (may be null) holds the choice; `previewPath` is the first
    // chosen panorama.
    Import360Dialog(IPropertySet* settings, std::u16string previewPath, QWidget* parent = nullptr,
                    ITimerHost* timers = nullptr);
    ~Import360Dialog() override;

    // The projection the dialog closed with (or shows now).
    std::int32_t projection() const { return state_.projection(); }

    QComboBox* projectionList() const { return list_; }
    PanoramaPreviewWindow* preview() const { return preview_; }
    QLabel* previewLabel() const { return previewLabel_; }

protected:
    void done(int result) override;

private:
    void placeControls();
    void chooseRow(int row);

    Import360DialogState state_;
    QLabel* prompt_ = nullptr;
    QLabel* projectionLabel_ = nullptr;
    QComboBox* list_ = nullptr;
    QLabel* previewLabel_ = nullptr;
    PanoramaPreviewWindow* preview_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Runs the dialog modally: S_OK with the chosen projection, S_FALSE when
// it was cancelled (the choice is stored either way).
HRESULT runImport360Dialog(QWidget* parent, ITimerHost* timers, IPropertySet* settings,
                           const std::u16string& previewPath, std::int32_t& projection);

} // namespace vm

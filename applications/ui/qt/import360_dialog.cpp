/*
 * Runs a fixed-size modal dialog in which a list picks a projection and a preview shows it. The
 * state object holds the choice: the list is filled from it, a new row goes to it and then on to
 * the preview, and closing the dialog closes it. The constructor creates the controls, sizes the
 * dialog, places them and loads the preview before it opens the state and fills the list.
 */
#include "applications/ui/qt/import360_dialog.h"

#include "applications/ui/qt/panorama_preview_window.h"
#include "applications/ui/qt/qt_text.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <utility>

namespace vm {

namespace {

// The constructor's height sum and placeControls() both build on these sizes, so a row added to
// one must be added to the other.
constexpr int kMargin = 11;
constexpr int kClientWidth = 460;
constexpr int kLineHeight = 20;
constexpr int kButtonWidth = 110;
constexpr int kButtonHeight = 26;

} // namespace

Import360Dialog::Import360Dialog(IPropertySet* settings, std::u16string previewPath, QWidget* parent,
                                 ITimerHost* timers)
    : VeldmarkModalDialog(parent, timers), state_(settings, std::move(previewPath))
{
    const Import360DialogTexts texts = import360DialogTexts();
    setObjectName(QStringLiteral("Import360Dialog"));
    setWindowTitle(toQString(texts.title));
    setWindowIcon(QApplication::windowIcon());

    prompt_ = new QLabel(toQString(texts.prompt), this);
    prompt_->setWordWrap(true);
    projectionLabel_ = new QLabel(toQString(texts.projectionLabel), this);
    list_ = new QComboBox(this);
    list_->setObjectName(QStringLiteral("import360Projection"));
    previewLabel_ = new QLabel(toQString(texts.previewLabel), this);
    import_ = new QPushButton(toQString(texts.importButton), this);
    import_->setDefault(true);
    cancel_ = new QPushButton(toQString(texts.cancelButton), this);
    // Both buttons end in done(), which closes the state whatever the answer.
    connect(import_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    preview_ = new PanoramaPreviewWindow(this);
    preview_->setObjectName(QStringLiteral("import360Preview"));
    preview_->setAccessibleName(QStringLiteral("Projection Preview"));
    // Five margins of 11, four lines of 20 and a button of 26 make 161, plus the preview and its
    // gap. The size is set before placeControls(), which reads the width.
    setFixedSize(kClientWidth, kMargin + 2 * kLineHeight + kMargin + kLineHeight + kMargin + kLineHeight +
                                   kImport360PreviewGap + kImport360PreviewHeight + kMargin + kButtonHeight + kMargin);
    placeControls();

    // A missing preview file leaves the list empty: there is nothing to
    // choose a layout for.
    (void)preview_->loadPreview(state_.projection(), state_.previewPath().c_str());
    if (!state_.open(texts.projections, state_.previewFileExists()))
        return;
    for (const std::u16string& entry : state_.entries())
        list_->addItem(toQString(entry));
    list_->setCurrentIndex(state_.currentRow());
    // Connected only after the list is filled, because the first addItem() and setCurrentIndex()
    // change the current row too and would be taken for the user's choice.
    connect(list_, &QComboBox::currentIndexChanged, this, &Import360Dialog::chooseRow);
}

// Covers a dialog destroyed without done(). After done() this is a second call, so close() must
// bear being repeated.
Import360Dialog::~Import360Dialog() { state_.close(); }

void Import360Dialog::done(int result)
{
    state_.close();
    VeldmarkModalDialog::done(result);
}

void Import360Dialog::chooseRow(int row)
{
    // A refused row leaves the preview as it is. Qt sends -1 when the list has no current entry.
    if (!state_.choose(row))
        return;
    (void)preview_->setLayout(state_.projection());
    update();
}

// Works from top to bottom, each row's top coming from the one above: the prompt starts at 11, the
// list row at 62, the preview's label at 93.
void Import360Dialog::placeControls()
{
    const int width = this->width();
    prompt_->setGeometry(kMargin, kMargin, width - 2 * kMargin, 2 * kLineHeight);
    const int listTop = kMargin + 2 * kLineHeight + kMargin;
    projectionLabel_->setGeometry(kMargin, listTop, 80, kLineHeight);
    // Starts 2 higher and is 4 taller than its label, so both are centred on one line.
    list_->setGeometry(kMargin + 80, listTop - 2, width - 2 * kMargin - 80, kLineHeight + 4);
    const int labelTop = listTop + kLineHeight + kMargin;
    previewLabel_->setGeometry(kMargin, labelTop, width - 2 * kMargin, kLineHeight);
    // The preview is placed from the label's geometry, so the label must have been placed by now.
    const QRect label = previewLabel_->geometry();
    const PreviewRect placed = import360PreviewPlacement({label.x(), label.y(), label.width(), label.height()}, width);
    preview_->setGeometry(placed.x, placed.y, placed.width, placed.height);
    const int buttonTop = placed.y + placed.height + kMargin;
    cancel_->setGeometry(width - kMargin - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);
    // At a width of 460 this button spans 218 to 328 and Cancel starts at 339, one margin further.
    import_->setGeometry(width - 2 * kMargin - 2 * kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);
}

HRESULT runImport360Dialog(QWidget* parent, ITimerHost* timers, IPropertySet* settings,
                           const std::u16string& previewPath, std::int32_t& projection)
{
    Import360Dialog dialog(settings, previewPath, parent, timers);
    const int answer = dialog.exec();
    // Set for both answers. S_FALSE also passes SUCCEEDED(), so a caller must compare with S_OK to
    // notice a cancel.
    projection = dialog.projection();
    return answer == QDialog::Accepted ? S_OK : S_FALSE;
}

} // namespace vm

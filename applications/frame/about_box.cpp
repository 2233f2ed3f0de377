#include "applications/frame/about_box.h"

#include "applications/app/settings/settings_store.h"
#include "applications/core/base/string_object.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_text.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vm {

namespace {

constexpr unsigned kAboutTitle = 10001;
constexpr unsigned kVersionWord = 10004;
constexpr unsigned kCloseText = 10009;
// The About box is 239 x 182 dialog units; at the interface font's 96 dpi
// metrics that is about 358 x 296 pixels.
constexpr int kAboutWidth = 358;
constexpr int kAboutHeight = 296;
// Static texts in dark grey on the white brush.
constexpr int kStaticTextGrey = 83;

} // namespace

QString aboutVersionText()
{
    // The program's version as the settings stores stamp it ("1.0.3.4658"),
    // then the release tag.
    StringHolder version;
    const QString numbers = SUCCEEDED(formatAppVersion(version)) ? toQString(stringText(version.get())) : QString();
    return QStringLiteral("%1 %2 VM.").arg(resourceText(kVersionWord, "Version"), numbers);
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(resourceText(kAboutTitle, "About Veldmark"));
    setModal(true);
    setFixedSize(kAboutWidth, kAboutHeight);
    // The box paints on white whatever the application's style says, its
    // static texts in dark grey and other text in black.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(kStaticTextGrey, kStaticTextGrey, kStaticTextGrey));
    palette.setColor(QPalette::Text, Qt::black);
    setPalette(palette);
    setStyleSheet(QStringLiteral("QDialog#AboutBox { background-color: rgb(255, 255, 255); }"
                                 "QDialog#AboutBox QLabel { color: rgb(%1, %1, %1); background: transparent; }")
                      .arg(kStaticTextGrey));

    auto* layout = new QVBoxLayout(this);
    auto* banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("AboutBanner"));
    banner->setFixedSize(240, 84);
    banner->setPixmap(aboutBannerPixmap());
    layout->addWidget(banner, 0, Qt::AlignHCenter);
    auto* version = new QLabel(aboutVersionText(), this);
    version->setObjectName(QStringLiteral("AboutVersion"));
    layout->addWidget(version, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    auto* close = new QPushButton(resourceText(kCloseText, "Close"), this);
    close->setObjectName(QStringLiteral("AboutClose"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
}

void showAboutBox(QWidget* parent)
{
    AboutBox box(parent);
    box.exec();
}

} // namespace vm

#include "applications/ui/qt/style_gallery.h"

#include "applications/ui/interface_resources.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_visual_style.h"
#include "applications/ui/visual_style.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QWidget>

namespace vm {

QWidget* createStyleGallery(QWidget* parent)
{
    auto* gallery = new QWidget(parent);
    gallery->setObjectName(QStringLiteral("styleGallery"));
    // The gallery carries the style itself, so it shows the style whether
    // or not the application has it yet. A real tool tip shows only under
    // the pointer and an edit only looks focused while its window is
    // active, so their stand-ins take the same rules by name.
    const std::string sheet = visualStyleSheet() + toolTipRule("QLabel#styleToolTip") +
                              focusedEditRule("QLineEdit#styleEditFocused");
    gallery->setStyleSheet(QString::fromStdString(sheet));
    gallery->setPalette(visualStylePalette());
    gallery->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(gallery);
    auto* menuBar = new QMenuBar(gallery);
    menuBar->setObjectName(QStringLiteral("styleMenuBar"));
    menuBar->addMenu(QStringLiteral("File"));
    menuBar->addMenu(QStringLiteral("Help"));
    layout->setMenuBar(menuBar);
    auto* toolTip = new QLabel(QStringLiteral("A tool tip"), gallery);
    toolTip->setObjectName(QStringLiteral("styleToolTip"));
    toolTip->setFont(makeInterfaceFont(interfaceFontSpec(InterfaceFont::PanelText)));
    toolTip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    layout->addWidget(toolTip);
    auto* edit = new QLineEdit(QStringLiteral("Focused"), gallery);
    edit->setObjectName(QStringLiteral("styleEditFocused"));
    layout->addWidget(edit);
    auto* list = new QListWidget(gallery);
    list->setObjectName(QStringLiteral("styleSelection"));
    list->addItems({QStringLiteral("Selected row"), QStringLiteral("Second row"), QStringLiteral("Third row")});
    list->setCurrentRow(0);
    layout->addWidget(list);
    edit->setFocus();
    return gallery;
}

} // namespace vm

#include "applications/ui/qt/style_gallery.h"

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
    auto* layout = new QVBoxLayout(gallery);
    auto* menuBar = new QMenuBar(gallery);
    menuBar->setObjectName(QStringLiteral("styleMenuBar"));
    menuBar->addMenu(QStringLiteral("File"));
    menuBar->addMenu(QStringLiteral("Help"));
    layout->setMenuBar(menuBar);
    auto* toolTip = new QLabel(QStringLiteral("A tool tip"), gallery);
    toolTip->setObjectName(QStringLiteral("styleToolTip"));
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

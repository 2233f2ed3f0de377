// The `pick` step's choice of a drop-down entry, offscreen: the list a
// target stands for, the entry chosen with the signals a click sends, and
// an unknown text that changes nothing.
#include "tools/vmwin/pick_step.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QComboBox>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace vm::vmwin {
namespace {

TEST(PickStep, AnEntryIsChosenAsAClickChoosesIt)
{
    (void)qtTestApplication();
    QComboBox list;
    list.addItems({QStringLiteral("Cube"), QStringLiteral("Equirectangular"), QStringLiteral("Equirectangular")});
    list.setCurrentIndex(0);
    std::vector<int> activated;
    std::vector<QString> texts;
    QObject::connect(&list, &QComboBox::activated, [&](int index) { activated.push_back(index); });
    QObject::connect(&list, &QComboBox::textActivated, [&](const QString& text) { texts.push_back(text); });

    const struct {
        QString text;
        bool found;
        int current;
    } cases[] = {
        {QStringLiteral("Equirectangular"), true, 1},
        {QStringLiteral("equirectangular"), false, 1},
        {QStringLiteral("Cub"), false, 1},
        {QString(), false, 1},
        // Choosing the shown entry again is still a click.
        {QStringLiteral("Equirectangular"), true, 1},
        {QStringLiteral("Cube"), true, 0},
    };
    std::vector<int> wanted;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(pickListEntry(list, c.text), c.found);
        EXPECT_EQ(list.currentIndex(), c.current);
        if (c.found)
            wanted.push_back(c.current);
        EXPECT_EQ(activated, wanted);
        EXPECT_EQ(texts.size(), wanted.size());
    }
}

TEST(PickStep, ATargetIsTheListItselfOrItsOnlyShownList)
{
    (void)qtTestApplication();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QComboBox(&window);
    layout->addWidget(first);
    window.show();
    EXPECT_EQ(dropDownListOf(first), first);
    EXPECT_EQ(dropDownListOf(&window), first);
    EXPECT_EQ(dropDownListOf(nullptr), nullptr);

    // Two shown lists leave the target ambiguous; a hidden one does not count.
    auto* second = new QComboBox(&window);
    layout->addWidget(second);
    second->show();
    EXPECT_EQ(dropDownListOf(&window), nullptr);
    second->hide();
    EXPECT_EQ(dropDownListOf(&window), first);
    QWidget empty;
    EXPECT_EQ(dropDownListOf(&empty), nullptr);
}

} // namespace
} // namespace vm::vmwin

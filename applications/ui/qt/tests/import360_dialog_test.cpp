// The 360-degree import dialog as a widget: its names and title, the
// preview's place below the "Preview" label, the list filled only for an
// existing preview file with the stored layout chosen, a choice reaching
// the preview, and the choice stored when the dialog ends or goes.
#include "applications/ui/qt/import360_dialog.h"

#include "applications/core/properties/property_set.h"
#include "applications/ui/qt/panorama_preview_window.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vm {
namespace {

// Gives each test its own temporary folder with a real panorama file and an empty property set.
// Both outlive the dialogs, which are locals of the test bodies; the property set must, because a
// dialog still writes to it while being destroyed.
class Import360DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        ASSERT_TRUE(folder_.isValid());
        // A smooth panorama twice as wide as high.
        QImage image(256, 128, QImage::Format_RGB32);
        // With x up to 255 and y * 2 up to 254, each channel stays within a byte and no colour
        // wraps round.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x, y * 2, 128));
        pano_ = folder_.filePath(QStringLiteral("pano.png"));
        ASSERT_TRUE(image.save(pano_));
        ASSERT_EQ(createPropertySet(settings_.put()), S_OK);
    }
    std::u16string pano() const { return pano_.toStdU16String(); }
    // Names a file in the same folder that is never created, so only its existence differs from
    // pano().
    std::u16string missing() const { return folder_.filePath(QStringLiteral("none.png")).toStdU16String(); }
    void store(std::int32_t value) { ASSERT_EQ(settings_->SetInt32(kImport360ProjectionKey, value), S_OK); }
    // The default of -100 is a value no test stores, so a key that was never written cannot pass
    // for a stored choice.
    std::int32_t stored() { return settings_->GetInt32(kImport360ProjectionKey, -100); }

    QTemporaryDir folder_;
    QString pano_;
    Holder<IPropertySet> settings_;
};

TEST_F(Import360DialogTest, ThePreviewSitsBelowItsLabelWithMirroredMargins)
{
    Import360Dialog dialog(settings_.get(), pano());
    EXPECT_EQ(dialog.objectName(), QStringLiteral("Import360Dialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Import 360\u00B0 Images"));
    ASSERT_NE(dialog.projectionList(), nullptr);
    EXPECT_EQ(dialog.projectionList()->objectName(), QStringLiteral("import360Projection"));
    ASSERT_NE(dialog.preview(), nullptr);
    EXPECT_EQ(dialog.preview()->objectName(), QStringLiteral("import360Preview"));
    EXPECT_EQ(dialog.preview()->createResult(), S_OK);

    {
        // The dialog has not been shown here, so these positions must already be set by its
        // constructor.
        const QRect label = dialog.previewLabel()->geometry();
        const QRect preview = dialog.preview()->geometry();
        EXPECT_EQ(dialog.previewLabel()->text(), QStringLiteral("Preview"));
        EXPECT_EQ(preview.left(), label.left());
        EXPECT_EQ(preview.top(), label.top() + label.height() + 5);
        EXPECT_EQ(preview.height(), 256);
        // Right margin equals left margin. The sum uses left() + width() because QRect::right() is
        // one less than that.
        EXPECT_EQ(dialog.width() - (preview.left() + preview.width()), label.left());
        // The buttons stay clear of it.
        for (const QPushButton* button : dialog.findChildren<QPushButton*>())
            EXPECT_GT(button->geometry().top(), preview.top() + preview.height());
    }
    // The panorama was decoded at the preview's fit: full width, half high.
    EXPECT_EQ(dialog.preview()->pixelWidth(), dialog.preview()->width());
    EXPECT_GT(dialog.preview()->pixelHeight(), 0);
}

TEST_F(Import360DialogTest, TheListIsFilledOnlyForAnExistingPreviewWithTheStoredLayoutChosen)
{
    // stored is what the settings hold before the dialog opens; shown is the index that list,
    // preview and projection() must then agree on.
    struct Case {
        std::int32_t stored;
        std::int32_t shown;
        const char* text;
    };
    // Nine layouts give the indices 0 to 8. A value in range is kept (7), one above is brought
    // down to the last (12 becomes 8), and one below is raised to the first (-4 becomes 0).
    const Case cases[] = {{7, 7, "Equirectangular"}, {12, 8, "Cylindrical"}, {-4, 0, "Cubic Cross Horizontal"}};
    for (const Case& c : cases) {
        store(c.stored);
        Import360Dialog dialog(settings_.get(), pano());
        EXPECT_EQ(dialog.projectionList()->count(), 9) << c.stored;
        EXPECT_EQ(dialog.projectionList()->currentIndex(), c.shown) << c.stored;
        EXPECT_EQ(dialog.projectionList()->currentText(), QString::fromLatin1(c.text));
        EXPECT_EQ(dialog.preview()->layout(), c.shown);
        EXPECT_EQ(dialog.projection(), c.shown);
    }
    store(5);
    // With no file the list stays empty and has no current index, yet the stored 5 must still come
    // back from projection() and the preview. The layout therefore cannot be read from the list
    // alone.
    Import360Dialog without(settings_.get(), missing());
    EXPECT_EQ(without.projectionList()->count(), 0);
    EXPECT_EQ(without.projection(), 5);
    EXPECT_EQ(without.preview()->layout(), 5);
    EXPECT_EQ(without.preview()->pixelWidth(), 0);
}

TEST_F(Import360DialogTest, AChoiceReachesThePreviewAndIsStoredAfterEitherButton)
{
    // The texts are matched as QPushButton::text() returns them, with the & that marks the
    // shortcut letter.
    for (const char* button : {"&Import image(s)", "Cancel"}) {
        // Put back to 0 in each round; otherwise the 7 left by the first button would let the
        // second round pass without anything being stored.
        store(0);
        Import360Dialog dialog(settings_.get(), pano());
        // open() returns at once, unlike exec(), so the test can go on to work the dialog itself.
        dialog.open();
        dialog.projectionList()->setCurrentIndex(7);
        EXPECT_EQ(dialog.preview()->layout(), 7);
        EXPECT_EQ(dialog.projection(), 7);
        EXPECT_EQ(stored(), 0) << "stored only when the dialog ends";
        QPushButton* pressed = nullptr;
        for (QPushButton* candidate : dialog.findChildren<QPushButton*>())
            if (candidate->text() == QString::fromLatin1(button))
                pressed = candidate;
        ASSERT_NE(pressed, nullptr) << button;
        // click() runs the connected slots before it returns, so the result and the stored value
        // can be checked straight after.
        pressed->click();
        // Cancel changes only the result: the chosen layout 7 is stored either way.
        EXPECT_EQ(dialog.result(), std::string(button) == "Cancel" ? QDialog::Rejected : QDialog::Accepted);
        EXPECT_EQ(stored(), 7) << button;
    }
    // Destroyed without ending: stored too.
    store(2);
    {
        Import360Dialog dialog(settings_.get(), pano());
        dialog.projectionList()->setCurrentIndex(8);
    }
    // The inner scope has run the destructor by now; 8 in place of 2 shows that it stored the
    // choice.
    EXPECT_EQ(stored(), 8);
}

} // namespace
} // namespace vm

// The pickers' Qt dialog: a non-native QFileDialog set up from the
// request (mode, overwrite question, filters, start, labels), opened with
// open() and driven here by typing the name and accepting, or cancelling.
#include "applications/ui/qt/qt_file_picker.h"

#include "applications/ui/qt/qt_presenters.h"

#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/testing/temp_folder_test.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

class QtFilePickerTest : public testing::TempFolderTest {
protected:
    QtFilePickerTest() : TempFolderTest("vm-qt-picker") {}
    // The application has to exist before any dialog. `folder` is read from dir_ only after the
    // base class has done its own set-up, so both calls stay ahead of it.
    void SetUp() override
    {
        qtTestApplication();
        TempFolderTest::SetUp();
        folder = QString::fromStdString(dir_.string());
    }
    // Runs `drive` on the dialog once it is open, while show() waits for it.
    bool showDriven(const FileDialogShow& request, FileDialogChoice& choice, std::function<void(QFileDialog&)> drive)
    {
        // Queued before show(), because show() does not return until the dialog has ended and
        // nothing after it could drive the dialog.
        driveNextDialog(std::move(drive));
        QtFilePicker picker;
        return picker.show(request, choice);
    }
    static void driveNextDialog(std::function<void(QFileDialog&)> drive)
    {
        // The zero timer cannot fire until an event loop runs, which here is the dialog's own, so
        // the dialog is open and is the active modal widget by then. An ASSERT in the callback
        // leaves only the callback, not the test.
        QTimer::singleShot(0, [drive] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(nullptr, dialog);
            drive(*dialog);
            // A dialog the drive failed to end must not keep the test waiting.
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the dialog is still open";
                dialog->reject();
            }
        });
    }
    static void typeName(QFileDialog& dialog, const QString& name)
    {
        // This is the name Qt gives the line inside its own file dialog. A native dialog has no
        // such child, so the helper depends on the pickers staying non-native.
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(nullptr, edit);
        // As typed, without the completer's popup taking the keys.
        edit->setText(name);
    }
    // Its slot, as its default button runs it.
    static void accept(QFileDialog& dialog) { ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "accept")); }
    // Makes an empty file in the test's folder. The file object closes it on leaving the function,
    // so it exists on disk before any dialog is opened.
    void touch(const char* name)
    {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QString folder;
};

FileDialogShow meshSave(const QString& folder)
{
    FileDialogShow request;
    request.kind = FileDialogKind::Save;
    request.title = u"Export mesh";
    request.filters = {{u"Stanford", u"*.ply"}, {u"Wavefront", u"*.obj"}};
    // Counts from 1, so 2 means the Wavefront filter and not an entry past the end.
    request.filterIndex = 2;
    request.folder = toU16String(folder);
    request.initialName = u"mesh";
    request.defaultExtension = u"obj";
    request.flags = kSaveDialogFlags;
    return request;
}

TEST_F(QtFilePickerTest, SaveDialogIsNonNativeAndAsksBeforeOverwriting)
{
    // The dialog is only built and inspected, never shown. With no parent to own it, the caller
    // has to delete it, which the unique_ptr does.
    std::unique_ptr<QFileDialog> dialog(createPickerDialog(meshSave(folder), nullptr));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(QFileDialog::AcceptSave, dialog->acceptMode());
    // Qt's option is the reverse of the request's flag: prompting for overwrite means that
    // DontConfirmOverwrite is off, and clearing the flag further down turns it on.
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(QStringLiteral("Export mesh"), dialog->windowTitle());
    // Each filter's name and pattern are joined as "name (pattern)", in the order of the request.
    EXPECT_EQ((QStringList{QStringLiteral("Stanford (*.ply)"), QStringLiteral("Wavefront (*.obj)")}),
              dialog->nameFilters());
    EXPECT_EQ(QStringLiteral("Wavefront (*.obj)"), dialog->selectedNameFilter());
    EXPECT_EQ(QStringLiteral("obj"), dialog->defaultSuffix());
    EXPECT_EQ(QDir(folder), dialog->directory());

    FileDialogShow quiet = meshSave(folder);
    quiet.flags &= ~kPickerOverwritePrompt;
    dialog.reset(createPickerDialog(quiet, nullptr));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
}

TEST_F(QtFilePickerTest, TypedSaveNameIsChosenWithItsFolderAndFilter)
{
    FileDialogChoice choice;
    ASSERT_TRUE(showDriven(meshSave(folder), choice, [](QFileDialog& dialog) {
        typeName(dialog, QStringLiteral("scan"));
        accept(dialog);
    }));
    EXPECT_EQ(toU16String(folder), choice.folder);
    EXPECT_EQ(std::vector<std::u16string>{u"scan.obj"}, choice.names); // the default suffix added
    // The answer counts from 1 like the request, so an untouched filter comes back as the same 2.
    EXPECT_EQ(2u, choice.filterIndex);
}

TEST_F(QtFilePickerTest, OpenTakesSeveralExistingFilesAndACancelChoosesNothing)
{
    // Both files have to be there first, since a dialog for existing files does not accept names
    // it cannot find.
    touch("a.jpg");
    touch("b.jpg");
    FileDialogShow request;
    request.kind = FileDialogKind::Open;
    request.filters = {{u"Images", u"*.jpg"}};
    request.folder = toU16String(folder);
    request.flags = kOpenDialogFlags | kPickerAllowMultiSelect;
    FileDialogChoice choice;
    ASSERT_TRUE(showDriven(request, choice, [](QFileDialog& dialog) {
        EXPECT_EQ(QFileDialog::ExistingFiles, dialog.fileMode());
        // Several names are typed the way Qt's dialog writes them: each in quotes, with a space
        // between.
        typeName(dialog, QStringLiteral("\"a.jpg\" \"b.jpg\""));
        accept(dialog);
    }));
    EXPECT_EQ(toU16String(folder), choice.folder);
    // The folder and the bare file names are answered apart, so a caller has to join them to get
    // full paths.
    EXPECT_EQ((std::vector<std::u16string>{u"a.jpg", u"b.jpg"}), choice.names);

    // A cancel is known by the false result alone. `choice` still comes from the call before and
    // is not looked at here.
    EXPECT_FALSE(showDriven(request, choice, [](QFileDialog& dialog) { dialog.reject(); }));
}

TEST_F(QtFilePickerTest, FolderDialogCarriesTheProgramsTextsAndAnswersTheFolder)
{
    FileDialogShow request;
    request.kind = FileDialogKind::Folder;
    request.title = u"Add folder";
    request.text = u"Choose the folder of the images.";
    request.folder = toU16String(folder);
    request.labels = loadFolderDialogTexts();
    // Checked before the dialog is opened, so that texts which failed to load are not mistaken for
    // labels the dialog ignored.
    ASSERT_TRUE(request.labels.loaded());
    FileDialogChoice choice;
    ASSERT_TRUE(showDriven(request, choice, [](QFileDialog& dialog) {
        EXPECT_EQ(QFileDialog::Directory, dialog.fileMode());
        EXPECT_EQ(QStringLiteral("OK"), dialog.labelText(QFileDialog::Accept));
        EXPECT_EQ(QStringLiteral("Cancel"), dialog.labelText(QFileDialog::Reject));
        EXPECT_EQ(QStringLiteral("Folder:"), dialog.labelText(QFileDialog::FileName));
        auto* instruction = dialog.findChild<QLabel*>(QStringLiteral("pickerInstruction"));
        ASSERT_NE(nullptr, instruction);
        EXPECT_EQ(QStringLiteral("Choose the folder of the images."), instruction->text());
        // Nothing is typed, so accepting answers the folder the dialog started in.
        accept(dialog);
    }));
    EXPECT_EQ(toU16String(folder), choice.folder);
    // The chosen folder is given in `folder` alone, and the list of names stays empty.
    EXPECT_TRUE(choice.names.empty());
}

TEST_F(QtFilePickerTest, PresenterShowsThePickersDialogInTheRequestedFolder)
{
    FileDialogRequest request;
    request.kind = FileDialogKind::Save;
    request.title = u"Export Global Settings";
    // The presenter takes its filters as one string in Qt's form, where the picker's own request
    // has a list of names and patterns.
    request.filter = u"Global Settings File (*.vmconfig);;All Files (*)";
    request.defaultExtension = u"vmconfig";
    // The slash at the end is there on purpose: the answered path below has just one slash between
    // folder and name.
    request.folder = toU16String(folder) + u"/";
    // The presenter opens the picker itself, so the drive is queued directly and not through
    // showDriven().
    driveNextDialog([](QFileDialog& dialog) {
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ((QStringList{QStringLiteral("Global Settings File (*.vmconfig)"), QStringLiteral("All Files (*)")}),
                  dialog.nameFilters());
        typeName(dialog, QStringLiteral("g"));
        accept(dialog);
    });
    QtFileDialogPresenter presenter;
    std::vector<std::u16string> chosen;
    ASSERT_TRUE(presenter.choose(request, chosen));
    // The typed "g" gets the default extension, and the presenter answers whole paths where the
    // picker gives folder and names apart.
    EXPECT_EQ(std::vector<std::u16string>{toU16String(folder) + u"/g.vmconfig"}, chosen);
}

TEST_F(QtFilePickerTest, PresenterShowsTheCheckBoxAndAnswersItsStateAndTheChosenType)
{
    FileDialogRequest folderRequest;
    folderRequest.kind = FileDialogKind::Folder;
    folderRequest.folder = toU16String(folder);
    folderRequest.checkLabel = u"Include Subfolders";
    folderRequest.checked = true;
    driveNextDialog([](QFileDialog& dialog) {
        auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("pickerCheckBox"));
        ASSERT_NE(nullptr, box);
        EXPECT_EQ(QStringLiteral("Include Subfolders"), box->text());
        EXPECT_TRUE(box->isChecked());
        // The box starts checked as requested, and one click clears it, so the false answered
        // below must come from the dialog and not from the request.
        box->click();
        accept(dialog);
    });
    QtFileDialogPresenter presenter;
    FileDialogAnswer answer;
    ASSERT_TRUE(presenter.chooseAnswer(folderRequest, answer));
    EXPECT_FALSE(answer.checked);
    EXPECT_EQ(std::vector<std::u16string>{toU16String(folder)}, answer.paths);

    // The type asked for is selected first; the one selected at the end is
    // answered.
    touch("a.txt");
    FileDialogRequest open;
    open.kind = FileDialogKind::Open;
    open.filter = u"Text (*.txt);;All Files (*)";
    open.folder = toU16String(folder);
    // Counts from 0 here, unlike the picker's filterIndex: 1 is the second type, All Files.
    open.fileType = 1;
    driveNextDialog([](QFileDialog& dialog) {
        EXPECT_EQ(QStringLiteral("All Files (*)"), dialog.selectedNameFilter());
        // This request has no check label, so the dialog must not carry a box at all.
        EXPECT_EQ(nullptr, dialog.findChild<QCheckBox*>(QStringLiteral("pickerCheckBox")));
        dialog.selectNameFilter(QStringLiteral("Text (*.txt)"));
        typeName(dialog, QStringLiteral("a.txt"));
        accept(dialog);
    });
    ASSERT_TRUE(presenter.chooseAnswer(open, answer));
    // The drive changed the selection to Text, the first type, so 0 comes back and not the 1 that
    // was asked for.
    EXPECT_EQ(0, answer.fileType);
    EXPECT_EQ(std::vector<std::u16string>{toU16String(folder) + u"/a.txt"}, answer.paths);
}

} // namespace
} // namespace vm

#include "tools/vmwin/script_presenters.h"

#include <gtest/gtest.h>

namespace vm::vmwin {
namespace {

// Leaves checkLabel at its default unless offersCheck is set; a request without that label is what
// the presenter takes as a box that cannot remember.
MessageRequest box(std::u16string text, std::uint32_t flags, bool offersCheck = false)
{
    MessageRequest request;
    request.caption = u"Veldmark";
    request.text = std::move(text);
    request.flags = flags;
    if (offersCheck)
        request.checkLabel = u"Don't show again";
    return request;
}

TEST(ScriptMessagePresenter, AnswersBoxesInQueueOrderThenCancelsAndRecordsEach)
{
    ScriptMessagePresenter presenter;
    presenter.queue(6, true);
    presenter.queue(7, true);
    // Flags 3 give Yes, No and Cancel, flags 4 give Yes and No, and flags 0 give OK alone, as the
    // records below confirm.
    const MessageAnswer first = presenter.present(box(u"Save?", 3, true));
    // A box without the check box cannot remember, whatever was queued.
    const MessageAnswer second = presenter.present(box(u"Really?", 4));
    // Both queued answers are used up by now, so this box gets 2 and is recorded as unanswered,
    // although its only button is OK.
    const MessageAnswer third = presenter.present(box(u"Done.", 0));
    EXPECT_EQ(first.button, 6);
    EXPECT_TRUE(first.remembered);
    EXPECT_EQ(second.button, 7);
    EXPECT_FALSE(second.remembered);
    EXPECT_EQ(third.button, 2);

    const std::vector<MessageRecord>& records = presenter.records();
    // An ASSERT, because the indexing below would run past the end if a record were absent.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, u"Save?");
    EXPECT_EQ(records[0].buttons, (std::vector<std::u16string>{u"Yes", u"No", u"Cancel"}));
    EXPECT_TRUE(records[0].remembered);
    EXPECT_FALSE(records[0].unanswered);
    EXPECT_EQ(records[1].buttons, (std::vector<std::u16string>{u"Yes", u"No"}));
    EXPECT_FALSE(records[1].remembered);
    EXPECT_EQ(records[2].answer, 2);
    EXPECT_TRUE(records[2].unanswered);
    EXPECT_EQ(records[2].buttons, (std::vector<std::u16string>{u"OK"}));
}

TEST(ScriptMessagePresenter, OwnButtonTextsWinOverTheStyle)
{
    // Flags 3 alone would give Yes, No and Cancel, so the two texts set next can only come from
    // the request itself.
    MessageRequest request = box(u"Which?", 3);
    request.buttons = {u"Keep", u"Drop"};
    EXPECT_EQ(messageButtons(request), request.buttons);
}

TEST(ScriptFilePresenter, AnswersFoldersFilesAndCancelsAndRecordsEveryDialog)
{
    ScriptFilePresenter presenter;
    // The fields are the cancel flag, the folder, the names, the check box state and the file
    // type; -1 leaves either of the last two unset.
    presenter.queue({false, u"/data", {u"a.vmp", u"b.vmp"}, -1, -1});
    // The trailing slash must not be doubled: the path comes out as /data/c.vmp, just as /data
    // without a slash gives /data/a.vmp.
    presenter.queue({false, u"/data/", {u"c.vmp"}, -1, -1});
    // Meant for the folder dialog, which returns the folder itself and drops the names.
    presenter.queue({false, u"/out", {u"ignored"}, -1, -1});
    presenter.queue({true, {}, {}, -1, -1});

    FileDialogRequest open;
    open.kind = FileDialogKind::Open;
    open.title = u"Open";
    open.filter = u"Projects (*.vmp)";
    std::vector<std::u16string> chosen;
    // A single-file dialog takes the first name only.
    ASSERT_TRUE(presenter.choose(open, chosen));
    EXPECT_EQ(chosen, (std::vector<std::u16string>{u"/data/a.vmp"}));
    open.multiple = true;
    // The result replaces what chosen held, so a.vmp from the call before must be gone.
    ASSERT_TRUE(presenter.choose(open, chosen));
    EXPECT_EQ(chosen, (std::vector<std::u16string>{u"/data/c.vmp"}));
    FileDialogRequest folder;
    folder.kind = FileDialogKind::Folder;
    ASSERT_TRUE(presenter.choose(folder, chosen));
    EXPECT_EQ(chosen, (std::vector<std::u16string>{u"/out"}));
    // Takes the queued cancel, which also has to empty chosen; it still holds /out here.
    EXPECT_FALSE(presenter.choose(open, chosen));
    EXPECT_TRUE(chosen.empty());
    // Nothing queued: cancelled.
    EXPECT_FALSE(presenter.choose(open, chosen));

    const std::vector<DialogRecord>& records = presenter.records();
    // Four answers were queued but five dialogs were shown; the last, unqueued one is recorded as
    // well.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].title, u"Open");
    EXPECT_EQ(records[0].filter, u"Projects (*.vmp)");
    EXPECT_TRUE(records[0].answered);
    EXPECT_EQ(records[2].kind, FileDialogKind::Folder);
    EXPECT_FALSE(records[3].answered);
    EXPECT_FALSE(records[4].answered);
}

TEST(ScriptFilePresenter, AnswersTheCheckBoxAndTheFileTypeItWasGiven)
{
    struct Case {
        std::int32_t check;
        bool offered;
        std::int32_t type;
        bool checked;
    };
    // Without --check the box keeps the state offered; without --type the
    // presenter names no type.
    const Case cases[] = {{-1, true, -1, true}, {-1, false, 3, false}, {0, true, 0, false}, {1, false, 2, true}};
    // A check of 0 or 1 overrides the state offered: {0, true, 0, false} clears a ticked box and
    // {1, false, 2, true} ticks a clear one.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.check << " " << c.offered << " " << c.type);
        // A new presenter for each case keeps its records at exactly one entry.
        ScriptFilePresenter presenter;
        presenter.queue({false, u"/data", {u"a.txt"}, c.check, c.type});
        FileDialogRequest request;
        request.kind = FileDialogKind::Folder;
        request.checkLabel = u"Include Subfolders";
        request.checked = c.offered;
        FileDialogAnswer answer;
        ASSERT_TRUE(presenter.chooseAnswer(request, answer));
        EXPECT_EQ(answer.paths, (std::vector<std::u16string>{u"/data"}));
        EXPECT_EQ(answer.checked, c.checked);
        EXPECT_EQ(answer.fileType, c.type);
        ASSERT_EQ(presenter.records().size(), 1u);
        EXPECT_EQ(presenter.records()[0].checkLabel, u"Include Subfolders");
        EXPECT_EQ(presenter.records()[0].checked, c.checked);
    }
    // A cancel answers nothing and keeps the state offered.
    ScriptFilePresenter presenter;
    // The check of 0 and the type of 1 sit beside the cancel flag to show that neither gets
    // through: the box stays ticked and the type is -1.
    presenter.queue({true, {}, {}, 0, 1});
    FileDialogRequest request;
    request.checked = true;
    FileDialogAnswer answer;
    EXPECT_FALSE(presenter.chooseAnswer(request, answer));
    EXPECT_TRUE(answer.checked);
    EXPECT_EQ(answer.fileType, -1);
}

} // namespace
} // namespace vm::vmwin

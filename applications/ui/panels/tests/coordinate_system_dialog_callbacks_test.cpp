// The callbacks of the coordinate-system picker's loader, posted to the
// jobs' context's main queue: a refresh reaches only a dialog that is
// still open, and an unreadable database shows one error box per report.
#include "applications/ui/panels/coordinate_system_dialog_callbacks.h"

#include "applications/app/jobs/testing/jobs_test_fixture.h"

namespace vm {
namespace jobs_testing {
namespace {

class CountingDialog final : public CoordinateSystemListDialog {
public:
    HRESULT refreshCoordinateSystemList() override
    {
        ++refreshes;
        return S_OK;
    }
    int refreshes = 0;
};

using CoordinateSystemDialogTest = JobsTest;

TEST_F(CoordinateSystemDialogTest, ARefreshReachesOnlyADialogThatIsNotClosing)
{
    CountingDialog dialog;
    Holder<CoordinateSystemDialogLink> link(new CoordinateSystemDialogLink(&dialog));
    ASSERT_EQ(S_OK, postCoordinateSystemListRefresh(context_, link.get()));
    ASSERT_EQ(S_OK, postCoordinateSystemListRefresh(context_, link.get()));
    pump();
    EXPECT_EQ(2, dialog.refreshes);

    // Queued before the dialog started closing, run after.
    ASSERT_EQ(S_OK, postCoordinateSystemListRefresh(context_, link.get()));
    link->setClosing();
    pump();
    EXPECT_EQ(2, dialog.refreshes);

    Holder<CoordinateSystemDialogLink> gone(new CoordinateSystemDialogLink(&dialog));
    gone->detachDialog();
    EXPECT_EQ(S_OK, refreshCoordinateSystemList(gone.get()));
    EXPECT_EQ(S_OK, refreshCoordinateSystemList(nullptr));
    EXPECT_EQ(2, dialog.refreshes);
    EXPECT_EQ(E_UNEXPECTED, postCoordinateSystemListRefresh(AppServices{}, link.get()));
}

TEST_F(CoordinateSystemDialogTest, AnUnreadableDatabaseShowsOneErrorBoxPerReport)
{
    CountingDialog dialog;
    Holder<CoordinateSystemDialogLink> link(new CoordinateSystemDialogLink(&dialog));
    ui_.choices = 0;
    ASSERT_EQ(S_OK, postDatabaseOpenError(context_, link.get()));
    pump();
    EXPECT_EQ(1, ui_.choices);
    EXPECT_EQ(S_OK, reportDatabaseOpenError(context_, link.get()));
    EXPECT_EQ(2, ui_.choices);
    EXPECT_EQ(0, dialog.refreshes);
}

} // namespace
} // namespace jobs_testing
} // namespace vm

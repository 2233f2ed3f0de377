/*
 * Drives a dialog window host over a fake window object and checks the exact order of what the
 * host asks of it. The fake writes creation, initialisation, hiding and its own deletion into a
 * vector the test owns, so the sequence can still be read after the host has deleted the object.
 * The tests go from creation to destroyHosted or to the last release of the host, with the refused
 * calls in between.
 */
#include "applications/ui/dialog_window_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// A window object that records what the host asks of it into a journal
// that outlives it.
class RecordingDialog final : public HostedDialog {
public:
    RecordingDialog(std::vector<std::string>* journal, bool canCreate) : journal_(journal), canCreate_(canCreate) {}
    ~RecordingDialog() override { journal_->push_back("deleted"); }

    // The attempt is journalled before its outcome, so a refused creation still leaves an entry.
    // The UTF-16 name is compared instead of copied: a name other than modalchild shows up as "?".
    bool createChild(void* parent, const ScreenRect& rect, const char16_t* name, std::uint32_t id) override
    {
        journal_->push_back("create " + std::to_string(reinterpret_cast<std::uintptr_t>(parent)) + " " +
                            std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                            std::to_string(rect.right) + "," + std::to_string(rect.bottom) + " " +
                            (std::u16string(name) == u"modalchild" ? "modalchild" : "?") + " " + std::to_string(id));
        window_ = canCreate_;
        return canCreate_;
    }
    void initialiseDialog() override { journal_->push_back("initialise"); }
    // Not journalled, so the host may ask this without disturbing the expected sequence.
    bool hasWindow() const override { return window_; }
    void hideAndDestroy() override
    {
        journal_->push_back("hide and destroy");
        window_ = false;
    }

private:
    // Borrowed, and written to by the destructor: a test has to declare the vector before the
    // holder of the host.
    std::vector<std::string>* journal_;
    bool canCreate_;
    bool window_ = false;
};

Holder<IDialogWindowHost> hostOf(std::vector<std::string>& journal, bool canCreate = true)
{
    Holder<IDialogWindowHost> host;
    EXPECT_EQ(S_OK, createChildWindowHost(host.put(), std::make_unique<RecordingDialog>(&journal, canCreate)));
    return host;
}

TEST(DialogWindowHostTest, TheDialogBecomesANamedChildAndIsDestroyedWithItsObject)
{
    std::vector<std::string> journal;
    Holder<IDialogWindowHost> host = hostOf(journal);
    ASSERT_NE(nullptr, host->hostedWindow());
    // The parent 7 is only printed, not dereferenced; it becomes the "create 7" of the first
    // entry.
    EXPECT_EQ(S_OK, host->createAsChild(reinterpret_cast<void*>(std::uintptr_t{7}), ScreenRect{10, 20, 310, 220}));
    EXPECT_EQ(E_FAIL, host->createAsChild(nullptr, ScreenRect{})) << "one window at a time";
    EXPECT_EQ(S_OK, host->destroyHosted());
    EXPECT_EQ(nullptr, host->hostedWindow());
    EXPECT_EQ(S_FALSE, host->destroyHosted());
    // With the object gone there is nothing left to make a window from, so creation stays refused.
    EXPECT_EQ(E_FAIL, host->createAsChild(nullptr, ScreenRect{}));
    EXPECT_EQ((std::vector<std::string>{"create 7 10,20,310,220 modalchild 1000", "initialise", "hide and destroy",
                                        "deleted"}),
              journal);
}

TEST(DialogWindowHostTest, AWindowThatCannotBeMadeIsNotInitialisedAndTheLastReleaseDeletesTheObject)
{
    std::vector<std::string> journal;
    {
        Holder<IDialogWindowHost> host = hostOf(journal, false);
        EXPECT_EQ(E_FAIL, host->createAsChild(nullptr, ScreenRect{0, 0, 5, 5}));
        EXPECT_EQ(1u, journal.size());
    }
    EXPECT_EQ("deleted", journal.back());

    // An object whose window was never made is deleted without a hide.
    journal.clear();
    Holder<IDialogWindowHost> host = hostOf(journal);
    EXPECT_EQ(S_OK, host->destroyHosted());
    EXPECT_EQ(std::vector<std::string>{"deleted"}, journal);

    journal.clear();
    // The object is deleted by the end of the statement even though no host was made for it.
    EXPECT_EQ(E_POINTER, createChildWindowHost(nullptr, std::make_unique<RecordingDialog>(&journal, true)));
    EXPECT_EQ(std::vector<std::string>{"deleted"}, journal);
}

} // namespace
} // namespace vm

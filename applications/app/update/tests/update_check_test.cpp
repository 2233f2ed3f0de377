// The update check's pieces without a network: reply parsing and the
// installer names it accepts, the schedule, the escaping of the notes, the
// private download folder and the trust file the signature test needs.
#include "applications/app/update/update_check.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"

#include "platform/desktop_open.h"
#include "platform/private_append.h"
#include "platform/registry.h"
#include "platform/testing/temporary_registry_test.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace vm {
namespace {

// The parser sets the kind to 1 before it reads anything, so even refused replies expect 1 here.
// It writes a name only once it is accepted, so refused replies expect an empty one.
TEST(VersionReply, ResultsKindsAndInstallerNames)
{
    const struct {
        const char* what;
        std::string reply;
        HRESULT result;
        std::int32_t kind;
        const char* name;
    } cases[] = {
        {"no such version", "VERSION DOES NOT EXIST!", 1, 1, ""},
        {"no such version, any case", "version does not exist!\r\n", 1, 1, ""},
        {"same build", "LATEST_VERSION: 1.0.3.4658.Setup.bin\n", 1, 1, "Setup.bin"},
        {"older build", "LATEST_VERSION:1.0.3.12.Setup.bin", 1, 1, "Setup.bin"},
        {"newer build", "LATEST_VERSION: 1.0.3.4659.Setup.bin\n", 0, 1, "Setup.bin"},
        {"newer minor", "LATEST_VERSION: 1.1.0.1.VM-1.1.0_x64.msi\nUPDATE: 3\n", 0, 3, "VM-1.1.0_x64.msi"},
        {"older major is another version", "LATEST_VERSION: 0.9.3.1.a.bin\n", 0, 1, "a.bin"},
        {"no marker", "HELLO", E_FAIL, 1, ""},
        {"short version", "LATEST_VERSION: 1.0.3\n", E_UNEXPECTED, 1, ""},
        {"no name", "LATEST_VERSION: 1.0.3.4659\n", E_UNEXPECTED, 1, ""},
        {"path in the name", "LATEST_VERSION: 1.0.3.4659.../../etc/passwd\n", E_UNEXPECTED, 1, ""},
        {"slash in the name", "LATEST_VERSION: 1.0.3.4659.sub/Setup.bin\n", E_UNEXPECTED, 1, ""},
        {"dot name", "LATEST_VERSION: 1.0.3.4659..profile\n", E_UNEXPECTED, 1, ""},
        {"name of 256 letters", "LATEST_VERSION: 1.0.3.4659." + std::string(256, 'a') + "\n", E_UNEXPECTED, 1, ""},
        {"name of 300 letters past any buffer", "LATEST_VERSION: 1.0.3.4659." + std::string(300, 'b'), E_UNEXPECTED, 1,
         ""},
    };
    for (const auto& c : cases) {
        std::string name;
        // Starts at 0, a value no row expects, so a parser that left the kind alone would be
        // noticed.
        std::int32_t kind = 0;
        EXPECT_EQ(parseVersionReply(c.reply.c_str(), true, &name, &kind), c.result) << c.what;
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(name, c.name) << c.what;
    }
    // The longest name taken, and the version alone when no name is wanted.
    std::string name;
    // 255 letters is the last length accepted. The table above refuses 256.
    const std::string longest = "LATEST_VERSION: 1.0.3.4659." + std::string(255, 'c');
    EXPECT_EQ(parseVersionReply(longest.c_str(), true, &name, nullptr), 0);
    EXPECT_EQ(name.size(), 255u);
    // With no name wanted, nothing after the fourth number is checked, so the missing dot and name
    // are no error here. Both result pointers may be null.
    EXPECT_EQ(parseVersionReply("LATEST_VERSION: 1.0.3.4659\nFEATUREDNOTES: x", false, nullptr, nullptr), 0);
}

TEST(UpdateAddresses, SchemeHostPortAndPath)
{
    UpdateAddress a;
    // The slash at the end of the path is dropped, while the host line keeps the port as the
    // address wrote it.
    ASSERT_EQ(parseUpdateAddress("https://updates.example:8443/v1/", &a), S_OK);
    EXPECT_TRUE(a.tls);
    EXPECT_EQ(a.host, "updates.example");
    EXPECT_EQ(a.port, 8443);
    EXPECT_EQ(a.basePath, "/v1");
    EXPECT_EQ(a.hostLine, "updates.example:8443");
    ASSERT_EQ(parseUpdateAddress("http://dl.example", &a), S_OK);
    EXPECT_EQ(a.port, 80);
    EXPECT_EQ(a.hostLine, "dl.example");
    // In order: unknown scheme, no host, port 0, port above 65535, a blank in the host, a line
    // break in the path, and a user name, whose @ is no host character.
    for (const char* bad :
         {"ftp://x", "http://", "http://a:0", "http://a:70000", "http://a b/", "http://a/x\r\ny", "http://user@host/"})
        EXPECT_EQ(parseUpdateAddress(bad, &a), E_INVALIDARG) << bad;
}

class UpdateSchedule : public testing::TemporaryRegistryTest {
protected:
    UpdateSchedule() : TemporaryRegistryTest("vm-update") {}

    // Local time, because isUpdateCheckDue splits the clock with localtime_r. The -1 lets mktime
    // work out daylight saving for that date.
    static std::time_t at(int year, int month, int day, int hour)
    {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_isdst = -1;
        return std::mktime(&t);
    }
    // The default -7 is a value the schedule never writes: it stores packed dates or -1. Reading
    // -7 therefore means that nothing is stored.
    static std::int32_t stored() { return readAppRegistryInt(u"filteringButtonState", -7, RegistryHive::CurrentUser); }
    static std::int32_t valueOf(std::time_t when)
    {
        std::tm t{};
        localtime_r(&when, &t);
        return scheduleValueOf(t);
    }
};

TEST_F(UpdateSchedule, DueUnlessTheNextDateIsOneToSixDaysAhead)
{
    const std::time_t now = at(2026, 12, 19, 10);
    // tm counts years from 1900 and months from 0, so 19 December 2026 is 126, 11 and 19, packed
    // as 52416 + 352 + 19 = 52787.
    EXPECT_EQ(valueOf(now), 126 * 416 + 11 * 32 + 19);

    // Unset: due, and the next date is stored 3 to 6 days ahead first.
    ASSERT_TRUE(isFilteringButtonStateUnset());
    EXPECT_TRUE(isUpdateCheckDue(now));
    const std::int32_t next = stored();
    bool ahead = false;
    // The number of days is random, so each date from 22 to 25 December is accepted.
    for (int days = 3; days <= 6; ++days)
        ahead = ahead || next == valueOf(at(2026, 12, 19 + days, 10));
    EXPECT_TRUE(ahead) << next;
    // The call before moved the date ahead, so the same moment is no longer due, and a check that
    // is not due leaves the stored date alone.
    EXPECT_FALSE(isUpdateCheckDue(now));
    EXPECT_EQ(stored(), next);

    // The stored date takes the current time of day: today and seven days
    // ahead are due, one and six days ahead are not.
    const struct {
        // The limits are exclusive: the 19th is 0 seconds ahead and the 26th exactly 604800, and
        // both are due. The 10th is past.
        int day;
        bool due;
    } cases[] = {{19, true}, {20, false}, {25, false}, {26, true}, {10, true}};
    for (const auto& c : cases) {
        // Written again for each row, because a due answer replaces the stored date with a new
        // one.
        ASSERT_TRUE(
            writeAppRegistryInt(u"filteringButtonState", valueOf(at(2026, 12, c.day, 3)), RegistryHive::CurrentUser));
        EXPECT_EQ(isUpdateCheckDue(now), c.due) << c.day;
    }
    // -1: the next start checks; the month rolls over in the calendar.
    ASSERT_TRUE(writeAppRegistryInt(u"filteringButtonState", -1, RegistryHive::CurrentUser));
    // 30 December plus 3 to 6 days is 2 to 5 January. Packed values sort as their dates do, so the
    // bounds below can be compared as plain integers.
    EXPECT_TRUE(isUpdateCheckDue(at(2026, 12, 30, 10)));
    EXPECT_GE(stored(), valueOf(at(2027, 1, 2, 10)));
    EXPECT_LE(stored(), valueOf(at(2027, 1, 5, 10)));
}

TEST(UpdateDownloadFolder, IsPrivateAndTheFileExclusive)
{
    std::string folder;
    ASSERT_EQ(createPrivateRunFolder("vm-update-test-", &folder), S_OK);
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::string second;
    ASSERT_EQ(createPrivateRunFolder("vm-update-test-", &second), S_OK);
    EXPECT_NE(second, folder);

    const std::string file = folder + "/Setup.bin";
    int fd = -1;
    ASSERT_EQ(createPrivateFile(file.c_str(), &fd), S_OK);
    ::close(fd);
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // An existing name or a planted link is never opened.
    EXPECT_TRUE(FAILED(createPrivateFile(file.c_str(), &fd)));
    // The link points to a file that does not exist yet. Had the open followed it, the target
    // would have been created in the second folder, which the exists check would show.
    const std::string link = folder + "/link.bin";
    ASSERT_EQ(::symlink((second + "/target").c_str(), link.c_str()), 0);
    EXPECT_TRUE(FAILED(createPrivateFile(link.c_str(), &fd)));
    EXPECT_FALSE(std::filesystem::exists(second + "/target"));
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(second);
}

// Three ways to have no trusted certificate: an empty file, a missing file and no path at all.
// Each must give the trust failure and not the refused signer, since the signer's name is looked
// at only after a signature has verified.
TEST(UpdateSignature, WithoutTrustedCertificatesNothingPasses)
{
    std::string folder;
    ASSERT_EQ(createPrivateRunFolder("vm-update-test-", &folder), S_OK);
    const std::string installer = folder + "/Setup.bin";
    const std::string signature = installer + ".p7s";
    const std::string emptyTrust = folder + "/trust.pem";
    std::ofstream(installer) << "installer";
    std::ofstream(signature) << "not a signature";
    std::ofstream(emptyTrust) << "";
    EXPECT_EQ(verifyInstallerSignature(installer, signature, emptyTrust, "Orvanta"), kUpdateTrustFailed);
    EXPECT_EQ(verifyInstallerSignature(installer, signature, folder + "/missing.pem", "Orvanta"), kUpdateTrustFailed);
    EXPECT_EQ(verifyInstallerSignature(installer, signature, "", "Orvanta"), kUpdateTrustFailed);
    std::filesystem::remove_all(folder);
}

// Global because the launcher is a plain function, which cannot carry a vector of its own.
std::vector<std::string> gLaunched;

// Records the arguments up to the closing null pointer and starts nothing.
HRESULT recordLaunch(const char* const* argv, const char*)
{
    gLaunched.clear();
    for (; *argv; ++argv)
        gLaunched.emplace_back(*argv);
    return S_OK;
}

// The kept path belongs to the whole process and nothing clears it. The first line needs a process
// in which no other test has kept a path before.
TEST(PendingInstaller, KeptOncePerRunAndOpenedFromAnArgumentVector)
{
    EXPECT_EQ(openPendingInstaller(), S_FALSE);
    vm::testing::setProcessLauncher(recordLaunch);
    const std::string path = "/tmp/veldmark-update-x/Setup; rm -rf ~.bin";
    ASSERT_EQ(keepPendingInstaller(path), S_OK);
    EXPECT_EQ(keepPendingInstaller("/tmp/other.bin"), S_FALSE);
    EXPECT_EQ(pendingInstaller(), path);
    EXPECT_EQ(openPendingInstaller(), S_OK);
    // Put back before the ASSERT lines below, which would leave the test early on failure.
    vm::testing::setProcessLauncher(nullptr);
    // The name stays one argument: no shell ever reads it.
    ASSERT_EQ(gLaunched.size(), 2u);
    EXPECT_EQ(gLaunched[1], path);

    Holder<ITask> task;
    ASSERT_EQ(createRunProgramTask(task.put(), u"/a/b.bin", true), S_OK);
    auto* run = static_cast<RunProgramTask*>(task.get());
    EXPECT_TRUE(run->direct());
    ASSERT_EQ(run->setRunProgramText(u"/c/d.bin"), S_OK);
    // A text set later takes the direct mark away, even though the task was made with it.
    EXPECT_FALSE(run->direct());
    EXPECT_EQ(run->text(), u"/c/d.bin");
}

class UpdateCommand : public testing::TemporaryRegistryContext {
protected:
    struct NoServices {};
    // Runs the command as a user would and returns the boxes it showed. A modified project ends
    // inside Invoke; otherwise the check moves between queues, and its box appears only while the
    // application is pumped.
    std::vector<HeadlessUiServices::Message> runCommand(bool modified)
    {
        NoServices none;
        ApplicationContext* context = startContext(ContextServices::of(none), &ui);
        context->markProjectModified(modified);
        Holder<ITask> starter;
        EXPECT_EQ(createUpdateCheckTask(starter.put(), context), S_OK);
        EXPECT_EQ(starter->Invoke(0, nullptr), S_OK);
        // Until the check (if any) has shown its box.
        for (int i = 0; i < 20000 && ui.messages().empty(); ++i) {
            (void)context->pumpApplication();
            std::this_thread::yield();
        }
        stop();
        return ui.messages();
    }
    HeadlessUiServices ui;
};

TEST_F(UpdateCommand, AsksToSaveFirstElseChecksAndSaysWhatCameOfIt)
{
    const auto unsaved = runCommand(true);
    ASSERT_EQ(unsaved.size(), 1u);
    EXPECT_EQ(unsaved[0].title, u"Check for Updates");
    EXPECT_EQ(unsaved[0].text, u"You must save the project before updating.");
    EXPECT_EQ(unsaved[0].buttons[0], u"&Close");
}

// No service address is set, so readUpdateSettings answers S_FALSE, the query turns that into a
// failure, and the offer step shows the connection text.
TEST_F(UpdateCommand, WithoutAServiceTheCommandReportsNoConnection)
{
    const auto saved = runCommand(false);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].title, u"Veldmark Auto Update");
    EXPECT_EQ(saved[0].text.rfind(u"Unable to connect to the server.", 0), 0u);
    // Still unset: a check started by hand does not ask the schedule, and it writes the value only
    // for a critical update.
    EXPECT_EQ(readAppRegistryInt(u"filteringButtonState", -7, RegistryHive::CurrentUser), -7);
}

} // namespace
} // namespace vm

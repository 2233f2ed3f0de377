/*
 * Checks the registry's rules for adding commands, filling in pending ones, running them and
 * finding them by text. An entry comes in as a complete command, as a pending id and name to be
 * completed later, or as a row of a panel's table over a shared host. Running a command first asks
 * its update rule, if it has one, and only then calls the handler, whose result is passed back.
 * The handlers here mostly count their calls in locals or in the host, so a refused call shows as
 * an unchanged count.
 */
#include "applications/ui/command_registry.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(CommandRegistry, AddsOnlyWellFormedCommandsOnce)
{
    CommandRegistry registry;
    auto ok = [] { return S_OK; };
    EXPECT_EQ(registry.add({kCommandAppAbout, "ID_APP_ABOUT", ok, {}}), S_OK);
    struct Case {
        Command command;
        const char* why;
    };
    // Each row breaks one rule and is otherwise acceptable, so a refusal can be put down to the
    // reason in `why`. The two "taken" rows clash with the command added above.
    const Case refused[] = {
        {{0, "ID_ZERO", ok, {}}, "id 0"},
        {{1, "APP_ABOUT", ok, {}}, "name without ID_"},
        {{2, "ID_", ok, {}}, "bare ID_"},
        {{3, "ID_NO_HANDLER", {}, {}}, "no handler"},
        {{kCommandAppAbout, "ID_OTHER", ok, {}}, "id taken"},
        {{4, "ID_APP_ABOUT", ok, {}}, "name taken"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(registry.add(c.command), E_INVALIDARG) << c.why;
    EXPECT_EQ(registry.commands().size(), 1u);
}

// A panel's command takes the place of its pending entry, leaves a working
// one of the same name alone, is added where there is none, and is refused
// where its id is another command's.
TEST(CommandRegistry, AddOrFulfilFillsAPendingEntryAndKeepsAWorkingOne)
{
    CommandRegistry registry;
    int first = 0, second = 0;
    ASSERT_EQ(S_OK, registry.addPending(10, "ID_LATER"));
    // The comma operator counts the call and then yields S_OK as the handler's result.
    EXPECT_EQ(S_OK, registry.addOrFulfil({10, "ID_LATER", [&] { return ++first, S_OK; }, {}}));
    // Answers S_OK although the new handler is dropped, so success does not tell the caller whose
    // handler will run. The counts after `invoke` do: first is 1, second is 0.
    EXPECT_EQ(S_OK, registry.addOrFulfil({10, "ID_LATER", [&] { return ++second, S_OK; }, {}}));
    EXPECT_EQ(S_OK, registry.invoke(10));
    EXPECT_EQ(1, first);
    EXPECT_EQ(0, second);
    EXPECT_EQ(S_OK, registry.addOrFulfil({11, "ID_NEW", [] { return S_OK; }, {}}));
    EXPECT_EQ(E_INVALIDARG, registry.addOrFulfil({11, "ID_OTHER", [] { return S_OK; }, {}}));
    EXPECT_EQ(2u, registry.commands().size());
}

// A panel's table over its host: each entry acts on the one shared host
// and answers its rule; the first refused entry stops the rest; without a
// host nothing is added.
TEST(CommandRegistry, HostCommandsRegisterATableOverItsSharedHost)
{
    struct Host {
        int pressed = 0;
        bool enabled = true;
    };
    struct Entry {
        std::uint32_t id;
        const char* name;
        // Plain function pointers cannot carry captures, so all state has to live in the `Host`
        // passed in. A null `update` leaves the command enabled at all times.
        HRESULT (*action)(Host&);
        CommandState (*update)(Host&);
    };
    const Entry table[] = {
        {20, "ID_PRESS", [](Host& h) { return ++h.pressed, S_OK; },
         [](Host& h) {
             return CommandState{h.enabled, -1};
         }},
        {21, "ID_ALWAYS", [](Host&) { return S_FALSE; }, nullptr},
        {20, "ID_TAKEN", [](Host&) { return S_OK; }, nullptr},
        {22, "ID_NEVER_ADDED", [](Host&) { return S_OK; }, nullptr},
    };
    CommandRegistry registry;
    EXPECT_EQ(addHostCommands(registry, std::shared_ptr<Host>{}, table), E_INVALIDARG);
    EXPECT_TRUE(registry.commands().empty());
    const auto host = std::make_shared<Host>();
    // A refusal does not undo the earlier rows: 20 and 21 stay registered and usable, the second
    // row with id 20 is refused, and 22 is never reached.
    EXPECT_EQ(addHostCommands(registry, host, table), E_INVALIDARG);
    EXPECT_EQ(registry.commands().size(), 2u);
    EXPECT_EQ(registry.find(22), nullptr);
    EXPECT_EQ(registry.invoke(20), S_OK);
    EXPECT_EQ(host->pressed, 1);
    host->enabled = false;
    // The rule is asked again on each invoke, so the change to the host takes effect at once and
    // `pressed` stays at 1.
    EXPECT_EQ(registry.invoke(20), E_ACCESSDENIED);
    EXPECT_EQ(host->pressed, 1);
    EXPECT_EQ(registry.invoke(21), S_FALSE);
}

TEST(CommandRegistry, InvokesThroughTheUpdateRuleAndResolvesEveryWayOfNamingACommand)
{
    CommandRegistry registry;
    int ran = 0;
    bool enabled = false;
    ASSERT_EQ(registry.add({kCommandAppExit, "ID_APP_EXIT",
                            [&] {
                                ++ran;
                                return S_FALSE;
                            },
                            [&] {
                                return CommandState{enabled, 1};
                            }}),
              S_OK);
    EXPECT_EQ(registry.invoke(kCommandAppExit), E_ACCESSDENIED);
    EXPECT_EQ(ran, 0);
    enabled = true;
    EXPECT_EQ(registry.invoke(kCommandAppExit), S_FALSE);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(registry.state(kCommandAppExit).checked, 1);
    // An unknown id gives E_INVALIDARG, whereas a known but disabled command gives E_ACCESSDENIED.
    EXPECT_EQ(registry.invoke(12345), E_INVALIDARG);
    EXPECT_FALSE(registry.state(12345).enabled);

    // A pending command is known by its name but never enabled or run.
    ASSERT_EQ(registry.addPending(32777, "ID_APP_SETTINGS"), S_OK);
    EXPECT_EQ(registry.addPending(32777, "ID_OTHER"), E_INVALIDARG);
    EXPECT_TRUE(registry.find(32777)->pending);
    EXPECT_FALSE(registry.state(32777).enabled);
    EXPECT_EQ(registry.invoke(32777), E_ACCESSDENIED);

    // Its work arrives under the same id and name only.
    Command real;
    real.id = 32777;
    real.name = "ID_OTHER";
    real.handler = [] { return S_FALSE; };
    // The refused attempt must leave the entry pending, or the matching one below could not
    // succeed.
    EXPECT_EQ(registry.fulfilPending(real), E_INVALIDARG);
    real.name = "ID_APP_SETTINGS";
    ASSERT_EQ(registry.fulfilPending(real), S_OK);
    EXPECT_FALSE(registry.find(32777)->pending);
    EXPECT_TRUE(registry.state(32777).enabled);
    EXPECT_EQ(registry.invoke(32777), S_FALSE);
    EXPECT_EQ(registry.fulfilPending(real), E_INVALIDARG) << "no longer pending";

    // Text resolves as a name, a decimal number or a hexadecimal one with either case of prefix;
    // 0xE141 is 57665. Refused are a prefix without digits, trailing letters, a sign, zero, which
    // no command can have as its id, and 99999999999, which exceeds the 32-bit maximum of
    // 4294967295.
    const struct {
        const char* text;
        bool found;
        std::uint32_t id;
    } names[] = {
        {"ID_APP_EXIT", true, kCommandAppExit},
        {"57665", true, 57665},
        {"0xE141", true, 0xE141},
        {"0XE141", true, 0xE141},
        {"ID_NOPE", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"12a", false, 0},
        {"0", false, 0},
        {"99999999999", false, 0},
        {"-5", false, 0},
    };
    for (const auto& n : names) {
        std::uint32_t id = 0;
        EXPECT_EQ(registry.resolve(n.text, id), n.found) << n.text;
        // The id is compared only for texts that resolve; the test makes no promise about its
        // value otherwise.
        if (n.found)
            EXPECT_EQ(id, n.id) << n.text;
    }
}

} // namespace
} // namespace vm

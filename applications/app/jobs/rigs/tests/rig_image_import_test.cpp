// The wizard finish's path list and the adapters the rig assignment task
// reads the wizard's rig list and rig mapping through.
#include "applications/app/jobs/rigs/rig_image_import.h"

#include "applications/core/base/object_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vm {
namespace {

// Rig and pose get different GUIDs so that a mix-up of the two arguments or results would show.
constexpr GUID kRigA = makeGuid("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
constexpr GUID kRigB = makeGuid("11111111-2222-4333-8444-555555555555");
constexpr GUID kPoseA = makeGuid("99999999-8888-4777-8666-555555555555");

// Takes a joined list apart, stopping at the empty text that closes it. Each name must end with a
// NUL; without one, find returns npos and end + 1 wraps to 0. For a, NUL, b, NUL, NUL, start moves
// from 0 to 2 to 4 and stops there.
std::vector<std::u16string> splitJoined(const std::u16string& joined)
{
    std::vector<std::u16string> names;
    std::size_t start = 0;
    while (start < joined.size() && joined[start] != u'\0') {
        const std::size_t end = joined.find(u'\0', start);
        names.push_back(joined.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// All names share one rig and one pose and get cameras 0, 1, 2 and so on, as these tests are about
// the names. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
Holder<IRigList> listOf(const std::vector<std::u16string>& names)
{
    Holder<IRigList> list;
    EXPECT_EQ(S_OK, createRigListObject(list.put()));
    std::int32_t camera = 0;
    for (const auto& name : names)
        EXPECT_EQ(S_OK, list->add(name.c_str(), kRigA, kPoseA, camera++));
    return list;
}

struct JoinCase {
    const char16_t* folder;
    const char16_t* name;
    const char16_t* expected;
};

// Only a name that begins with the folder and a separator loses that part;
// a name elsewhere, or one whose folder merely starts with the same text,
// stays whole instead of losing its first characters.
TEST(RigImageNamesTest, CutsOnlyNamesInsideTheFolder)
{
    // The folder counts with or without its closing separator, and backslashes and doubled
    // separators are evened out before comparing. In the imgX row the text matches but the next
    // character is no separator, so nothing is cut. The root folder cuts nothing either.
    const JoinCase cases[] = {
        {u"/data/img", u"/data/img/R1_P1_C0.jpg", u"R1_P1_C0.jpg"},
        {u"/data/img/", u"/data/img/R1_P1_C0.jpg", u"R1_P1_C0.jpg"},
        {u"/data/img", u"/data/img/R1/P1/C0.jpg", u"R1/P1/C0.jpg"},
        {u"/data/img", u"/elsewhere/R1_P1_C0.jpg", u"/elsewhere/R1_P1_C0.jpg"},
        {u"/data/img", u"/data/imgX/a.jpg", u"/data/imgX/a.jpg"},
        {u"/data/img", u"/data/im.jpg", u"/data/im.jpg"},
        {u"/data/img", u"/data/img", u"/data/img"},
        {u"C:\\data\\img", u"C:/data/img/a.jpg", u"a.jpg"},
        {u"//data//img", u"/data/img/a.jpg", u"a.jpg"},
        {u"", u"/data/img/a.jpg", u"/data/img/a.jpg"},
        {u"/", u"/a.jpg", u"/a.jpg"},
    };
    for (const JoinCase& c : cases) {
        // Labels a failure with the name; each unit is narrowed to a char, which suits these ASCII
        // paths.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        Holder<IRigList> list = listOf({c.name});
        std::u16string joined;
        ASSERT_EQ(S_OK, joinRigImageNames(list.get(), c.folder, joined));
        // The first NUL ends the name and the second closes the list. They are added as characters
        // because a literal with NULs in it would be cut at the first.
        EXPECT_EQ(joined, std::u16string(c.expected) + u'\0' + u'\0');
    }
}

TEST(RigImageNamesTest, JoinsEachNameOnceAndEndsWithAnEmptyText)
{
    // The two a.jpg entries have different camera numbers, 0 and 2, yet give one name, since a
    // file is to be listed once.
    Holder<IRigList> list = listOf({u"/d/a.jpg", u"/d/b.jpg", u"/d/a.jpg", u"/x/c.jpg"});
    std::u16string joined;
    ASSERT_EQ(S_OK, joinRigImageNames(list.get(), u"/d", joined));
    // Checked first because size() - 2 would wrap around on a shorter text.
    ASSERT_GE(joined.size(), 2u);
    EXPECT_EQ(joined.substr(joined.size() - 2), std::u16string(2, u'\0'));
    std::vector<std::u16string> names = splitJoined(joined);
    // Sorting keeps the test from depending on the order in which the names are joined.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"/x/c.jpg", u"a.jpg", u"b.jpg"}));

    // A list without entries succeeds and leaves just the closing NUL, whereas a missing list is
    // an argument error.
    Holder<IRigList> empty = listOf({});
    ASSERT_EQ(S_OK, joinRigImageNames(empty.get(), u"/d", joined));
    EXPECT_EQ(joined, std::u16string(1, u'\0'));
    EXPECT_EQ(E_INVALIDARG, joinRigImageNames(nullptr, u"/d", joined));
}

// A separator of either kind at the end is kept as it is, and a missing one is added as a forward
// slash.
TEST(RigImageNamesTest, BaseFolderEndsWithASeparator)
{
    EXPECT_EQ(rigImageBaseFolder(u"/d/img"), u"/d/img/");
    EXPECT_EQ(rigImageBaseFolder(u"/d/img/"), u"/d/img/");
    EXPECT_EQ(rigImageBaseFolder(u"C:\\img\\"), u"C:\\img\\");
    EXPECT_EQ(rigImageBaseFolder(u""), u"");
}

TEST(RigListMatcherTest, AnswersTheListEntryOrNoMatch)
{
    Holder<IRigList> list;
    ASSERT_EQ(S_OK, createRigListObject(list.put()));
    ASSERT_EQ(S_OK, list->add(u"/d/R1/P1_C1.jpg", kRigB, kPoseA, 1));
    Holder<IRigMatcher> matcher;
    // The two null arguments have different answers: E_INVALIDARG for the list and E_POINTER for
    // the place to put the result.
    ASSERT_EQ(E_INVALIDARG, createRigListMatcher(matcher.put(), nullptr));
    ASSERT_EQ(E_POINTER, createRigListMatcher(nullptr, list.get()));
    ASSERT_EQ(S_OK, createRigListMatcher(matcher.put(), list.get()));

    struct Case {
        const char16_t* path;
        HRESULT hr;
    };
    // Repeated separators in the path asked for are collapsed before the lookup. An unknown path,
    // and even a null one, is answered with S_FALSE rather than an error, so a caller has to test
    // for S_OK and not merely for success.
    const Case cases[] = {
        {u"/d/R1/P1_C1.jpg", S_OK}, {u"/d//R1///P1_C1.jpg", S_OK}, {u"/d/R1/P1_C2.jpg", S_FALSE}, {u"", S_FALSE},
        {nullptr, S_FALSE},
    };
    for (const Case& c : cases) {
        GUID rig{};
        GUID instance{};
        // The outputs start at values that differ from the stored entry, so a match that failed to
        // write them would be noticed.
        std::int32_t value = -1;
        EXPECT_EQ(c.hr, matcher->matchRig(c.path, &rig, &instance, &value));
        if (c.hr == S_OK) {
            EXPECT_EQ(rig, kRigB);
            EXPECT_EQ(instance, kPoseA);
            EXPECT_EQ(value, 1);
        }
    }
}

TEST(RigMappingStoreTest, ListsTheMappingsRigsAndInstances)
{
    Holder<IRigMapping> mapping;
    ASSERT_EQ(S_OK, createRigMapping(mapping.put()));
    // The camera counts differ, 2 and 3, so that the count alone tells which rig a lookup
    // returned.
    ASSERT_EQ(S_OK, mapping->addRigDefinition(kRigA, 2, u"R1"));
    ASSERT_EQ(S_OK, mapping->addRigDefinition(kRigB, 3, u"R2"));
    ASSERT_EQ(S_OK, mapping->addRigInstance(kRigA, kPoseA, u"P1"));
    Holder<IRigStore> store;
    ASSERT_EQ(E_INVALIDARG, createRigMappingStore(store.put(), nullptr));
    ASSERT_EQ(S_OK, createRigMappingStore(store.put(), mapping.get()));

    EXPECT_EQ(store->getRigCount(), 2u);
    EXPECT_EQ(store->getRigInstanceCount(), 1u);
    Holder<IRigDefinition> rig;
    ASSERT_EQ(S_OK, store->findRig(kRigB, rig.put()));
    EXPECT_EQ(rig->getRigCameraCount(), 3u);
    // Index 0 is the rig added first.
    ASSERT_EQ(S_OK, store->getRig(0, rig.put()));
    GUID id{};
    ASSERT_EQ(S_OK, rig->getRigId(&id));
    EXPECT_EQ(id, kRigA);
    Holder<IRigInstance> instance;
    ASSERT_EQ(S_OK, store->getRigInstance(0, instance.put()));
    // For an instance, getRigId answers the rig it belongs to and not its own pose GUID.
    ASSERT_EQ(S_OK, instance->getRigId(&id));
    EXPECT_EQ(id, kRigA);

    // The GUID is known to the mapping, but as an instance, so the rig lookup must fail. A holder
    // of its own is used because rig still has a value from before.
    Holder<IRigDefinition> missing;
    EXPECT_EQ(E_FAIL, store->findRig(kPoseA, missing.put()));
    EXPECT_EQ(missing.get(), nullptr);
}

TEST(RigImageImportTest, RefusesAMissingListOrMapping)
{
    Holder<IRigMapping> mapping;
    ASSERT_EQ(S_OK, createRigMapping(mapping.put()));
    Holder<IRigList> list = listOf({});
    AppServices none;
    RigImageSetup setup;
    setup.mapping = mapping.get();
    EXPECT_EQ(E_INVALIDARG, importImagesWithRig(none, setup));
    setup.list = list.get();
    setup.mapping = nullptr;
    EXPECT_EQ(E_INVALIDARG, importImagesWithRig(none, setup));
    // Both objects are present now, but the list has no entries and the services are empty, so the
    // call is still refused.
    setup.mapping = mapping.get();
    EXPECT_EQ(E_INVALIDARG, importImagesWithRig(none, setup));
}

} // namespace
} // namespace vm

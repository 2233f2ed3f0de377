// The rig naming rule: parsing with its token counters, matching from the
// path's end, the extension lists and the name-keyed rig list.
#include "applications/app/context/rig_name_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vm {
namespace {

// Table tests check how a naming rule is cut into segments and how a path is split by them, and
// two further tests check lookup and iteration in the rig list. A parsed RigNameRule is the input
// of every match, so the matching tests first require the parse to succeed. text() turns an unset
// string into "-", which keeps a token that was never read apart from one read as empty. The list
// tests store each entry's position as its value, so a result tells which entry was found.
std::u16string text(const StringHolder& h)
{
    const char16_t* t = stringText(h);
    return t ? std::u16string(t) : std::u16string(u"-");
}

TEST(RigNameRuleParse, AcceptsAlternatingRulesAndRejectsTheRest)
{
    struct Case {
        const char16_t* rule;
        HRESULT result;
        std::uint32_t segments;
    };
    // Tokens, the literals between them and the extension list each take one segment:
    // "#rig_#pose_#camera.*" is three tokens, two literals and one list, so 6. Seven is the most
    // that fits.
    const Case cases[] = {
        {u"#rig\\#pose\\#camera.*", S_OK, 6},
        {u"#rig_#pose_#camera.*", S_OK, 6},
        {u"#rig\\#camera", S_OK, 3},
        {u"#rig_#pose.", S_OK, 4},
        {u"x#rig_#pose_#camera.jpg;.png", S_OK, 7},
        {u"", E_INVALIDARG, 0},
        {u"#rig#pose", E_INVALIDARG, 0}, // two tokens in a row
        {u"#rig_#pose_", E_INVALIDARG, 0}, // trailing text without a dot
        {u"##rig", E_INVALIDARG, 0}, // the second sign is not a token start
        {u"##rig\\#pose", S_OK, 2}, // so "##rig\\" is a literal
        {u"abc", E_INVALIDARG, 0},
        // A token may occur twice; eight segments do not fit the table.
        {u"#rig_#pose_#camera_#rig.*", E_INVALIDARG, 0},
        {u"#rig_#pose_#camera_#rig", S_OK, 7},
    };
    for (const Case& c : cases) {
        RigNameRule rule;
        // Prints just the rule's first character; for the empty rule that is the terminator, so
        // the range stays inside the array.
        EXPECT_EQ(parseRigNameRule(rule, c.rule), c.result) << std::string(c.rule, c.rule + 1);
        // A rejected rule must report no segments, even when the error comes after several valid
        // ones.
        EXPECT_EQ(rule.segmentCount, c.segments);
    }
}

TEST(RigNameRuleMatch, ReadsTokensFromThePathsEnd)
{
    struct Case {
        const char16_t* rule;
        const char16_t* path;
        HRESULT result;
        const char16_t* rig;
        const char16_t* pose;
        const char16_t* camera;
    };
    // Reading backwards, the first token takes all that is left, separators included: "a\b\c"
    // gives rig "a\b". Outputs are written along the way, so a failed match can leave some set:
    // "a_b.tif" yields camera "b" before the second "_" is missed. Extensions compare without case
    // and as a whole, so ".PNG" fits ".png" but ".pn" and ".pngx" don't.
    const Case cases[] = {
        {u"#rig\\#pose\\#camera.*", u"D:\\shots\\rigA\\p001\\cam3.jpg", S_OK, u"D:\\shots\\rigA", u"p001", u"cam3"},
        {u"#rig_#pose_#camera.*", u"a_b_c.tif", S_OK, u"a", u"b", u"c"},
        {u"#rig_#pose_#camera.*", u"a_b.tif", E_FAIL, u"-", u"-", u"b"},
        {u"#rig.jpg;.png", u"x.PNG", S_OK, u"x", u"-", u"-"},
        {u"#rig.jpg;.png", u"x.pn", E_FAIL, u"-", u"-", u"-"},
        {u"#rig.jpg;.png", u"x.jpeg", E_FAIL, u"-", u"-", u"-"},
        {u"#rig.jpg;.png", u"x.pngx", E_FAIL, u"-", u"-", u"-"},
        {u"#rig.", u"x.jpg", E_FAIL, u"-", u"-", u"-"},
        {u"#rig.", u"x.", S_OK, u"x", u"-", u"-"},
        {u"#rig\\#camera", u"a\\b\\c", S_OK, u"a\\b", u"-", u"c"},
        {u"#rig\\#camera", u"\\c", S_OK, u"", u"-", u"c"},
        {u"#rig\\#camera", u"abc", E_FAIL, u"-", u"-", u"-"},
        {u"#rig\\#camera", u"abc\\", E_FAIL, u"-", u"-", u"-"},
        // The first dot of the path is not an extension.
        {u"#rig.*", u".jpg", E_FAIL, u"-", u"-", u"-"},
    };
    for (const Case& c : cases) {
        RigNameRule rule;
        ASSERT_EQ(parseRigNameRule(rule, c.rule), S_OK);
        // New holders for each case, so that a "-" can't hide a value left by the case before.
        StringHolder rig, pose, camera;
        EXPECT_EQ(matchRigNameRule(rule, c.path, &rig, &pose, &camera), c.result)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
        EXPECT_EQ(text(rig), c.rig);
        EXPECT_EQ(text(pose), c.pose);
        EXPECT_EQ(text(camera), c.camera);
    }
}

TEST(RigNameRuleMatch, RefusesNullPathsAndMisplacedExtensionLists)
{
    RigNameRule rule;
    ASSERT_EQ(parseRigNameRule(rule, u"#rig.*"), S_OK);
    // The path is required; the three outputs may be null, as the calls below show.
    EXPECT_EQ(matchRigNameRule(rule, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    // A hand-made table with the list before a token.
    std::swap(rule.segments[0], rule.segments[1]);
    EXPECT_EQ(matchRigNameRule(rule, u"a.jpg", nullptr, nullptr, nullptr), E_UNEXPECTED);
    rule.segments[1].kind = static_cast<RigRuleSegmentKind>(9);
    // The swap left the extension list in this slot. Turning it into a literal removes the cause
    // of E_UNEXPECTED, so the unknown kind in the last segment decides the result.
    rule.segments[0].kind = RigRuleSegmentKind::Literal;
    EXPECT_EQ(matchRigNameRule(rule, u"a.jpg", nullptr, nullptr, nullptr), E_NOTIMPL);
}

TEST(RigList, FindsTheLaterOfTwoEntriesWithOneName)
{
    Holder<IRigList> list;
    ASSERT_EQ(createRigListObject(list.put()), S_OK);
    EXPECT_EQ(createRigListObject(nullptr), E_POINTER);
    std::int32_t value = -1;
    EXPECT_EQ(list->find(u"a", nullptr, nullptr, &value), E_FAIL);
    GUID rig{};
    ASSERT_EQ(list->add(u"a", rig, rig, 0), S_OK);
    ASSERT_EQ(list->add(u"b", rig, rig, 1), S_OK);
    ASSERT_EQ(list->add(u"a", rig, rig, 2), S_OK);
    // A null name is stored like an empty one: the lookup of "" below finds value 3.
    ASSERT_EQ(list->add(nullptr, rig, rig, 3), S_OK);
    // Adding "a" again doesn't replace the first entry; both count, and lookup returns the newer.
    EXPECT_EQ(list->getEntryCount(), 4u);
    EXPECT_EQ(list->find(u"a", nullptr, nullptr, &value), S_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(list->find(u"b", nullptr, nullptr, &value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(list->find(u"", nullptr, nullptr, &value), S_OK);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(list->find(u"c", nullptr, nullptr, &value), E_FAIL);
}

TEST(RigList, AWalkVisitsEveryEntryInBucketOrder)
{
    Holder<IRigList> list;
    ASSERT_EQ(createRigListObject(list.put()), S_OK);
    EXPECT_EQ(list->first(nullptr), E_POINTER);
    RigListIterator it;
    ASSERT_EQ(list->first(&it), S_OK);
    // An empty list is no error: first() succeeds and the null node ends a walk at once.
    EXPECT_EQ(it.node, nullptr);

    // Enough names for the map to grow past its first four buckets, and one
    // name twice: the walk meets both of its entries.
    GUID rig{};
    std::vector<std::u16string> names;
    // Letters repeat after 26 names and the run of x grows by one, which keeps all 40 apart: index
    // 3 is "rigDx", index 29 "rigDxx".
    for (int i = 0; i < 40; ++i)
        names.push_back(u"rig" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(i / 26 + 1, u'x'));
    names.push_back(names[3]);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The GUID carries the same number as the value, so the walk can check that both come from
        // one entry.
        rig.Data1 = static_cast<std::uint32_t>(i);
        ASSERT_EQ(list->add(names[i].c_str(), rig, rig, static_cast<std::int32_t>(i)), S_OK);
    }
    std::vector<bool> seen(names.size(), false);
    std::uint64_t lastBucket = 0;
    ASSERT_EQ(list->first(&it), S_OK);
    ASSERT_NE(it.node, nullptr);
    EXPECT_GT(it.table->bucketCount(), 4u);
    for (; it.node; it.table->next(it)) {
        // Computes the bucket from the key again. It may repeat, for entries that share a bucket,
        // but must not go down.
        const std::uint64_t bucket = hashString(it.node->key) % it.table->bucketCount();
        EXPECT_GE(bucket, lastBucket);
        lastBucket = bucket;
        GUID got{};
        std::int32_t value = -1;
        ASSERT_EQ(list->getEntry(it.node->value, &got, nullptr, &value), S_OK);
        // Guards the index into seen below. A value still at -1 becomes a huge unsigned number and
        // fails here as well.
        ASSERT_LT(static_cast<std::size_t>(value), names.size());
        EXPECT_FALSE(seen[value]) << value;
        seen[value] = true;
        EXPECT_EQ(got.Data1, static_cast<std::uint32_t>(value));
        EXPECT_TRUE(stringEquals(it.node->key.get(), names[value].c_str()));
    }
    // No entry was met twice, so a count of 41 means that none was left out.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<std::ptrdiff_t>(names.size()));
    std::int32_t value = -1;
    EXPECT_EQ(list->find(names[3].c_str(), nullptr, nullptr, &value), S_OK);
    // The doubled name was added at 3 and again at 40; lookup gives the later one.
    EXPECT_EQ(value, 40);
    // With 41 entries the valid indexes run from 0 to 40, so 41 is the first one refused.
    EXPECT_EQ(list->getEntry(41, nullptr, nullptr, &value), E_INVALIDARG);
}

} // namespace
} // namespace vm

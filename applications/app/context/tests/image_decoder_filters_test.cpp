/*
 * Checks how decoder names and extension lists become the zero-separated filter text of a file
 * dialog. A table of decoder lists with their exact output drives the two-step use: ask for a
 * length, then build into a buffer of that size. The length is an upper bound, while the build
 * succeeds in any room that holds the real text. The last test runs the same steps on the decoders
 * the system lists and compares them with the functions that take a list.
 */
#include "applications/app/context/image_decoder_filters.h"

#include "applications/app/context/shell_utilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using Decoders = std::vector<ImageDecoderInfo>;

// One decoder list in one of the two forms, with names as pairs or as a single joined pattern
// list. The label appears in the failure message.
struct FilterCase {
    const char* label;
    Decoders decoders;
    bool withNames;
    std::u16string expected; // every character the build writes
};

// The count is given because the text holds zeros; a string built from the pointer alone would end
// at the first one.
std::u16string text(const char16_t* chars, std::size_t count) { return std::u16string(chars, count); }

const Decoders kJpegPng = {{u"JPEG Decoder", u".jpg,.jpeg"}, {u"PNG Decoder", u".png"}};

// Each filled text ends in three zeros: one closes the last string and two close the filter. In
// the case with the name T, the name takes 2, the 8 characters of extensions with their zero take
// 9, three asterisks take 3 and the closing pair 2. That is 16, exactly the written text, so no
// room is spare.
std::vector<FilterCase> filterCases()
{
    return {
        {"no decoder, names", {}, true, text(u"\0\0", 2)},
        {"no decoder, joined", {}, false, text(u"\0\0", 2)},
        {"pairs", kJpegPng, true, text(u"JPEG Decoder\0*.jpg;*.jpeg\0PNG Decoder\0*.png\0\0\0", 46)},
        {"joined", kJpegPng, false, text(u"*.jpg;*.jpeg;*.png\0\0\0", 21)},
        // The shortest extensions take the most asterisks for their length.
        {"short extensions", {{u"T", u".a,.b,.c"}}, true, text(u"T\0*.a;*.b;*.c\0\0\0", 16)},
        {"short extensions, joined", {{u"T", u".a,.b,.c"}}, false, text(u"*.a;*.b;*.c\0\0\0", 14)},
    };
}

TEST(ImageDecoderFilters, AreSizedFirstThenWrittenIntoExactlyThatRoom)
{
    for (const FilterCase& c : filterCases()) {
        SCOPED_TRACE(c.label);
        const std::uint32_t length = imageDecoderFilterLength(c.decoders, c.withNames);
        // The length may exceed the text but must never be less, or the build below would have too
        // little room.
        ASSERT_GE(length, c.expected.size());
        // Poisoned so that a character the build misses shows.
        std::u16string buffer(length, u'#');
        ASSERT_EQ(buildImageDecoderFilterFrom(c.decoders, c.withNames, buffer.data(), length), S_OK);
        EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected);
        // Exactly the text's room is enough; one character less is not.
        std::u16string exact(c.expected.size(), u'#');
        EXPECT_EQ(buildImageDecoderFilterFrom(c.decoders, c.withNames, exact.data(),
                                              static_cast<std::uint32_t>(exact.size())),
                  S_OK);
        // Compared before the call that is meant to fail, since nothing is promised about the
        // buffer after a failure.
        EXPECT_EQ(exact, c.expected);
        EXPECT_EQ(buildImageDecoderFilterFrom(c.decoders, c.withNames, exact.data(),
                                              static_cast<std::uint32_t>(exact.size() - 1)),
                  E_UNEXPECTED);
    }
    EXPECT_EQ(imageDecoderFilterLength({}, true), 2u);
    EXPECT_EQ(imageDecoderFilterLength({}, false), 2u);
    // Name and extensions with their zeros, an asterisk's room per three
    // characters of the extensions, and the closing pair.
    EXPECT_EQ(imageDecoderFilterLength({{u"JPEG", u".jpg,.jpeg"}}, true), 5u + 11u + 4u + 2u);
    // Without names the first 5 drop out: 11 + 4 + 2 = 17 instead of 22.
    EXPECT_EQ(imageDecoderFilterLength({{u"JPEG", u".jpg,.jpeg"}}, false), 11u + 4u + 2u);
}

TEST(ImageDecoderFilters, RewriteExtensionsAsPatterns)
{
    EXPECT_EQ(decoderPatterns(u".jpg,.jpeg"), u"*.jpg;*.jpeg");
    EXPECT_EQ(decoderPatterns(u".tif"), u"*.tif");
    std::u16string joined;
    ASSERT_EQ(joinedImageDecoderPatterns(kJpegPng, joined), S_OK);
    EXPECT_EQ(joined, u"*.jpg;*.jpeg;*.png");
    // `joined` still holds the former result, so the empty text below shows that the output is
    // replaced and not appended to.
    ASSERT_EQ(joinedImageDecoderPatterns({}, joined), S_OK);
    EXPECT_EQ(joined, u"");
}

TEST(ImageDecoderFilters, OfTheImagingFactoryAgreeWithTheExtensionList)
{
    std::uint32_t* none = nullptr;
    EXPECT_EQ(getImageDecoderFilterLength(true, none), E_INVALIDARG);
    EXPECT_EQ(buildImageDecoderFilter(true, nullptr, 10), E_INVALIDARG);

    Decoders decoders;
    ASSERT_EQ(enumerateImageDecoders(decoders), S_OK);
    // With no decoders the comparisons below would agree on an empty filter and prove little.
    ASSERT_FALSE(decoders.empty());
    for (const bool withNames : {true, false}) {
        std::uint32_t length = 0;
        ASSERT_EQ(getImageDecoderFilterLength(withNames, &length), S_OK);
        EXPECT_EQ(length, imageDecoderFilterLength(decoders, withNames));
        std::u16string buffer(length, u'#');
        ASSERT_EQ(buildImageDecoderFilter(withNames, buffer.data(), length), S_OK);
        // Filled with the same character as `buffer`, so any tail that neither build writes is
        // equal too and the full lengths can be compared.
        std::u16string expected(length, u'#');
        ASSERT_EQ(buildImageDecoderFilterFrom(decoders, withNames, expected.data(), length), S_OK);
        EXPECT_EQ(buffer, expected);
        // One character is too little even for an empty filter, which takes two, so this fails
        // whatever decoders are installed.
        EXPECT_EQ(buildImageDecoderFilter(withNames, buffer.data(), 1), E_UNEXPECTED);
    }
    // The shell's extension list is the joined list of the same walk.
    std::u16string listed;
    std::u16string joined;
    ASSERT_EQ(listImageCodecExtensions(listed), S_OK);
    ASSERT_EQ(joinedImageDecoderPatterns(decoders, joined), S_OK);
    EXPECT_EQ(listed, joined);
    // Two empty lists would also be equal; a pattern that must be present rules that out.
    EXPECT_NE(listed.find(u"*.jpg"), std::u16string::npos);
}

} // namespace
} // namespace vm

/*
 * Checks which addresses the upload browser may open. Settings are read once into a list of
 * places, and each address is then parsed and matched against that list by scheme, host, port and
 * path. The blank page and resource addresses pass without any configured place. The tables pair
 * near misses with accepted addresses, so a looser comparison, such as a plain text prefix, would
 * fail them.
 */
#include "applications/app/online/upload_navigation.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Uses EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
Holder<IPropertySet> uploadSettings()
{
    Holder<IPropertySet> s;
    EXPECT_EQ(createPropertySet(s.put()), S_OK);
    EXPECT_EQ(s->SetString(kUploadWebAddressKey, u"https://models.example/"), S_OK);
    // Given without a scheme, yet the table reaches it by https alone, on port 8443 and below
    // /app.
    EXPECT_EQ(s->SetString(kUploadRelayAddressKey, u"relay.example:8443/app"), S_OK);
    // A list parted by semicolons. The empty entry and the http one are skipped without failing
    // the read, and the entry after them still counts.
    EXPECT_EQ(s->SetString(kUploadLoginAddressesKey,
                           u"https://id.example/login.php;;http://plain.example/;https://[::1]/o/oauth2/"),
              S_OK);
    return s;
}

TEST(UploadNavigationTest, AllowsOnlyParsedPlacesOfTheConfiguredHosts)
{
    Holder<IPropertySet> settings = uploadSettings();
    UploadNavigationList list;
    ASSERT_EQ(readUploadNavigationList(settings.get(), list), S_OK);
    struct Case {
        const char16_t* address;
        bool allowed;
    };
    // Port 443 is the https default, so writing it out changes nothing, while 444 or a bare colon
    // is refused. Paths match at segment borders: base /app admits /app/oauth.php but not
    // /application. Dot segments are refused even behind an allowed start, plain as in
    // /login/../models/abc or escaped as %2E%2e.
    const Case cases[] = {
        {u"about:blank", true},
        {u"about", false},
        {u"aboutxyz", false},
        {u"about:blankx", false},
        {u"about:config", false},
        {u"res:///opt/vm/Veldmark/390", true},
        {u"RES://Veldmark/1", true},
        {u"res://", false},
        {u"res:x", false},
        // The hosting service's pages, and nothing else of it.
        {u"https://models.example/login", true},
        {u"https://MODELS.example/login?next=/", true},
        {u"https://models.example/oauth2/authorize/?client_id=1", true},
        {u"https://models.example/social/complete/google-plus/", true},
        {u"https://models.example:443/login", true},
        {u"https://models.example/models/abc", false},
        {u"https://models.example/", false},
        {u"https://models.example/social/login/", false},
        {u"http://models.example/login", false},
        {u"https://models.example.attacker.net/login", false},
        {u"https://evil.example/?x=https://models.example/login", false},
        {u"https://models.example@evil/", false},
        {u"https://models.example@evil/login", false},
        {u"https://user@models.example/login", false},
        {u"https://models.example:444/login", false},
        {u"https://models.example:/login", false},
        {u"https://models.example\\@evil/login", false},
        {u"https://models.example/login/../models/abc", false},
        {u"https://models.example/login/%2E%2e/models", false},
        {u"https://models.example/login x", false},
        {u"https://models.examplelogin", false},
        // The relay from its base down, on its own port.
        {u"https://relay.example:8443/app/oauth.php?code=1", true},
        {u"https://relay.example:8443/app/", true},
        {u"https://relay.example:8443/application", false},
        {u"https://relay.example/app/oauth.php", false},
        // The identity providers' bases as given; an http base adds nothing.
        {u"https://id.example/login.php?next=1", true},
        {u"https://id.example/dialog", false},
        {u"https://plain.example/", false},
        {u"http://plain.example/", false},
        {u"https://[::1]/o/oauth2/auth", true},
        {u"https://[::1]/o/oauth", false},
        {u"", false},
        {u"javascript:alert(1)", false},
        {u"file:///etc/passwd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAllowedNavigation(c.address, list), c.allowed) << utf16ToUtf8(c.address);
}

TEST(UploadNavigationTest, UnsetServicesAllowOnlyTheBlankPageAndResources)
{
    Holder<IPropertySet> empty;
    ASSERT_EQ(createPropertySet(empty.put()), S_OK);
    UploadNavigationList list;
    // Keys that were never set are no error; the read succeeds and yields no places.
    ASSERT_EQ(readUploadNavigationList(empty.get(), list), S_OK);
    EXPECT_TRUE(list.places.empty());
    // Passes although the list has no places, so this permission does not depend on the settings.
    EXPECT_TRUE(isAllowedNavigation(u"about:blank", list));
    EXPECT_FALSE(isAllowedNavigation(u"https://models.example/login", list));
    EXPECT_EQ(readUploadNavigationList(nullptr, list), E_INVALIDARG);

    // Bases that do not parse add nothing.
    const char16_t* refused[] = {u"ftp://x.example/",     u"https://",
                                 u"https://a b/",         u"https://x.example:99999/",
                                 u"https://x.example/?q", u"https://u@x.example/"};
    // In order: a scheme other than https, no host, a blank in the host, a port above 65535, a
    // query, and a user name.
    for (const char16_t* base : refused)
        EXPECT_FALSE(addUploadNavigationBase(list, base, nullptr, 0)) << utf16ToUtf8(base);
    // All the bases went into the same list, so one check at the end shows that none left a partly
    // filled place behind.
    EXPECT_TRUE(list.places.empty());
}

} // namespace
} // namespace vm

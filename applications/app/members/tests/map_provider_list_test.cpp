// The map tile providers: the providers file as it is read (its record
// limit, damaged records, unusable numbers), the built-in provider and its
// endpoint settings, the request paths with their checks and the token's
// way to the request, the stored token, and the selection read by another
// thread while it changes.
#include "applications/app/members/map_provider_list.h"

#include "applications/app/context/map_tile_provider.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/base/memory.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/streams/memory_stream.h"
#include "platform/registry.h"
#include "platform/testing/temporary_registry_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// The per-user store and what the list announces through it.
class FakeSettings final : public ComObject<FakeSettings, ISettingsStores> {
public:
    HRESULT init() { return createPropertySet(store.put()); }
    IPropertySet* userSettings() override { return store.get(); }
    // With no shared store, whatever the list reads from its settings must come from the per-user
    // one.
    IPropertySet* sharedSettings() override { return nullptr; }
    HRESULT setSettingText(IPropertySet*, const char16_t*, const char16_t*, const char16_t*) override
    {
        return E_NOTIMPL;
    }
    // As the context: the key is the prefix and the name.
    HRESULT setSettingInt(IPropertySet* target, const char16_t* prefix, const char16_t* name,
                          std::int32_t value) override
    {
        if (!target || !prefix || !name)
            return E_INVALIDARG;
        // Counted before the store's own result is known. A test that writes to the store directly
        // does not raise it, so the count shows how often the list wrote through this interface.
        ++announced;
        return target->SetInt32((std::u16string(prefix) + name).c_str(), value);
    }
    HRESULT setSettingTypeText(IPropertySet*, const char16_t*, const char16_t*) override { return E_NOTIMPL; }
    HRESULT setSettingNarrowText(IPropertySet*, const char16_t*, const char*) override { return E_NOTIMPL; }
    HRESULT replaceUserSettings(IPropertySet*) override { return E_NOTIMPL; }
    HRESULT showRestartMessage(std::uint32_t) override { return E_NOTIMPL; }

    Holder<IPropertySet> store;
    int announced = 0;
};

// Keeps the lines as UTF-8, so a test can count them, to tell one message from a repeated one, and
// search their text.
class FakeLog final : public testing::AppQueuesStub<FakeLog> {
public:
    HRESULT writeLogText(const char16_t* line) override
    {
        lines.push_back(utf16ToUtf8(line));
        return S_OK;
    }
    std::vector<std::string> lines;
};

// Builds one record with all its values as attributes. Nothing is escaped, so the arguments must
// not hold quotes, ampersands or angle brackets. The flag is written as the word "true" or the
// digit "0", which makes the reader handle both spellings.
std::string provider(const std::string& name, const std::string& url, int port, int zoom, int resolution,
                     bool user = false, const std::string& prefix = "", const std::string& postfix = ".png")
{
    return "<MapProvider Name=\"" + name + "\" Prefix=\"" + prefix + "\" Postfix=\"" + postfix + "\" Url=\"" + url +
           "\" TileResolution=\"" + std::to_string(resolution) + "\" ZoomLevel=\"" + std::to_string(zoom) +
           "\" ConnectionPort=\"" + std::to_string(port) + "\" User=\"" + (user ? "true" : "0") + "\"/>";
}

std::string providersFile(const std::string& records) { return "<MapProviders>" + records + "</MapProviders>"; }

struct ReadResult {
    HRESULT hr = E_FAIL;
    std::vector<std::u16string> names;
    // Flat, three per record: entry i starts at 3 * i, so the port of the second record is
    // numbers[5].
    std::vector<std::uint32_t> numbers; // zoom, resolution, port of each
    MapProviderFileResult details;
};

// Feeds the text to the reader through a memory stream and copies the result into plain vectors
// that are easy to compare. Failures here use EXPECT, because gtest's ASSERT macros need a
// function that returns void.
ReadResult readText(const std::string& text)
{
    ReadResult r;
    Holder<IStream> stream;
    EXPECT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    EXPECT_EQ(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), nullptr), S_OK);
    // The write leaves the position at the end; without going back to the start the reader would
    // see an empty stream.
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    GrowableArray<MapProviderEntry> entries;
    r.hr = readMapProviderFile(stream.get(), entries, &r.details);
    for (std::uint64_t i = 0; i < entries.size(); ++i) {
        r.names.emplace_back(stringText(entries[i].name));
        r.numbers.push_back(entries[i].zoomLevel);
        r.numbers.push_back(entries[i].tileResolution);
        r.numbers.push_back(entries[i].connectionPort);
        // The array does not release its entries by itself in these tests, so this comes last,
        // after the name and numbers are copied out.
        releaseMapProviderEntry(entries[i]);
    }
    return r;
}

TEST(MapProviderFile, ReadsRecordsInFileOrderUpToFifty)
{
    // A value may also come as a child element beside the attributes.
    const std::string mixed = "<MapProvider Name=\"Mixed\" Url=\"c.example\"><Postfix>.jpg</Postfix>"
                              "<TileResolution>512</TileResolution><ZoomLevel>18</ZoomLevel>"
                              "<ConnectionPort>8080</ConnectionPort><User>1</User></MapProvider>";
    // The middle record takes its numbers from child elements and must give 18, 512, 8080 in the
    // same places as the attribute records around it.
    ReadResult r = readText(
        providersFile(provider("First", "a.example", 443, 20, 256) + mixed + provider("Last", "b.example", 80, 1, 64)));
    EXPECT_EQ(r.hr, S_OK);
    ASSERT_EQ(r.names, (std::vector<std::u16string>{u"First", u"Mixed", u"Last"}));
    EXPECT_EQ(r.numbers, (std::vector<std::uint32_t>{20, 256, 443, 18, 512, 8080, 1, 64, 80}));

    // Sixty records against a limit of fifty: P0 to P49 stay and the last ten are left out, so the
    // limit cuts the end of the file and not its start.
    std::string sixty;
    for (int i = 0; i < 60; ++i)
        sixty += provider("P" + std::to_string(i), "h.example", 443, 10, 256);
    r = readText(providersFile(sixty));
    ASSERT_EQ(r.names.size(), 50u);
    EXPECT_EQ(r.names.front(), u"P0");
    EXPECT_EQ(r.names.back(), u"P49");
}

// Damaged files keep what came before the fault, and a record with numbers
// the tile pyramid cannot use is skipped, its neighbours kept.
TEST(MapProviderFile, DropsTheDamagedRecordAndSkipsUnusableNumbers)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::u16string> names;
    };
    const std::string good = provider("Good", "g.example", 443, 20, 256);
    // The limits are tried from both sides: zoom 24 and tile 1024 pass, zoom 25 and tile 1025 do
    // not. Tile 63 fails here while 64 passes in the test above. "cut short" removes 20
    // characters: 15 are the closing tag of the list and 5 the end of the record, which then stops
    // right after User= and is lost.
    const Case cases[] = {
        {"not a number",
         providersFile(good + provider("Second", "s", 443, 20, 256) + "<MapProvider ZoomLevel=\"many\"/>"),
         {u"Good", u"Second"}},
        {"every record broken", providersFile("<MapProvider ZoomLevel=\"x\"/><MapProvider ZoomLevel=\"y\"/>"), {}},
        {"cut short", providersFile(good).substr(0, providersFile(good).size() - 20), {}},
        {"not xml", "\x01\x02<<<>>", {}},
        {"empty", "", {}},
        {"zoom 0", providersFile(good + provider("Z0", "z", 443, 0, 256)), {u"Good"}},
        {"zoom 24", providersFile(provider("Z24", "z", 443, 24, 256)), {u"Z24"}},
        {"zoom 25", providersFile(provider("Z25", "z", 443, 25, 256) + good), {u"Good"}},
        {"tile 63", providersFile(provider("T63", "t", 443, 10, 63)), {}},
        {"tile 1024", providersFile(provider("T1024", "t", 443, 10, 1024)), {u"T1024"}},
        {"tile 1025", providersFile(provider("T1025", "t", 443, 10, 1025)), {}},
        {"port 0", providersFile(provider("P0", "p", 0, 10, 256)), {}},
        {"port 65536", providersFile(provider("P65536", "p", 65536, 10, 256)), {}},
        {"numbers absent", providersFile("<MapProvider Name=\"Bare\" Url=\"x\"/>"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult r = readText(c.text);
        // Damage is not an error to the caller: even text that is no XML at all gives S_OK with an
        // empty list.
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.names, c.names);
    }
}

TEST(MapProviderFile, RefusesANullStreamAndLeavesNothingOnAllocationFailure)
{
    GrowableArray<MapProviderEntry> entries;
    EXPECT_EQ(readMapProviderFile(nullptr, entries, nullptr), E_POINTER);
    const std::string text = providersFile(provider("A", "a", 443, 20, 256) + provider("B", "b", 443, 20, 256));
    bool failedOnce = false;
    // Repeats the read with a growing argument for the failure guard until a read succeeds after
    // at least one has failed. The bound of 200 only keeps the loop finite.
    for (int after = 0; after < 200; ++after) {
        Holder<IStream> stream;
        ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
        ASSERT_EQ(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), nullptr), S_OK);
        ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
        HRESULT hr;
        {
            // The stream is made and filled before the guard exists and the results are checked
            // after it is gone, so the failure is aimed at the read alone.
            testing::FailAllocations fail(after);
            hr = readMapProviderFile(stream.get(), entries, nullptr);
        }
        if (hr == E_OUTOFMEMORY) {
            failedOnce = true;
            // A record read before the failure must not be left in the array, since the caller
            // gets an error and would have no reason to release it.
            EXPECT_EQ(entries.size(), 0u);
            continue;
        }
        // The array is shared by all passes. Its entries are released and the size set back to
        // zero, or the next failing pass would be checked against leftovers.
        for (std::uint64_t i = 0; i < entries.size(); ++i)
            releaseMapProviderEntry(entries[i]);
        (void)entries.setSize(0);
        if (hr == S_OK && failedOnce)
            break;
    }
    // Without this the test would also pass if the guard never made an allocation fail.
    EXPECT_TRUE(failedOnce);
}

// The token lives in the registry, so these tests run on a temporary one. The settings store and
// the log are made anew for each test, but lists made within one test share them.
class MapProviderListTest : public testing::TemporaryRegistryTest {
protected:
    MapProviderListTest() : TemporaryRegistryTest("vm-map-providers") {}

    void SetUp() override
    {
        TemporaryRegistryTest::SetUp();
        ASSERT_EQ((createObject<FakeSettings, FakeSettings>(settings_.put())), S_OK);
        ASSERT_EQ((createObject<FakeLog, FakeLog>(log_.put())), S_OK);
    }

    // Creates a list from the given file text, or from a path where nothing is written when the
    // pointer is null. A file written by an earlier call in the same test stays in the folder.
    Holder<IMapProviderList> make(const std::string* fileText, std::int32_t selected = 0)
    {
        file_ = utf8ToUtf16((dir_ / "mapproviders.xml").string());
        if (fileText)
            std::ofstream(dir_ / "mapproviders.xml", std::ios::binary) << *fileText;
        MapProviderListSetup setup;
        // The setup holds a bare pointer to the path, which is why the text is a member and not a
        // local: it stays valid after this function returns.
        setup.providersFile = file_.c_str();
        setup.settings = settings_.get();
        setup.log = log_.get();
        Holder<IMapProviderList> list;
        EXPECT_EQ(createMapProviderList(list.put(), selected, setup), S_OK);
        return list;
    }

    // Takes zoom, row, column, while the path has the column before the row: 19, 5, 9 gives
    // /19/9/5.png. For an expected failure the buffer is not looked at and an empty text comes
    // back.
    static std::string request(IMapProviderList* list, std::int32_t zoom, std::int32_t row, std::int32_t column,
                               HRESULT expected = S_OK)
    {
        char path[512];
        // Filled so that leftover bytes show up in the comparison instead of passing for a
        // terminator.
        std::memset(path, 'X', sizeof path);
        EXPECT_EQ(list->buildTileRequest(path, sizeof path, zoom, row, column), expected);
        return expected == S_OK ? std::string(path) : std::string();
    }

    static std::string host(IMapProviderList* list)
    {
        char text[256];
        EXPECT_EQ(list->getHost(text, sizeof text), S_OK);
        return text;
    }

    // Puts a token into the registry in the form the list stores it: scrambled, then one UTF-16
    // unit per byte.
    void storeToken(const std::string& plain)
    {
        std::string bytes = plain;
        scrambleMapToken(bytes.data(), bytes.size());
        std::u16string wide;
        // The step through unsigned char matters where char is signed: a byte 0xE1 would otherwise
        // be extended to 0xFFE1 instead of 0x00E1.
        for (char c : bytes)
            wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        ASSERT_TRUE(writeAppRegistryString(u"mapToken", wide.c_str(), RegistryHive::CurrentUser));
    }

    Holder<FakeSettings> settings_;
    Holder<FakeLog> log_;
    std::u16string file_;
};

TEST_F(MapProviderListTest, WithoutUsableFileTheBuiltInProviderFollowsItsSettings)
{
    // Zoom 30 is above the limit of 24, so the file is well formed but yields no provider.
    const std::string unusable = providersFile(provider("Huge", "h", 443, 30, 256));
    // The null case has to come first, because the file written for the second case stays in the
    // folder.
    for (const std::string* text : {static_cast<const std::string*>(nullptr), &unusable}) {
        Holder<IMapProviderList> list = make(text, 7);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->getProviderCount(), 1u);
        Holder<IString> name;
        ASSERT_EQ(list->getProviderName(0, name.put()), S_OK);
        EXPECT_EQ(std::u16string(stringText(name.get())), u"OpenStreet");
        // A stored index past the list falls back to the first provider.
        EXPECT_EQ(list->getSelectedIndex(), 0);
        EXPECT_EQ(list->getZoomLevels(), 20u);
        EXPECT_EQ(list->getTileResolution(), 256u);
        EXPECT_FALSE(list->needsToken());
        EXPECT_EQ(host(list.get()), "tile.openstreetmap.org");
        EXPECT_EQ(list->getPort(), 443u);
        EXPECT_EQ(request(list.get(), 19, 5, 9), "/19/9/5.png");
        // A change of the settings applies to the next request.
        ASSERT_EQ(settings_->store->SetString(u"mapDefaultProviderHost", u"127.0.0.1"), S_OK);
        ASSERT_EQ(settings_->store->SetInt32(u"mapDefaultProviderPort", 8123), S_OK);
        EXPECT_EQ(host(list.get()), "127.0.0.1");
        EXPECT_EQ(list->getPort(), 8123u);
        // A port the connection cannot use gives the default.
        ASSERT_EQ(settings_->store->SetInt32(u"mapDefaultProviderPort", 70000), S_OK);
        // 70000 does not fit the 16-bit port range, which ends at 65535.
        EXPECT_EQ(list->getPort(), 443u);
        // Both passes use the same store; the second expects the default host and port again at
        // its start.
        ASSERT_EQ(settings_->store->Clear(), S_OK);
    }
    // Counted over both passes: a file that does not exist adds no line, the one with the unusable
    // provider adds one.
    EXPECT_EQ(log_->lines.size(), 1u) << "the skipped provider is logged once";
}

TEST_F(MapProviderListTest, SelectionIsStoredAndChoosesTheProvider)
{
    const std::string text = providersFile(provider("A", "a.example", 443, 20, 256) +
                                           provider("B", "b.example", 8080, 12, 512, true, "/v1", ".jpg"));
    Holder<IMapProviderList> list = make(&text, 1);
    ASSERT_EQ(list->getProviderCount(), 2u);
    EXPECT_EQ(list->getSelectedIndex(), 1);
    EXPECT_EQ(host(list.get()), "b.example");
    EXPECT_EQ(list->getPort(), 8080u);
    EXPECT_EQ(list->getZoomLevels(), 12u);
    EXPECT_EQ(list->getTileResolution(), 512u);
    EXPECT_TRUE(list->needsToken());

    ASSERT_EQ(list->selectProvider(0), S_OK);
    // The fallback of -1 keeps a value that was never stored apart from a stored index 0.
    EXPECT_EQ(settings_->store->GetInt32(u"mapProviderSelectionIndex", -1), 0);
    EXPECT_EQ(settings_->announced, 1);
    EXPECT_EQ(host(list.get()), "a.example");
    EXPECT_EQ(list->getPort(), 443u);
    EXPECT_FALSE(list->needsToken());
    // With two providers the valid indexes are 0 and 1, so 2 is the first one past the end. A
    // refused index must leave the earlier selection in place.
    for (std::int32_t bad : {-1, 2}) {
        EXPECT_EQ(list->selectProvider(bad), E_INVALIDARG);
        EXPECT_EQ(list->getSelectedIndex(), 0);
    }
    Holder<IString> name;
    EXPECT_EQ(list->getProviderName(2, name.put()), E_INVALIDARG);
    EXPECT_EQ(list->getProviderName(0, nullptr), E_POINTER);
    // The host is cut to the buffer and refused when it does not fit.
    char small[10];
    // "a.example" has 9 characters and needs 10 bytes with its terminator. Given 9, the call fails
    // but still leaves 8 characters and a terminator, so the buffer can be read as text.
    EXPECT_EQ(list->getHost(small, 9), E_FAIL);
    EXPECT_EQ(std::string(small), "a.exampl");
    EXPECT_EQ(list->getHost(small, 10), S_OK);
    EXPECT_EQ(std::string(small), "a.example");
}

// The loader's view of the list follows its selection.
TEST_F(MapProviderListTest, TheTileLoadersProviderIsTheSelectedOne)
{
    const std::string text = providersFile(provider("A", "a.example", 443, 20, 256) +
                                           provider("B", "b.example", 8080, 12, 512, false, "/v1", ".jpg"));
    Holder<IMapProviderList> list = make(&text, 1);
    std::unique_ptr<MapTileProvider> tiles = createMapTileProvider(list.get());
    ASSERT_TRUE(tiles);
    // Without a list there is nothing to view, and the result is an empty pointer rather than an
    // object that fails later.
    EXPECT_FALSE(createMapTileProvider(nullptr));
    Holder<IString> name;
    ASSERT_EQ(tiles->getProviderName(name.put()), S_OK);
    EXPECT_EQ(std::u16string(stringText(name.get())), u"B");
    EXPECT_EQ(tiles->getPort(), 8080u);
    EXPECT_EQ(tiles->getZoomLevels(), 12u);
    EXPECT_EQ(tiles->getTileResolution(), 512u);
    char path[64];
    // Zoom 3, row 2, column 1: the column comes first in the path, after the provider's own
    // prefix.
    ASSERT_EQ(tiles->buildTileRequest(path, sizeof path, 3, 2, 1), S_OK);
    EXPECT_EQ(std::string(path), "/v1/3/1/2.jpg");
    // The selection is changed through the list after the view was made, and the view must report
    // the new host without being created again.
    ASSERT_EQ(list->selectProvider(0), S_OK);
    char text8[32];
    ASSERT_EQ(tiles->getHost(text8, sizeof text8), S_OK);
    EXPECT_EQ(std::string(text8), "a.example");
}

// Every text that goes into the request line is checked after it is
// narrowed to bytes: a blank or control would split the request.
TEST_F(MapProviderListTest, RequestPathsAndTheirRefusals)
{
    struct Case {
        const char* what;
        std::u16string prefix;
        std::u16string postfix;
        std::string path; // empty: refused
    };
    // A prefix of 100 characters loses its last one and 101 is refused. Narrowing keeps the low
    // byte: U+010A turns into 0x0A, a line feed, and is refused, while U+0161 turns into 0x61, the
    // letter a, and passes. A check made on the wide text would miss the first of these.
    const Case cases[] = {
        {"empty prefix", u"", u".png", "/3/5/7.png"},
        {"prefix", u"/tiles", u".png?style=dark", "/tiles/3/5/7.png?style=dark"},
        {"100 characters, 99 kept", std::u16string(100, u'p'), u"", std::string(99, 'p') + "/3/5/7"},
        {"101 characters", std::u16string(101, u'p'), u"", ""},
        {"postfix 101", u"", std::u16string(101, u'q'), ""},
        {"blank", u"/a b", u".png", ""},
        {"line break", u"", u".png\r\nHost: x", ""},
        {"tab", u"\t", u"", ""},
        {"DEL", u"", u"\x7f", ""},
        {"narrows to a line feed", u"/\u010a", u"", ""},
        {"wide but harmless", u"/\u0161", u"", "/\x61/3/5/7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Holder<IMapProviderList> itf;
        ASSERT_EQ((createObject<IMapProviderList, MapProviderList>(itf.put(), 0)), S_OK);
        auto* list = static_cast<MapProviderList*>(itf.get());
        // Added directly and not through a providers file, so the control characters arrive at the
        // path check unchanged by XML parsing.
        ASSERT_EQ(list->appendProvider(u"P", c.prefix.c_str(), c.postfix.c_str(), u"h.example"), S_OK);
        char path[512];
        // Row 7 and column 5, which the expected paths show as /3/5/7.
        const HRESULT hr = list->buildTileRequest(path, sizeof path, 3, 7, 5);
        if (c.path.empty()) {
            EXPECT_EQ(hr, E_FAIL);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(std::string(path), c.path);
        // Exactly the path's size with its terminator fits, one less not.
        const std::size_t need = c.path.size() + 1;
        // For "/3/5/7.png", 10 characters long, a buffer of 11 bytes works and one of 10 is
        // refused. A cut path would ask for a different tile, so unlike the host it has no use as
        // a partial result.
        EXPECT_EQ(list->buildTileRequest(path, need, 3, 7, 5), S_OK);
        EXPECT_EQ(list->buildTileRequest(path, need - 1, 3, 7, 5), E_FAIL);
    }
}

TEST_F(MapProviderListTest, TokenGoesOnlyOverTlsOrToThisMachine)
{
    struct Case {
        const char* url;
        int port;
        const char* path;
    };
    // The order matters: the records are written in this order, so the position in the table is
    // also the provider's index. All four need a token; 443 sends it to a remote host, 8080 does
    // not, and the two names for this machine get it on either port.
    const Case cases[] = {
        {"secure.example", 443, "/4/2/1.png?access_token=s3cret-T0ken"},
        {"plain.example", 8080, "/4/2/1.png"},
        {"127.0.0.1", 8080, "/4/2/1.png?access_token=s3cret-T0ken"},
        {"localhost", 80, "/4/2/1.png?access_token=s3cret-T0ken"},
    };
    // Stored before the list is made, since the list picks the token up when it is created.
    storeToken("s3cret-T0ken");
    std::string records;
    for (const Case& c : cases)
        records += provider(c.url, c.url, c.port, 20, 256, true);
    records += provider("open", "open.example", 8080, 20, 256, false);
    const std::string text = providersFile(records);
    Holder<IMapProviderList> list = make(&text);
    ASSERT_EQ(list->getProviderCount(), 5u);
    EXPECT_TRUE(list->hasToken());
    // Stops before index 4, the provider that needs no token and has no row in the table.
    for (std::int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].url);
        ASSERT_EQ(list->selectProvider(i), S_OK);
        EXPECT_EQ(request(list.get(), 4, 1, 2), cases[i].path);
    }
    // The plain connection held the token back and said so once.
    ASSERT_EQ(log_->lines.size(), 1u);
    EXPECT_NE(log_->lines[0].find("TLS"), std::string::npos);
    ASSERT_EQ(list->selectProvider(4), S_OK);
    // A token is stored and the connection is plain, but this provider does not ask for one, so
    // the path carries no parameter.
    EXPECT_EQ(request(list.get(), 4, 1, 2), "/4/2/1.png");

    // An empty token still asks for one; a token with a blank is refused.
    ASSERT_EQ(list->selectProvider(0), S_OK);
    ASSERT_EQ(list->setToken(u""), S_OK);
    EXPECT_FALSE(list->hasToken());
    // The parameter stays in the path with nothing after it.
    EXPECT_EQ(request(list.get(), 4, 1, 2), "/4/2/1.png?access_token=");
    // setToken accepts these texts; the refusal comes when the request is built. U+0120 is the
    // wide case: its low byte is 0x20, a blank.
    for (const char16_t* bad : {u"two words", u"line\nbreak", u"\u0120x"}) {
        ASSERT_EQ(list->setToken(bad), S_OK);
        request(list.get(), 4, 1, 2, E_FAIL);
    }
}

TEST_F(MapProviderListTest, TokenIsKeptScrambledAndReadBackAtTheNextStart)
{
    const std::string text = providersFile(provider("A", "a.example", 443, 20, 256, true));
    std::string stored;
    {
        // The inner block releases this list before the next one is made, so the token can reach
        // the second list through the registry alone.
        Holder<IMapProviderList> list = make(&text);
        EXPECT_FALSE(list->hasToken());
        ASSERT_EQ(list->setToken(u"abc-123"), S_OK);
        EXPECT_TRUE(list->hasToken());
        char buffer[16];
        ASSERT_EQ(list->getStoredToken(buffer, sizeof buffer), S_OK);
        stored = buffer;
        // The bytes are read as a C string, so a zero among the scrambled ones would end it early
        // and show up as a shorter length here.
        ASSERT_EQ(stored.size(), 7u);
        EXPECT_EQ(list->getStoredToken(buffer, 7), E_FAIL) << "no room for the terminator";
        // The bytes differ from the token, and scrambling again undoes it.
        std::string plain = stored;
        EXPECT_NE(plain, "abc-123");
        // One function serves both directions: applied twice to the same length it gives the first
        // text back.
        scrambleMapToken(plain.data(), plain.size());
        EXPECT_EQ(plain, "abc-123");
        EXPECT_EQ(request(list.get(), 1, 0, 0), "/1/0/0.png?access_token=abc-123");
    }
    // The registry holds the scrambled bytes widened to UTF-16.
    const std::u16string value = readAppRegistryString(u"mapToken", u"", RegistryHive::CurrentUser);
    // One unit per byte, so the lengths must agree before the loop below indexes both texts.
    ASSERT_EQ(value.size(), stored.size());
    for (std::size_t i = 0; i < value.size(); ++i)
        EXPECT_EQ(value[i], static_cast<char16_t>(static_cast<unsigned char>(stored[i])));
    Holder<IMapProviderList> again = make(&text);
    // setToken was not called on this list, so the token in its path comes from the registry and
    // was unscrambled on the way.
    EXPECT_EQ(request(again.get(), 1, 0, 0), "/1/0/0.png?access_token=abc-123");
    // Longer texts keep their first 199 characters.
    ASSERT_EQ(again->setToken(std::u16string(250, u'k').c_str()), S_OK);
    char full[256];
    ASSERT_EQ(again->getStoredToken(full, sizeof full), S_OK);
    // 250 characters go in and 199 come back, with no error from setToken about the cut.
    EXPECT_EQ(std::strlen(full), 199u);
}

// A stored value of 201 characters or more is dropped with one log line;
// the list loads and the program starts. 200 characters keep 199.
TEST_F(MapProviderListTest, OverlongStoredTokenIsDroppedAndTheListLoads)
{
    const std::string text = providersFile(provider("A", "a.example", 443, 20, 256, true));
    struct Case {
        std::size_t length;
        std::size_t kept;
        std::size_t logLines;
    };
    // The two sides of the limit and one far past it: 200 characters lose one and log nothing, 201
    // lose all and log one line.
    for (const Case& c : {Case{200, 199, 0}, Case{201, 0, 1}, Case{5000, 0, 1}}) {
        SCOPED_TRACE(c.length);
        storeToken(std::string(c.length, 't'));
        // The log is shared by the three passes, so lines from an earlier one would be counted
        // again.
        log_->lines.clear();
        Holder<IMapProviderList> list = make(&text);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->getProviderCount(), 1u);
        char buffer[256];
        // A dropped token reads back as an empty text with S_OK, not as a failure.
        ASSERT_EQ(list->getStoredToken(buffer, sizeof buffer), S_OK);
        EXPECT_EQ(std::strlen(buffer), c.kept);
        EXPECT_EQ(log_->lines.size(), c.logLines);
    }
}

// The loader's threads read the selection while the interface thread
// changes it: every path read belongs to one provider as a whole.
TEST_F(MapProviderListTest, RequestsReadWhileTheSelectionChangesAreWhole)
{
    // The two differ in both prefix and postfix, so a path mixed from them, such as /a/2/3/1.jpg,
    // matches neither expected text and counts as wrong.
    const std::string text = providersFile(provider("A", "a.example", 443, 20, 256, false, "/a", ".png") +
                                           provider("B", "b.example", 443, 10, 512, false, "/bb", ".jpg"));
    Holder<IMapProviderList> list = make(&text);
    ASSERT_EQ(list->getProviderCount(), 2u);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> wrong{0};
    std::atomic<int> seen[2] = {0, 0};
    std::thread reader([&] {
        while (!done.load()) {
            char path[128];
            // Counted before the call, so failed reads count too and the loop below ends even if
            // the requests fail.
            ++reads;
            if (FAILED(list->buildTileRequest(path, sizeof path, 2, 1, 3))) {
                ++wrong;
                continue;
            }
            const std::string p = path;
            if (p == "/a/2/3/1.png")
                ++seen[0];
            else if (p == "/bb/2/3/1.jpg")
                ++seen[1];
            else
                ++wrong;
        }
    });
    // The selection keeps changing until the reader has read many times.
    for (int i = 0; reads.load() < 5000; ++i)
        ASSERT_EQ(list->selectProvider(i % 2), S_OK);
    // The flag ends the reader's loop and join waits for its last pass; after that the counters no
    // longer change.
    done.store(true);
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    // Asks for valid paths from either provider, not from both, since the scheduling of the
    // threads decides which selections the reader meets.
    EXPECT_GT(seen[0].load() + seen[1].load(), 0);
}

} // namespace
} // namespace vm

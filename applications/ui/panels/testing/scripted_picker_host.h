// A coordinate-system picker host for tests: queues that run only when the
// test says so, an in-memory "appConfig", files by path, a clock that moves
// by a set step per reading (with a hook per reading), the writes into
// other stores in order, and a scripted Import answer.
#pragma once

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/ui/panels/coordinate_system_picker.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vm::testing {

// Runs the picker's posted work on the calling thread: the work waits in two queues until a run
// call drains it, and what was asked of the host stays in public fields to check. Files, failures,
// the chosen file and the clock step are read when work runs, not when it is posted. List
// refreshes and open errors pass through the main queue too, so neither shows before that queue is
// drained. The functions at the end build database XML that can be placed among the files. Text is
// widened one char at a time, which suits ASCII only.
inline std::u16string u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class ScriptedHost final : public CoordinateSystemPickerHost {
public:
    ScriptedHost() { (void)createPropertySet(settings_.put()); }

    HRESULT postBackground(std::function<void()> work) override
    {
        background.push_back(std::move(work));
        return S_OK;
    }
    HRESULT postMain(std::function<void()> work) override
    {
        main.push_back(std::move(work));
        return S_OK;
    }
    IPropertySet* settings() override { return settings_.get(); }
    // The refusal comes before the recording, so a refused key is neither stored nor listed in
    // writes. Writes into the host's own settings succeed unlisted.
    HRESULT writeText(IPropertySet* store, const char16_t* key, const char16_t* text) override
    {
        if (failKey == key)
            return E_ACCESSDENIED;
        if (store != settings_.get())
            writes.emplace_back(key);
        return store->SetString(key, text);
    }
    // All four keys go through writeText, so failKey can stop the sequence midway: refusing the
    // Units key leaves Projection and PrimeMeridian written and Input untouched.
    HRESULT writeSystemDetails(IPropertySet* store, const char16_t* key, ICoordinateSystem* system) override
    {
        StringHolder projection;
        VM_RETURN_IF_FAILED(system->getProjectionName(projection.put()));
        const std::u16string prefix(key);
        VM_RETURN_IF_FAILED(writeText(store, (prefix + u"Projection").c_str(), stringText(projection)));
        VM_RETURN_IF_FAILED(writeText(store, (prefix + u"PrimeMeridian").c_str(), u"Greenwich"));
        VM_RETURN_IF_FAILED(writeText(store, (prefix + u"Units").c_str(), u"metre"));
        return writeText(store, (prefix + u"Input").c_str(), u"0");
    }
    HRESULT openFile(const std::u16string& path, IStream** out) override
    {
        // Recorded before the lookup, so failed opens are listed too.
        opened.push_back(path);
        const auto found = files.find(path);
        if (found == files.end())
            return E_FAIL;
        const std::string& bytes = found->second;
        VM_RETURN_IF_FAILED(createMemoryStream(out, static_cast<std::uint32_t>(bytes.size())));
        VM_RETURN_IF_FAILED((*out)->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr));
        // Writing leaves the position at the end; without the rewind a reader would get no bytes.
        return (*out)->Seek(0, STREAM_SEEK_SET, nullptr);
    }
    // The count rises before the hook runs, and the product is taken after it, so a hook that
    // changes msPerTick alters the very reading it is called for. With a step of 50 the first
    // reading is 50 and the third 150; with 0 the clock stands still.
    std::uint32_t tickMs() override
    {
        ++ticks;
        if (onTick)
            onTick(ticks);
        return ticks * msPerTick;
    }
    std::u16string programFolder() override { return u"/opt/veldmark"; }
    HRESULT postListRefresh(CoordinateSystemDialogLink* link) override
    {
        // The holder keeps the link alive until the queued call has run.
        main.push_back(
            [held = Holder<CoordinateSystemDialogLink>(link)] { (void)refreshCoordinateSystemList(held.get()); });
        return S_OK;
    }
    HRESULT postOpenError(CoordinateSystemDialogLink* link) override
    {
        main.push_back([this, held = Holder<CoordinateSystemDialogLink>(link)] {
            // Checked when the work runs, so a dialog closed after the post counts no error.
            if (held->dialog() && !held->closing())
                ++openErrors;
        });
        return S_OK;
    }
    bool chooseDatabaseFile(std::u16string* path) override
    {
        if (chosenFile.empty())
            return false;
        *path = chosenFile;
        return true;
    }

    void runBackground()
    {
        while (!background.empty()) {
            auto work = std::move(background.front());
            // Taken off the queue before it runs, so the work may post more, which this same loop
            // then runs.
            background.pop_front();
            work();
        }
    }
    void runMain()
    {
        while (!main.empty()) {
            auto work = std::move(main.front());
            main.pop_front();
            work();
        }
    }
    void runAll()
    {
        // Either queue may refill the other, so both are drained in turn until neither holds work;
        // work that keeps reposting itself would never let this return.
        while (!background.empty() || !main.empty()) {
            runBackground();
            runMain();
        }
    }
    void set(const std::u16string& key, const std::u16string& text) { settings_->SetString(key.c_str(), text.c_str()); }
    std::u16string get(const std::u16string& key)
    {
        const char16_t* text = settings_->GetString(key.c_str(), nullptr);
        // The marker tells a null answer from a stored empty text.
        return text ? text : u"<none>";
    }

    std::deque<std::function<void()>> background;
    std::deque<std::function<void()>> main;
    std::map<std::u16string, std::string> files;
    std::vector<std::u16string> opened;
    std::vector<std::u16string> writes;
    std::u16string failKey;
    std::u16string chosenFile;
    std::function<void(std::uint32_t)> onTick;
    std::uint32_t ticks = 0;
    std::uint32_t msPerTick = 0;
    int openErrors = 0;

private:
    Holder<IPropertySet> settings_;
};

class CountingView final : public CoordinateSystemPickerView {
public:
    void refreshList() override { ++refreshes; }
    void refillDatabases() override { ++refills; }
    int refreshes = 0;
    int refills = 0;
};

inline std::string utmEntry(int zone, bool south)
{
    // Zone 33 gives 32633 in the north and 32733 in the south.
    const int code = (south ? 32700 : 32600) + zone;
    return "  <cs id=\"" + std::to_string(code) + "\" desc=\"WGS 84 / UTM zone " + std::to_string(zone) +
           (south ? "S" : "N") + "\" params=\"+proj=utm +zone=" + std::to_string(zone) + (south ? " +south" : "") +
           " +datum=WGS84 +units=m +no_defs\"/>\n";
}

// Five good entries among the ones to skip.
inline std::string fixtureDatabase()
{
    std::string xml = "<?xml version=\"1.0\"?>\n<CoordinateSystems authority=\"tst\">\n";
    xml += utmEntry(33, false);
    xml += "  <cs id=\"1\" desc=\"no params\"/>\n";
    xml += "  <cs id=\"2\" desc=\"unknown\" params=\"+proj=nosuch\"/>\n";
    // The params are valid here, so the 40000-character description is what sets this entry apart.
    xml += "  <cs id=\"3\" desc=\"" + std::string(40000, 'x') + "\" params=\"+proj=longlat +datum=WGS84\"/>\n";
    xml += "  <other id=\"4\" desc=\"not cs\" params=\"+proj=longlat +datum=WGS84\"/>\n";
    xml += "  <cs id=\"4326\" desc=\"WGS 84\" params=\"+proj=longlat +datum=WGS84 +no_defs\"/>\n";
    xml += utmEntry(33, true);
    xml += utmEntry(34, false);
    xml += "  <cs id=\"3857\" desc=\"Pseudo-Mercator\" params=\"+proj=merc +a=6378137 +b=6378137 +units=m\"/>\n";
    xml += "</CoordinateSystems>\n";
    return xml;
}

} // namespace vm::testing

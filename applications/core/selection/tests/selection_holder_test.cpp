#include "applications/core/selection/selection_holder.h"

#include "applications/core/selection/id_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

class RecordingListener final : public ComObject<RecordingListener, ISelectionListener> {
public:
    HRESULT init(std::string name, std::vector<std::string>* log, HRESULT result)
    {
        name_ = std::move(name);
        log_ = log;
        result_ = result;
        return S_OK;
    }
    HRESULT OnChanged(IUnknown* object) override
    {
        log_->push_back(name_);
        last = object;
        return result_;
    }
    IUnknown* last = nullptr;

private:
    std::string name_;
    std::vector<std::string>* log_ = nullptr;
    HRESULT result_ = S_OK;
};

// Answers `result`; on success hands out `replacement` (may be null).
class ScriptedFilter final : public ComObject<ScriptedFilter, ISelectionFilter> {
public:
    HRESULT init(HRESULT result, IUnknown* replacement, std::vector<IUnknown*>* seen)
    {
        result_ = result;
        replacement_.retain(replacement);
        seen_ = seen;
        return S_OK;
    }
    HRESULT Apply(IUnknown* candidate, IUnknown** out) override
    {
        seen_->push_back(candidate);
        if (FAILED(result_))
            return result_;
        *out = replacement_.get();
        if (*out)
            (*out)->AddRef();
        return result_;
    }

private:
    HRESULT result_ = S_OK;
    Holder<IUnknown> replacement_;
    std::vector<IUnknown*>* seen_ = nullptr;
};

Holder<IUnknown> makeObject(std::uint32_t id)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(createSingleIdSet(set.put(), id), S_OK);
    return Holder<IUnknown>(set.get());
}

Holder<ISelectionListener> listener(const char* name, std::vector<std::string>& log, HRESULT result = S_OK)
{
    Holder<ISelectionListener> l;
    EXPECT_EQ((createObject<ISelectionListener, RecordingListener>(l.put(), name, &log, result)), S_OK);
    return l;
}

class SelectionHolderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(createSelectionHolder(holder.put()), S_OK); }
    Holder<ISelectionHolder> holder;
    std::vector<std::string> log;
};

TEST_F(SelectionHolderTest, SetTellsNewestListenerFirstAndAFailureStopsTheRest)
{
    auto first = listener("first", log);
    auto failing = listener("failing", log, E_ABORT);
    auto last = listener("last", log);
    ASSERT_EQ(holder->AddListener(first.get()), S_OK);
    ASSERT_EQ(holder->AddListener(last.get()), S_OK);
    auto object = makeObject(1);
    ASSERT_EQ(holder->Set(object.get()), S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"last", "first"}));
    EXPECT_EQ(static_cast<RecordingListener*>(first.get())->last, object.get());

    ASSERT_EQ(holder->RemoveListener(last.get()), S_OK);
    ASSERT_EQ(holder->AddListener(failing.get()), S_OK);
    log.clear();
    auto other = makeObject(2);
    EXPECT_EQ(holder->Set(other.get()), E_ABORT);
    EXPECT_EQ(log, std::vector<std::string>{"failing"});
    Holder<IUnknown> current;
    ASSERT_EQ(holder->Get(current.put()), S_OK);
    EXPECT_EQ(current.get(), other.get());

    // Null empties the holder and is announced as such.
    log.clear();
    ASSERT_EQ(holder->RemoveListener(failing.get()), S_OK);
    EXPECT_EQ(holder->Set(nullptr), S_OK);
    EXPECT_EQ(static_cast<RecordingListener*>(first.get())->last, nullptr);
    ASSERT_EQ(holder->Get(current.put()), S_OK);
    EXPECT_EQ(current.get(), nullptr);
    EXPECT_EQ(holder->Get(nullptr), E_POINTER);
}

TEST_F(SelectionHolderTest, RemovingTakesTheFirstOccurrenceOnly)
{
    auto a = listener("a", log);
    auto b = listener("b", log);
    auto stranger = listener("stranger", log);
    for (ISelectionListener* l : {a.get(), b.get(), a.get()})
        ASSERT_EQ(holder->AddListener(l), S_OK);
    EXPECT_EQ(holder->RemoveListener(stranger.get()), S_FALSE);
    EXPECT_EQ(holder->RemoveListener(a.get()), S_OK);
    ASSERT_EQ(holder->Set(nullptr), S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(holder->AddListener(nullptr), E_INVALIDARG);
    EXPECT_EQ(holder->RemoveListener(nullptr), E_INVALIDARG);
    EXPECT_EQ(holder->AddFilter(nullptr), E_INVALIDARG);
    EXPECT_EQ(holder->RemoveFilter(nullptr), E_INVALIDARG);
}

TEST_F(SelectionHolderTest, FilterChainsNewestFirst)
{
    auto candidate = makeObject(1);
    auto replacement = makeObject(2);
    struct Step {
        HRESULT result;
        bool replaceWithNull;
    };
    struct Case {
        const char* name;
        std::vector<Step> filters; // in the order added
        HRESULT expected;
        bool expectReplacement;
    };
    const Case cases[] = {
        {"no filters", {}, S_OK, false},
        {"not applicable", {{E_NOTIMPL, false}}, S_OK, false},
        {"replaced", {{S_OK, false}}, S_OK, true},
        {"replaced by nothing", {{S_OK, true}}, E_FAIL, false},
        {"failure", {{S_OK, false}, {E_ACCESSDENIED, false}}, E_ACCESSDENIED, false},
        // The older filter clears, but the newer one ran first.
        {"newest first", {{S_OK, true}, {S_OK, false}}, E_FAIL, false},
        // The newer one clears; the older one still runs and replaces.
        {"older restores", {{S_OK, false}, {S_OK, true}}, S_OK, true},
    };
    for (const Case& c : cases) {
        Holder<ISelectionHolder> h;
        ASSERT_EQ(createSelectionHolder(h.put()), S_OK);
        std::vector<IUnknown*> seen;
        for (const Step& s : c.filters) {
            Holder<ISelectionFilter> f;
            ASSERT_EQ((createObject<ISelectionFilter, ScriptedFilter>(
                          f.put(), s.result, s.replaceWithNull ? nullptr : replacement.get(), &seen)),
                      S_OK);
            ASSERT_EQ(h->AddFilter(f.get()), S_OK);
        }
        IUnknown* out = nullptr;
        EXPECT_EQ(h->Filter(candidate.get(), &out), c.expected) << c.name;
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(out, c.expectReplacement ? replacement.get() : candidate.get()) << c.name;
            out->Release();
        } else {
            EXPECT_EQ(out, nullptr) << c.name;
        }
        if (!c.filters.empty()) {
            EXPECT_EQ(seen.front(), candidate.get()) << c.name;
        }
    }
    EXPECT_EQ(holder->Filter(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(holder->Filter(candidate.get(), nullptr), E_POINTER);
}

TEST(SelectionHolderIdentity, EachInstanceAnswersOneIdentity)
{
    Holder<ISelectionHolder> selection;
    Holder<IHighlightHolder> highlight;
    ASSERT_EQ(createSelectionHolder(selection.put()), S_OK);
    ASSERT_EQ(createHighlightHolder(highlight.put()), S_OK);
    void* out = nullptr;
    EXPECT_EQ(selection->QueryInterface(IHighlightHolder::IID_, &out), E_NOINTERFACE);
    EXPECT_EQ(highlight->QueryInterface(ISelectionHolder::IID_, &out), E_NOINTERFACE);
    Holder<IUnknown> unknown;
    EXPECT_EQ(highlight->QueryInterface(IHighlightHolder::IID_, reinterpret_cast<void**>(unknown.put())), S_OK);
    EXPECT_EQ(highlight->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.put())), S_OK);
}

} // namespace
} // namespace vm

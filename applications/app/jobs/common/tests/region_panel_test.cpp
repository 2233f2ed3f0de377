// Opening the region coordinate panel: the panel made for the host is
// added with its flags and handed out; failures hand out nothing.
#include "applications/app/jobs/common/region_panel.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

struct Panel final : ComObject<Panel, IUnknown> {};

class Host final : public RegionPanelHost {
public:
    HRESULT addPanel(IUnknown* panel, std::uint32_t flags) override
    {
        if (refuse)
            return E_FAIL;
        added.push_back(panel);
        this->flags.push_back(flags);
        return S_OK;
    }
    std::vector<IUnknown*> added;
    std::vector<std::uint32_t> flags;
    bool refuse = false;
};

TEST(RegionPanel, TheMadePanelIsAddedWithItsFlagsAndHandedOut)
{
    Host host;
    RegionPanelHost* madeFor = nullptr;
    const RegionPanelFactory factory = [&](RegionPanelHost* h, IUnknown** out) {
        madeFor = h;
        *out = Holder<IUnknown>(new Panel).detach();
        return S_OK;
    };
    Holder<IUnknown> panel;
    ASSERT_EQ(openRegionCoordinatePanel(&host, factory, panel.put()), S_OK);
    EXPECT_EQ(madeFor, &host);
    EXPECT_EQ(host.added, (std::vector<IUnknown*>{panel.get()}));
    EXPECT_EQ(host.flags, (std::vector<std::uint32_t>{kRegionPanelFlags}));

    host.refuse = true;
    Holder<IUnknown> refused;
    EXPECT_EQ(openRegionCoordinatePanel(&host, factory, refused.put()), E_FAIL);
    EXPECT_FALSE(refused);
    const RegionPanelFactory failing = [](RegionPanelHost*, IUnknown**) { return E_OUTOFMEMORY; };
    EXPECT_EQ(openRegionCoordinatePanel(&host, failing, refused.put()), E_OUTOFMEMORY);
    EXPECT_EQ(openRegionCoordinatePanel(nullptr, factory, refused.put()), E_INVALIDARG);
    EXPECT_EQ(openRegionCoordinatePanel(&host, nullptr, refused.put()), E_INVALIDARG);
    EXPECT_EQ(openRegionCoordinatePanel(&host, factory, nullptr), E_POINTER);
}

} // namespace
} // namespace vm

/*
 * Describes the panel as nested constant row tables and hands out their root through one function.
 * A row is tied by its text key to a value of the panel's property set, and a `when` row brings in
 * a child table for one value of its key. So gpType, gpCsInput, gpConvInput and similar keys
 * decide which blocks appear. Tables point at their children, so a child stands before its parent
 * in the file.
 */
#include "applications/ui/panels/ground_points_rows.h"

#include "applications/app/settings/panel_key_sets.h"
#include "applications/ui/panels/settings_row_makers.h"

#include <iterator>

namespace vm {

namespace {

constexpr std::uint32_t kReadOnly = kRowReadOnly;

constexpr RowText text(std::uint32_t id) { return RowText::id(id); }

using row_makers::table;
using row_makers::when;

constexpr SettingsRow valueRow(std::uint16_t type, std::uint32_t label, const char16_t* key, std::uint32_t id,
                               std::uint32_t flags, RowText defaultValue, std::uint32_t description)
{
    return row_makers::valueRow(type, text(label), key, id, flags, defaultValue, text(description));
}

// A read-only value row without a default, used for figures the panel works out and the user can't
// edit.
constexpr SettingsRow shown(std::uint16_t type, std::uint32_t label, const char16_t* key, std::uint32_t id,
                            std::uint32_t description)
{
    return valueRow(type, label, key, id, kReadOnly, {}, description);
}

// One item of a choice list. It has no key or row id; the value it stands for travels in
// `minimum`, so entry(3914, 3915, 1) is the item for value 1.
constexpr SettingsRow entry(std::uint32_t label, std::uint32_t description, std::int32_t value)
{
    SettingsRow row;
    row.label = text(label);
    row.description = text(description);
    row.minimum = RowNumber::of(value);
    return row;
}

constexpr SettingsRow groupRow(std::uint32_t label, std::uint32_t id, std::uint32_t description,
                               const SettingsRowTable* children)
{
    return row_makers::groupRow(text(label), id, text(description), children);
}

// --- The defined position and its conversion ---

constexpr SettingsRow kDefinedCartesian[] = {
    valueRow(kRowDouble, 3918, u"gpP1", kGroundRowP1, 0, u"0", 3919),
    valueRow(kRowDouble, 3920, u"gpP2", kGroundRowP2, 0, u"0", 3921),
    valueRow(kRowDouble, 3922, u"gpP3", kGroundRowP3, 0, u"0", 3923),
};
constexpr SettingsRowTable kDefinedCartesianTable = table(kDefinedCartesian);

// Latitude first.
constexpr SettingsRow kDefinedGeographic[] = {
    valueRow(kRowText, 3924, u"gpP2", kGroundRowP2, 0, {}, 3925),
    valueRow(kRowText, 3926, u"gpP1", kGroundRowP1, 0, {}, 3927),
    valueRow(kRowDouble, 3928, u"gpP3", kGroundRowP3, 0, u"0", 3929),
};
// Keys and ids stay with the component, not with the place on screen: gpP2 (id 21) comes first
// here and second in the Cartesian table. Code that goes by row id thus handles both layouts
// alike. The two angles are text rows without a default, while the third value stays a number.
constexpr SettingsRowTable kDefinedGeographicTable = table(kDefinedGeographic);

constexpr SettingsRow kConvertedCartesian[] = {
    shown(kRowDouble, 3956, u"gpcP1", 50, 3957),
    shown(kRowDouble, 3958, u"gpcP2", 51, 3959),
    shown(kRowDouble, 3960, u"gpcP3", 52, 3961),
};
constexpr SettingsRowTable kConvertedCartesianTable = table(kConvertedCartesian);

constexpr SettingsRow kConvertedGeographic[] = {
    shown(kRowText, 3962, u"gpcP2", 51, 3970),
    shown(kRowText, 3963, u"gpcP1", 50, 3964),
    shown(kRowDouble, 3965, u"gpcP3", 52, 3966),
};
constexpr SettingsRowTable kConvertedGeographicTable = table(kConvertedGeographic);

// The error text reuses gpcP1 and id 50, which hold a number when gpConvInput is 0. The kind of
// value under gpcP1 and gpConvInput therefore have to change together.
constexpr SettingsRow kConversionError[] = {shown(kRowText, 3967, u"gpcP1", 50, 3968)};
constexpr SettingsRowTable kConversionErrorTable = table(kConversionError);

constexpr SettingsRow kConverted[] = {
    when(u"gpConvInput", 0, &kConvertedCartesianTable),
    when(u"gpConvInput", 1, &kConvertedGeographicTable),
    when(u"gpConvInput", 2, &kConversionErrorTable),
};
constexpr SettingsRowTable kConvertedTable = table(kConverted);

constexpr SettingsRow kConvertedGroup[] = {groupRow(3969, 36934, 3970, &kConvertedTable)};
constexpr SettingsRowTable kConvertedGroupTable = table(kConvertedGroup);

// The block of ground control and ground test points.
constexpr SettingsRow kGroundBlock[] = {
    valueRow(kRowCoordinateSystem, 3971, u"gpCs", kGroundRowSystem, 0, {}, 3972),
    when(u"gpCsInput", 0, &kDefinedCartesianTable),
    when(u"gpCsInput", 1, &kDefinedGeographicTable),
    when(u"gpCsConvert", 1, &kConvertedGroupTable),
};
// The converted group picks its layout by gpConvInput, separately from gpCsInput, because the two
// systems may differ in kind: latitude and longitude can be entered above and x, y, z shown below.
constexpr SettingsRowTable kGroundBlockTable = table(kGroundBlock);

// --- The actual position ---

constexpr SettingsRow kActualCartesian[] = {
    shown(kRowDouble, 3930, u"gpActualP1", 35, 3931),
    shown(kRowDouble, 3932, u"gpActualP2", 36, 3933),
    shown(kRowDouble, 3934, u"gpActualP3", 37, 3935),
};
constexpr SettingsRowTable kActualCartesianTable = table(kActualCartesian);

constexpr SettingsRow kActualGeographic[] = {
    shown(kRowText, 3936, u"gpActualP2", 36, 3937),
    shown(kRowText, 3938, u"gpActualP1", 35, 3939),
    shown(kRowDouble, 3940, u"gpActualP3", 37, 3941),
};
constexpr SettingsRowTable kActualGeographicTable = table(kActualGeographic);

// The layout follows gpCsInput, the key that also lays out the defined position. This group isn't
// tied to gpType, so gpCsInput has to be set for type 0 as well, or just the name row appears.
constexpr SettingsRow kActual[] = {
    shown(kRowText, 4399, u"gpCoordinateSystemName", 38, 4400),
    when(u"gpCsInput", 0, &kActualCartesianTable),
    when(u"gpCsInput", 1, &kActualGeographicTable),
};
constexpr SettingsRowTable kActualTable = table(kActual);
constexpr SettingsRow kActualGroup[] = {groupRow(3942, 36937, 3943, &kActualTable)};
constexpr SettingsRowTable kActualGroupTable = table(kActualGroup);

// --- The alignment report ---

constexpr SettingsRow kReport[] = {
    shown(kRowFloat, 3944, u"gpMaxErrX", 31, 3945),         shown(kRowFloat, 3946, u"gpMaxErrY", 32, 3947),
    shown(kRowFloat, 3948, u"gpMaxErrZ", 33, 3949),         shown(kRowFloat, 3950, u"gpMaxErr", 30, 3951),
    shown(kRowFloat, 3952, u"gpMaxErrReproject", 34, 3953),
};
constexpr SettingsRowTable kReportTable = table(kReport);
constexpr SettingsRow kReportGroup[] = {groupRow(3954, 36933, 3955, &kReportTable)};
constexpr SettingsRowTable kReportGroupTable = table(kReportGroup);

// --- The panel ---

constexpr SettingsRow kTypes[] = {
    entry(3912, 3913, 0),
    entry(3914, 3915, 1),
    entry(3916, 3917, 2),
};
// These values are what gpType stores, and the `when` rows of the panel test for 1 and 2; renumber
// both together.
constexpr SettingsRowTable kTypeTable = table(kTypes);

// For a choice row `children` holds the items of the list. The row maker takes no such argument,
// so it is set afterwards.
constexpr SettingsRow typeRow()
{
    SettingsRow row = valueRow(kRowIntegerChoice, 3978, u"gpType", kGroundRowType, 0, u"0", 3979);
    row.children = &kTypeTable;
    return row;
}

// The conditions are independent of each other. With gpType 0, gpTriangulated 1 and gpAligned 0,
// the panel shows the four editable rows and the actual position, but neither the ground block nor
// the report.
constexpr SettingsRow kPanelRows[] = {
    valueRow(kRowText, 3973, u"gpName", kGroundRowName, 0, {}, 3975),
    valueRow(kRowBoolean, 3976, u"gpEnabled", kGroundRowEnabled, 0, u"true", 3977),
    typeRow(),
    valueRow(kRowFloat, 3980, u"gpWeight", kGroundRowWeight, 0, u"1", 3981),
    when(u"gpType", 1, &kGroundBlockTable),
    when(u"gpType", 2, &kGroundBlockTable),
    when(u"gpTriangulated", 1, &kActualGroupTable),
    when(u"gpAligned", 1, &kReportGroupTable),
};

} // namespace

const SettingsRowTable* groundPointsRowTable()
{
    // Static, because its address is returned: the pointer stays valid for the whole run and
    // callers don't free it. The row count comes from the array, so a new row needs no other
    // change here.
    static constexpr SettingsRowTable kTable{kGroundPointsRowTableId, static_cast<std::uint32_t>(std::size(kPanelRows)),
                                             kPanelRows};
    return &kTable;
}

} // namespace vm

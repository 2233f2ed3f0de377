/*
 * Answers which type a setting has when it is known only by its stored key, by a linear search
 * through one constant table. The answer comes from the key alone; no property store is opened and
 * no value is read. A key that is not in the table gets Void, which serves as "not listed", so no
 * row may use Void as its type.
 */
#include "applications/app/batch/stored_setting_keys.h"

namespace vm {

namespace {

// The key points to a literal, so a row owns nothing and the table needs no set-up at run time.
struct StoredKey {
    const char16_t* key;
    PropertyValueType type;
};

// The rows stand in code-unit order, capitals before small letters, which makes a duplicate easy
// to spot, but the lookup does not depend on it. Neighbouring keys can differ in type:
// MvsSnapshotShadingType is UInt32 and MvsSnapshotType is Int32, s010 is Int32 and s011 is Double.
// So a row's type can't be taken from the row beside it. The spelling is part of the key as well:
// "activeSfmPresset" is matched with its double s, and correcting it would make the lookup miss.
const StoredKey kStoredKeys[] = {
    {u"AppForceEqualCalibration", PropertyValueType::Bool},
    {u"DeepZoomDefaultQuality", PropertyValueType::Int32},
    {u"DeepZoomTopLevelQuality", PropertyValueType::Int32},
    {u"MaxNotificationItems", PropertyValueType::Int32},
    {u"MvsFlyoverBackgroundColor", PropertyValueType::UInt32},
    {u"MvsFlyoverColorType", PropertyValueType::UInt32},
    {u"MvsFlyoverShadingType", PropertyValueType::UInt32},
    {u"MvsFlyoverVideoBitRate", PropertyValueType::Int32},
    {u"MvsFlyoverVideoFPS", PropertyValueType::Int32},
    {u"MvsFlyoverVideoFramesCountBetwTwoViews", PropertyValueType::Int32},
    {u"MvsFlyoverVideoMaxFramesCount", PropertyValueType::Int32},
    {u"MvsFlyoverVideoRandomPartColor", PropertyValueType::Bool},
    {u"MvsFlyoverVideoResolution", PropertyValueType::Int32},
    {u"MvsFlyoverVideoType", PropertyValueType::Int32},
    {u"MvsSnapshotBackgroundColor", PropertyValueType::UInt32},
    {u"MvsSnapshotColorType", PropertyValueType::UInt32},
    {u"MvsSnapshotRandomPartColor", PropertyValueType::Bool},
    {u"MvsSnapshotResolution", PropertyValueType::Int32},
    {u"MvsSnapshotShadingType", PropertyValueType::UInt32},
    {u"MvsSnapshotType", PropertyValueType::Int32},
    {u"PrecomputeDepthmaps", PropertyValueType::Bool},
    {u"activeSfmPresset", PropertyValueType::UInt32},
    {u"appAutoClearCache", PropertyValueType::Bool},
    {u"appLog", PropertyValueType::Bool},
    {u"appOutputErrorStack", PropertyValueType::Bool},
    {u"appProcessActionTime", PropertyValueType::Double},
    {u"appProcessExecCmd", PropertyValueType::Text},
    {u"f003", PropertyValueType::Int32},
    {u"mapDefaultProviderHost", PropertyValueType::Text},
    {u"mapDefaultProviderPort", PropertyValueType::Int32},
    {u"mapProviderSelectionIndex", PropertyValueType::Int32},
    {u"s001", PropertyValueType::Int32},
    {u"s002", PropertyValueType::Int32},
    {u"s003", PropertyValueType::Int32},
    {u"s005", PropertyValueType::Double},
    {u"s007", PropertyValueType::Int32},
    {u"s008", PropertyValueType::Int32},
    {u"s009", PropertyValueType::Int32},
    {u"s010", PropertyValueType::Int32},
    {u"s011", PropertyValueType::Double},
    {u"s012", PropertyValueType::Int32},
    {u"s014", PropertyValueType::Int32},
    {u"s100", PropertyValueType::Double},
    {u"s101", PropertyValueType::Double},
    {u"s102", PropertyValueType::Double},
    {u"s103", PropertyValueType::Int32},
    {u"s104", PropertyValueType::Double},
    {u"s105", PropertyValueType::Int32},
    {u"s106", PropertyValueType::Double},
    {u"s107", PropertyValueType::Double},
    {u"s108", PropertyValueType::Int32},
    {u"s109", PropertyValueType::Double},
    {u"s110", PropertyValueType::Double},
    {u"s111", PropertyValueType::Double},
    {u"s112", PropertyValueType::Int32},
    {u"s113", PropertyValueType::Int32},
    {u"s114", PropertyValueType::Double},
    {u"s115", PropertyValueType::Double},
    {u"s116", PropertyValueType::Int32},
    {u"s117", PropertyValueType::Double},
    {u"s118", PropertyValueType::Double},
    {u"s120", PropertyValueType::Double},
    {u"s121", PropertyValueType::Double},
    {u"s122", PropertyValueType::Double},
    {u"s123", PropertyValueType::Double},
    {u"s124", PropertyValueType::Double},
    {u"s125", PropertyValueType::Double},
    {u"s126", PropertyValueType::Double},
    {u"s127", PropertyValueType::Double},
    {u"s128", PropertyValueType::Double},
    {u"s129", PropertyValueType::Double},
    {u"s130", PropertyValueType::Double},
    {u"s131", PropertyValueType::Double},
    {u"s132", PropertyValueType::Double},
    {u"s136", PropertyValueType::Int32},
    {u"s137", PropertyValueType::Int32},
    {u"s138", PropertyValueType::Int32},
    {u"s139", PropertyValueType::Int32},
    {u"s140", PropertyValueType::Int32},
    {u"s141", PropertyValueType::Int32},
    {u"s142", PropertyValueType::Int32},
    {u"s143", PropertyValueType::Int32},
    {u"s144", PropertyValueType::Int32},
    {u"s145", PropertyValueType::Double},
    {u"s146", PropertyValueType::Double},
    {u"s147", PropertyValueType::Int32},
    {u"s148", PropertyValueType::Int32},
    {u"s149", PropertyValueType::Int32},
    {u"s150", PropertyValueType::Double},
    {u"s201", PropertyValueType::Int32},
    {u"s202", PropertyValueType::Int32},
    {u"s203", PropertyValueType::Bool},
    {u"s220", PropertyValueType::Double},
    {u"s232", PropertyValueType::Bool},
    {u"sfmAlgorithm", PropertyValueType::Int32},
};

} // namespace

// The whole key has to match, with its case. "f003" gives Int32, but "F003" and the longer
// "sfm\0\f003" give Void, because nothing is cut off or folded before the comparison.
PropertyValueType storedSettingType(std::u16string_view key)
{
    // The view is compared by content and length, so it needs no terminating null. If a key were
    // listed twice, the first row's type would be returned.
    for (const StoredKey& entry : kStoredKeys)
        if (key == entry.key)
            return entry.type;
    // An empty key arrives here too, since no row has one.
    return PropertyValueType::Void;
}

} // namespace vm

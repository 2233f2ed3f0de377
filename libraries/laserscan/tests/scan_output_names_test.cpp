/*
 * Checks how output names are derived from a source path, how clashing names get a numbered
 * suffix, and which files count as faces of a base. The cases are plain strings, and no files are
 * created.
 */
#include "libraries/laserscan/scan_output_names.h"

#include <gtest/gtest.h>

namespace {

using namespace vm::laserscan;

TEST(ScanOutputNames, BaseFromTheSourceOrTheOutputFolder)
{
    struct Case {
        std::u16string_view path;
        std::u16string_view folder;
        std::u16string_view base;
    } cases[] = {
        {u"/data/scans/room.ptx", u"", u"/data/scans/room"},
        {u"/data/scans/room.v2.e57", u"", u"/data/scans/room.v2"},
        {u"/data/scans/room.ptx", u"/out/", u"/out/room"},
        {u"/data/scans/room.ptx", u"/out", u"/out/room"},
        {u"room", u"", u"room"},
        {u"C:\\scans\\hall.PTX", u"", u"C:\\scans\\hall"},
    };
    // The cases show that one extension is removed, so "room.v2.e57" keeps ".v2", and that a given
    // folder works with or without its final slash.
    for (const Case& c : cases)
        EXPECT_EQ(makeScanOutputBase(c.path, c.folder), c.base);
    EXPECT_EQ(scanFaceFileName(u"/out/room", 11), u"/out/room_11.lsp");
}

TEST(ScanOutputNames, CollidingBasesGetTheFirstFreeSuffix)
{
    ScanOutputNames names;
    // Inputs of the project from an earlier import of room.ptx, and a face
    // of an unrelated "room_2x" file that does not belong to "room_2".
    names.addTaken(u"/out/room_0.lsp");
    names.addTaken(u"/out/room_7.lsp");
    names.addTaken(u"/out/room_2x_0.lsp");
    names.addTaken(u"/out/other.jpg");
    EXPECT_EQ(names.reserveBase(u"/out/room"), u"/out/room_2");
    // scan.ptx and scan.e57 (or two folders into one output folder).
    EXPECT_EQ(names.reserveBase(u"/out/scan"), u"/out/scan");
    // A reserved base counts as taken from then on, although no file of that name was added.
    EXPECT_EQ(names.reserveBase(u"/out/scan"), u"/out/scan_2");
    names.addTaken(u"/out/hall_3_4.lsp");
    names.addTaken(u"/out/hall_0.lsp");
    names.addTaken(u"/out/hall_2_0.lsp");
    // hall_0 occupies the plain base, hall_2_0 the suffix 2 and hall_3_4 the suffix 3, so 4 is the
    // first free one. The order in which they were added does not matter.
    EXPECT_EQ(names.reserveBase(u"/out/hall"), u"/out/hall_4");
    EXPECT_EQ(names.reserveBase(u"/out/fresh"), u"/out/fresh");

    EXPECT_TRUE(isScanFaceFileOf(u"/out/room_12.lsp", u"/out/room"));
    EXPECT_FALSE(isScanFaceFileOf(u"/out/room_.lsp", u"/out/room"));
    // "2_0" is not a plain number, so this face belongs to the base "room_2".
    EXPECT_FALSE(isScanFaceFileOf(u"/out/room_2_0.lsp", u"/out/room"));
    EXPECT_FALSE(isScanFaceFileOf(u"/out/room_1.jpg", u"/out/room"));
}

} // namespace

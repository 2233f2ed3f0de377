/*
 * Streams a tile pyramid out as one nested KML document. writeKmlDocument checks the levels, then
 * a writer on the stack emits the header, the optional control points and the tile folders. The
 * folders come from a recursion that starts at the single coarsest tile and goes one level finer
 * per step, so each element is closed only after everything nested in it. The first failed call
 * ends the writing, and what was sent before it stays in the stream.
 */
#include "applications/ortho/kml_writer.h"

#include "applications/core/xml/xml_text_writer.h"

#include <cmath>
#include <cstdio>

namespace vm {

namespace {

struct KmlNamespaces {
    const char* xmlns;
    const char* gx;
};

// Attributes of the root element, read out of KmlNamespaces by offset. A new namespace needs a
// member, an entry here and a higher count in the openXmlElement call of write.
const FieldDescriptor kKmlNamespaceFields[] = {
    {"xmlns", FieldNarrowTextPointer, 1, offsetof(KmlNamespaces, xmlns)},
    {"xmlns:gx", FieldNarrowTextPointer, 1, offsetof(KmlNamespaces, gx)},
};

class KmlDocumentWriter {
public:
    KmlDocumentWriter(const KmlLevel* levels, std::uint32_t levelCount) : levels_(levels), levelCount_(levelCount) {}

    HRESULT write(IStream* stream, const char16_t* name, const KmlGroundControlPoint* gcps, std::uint32_t gcpCount)
    {
        VM_RETURN_IF_FAILED(xml_.setXmlWriterStream(stream));
        VM_RETURN_IF_FAILED(xml_.writeXmlDeclaration());
        const KmlNamespaces namespaces{"http://www.opengis.net/kml/2.2", "http://www.google.com/kml/ext/2.2"};
        VM_RETURN_IF_FAILED(xml_.openXmlElement(u"kml", &namespaces, 2, kKmlNamespaceFields, false, 1));
        VM_RETURN_IF_FAILED(open(u"Document"));
        VM_RETURN_IF_FAILED(xml_.writeXmlElementLine("name", name));
        if (gcpCount && gcps)
            VM_RETURN_IF_FAILED(writeGcpFolder(gcps, gcpCount));
        // The coarsest level is the last one in the array. The subtraction cannot wrap because
        // writeKmlDocument refuses a level count of zero.
        VM_RETURN_IF_FAILED(writeTileFolder(levelCount_ - 1, 0, 0));
        // Document and kml are the two elements still open at this point.
        return xml_.closeAllXmlElements();
    }

private:
    HRESULT open(const char16_t* name) { return xml_.openXmlElement(name, nullptr, 0, nullptr, false, 0); }

    HRESULT number(const char* name, double value)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.15g", value);
        return xml_.writeXmlElementLine(name, text);
    }

    HRESULT integer(const char* name, std::int64_t value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        return xml_.writeXmlElementLine(name, text);
    }

    HRESULT bounds(const KmlTileRecord& r)
    {
        VM_RETURN_IF_FAILED(number("north", r.north));
        VM_RETURN_IF_FAILED(number("south", r.south));
        VM_RETURN_IF_FAILED(number("east", r.east));
        return number("west", r.west);
    }

    HRESULT writeGcpFolder(const KmlGroundControlPoint* gcps, std::uint32_t count)
    {
        VM_RETURN_IF_FAILED(open(u"Folder"));
        VM_RETURN_IF_FAILED(xml_.writeXmlElementLine("name", u"Ground Control Points"));
        for (std::uint32_t i = 0; i < count; ++i) {
            VM_RETURN_IF_FAILED(open(u"Placemark"));
            VM_RETURN_IF_FAILED(xml_.writeXmlElementLine("name", gcps[i].name ? gcps[i].name : u""));
            VM_RETURN_IF_FAILED(open(u"Point"));
            char text[96];
            // KML wants longitude before latitude. Each number takes at most 22 characters, so
            // three with their commas fit the buffer.
            std::snprintf(text, sizeof text, "%.15g,%.15g,%.15g", gcps[i].longitude, gcps[i].latitude,
                          gcps[i].altitude);
            VM_RETURN_IF_FAILED(xml_.writeXmlElementLine("coordinates", text));
            VM_RETURN_IF_FAILED(xml_.closeXmlElement(u"Point"));
            VM_RETURN_IF_FAILED(xml_.closeXmlElement(u"Placemark"));
        }
        return xml_.closeXmlElement(u"Folder");
    }

    // Writes one tile and, before closing its folder, the tiles under it, so the recursion is as
    // deep as the pyramid has levels. The row and column must exist at the level, which is why
    // children are tested before the call.
    HRESULT writeTileFolder(std::uint32_t level, std::uint32_t row, std::uint32_t column)
    {
        const KmlLevel& l = levels_[level];
        // Widened to 64 bits before the multiplication so that a large level cannot wrap the
        // index.
        const KmlTileRecord& record = l.tiles[std::uint64_t(row) * l.across + column];
        VM_RETURN_IF_FAILED(open(u"Folder"));
        VM_RETURN_IF_FAILED(xml_.writeXmlElementLine("name", stringText(record.tileName)));

        VM_RETURN_IF_FAILED(open(u"Region"));
        VM_RETURN_IF_FAILED(open(u"LatLonAltBox"));
        VM_RETURN_IF_FAILED(bounds(record));
        VM_RETURN_IF_FAILED(xml_.closeXmlElement(u"LatLonAltBox"));
        VM_RETURN_IF_FAILED(open(u"Lod"));
        VM_RETURN_IF_FAILED(integer("minLodPixels", kmlMinLodPixels(level, levelCount_, record)));
        VM_RETURN_IF_FAILED(integer("maxLodPixels", kmlMaxLodPixels(level)));
        VM_RETURN_IF_FAILED(xml_.closeXmlElement(u"Lod"));
        VM_RETURN_IF_FAILED(xml_.closeXmlElement(u"Region"));

        VM_RETURN_IF_FAILED(open(u"GroundOverlay"));
        // Finer tiles get the higher number and are drawn over coarser ones: with four levels the
        // top tile gets 1 and level 0 gets 4.
        VM_RETURN_IF_FAILED(integer("drawOrder", std::int64_t(levelCount_) - level));
        VM_RETURN_IF_FAILED(open(u"LatLonBox"));
        VM_RETURN_IF_FAILED(bounds(record));
        VM_RETURN_IF_FAILED(xml_.closeXmlElement(u"LatLonBox"));
        VM_RETURN_IF_FAILED(open(u"Icon"));
        VM_RETURN_IF_FAILED(xml_.writeXmlElementLine("href", stringText(record.imageName)));
        VM_RETURN_IF_FAILED(xml_.closeXmlElement(u"Icon"));
        VM_RETURN_IF_FAILED(xml_.closeXmlElement(u"GroundOverlay"));

        if (level > 0) {
            const KmlLevel& finer = levels_[level - 1];
            // Tile (1, 2) covers rows 2 and 3 and columns 4 and 5 of the finer level. Where that
            // level has an odd count the second child may not exist: with 3 tiles across, column 1
            // has only column 2 under it.
            for (std::uint32_t childRow = 2 * row; childRow <= 2 * row + 1; ++childRow) {
                if (childRow >= finer.down)
                    continue;
                for (std::uint32_t childColumn = 2 * column; childColumn <= 2 * column + 1; ++childColumn) {
                    if (childColumn >= finer.across)
                        break;
                    VM_RETURN_IF_FAILED(writeTileFolder(level - 1, childRow, childColumn));
                }
            }
        }
        return xml_.closeXmlElement(u"Folder");
    }

    const KmlLevel* levels_;
    std::uint32_t levelCount_;
    XmlTextWriter xml_;
};

} // namespace

// The coarsest tile gets a fixed low limit so that it shows from far away. Others appear at half
// the side of a square of equal area: 256 x 256 gives 128, 100 x 256 gives 160 / 2 = 80.
std::int32_t kmlMinLodPixels(std::uint32_t level, std::uint32_t levelCount, const KmlTileRecord& record)
{
    if (level + 1 == levelCount)
        return 64;
    const float area = float(std::uint64_t(record.width) * record.height);
    return std::int32_t(std::sqrt(area)) >> 1;
}

// In KML -1 means no upper limit, so the finest tiles stay visible however close the viewer comes.
std::int32_t kmlMaxLodPixels(std::uint32_t level) { return level > 0 ? 2048 : -1; }

HRESULT writeKmlDocument(IStream* stream, const char16_t* documentName, const KmlLevel* levels,
                         std::uint32_t levelCount, const KmlGroundControlPoint* gcps, std::uint32_t gcpCount)
{
    if (!stream || !levels || levelCount == 0)
        return E_INVALIDARG;
    const KmlLevel& top = levels[levelCount - 1];
    // The recursion starts at row 0, column 0 of the top level and would miss any other tile
    // there.
    if (top.across != 1 || top.down != 1 || !top.tiles)
        return E_INVALIDARG;
    // An empty level may come without a tile array, since the child tests keep the recursion from
    // indexing it.
    for (std::uint32_t l = 0; l < levelCount; ++l)
        if (!levels[l].tiles && levels[l].across && levels[l].down)
            return E_INVALIDARG;
    KmlDocumentWriter writer(levels, levelCount);
    return writer.write(stream, documentName ? documentName : u"", gcps, gcpCount);
}

} // namespace vm

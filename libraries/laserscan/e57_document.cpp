/*
 * Reads the XML section of an E57 file into a tree and builds typed scan and image records from it
 * on demand. openE57Document checks the header, parses the XML and stores the tree with the item
 * counts; scan and image then look up one item by index and build a new record at each call. Names
 * and guids in those records are pointers to text held by the tree, so the document must outlive
 * them. Required parts that are absent or malformed yield null, while most optional parts are
 * simply left null. setScanPoseFromE57 turns a pose into the matrix form of a ScanDescription.
 */
#include "libraries/laserscan/e57_document.h"

#include "applications/core/base/out_of_memory.h"
#include "libraries/laserscan/scan_records.h"

#include <cmath>
#include <new>

namespace vm::laserscan {

namespace {

// An element's "@name" as text.
const std::u16string* attributeText(const E57Element& e, std::u16string_view name)
{
    const E57Node* n = e.find(name);
    return n ? n->text() : nullptr;
}

// The vectorChild items of `vector`: an element counts 1, an array its length.
std::uint32_t vectorCount(const E57Element* vector)
{
    if (!vector)
        return 0;
    const E57Node* child = vector->find(u"vectorChild");
    if (!child)
        return 0;
    // A single child is held as an element rather than as an array of one, so both shapes have to
    // be handled, here and in vectorItem.
    if (child->element())
        return 1;
    if (const auto* items = child->array())
        return static_cast<std::uint32_t>(std::min<std::size_t>(items->size(), UINT32_MAX));
    return 0;
}

// Follows the same shapes as vectorCount. With a single child, index 0 returns it and index 1
// returns null. An array item that is not an element is counted there but gives null here, so a
// caller looping up to the count must expect null.
const E57Element* vectorItem(const E57Element* vector, std::uint32_t index)
{
    if (!vector)
        return nullptr;
    const E57Node* child = vector->find(u"vectorChild");
    if (!child)
        return nullptr;
    if (E57Element* e = child->element())
        return index == 0 ? e : nullptr;
    if (const auto* items = child->array())
        return index < items->size() ? (*items)[index].element() : nullptr;
    return nullptr;
}

// "name" when present must hold text; false when it does not.
bool readName(const E57Element& e, const std::u16string*& out)
{
    // Clearing the output first lets the caller tell an absent name, true with null, from a
    // malformed one, false.
    out = nullptr;
    if (!e.find(u"name"))
        return true;
    out = e.childText(u"name");
    return out != nullptr;
}

// Null means no pose at all; a pose lacking rotation or translation is still returned, with the
// defaults of E57Pose in place of what is absent.
std::unique_ptr<E57Pose> readPose(const E57Element& e)
{
    const E57Element* pose = e.childElement(u"pose");
    if (!pose)
        return nullptr;
    auto out = std::make_unique<E57Pose>();
    if (const E57Element* r = pose->childElement(u"rotation")) {
        const char16_t* names[] = {u"x", u"y", u"z", u"w"};
        // Reading stops at the first bad component. Those before it keep their values and those
        // after it keep their defaults. The order x, y, z, w is the one setScanPoseFromE57 relies
        // on.
        for (int i = 0; i < 4; ++i)
            if (!readE57Double(*r, names[i], out->rotation[i]))
                break;
    }
    if (const E57Element* t = pose->childElement(u"translation")) {
        const char16_t* names[] = {u"x", u"y", u"z"};
        for (int i = 0; i < 3; ++i)
            if (!readE57Double(*t, names[i], out->translation[i]))
                break;
    }
    return out;
}

// All or nothing: one unreadable value discards the whole record, so a non-null result has each
// field filled from the file. Keys and fields are paired by position, so both lists must be in the
// same order.
template <class T, std::size_t N>
std::unique_ptr<T> readDoubles(const E57Element& e, std::u16string_view name, const char16_t* const (&keys)[N],
                               double T::*const (&fields)[N])
{
    const E57Element* d = e.childElement(name);
    if (!d)
        return nullptr;
    auto out = std::make_unique<T>();
    for (std::size_t i = 0; i < N; ++i)
        if (!readE57Double(*d, keys[i], (*out).*fields[i]))
            return nullptr;
    return out;
}

std::unique_ptr<E57IndexBounds> readIndexBounds(const E57Element& e)
{
    const E57Element* d = e.childElement(u"indexBounds");
    if (!d)
        return nullptr;
    auto out = std::make_unique<E57IndexBounds>();
    const char16_t* keys[] = {u"rowMinimum",    u"rowMaximum",    u"columnMinimum",
                              u"columnMaximum", u"returnMinimum", u"returnMaximum"};
    // Pointers into the new record, paired by position with the keys above. As in readDoubles, one
    // bad value discards the bounds.
    std::int32_t* fields[] = {&out->rowMinimum,    &out->rowMaximum,    &out->columnMinimum,
                              &out->columnMaximum, &out->returnMinimum, &out->returnMaximum};
    for (int i = 0; i < 6; ++i)
        if (!readE57Int32(*d, keys[i], *fields[i]))
            return nullptr;
    return out;
}

std::unique_ptr<E57ImageRepresentation> readRepresentation(const E57Element& e, bool spherical, bool& refused)
{
    refused = false;
    const E57Element* r = e.childElement(spherical ? u"sphericalRepresentation" : u"visualReferenceRepresentation");
    if (!r)
        return nullptr;
    // Set before parsing so that each early return below reports a malformed representation. An
    // absent one returned above with refused false, and buildImage treats the two differently.
    refused = true;
    auto out = std::make_unique<E57ImageRepresentation>();
    const E57Node* w = r->find(u"imageWidth");
    const E57Node* h = r->find(u"imageHeight");
    const E57Element* we = w ? w->element() : nullptr;
    const E57Element* he = h ? h->element() : nullptr;
    const E57Node* wt = we ? we->find(u"$") : nullptr;
    const E57Node* ht = he ? he->find(u"$") : nullptr;
    // The size is taken straight from the element's text, so an empty element is refused here,
    // whereas readE57Number would read it as 0.
    if (!wt || !ht || !wt->toInt32(out->imageWidth) || !ht->toInt32(out->imageHeight))
        return nullptr;
    if (spherical) {
        const E57Element* pw = r->childElement(u"pixelWidth");
        const E57Element* ph = r->childElement(u"pixelHeight");
        const E57Node* pwt = pw ? pw->find(u"$") : nullptr;
        const E57Node* pht = ph ? ph->find(u"$") : nullptr;
        if (!pwt || !pht || !pwt->toDouble(out->pixelWidth) || !pht->toDouble(out->pixelHeight))
            return nullptr;
    }
    // JPEG data is required: a representation that holds its picture in another element is
    // refused.
    const E57Element* jpeg = r->childElement(u"jpegImage");
    if (!jpeg)
        return nullptr;
    const std::u16string* type = attributeText(*jpeg, u"@type");
    const E57Node* offset = jpeg->find(u"@fileOffset");
    const E57Node* length = jpeg->find(u"@length");
    std::int64_t o = 0, l = 0;
    // The picture itself is not read; its offset and length are recorded for later access.
    if (!type || *type != u"Blob" || !offset || !length || !offset->toInt64(o) || !length->toInt64(l))
        return nullptr;
    out->jpegImage.fileOffset = static_cast<std::uint64_t>(o);
    out->jpegImage.length = static_cast<std::uint64_t>(l);
    refused = false;
    return out;
}

std::unique_ptr<E57Scan> buildScan(const E57Element& s)
{
    auto scan = std::make_unique<E57Scan>();
    scan->guid = s.childText(u"guid");
    // The guid is mandatory and a name must be text if present. The parts read below are optional
    // and do not stop the scan from being built.
    if (!scan->guid || !readName(s, scan->name))
        return nullptr;
    scan->pose = readPose(s);
    // The six minima and maxima come grouped here, while the colour limits below alternate minimum
    // and maximum.
    scan->cartesianBounds = readDoubles<E57CartesianBounds, 6>(
        s, u"cartesianBounds", {u"xMinimum", u"yMinimum", u"zMinimum", u"xMaximum", u"yMaximum", u"zMaximum"},
        {&E57CartesianBounds::xMinimum, &E57CartesianBounds::yMinimum, &E57CartesianBounds::zMinimum,
         &E57CartesianBounds::xMaximum, &E57CartesianBounds::yMaximum, &E57CartesianBounds::zMaximum});
    scan->indexBounds = readIndexBounds(s);
    scan->intensityLimits = readDoubles<E57IntensityLimits, 2>(
        s, u"intensityLimits", {u"intensityMinimum", u"intensityMaximum"},
        {&E57IntensityLimits::intensityMinimum, &E57IntensityLimits::intensityMaximum});
    scan->colorLimits = readDoubles<E57ColorLimits, 6>(
        s, u"colorLimits",
        {u"colorRedMinimum", u"colorRedMaximum", u"colorGreenMinimum", u"colorGreenMaximum", u"colorBlueMinimum",
         u"colorBlueMaximum"},
        {&E57ColorLimits::colorRedMinimum, &E57ColorLimits::colorRedMaximum, &E57ColorLimits::colorGreenMinimum,
         &E57ColorLimits::colorGreenMaximum, &E57ColorLimits::colorBlueMinimum, &E57ColorLimits::colorBlueMaximum});
    // A scan without points is still returned, and readE57ScanPoints answers E_FAIL for it.
    if (const E57Element* points = s.childElement(u"points"))
        scan->points = readE57CompressedVector(*points, kE57PointColumns);
    if (const E57Element* schemes = s.childElement(u"pointGroupingSchemes")) {
        auto g = std::make_unique<E57PointGroupingSchemes>();
        if (const E57Element* line = schemes->childElement(u"groupingByLine")) {
            auto byLine = std::make_unique<E57GroupingByLine>();
            byLine->idElementName = line->childText(u"idElementName");
            bool keep = byLine->idElementName != nullptr;
            // Groups may be absent, but once the entry exists it has to be readable, or the whole
            // grouping by line is dropped. The test uses find, so an entry that is not an element
            // counts as present and unreadable.
            if (keep && line->find(u"groups")) {
                const E57Element* groups = line->childElement(u"groups");
                byLine->groups = groups ? readE57CompressedVector(*groups, kE57GroupColumns) : nullptr;
                keep = byLine->groups != nullptr;
            }
            if (keep)
                g->groupingByLine = std::move(byLine);
        }
        // Stored even when no grouping was kept, so groupingByLine has to be tested separately.
        scan->pointGroupingSchemes = std::move(g);
    }
    return scan;
}

std::unique_ptr<E57Image> buildImage(const E57Element& s)
{
    auto image = std::make_unique<E57Image>();
    image->guid = s.childText(u"guid");
    image->associatedData3DGuid = s.childText(u"associatedData3DGuid");
    // Stricter than for scans: an image must also name the guid of its associated scan.
    if (!image->guid || !image->associatedData3DGuid || !readName(s, image->name))
        return nullptr;
    image->pose = readPose(s);
    bool refused = false;
    // One malformed representation discards the image, but an image with neither representation is
    // accepted with both pointers null.
    image->visualReferenceRepresentation = readRepresentation(s, false, refused);
    if (refused)
        return nullptr;
    image->sphericalRepresentation = readRepresentation(s, true, refused);
    if (refused)
        return nullptr;
    return image;
}

} // namespace

// Converts a typed child element according to its "@type". An absent "$" value counts as 0 for
// numeric types, so an empty Integer element reads as 0. On false, out is left untouched.
bool readE57Number(const E57Element& parent, std::u16string_view child, E57Node& out)
{
    const E57Element* e = parent.childElement(child);
    if (!e)
        return false;
    const std::u16string* type = attributeText(*e, u"@type");
    if (!type)
        return false;
    const E57Node* value = e->find(u"$");
    if (*type == u"ScaledInteger") {
        const E57Node* minimum = e->find(u"@minimum");
        const E57Node* maximum = e->find(u"@maximum");
        const E57Node* scale = e->find(u"@scale");
        const E57Node* offset = e->find(u"@offset");
        double lo = 0, hi = 0, s = 0, o = 0, raw = 0;
        // The limits must be present and numeric, but the value is not compared with them. The
        // offset may be missing and is then 0.
        if (!minimum || !maximum || !scale || !minimum->toDouble(lo) || !maximum->toDouble(hi) || !scale->toDouble(s))
            return false;
        if (offset && !offset->toDouble(o))
            return false;
        if (value && !value->toDouble(raw))
            return false;
        // A raw value of 1234 with scale 0.001 and offset 10 becomes 11.234; with no raw value the
        // result is the offset.
        out.setDouble(raw * s + o);
        return true;
    }
    if (*type == u"Float") {
        if (const std::u16string* precision = attributeText(*e, u"@precision"))
            if (*precision != u"single" && *precision != u"double")
                return false;
        // The test above passes over a precision that is present without being text; this one
        // refuses it.
        if (e->find(u"@precision") && !attributeText(*e, u"@precision"))
            return false;
        double v = 0;
        if (value && !value->toDouble(v))
            return false;
        out.setDouble(v);
        return true;
    }
    if (*type == u"Integer") {
        std::int64_t v = 0;
        if (value && !value->toInt64(v))
            return false;
        out.setInteger(kE57Int64, v);
        return true;
    }
    if (*type == u"String") {
        // An empty string element is a success that leaves the node without a value, unlike a
        // value that is not text.
        if (value && value->text())
            out.setText(*value->text());
        else if (value)
            return false;
        else
            out.setNone();
        return true;
    }
    return false;
}

bool readE57Double(const E57Element& parent, std::u16string_view child, double& out)
{
    E57Node n;
    // The conversion has the last word: an element can be well formed and still give false because
    // its value does not convert.
    return readE57Number(parent, child, n) && n.toDouble(out);
}

bool readE57Int32(const E57Element& parent, std::u16string_view child, std::int32_t& out)
{
    E57Node n;
    return readE57Number(parent, child, n) && n.toInt32(out);
}

std::unique_ptr<E57Scan> E57Document::scan(std::uint32_t index) const
{
    // Filled inside the guarded call, so an index past the end, an unusable scan or a failed
    // allocation all end as null for the caller.
    std::unique_ptr<E57Scan> out;
    (void)answerOutOfMemory([&]() -> HRESULT {
        const E57Element* s = vectorItem(e57Root_->childElement(u"data3D"), index);
        if (s)
            out = buildScan(*s);
        return S_OK;
    });
    return out;
}

std::unique_ptr<E57Image> E57Document::image(std::uint32_t index) const
{
    std::unique_ptr<E57Image> out;
    (void)answerOutOfMemory([&]() -> HRESULT {
        // Same path as scan, over the "images2D" vector and with the rules of buildImage.
        const E57Element* s = vectorItem(e57Root_->childElement(u"images2D"), index);
        if (s)
            out = buildImage(*s);
        return S_OK;
    });
    return out;
}

std::unique_ptr<E57Document> openE57Document(E57PagedFile& file, const GoldParser& parser)
{
    std::uint8_t raw[kE57HeaderSize];
    if (!file.seek(0) || !file.read(raw, sizeof raw))
        return nullptr;
    const E57Header header = decodeE57Header(raw);
    // Checked before the buffer is allocated, so a damaged length cannot ask for more than the
    // file's logical size.
    if (header.xmlLogicalLength > file.logicalSize() || header.xmlLogicalLength > UINT32_MAX - 1)
        return nullptr;
    std::unique_ptr<E57Document> document;
    (void)answerOutOfMemory([&]() -> HRESULT {
        std::vector<std::uint8_t> xml(static_cast<std::size_t>(header.xmlLogicalLength));
        // The start is a physical offset and the length a logical one: E57 pages carry checksums
        // that logical lengths leave out, so the two cannot be added or compared directly.
        if (!file.seek(header.xmlPhysicalOffset) || !file.read(xml.data(), xml.size()))
            return E_FAIL;
        auto root = parseXmlBytes(parser, xml.data(), xml.size());
        if (!root)
            return E_FAIL;
        const E57Element* top = root->element();
        const E57Element* e57 = top ? top->childElement(u"e57Root") : nullptr;
        if (!e57)
            return E_FAIL;
        auto doc = std::make_unique<E57Document>();
        doc->summary_.formatName = e57->childText(u"formatName");
        doc->summary_.guid = e57->childText(u"guid");
        // Both texts are required, so a caller can use them from the summary without a null test.
        if (!doc->summary_.formatName || !doc->summary_.guid)
            return E_FAIL;
        doc->summary_.scanCount = vectorCount(e57->childElement(u"data3D"));
        doc->summary_.imageCount = vectorCount(e57->childElement(u"images2D"));
        // A plain pointer into the tree that root_ takes over on the next line; the two belong
        // together for the document's lifetime.
        doc->e57Root_ = e57;
        doc->root_ = std::move(root);
        // Published as the last step, so a failure anywhere above leaves the caller with null
        // instead of a half-filled document.
        document = std::move(doc);
        return S_OK;
    });
    return document;
}

bool setScanPoseFromE57(ScanDescription& record, const E57Pose* pose)
{
    // Without a pose the record still gets an identity rotation and zero translation; the false
    // result merely tells that they did not come from the file.
    if (!pose) {
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i)
            record.rotation[i] = identity[i];
        record.translation[0] = record.translation[1] = record.translation[2] = 0;
        return false;
    }
    double x = pose->rotation[0], y = pose->rotation[1], z = pose->rotation[2], w = pose->rotation[3];
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    // The matrix formula needs a unit quaternion. A zero, infinite or NaN length falls back to no
    // rotation, while the translation is still taken from the pose.
    if (n > 0 && std::isfinite(n)) {
        x /= n;
        y /= n;
        z /= n;
        w /= n;
    } else {
        x = y = z = 0;
        w = 1;
    }
    // Each group of three is the image of one scanner axis. The quaternion (0, 0, 2, 2) is scaled
    // to z = w = 0.7071, a quarter turn about z, and the first group becomes about (0, 1, 0): the
    // x axis turns onto y. Reading the groups as matrix rows would give the inverse rotation.
    const double r[9] = {1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * w * z,     2 * x * z - 2 * w * y,
                         2 * x * y - 2 * w * z,     1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * w * x,
                         2 * x * z + 2 * w * y,     2 * y * z - 2 * w * x,     1 - 2 * x * x - 2 * y * y};
    for (int i = 0; i < 9; ++i)
        record.rotation[i] = static_cast<float>(r[i]);
    for (int i = 0; i < 3; ++i)
        record.translation[i] = pose->translation[i];
    return true;
}

} // namespace vm::laserscan

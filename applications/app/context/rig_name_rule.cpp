/*
 * Splits a rig naming rule into segments, reads the token texts out of image paths, and keeps a
 * table of rigs by name. A rule is parsed from left to right once; a match then walks its segments
 * from the last to the first, with a path index and a count of characters left that shrink as
 * segments take their part. The segments point into the rule's own copy of the text, so that text
 * must stay unchanged while they are used. The rig table holds its entries in a vector and maps
 * names to indexes into it.
 */
#include "applications/app/context/rig_name_rule.h"

#include "applications/core/base/out_of_memory.h"

#include <vector>

namespace vm {

namespace {

struct RuleToken {
    const char16_t* text;
    std::uint64_t length;
    RigRuleSegmentKind kind;
};

constexpr RuleToken kTokens[3] = {
    {u"#rig", 4, RigRuleSegmentKind::Rig},
    {u"#pose", 5, RigRuleSegmentKind::Pose},
    {u"#camera", 7, RigRuleSegmentKind::Camera},
};

// Rests on the enum's order: the tokens are 0 to 2, literals and extension lists lie above them.
bool isToken(RigRuleSegmentKind kind) { return static_cast<std::uint32_t>(kind) <= 2; }

bool addSegment(RigNameRule& rule, RigRuleSegmentKind kind, const char16_t* text, std::uint64_t length)
{
    if (rule.segmentCount >= kRigRuleMaxSegments)
        return false;
    rule.segments[rule.segmentCount++] = {kind, text, length};
    return true;
}

// Cuts the rule at its tokens in one pass: "#rig\#pose\#camera.*" gives Rig, "\", Pose, "\",
// Camera and ".*", six segments. A rule without a token passes only when it is an extension list
// by itself.
HRESULT parseSegments(RigNameRule& rule)
{
    const char16_t* text = stringText(rule.text);
    const std::uint64_t n = stringLength(rule.text);
    if (!text || n == 0)
        return E_INVALIDARG;
    std::uint64_t counters[3] = {0, 0, 0};
    std::uint64_t pending = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::size_t t = 0; t < 3; ++t) {
            const RuleToken& token = kTokens[t];
            // A mismatch starts the token over without trying this character
            // as its first one.
            counters[t] = text[i] == token.text[counters[t]] ? counters[t] + 1 : 0;
            if (counters[t] < token.length)
                continue;
            counters[t] = 0;
            // In "#rig\#pose" the second token ends at i = 9, so it starts at 9 + 1 - 5 = 5. The
            // pending text began at 4 and becomes a literal of one character. With nothing
            // pending, no empty literal is added.
            const std::uint64_t start = i + 1 - token.length;
            if (start > pending && !addSegment(rule, RigRuleSegmentKind::Literal, text + pending, start - pending))
                return E_INVALIDARG;
            if (!addSegment(rule, token.kind, nullptr, 0))
                return E_INVALIDARG;
            pending = i + 1;
        }
    }
    // Text after the last token must be an extension list: "#camera.*" passes, "#camera_x" does
    // not.
    if (pending < n) {
        if (text[pending] != u'.')
            return E_INVALIDARG;
        if (!addSegment(rule, RigRuleSegmentKind::Extensions, text + pending, n - pending))
            return E_INVALIDARG;
    }
    if (rule.segmentCount == 0)
        return E_INVALIDARG;
    // A literal is added only in front of a token, so what fails here is two tokens side by side,
    // as in "#rig#pose": a match would have no text to divide them by.
    for (std::uint32_t s = 1; s < rule.segmentCount; ++s) {
        const bool previousToken = isToken(rule.segments[s - 1].kind);
        if (previousToken == isToken(rule.segments[s].kind))
            return E_INVALIDARG;
    }
    return S_OK;
}

char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The file extension (from the path's last dot, not counting a dot that is
// the first remaining character) against the rule's list.
HRESULT matchExtensions(const RigRuleSegment& segment, const char16_t* path, std::int64_t& position,
                        std::uint64_t& remaining)
{
    // The index of the first character not yet matched. The search stops above it, so a remaining
    // text of ".jpg" has no extension and fails.
    const std::int64_t first = position - static_cast<std::int64_t>(remaining) + 1;
    std::int64_t dot = -1;
    for (std::int64_t p = position; p > first; --p) {
        if (path[p] == u'.') {
            dot = p;
            break;
        }
    }
    if (dot < 0)
        return E_FAIL;
    // For "a\b.jpg" the position is 6 and the dot 3, so the length is 4, dot included. The match
    // then goes on at position 2 with 3 characters left.
    const std::uint64_t extensionLength = static_cast<std::uint64_t>(position - dot + 1);
    const char16_t* extension = path + dot;
    const char16_t* list = segment.text;
    const std::uint64_t listLength = segment.length;
    bool accepted = listLength == 2 && list[0] == u'.' && list[1] == u'*';
    // A candidate runs from a dot to the next ";" or the end of the list, and must have the
    // extension's length before characters are compared. In ".jpg;.png" the candidates start at 0
    // and 5. ASCII case is ignored.
    for (std::uint64_t a = 0; !accepted && a < listLength; ++a) {
        if (list[a] != u'.')
            continue;
        std::uint64_t end = a;
        while (end < listLength && list[end] != u';')
            ++end;
        if (end - a != extensionLength)
            continue;
        bool same = true;
        for (std::uint64_t k = 0; same && k < extensionLength; ++k)
            same = foldAscii(list[a + k]) == foldAscii(extension[k]);
        accepted = same;
    }
    if (!accepted)
        return E_FAIL;
    position -= static_cast<std::int64_t>(extensionLength);
    remaining -= extensionLength;
    return S_OK;
}

// The literal must end exactly at the position and, unlike an extension, is compared with case.
HRESULT matchLiteral(const RigRuleSegment& segment, const char16_t* path, std::int64_t& position,
                     std::uint64_t& remaining)
{
    if (remaining < segment.length)
        return E_FAIL;
    const std::int64_t start = position - static_cast<std::int64_t>(segment.length) + 1;
    for (std::uint64_t k = 0; k < segment.length; ++k) {
        if (path[start + static_cast<std::int64_t>(k)] != segment.text[k])
            return E_FAIL;
    }
    position = start - 1;
    remaining -= segment.length;
    return S_OK;
}

// The nearest occurrence of the literal ending at or left of `position`;
// -1 when there is none. A mismatch restarts at the literal's last
// character with the next character to the left.
std::int64_t findLiteralLeftwards(const RigRuleSegment& literal, const char16_t* path, std::int64_t position,
                                  std::uint64_t remaining)
{
    if (literal.length == 0)
        return -1;
    const std::int64_t first = position - static_cast<std::int64_t>(remaining) + 1;
    std::uint64_t k = literal.length - 1;
    for (std::int64_t p = position; p >= first; --p) {
        if (path[p] != literal.text[k]) {
            k = literal.length - 1;
            continue;
        }
        if (k == 0)
            return p;
        --k;
    }
    return -1;
}

StringHolder* tokenOutput(RigRuleSegmentKind kind, StringHolder* rig, StringHolder* pose, StringHolder* camera)
{
    switch (kind) {
    case RigRuleSegmentKind::Rig:
        return rig;
    case RigRuleSegmentKind::Pose:
        return pose;
    default:
        return camera;
    }
}

HRESULT storeToken(StringHolder* out, const char16_t* text, std::uint64_t length)
{
    return out ? setStringN(*out, text, length) : S_OK;
}

} // namespace

HRESULT parseRigNameRule(RigNameRule& rule, const char16_t* text)
{
    rule.segmentCount = 0;
    rule.text.reset();
    if (!text || !*text)
        return E_INVALIDARG;
    // The copy is parsed, not the caller's text, because the segments keep pointers into it.
    if (FAILED(setString(rule.text, text)))
        return E_OUTOFMEMORY;
    const HRESULT r = parseSegments(rule);
    if (FAILED(r))
        rule.segmentCount = 0;
    return r;
}

// With "#rig\#pose\#camera.*" and the path "r1\p2\c3.jpg", the list takes ".jpg", the camera is
// "c3", the pose "p2" and the rig the rest, "r1". An output already set stays set when a segment
// further left fails, so the outputs form a full answer only after S_OK.
HRESULT matchRigNameRule(const RigNameRule& rule, const char16_t* path, StringHolder* rig, StringHolder* pose,
                         StringHolder* camera)
{
    if (!path)
        return E_INVALIDARG;
    // The two shrink together: the position is always remaining - 1, and -1 once the path is used
    // up.
    std::uint64_t remaining = std::char_traits<char16_t>::length(path);
    std::int64_t position = static_cast<std::int64_t>(remaining) - 1;
    const std::uint32_t count = rule.segmentCount > kRigRuleMaxSegments ? kRigRuleMaxSegments : rule.segmentCount;
    for (std::uint32_t s = count; s-- > 0;) {
        const RigRuleSegment& segment = rule.segments[s];
        HRESULT r = S_OK;
        switch (segment.kind) {
        case RigRuleSegmentKind::Extensions:
            if (s != count - 1)
                return E_UNEXPECTED;
            r = matchExtensions(segment, path, position, remaining);
            break;
        case RigRuleSegmentKind::Literal:
            r = matchLiteral(segment, path, position, remaining);
            break;
        case RigRuleSegmentKind::Rig:
        case RigRuleSegmentKind::Pose:
        case RigRuleSegmentKind::Camera: {
            StringHolder* out = tokenOutput(segment.kind, rig, pose, camera);
            // The first segment has no literal to its left to bound it, so it takes the whole
            // rest, folders included: "D:\data\r1" from "D:\data\r1\p2\c3.jpg".
            if (s == 0) {
                r = storeToken(out, path, remaining);
                position = -1;
                remaining = 0;
                break;
            }
            const RigRuleSegment& left = rule.segments[s - 1];
            if (left.kind != RigRuleSegmentKind::Literal)
                return E_UNEXPECTED;
            // The nearest literal on the left bounds the token. It is not used up here: the next
            // round takes it through matchLiteral.
            const std::int64_t found = findLiteralLeftwards(left, path, position, remaining);
            if (found < 0)
                return E_FAIL;
            const std::int64_t start = found + static_cast<std::int64_t>(left.length);
            // The literal ends right at the position, which would leave this token empty.
            if (start > position)
                return E_FAIL;
            const std::uint64_t length = static_cast<std::uint64_t>(position - start + 1);
            r = storeToken(out, path + start, length);
            position = start - 1;
            remaining -= length;
            break;
        }
        default:
            return E_NOTIMPL;
        }
        if (FAILED(r))
            return r;
    }
    // A rule that begins with a literal may leave characters unmatched at the start of the path;
    // that still counts as a match.
    return S_OK;
}

namespace {

struct RigListEntry {
    GUID rig;
    GUID instance;
    std::int32_t value;
};

// Entries in the order added; the name map links each name to its entry.
// The map inserts at the head of a chain and keeps a name added twice
// twice, so find meets the later entry first.
class RigList final : public ComObject<RigList, IRigList> {
public:
    HRESULT init() { return S_OK; }

    HRESULT add(const char16_t* name, const GUID& rig, const GUID& instance, std::int32_t value) override
    {
        if (entries_.size() >= 0xFFFFFFFFu)
            return E_OUTOFMEMORY;
        // The entry goes in before its name, so the map never holds an index without an entry. If
        // the name cannot be added, the entry is taken out again.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            entries_.push_back({rig, instance, value});
            return S_OK;
        }));
        const HRESULT hr = byName_.insertText(name ? name : u"", static_cast<std::uint32_t>(entries_.size() - 1));
        if (FAILED(hr))
            entries_.pop_back();
        return hr;
    }

    HRESULT find(const char16_t* name, GUID* rig, GUID* instance, std::int32_t* value) override
    {
        if (entries_.empty())
            return E_FAIL;
        const RigNameMap::Node* node = byName_.find(name ? name : u"");
        if (!node)
            return E_FAIL;
        return getEntry(node->value, rig, instance, value);
    }

    std::uint32_t getEntryCount() override { return static_cast<std::uint32_t>(entries_.size()); }

    HRESULT first(RigListIterator* it) override
    {
        if (!it)
            return E_POINTER;
        byName_.begin(*it);
        return S_OK;
    }

    HRESULT getEntry(std::uint32_t index, GUID* rig, GUID* instance, std::int32_t* value) override
    {
        if (index >= entries_.size())
            return E_INVALIDARG;
        const RigListEntry& entry = entries_[index];
        if (rig)
            *rig = entry.rig;
        if (instance)
            *instance = entry.instance;
        if (value)
            *value = entry.value;
        return S_OK;
    }

private:
    friend class ComObject<RigList, IRigList>;
    ~RigList() override = default;
    std::vector<RigListEntry> entries_;
    RigNameMap byName_;
};

} // namespace

HRESULT createRigListObject(IRigList** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IRigList, RigList>(out);
}

} // namespace vm

// The help search index: the words of the help pages, keyed by character
// trigrams without regard to case, with the sections they stand in, their
// positions and weights, and the texts (file names, titles, section texts)
// the results show. `HelpIndexBuilder` fills it from what the page
// tokenizer finds; it is read through `IHelpSearchIndex` afterwards.
//
// Tables, all addressed by zero-based indices:
// - strings: file names, titles and section texts in one table;
// - section records: document and section numbers (16 bits each, the
//   document in the low half), the title, file-name and section-text
//   string indices;
// - keys: trigram texts with their first posting;
// - postings: one per key and section, with the section's hits;
// - hits: position and weight of one occurrence.
// Postings of a key and hits of a posting are lists in insertion order.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"

#include <cstdint>

namespace vm {

// The identifier of the help pages' index kind.
inline constexpr GUID kHelpSearchIndexKind = makeGuid("71FA01F4-9DEB-4018-ADC3-44DD0F152506");

struct HelpPostingRecord {
    std::int32_t sectionRecord;
    std::uint32_t hitCount;
    std::int32_t firstHit;
    std::int32_t nextPosting; // -1 ends the list
};

struct HelpSectionRecord {
    std::uint32_t documentAndSection; // document number in the low 16 bits
    std::int32_t titleString;
    std::int32_t fileNameString;
    std::int32_t textString;
};

struct HelpHitRecord {
    std::uint32_t position;
    float weight;
    std::int32_t nextHit; // -1 ends the list
};

inline std::uint32_t helpDocumentOf(std::uint32_t documentAndSection) { return documentAndSection & 0xFFFF; }

struct IHelpSearchIndex : IUnknown {
    static constexpr IID IID_ = makeGuid("EE33DC44-BB58-427D-9568-D2810F322A81");

    // S_OK and the key's first posting, or S_FALSE when the key is not
    // there (also in an empty index). Keys compare without regard to case.
    virtual HRESULT findHelpKey(const char16_t* key, std::int32_t* firstPosting) = 0;
    // E_INVALIDARG for a negative index or one not below the count.
    virtual HRESULT getHelpPosting(std::int32_t index, HelpPostingRecord* out) = 0;
    virtual HRESULT getHelpSection(std::int32_t index, HelpSectionRecord* out) = 0;
    virtual HRESULT getHelpHit(std::int32_t index, HelpHitRecord* out) = 0;
    // Two more names of getHelpString, for titles and file names.
    virtual HRESULT getHelpTitle(std::int32_t index, StringHolder& slot) = 0;
    virtual HRESULT getHelpFileName(std::int32_t index, StringHolder& slot) = 0;
    // The string with a reference added, placed in the slot; E_INVALIDARG
    // for an index not below the number of strings.
    virtual HRESULT getHelpString(std::int32_t index, StringHolder& slot) = 0;
};

// The sink of the page tokenizer.
struct IHelpIndexBuilder : IUnknown {
    static constexpr IID IID_ = makeGuid("7790CE6A-8459-471E-9769-97FC3165BC73");

    // E_POINTER for a null out pointer, E_FAIL without an index.
    virtual HRESULT getHelpSearchIndex(IHelpSearchIndex** out) = 0;
    // Replaces the current document's file name and title; E_UNEXPECTED
    // when either is null.
    virtual HRESULT setDocumentNames(const char16_t* fileName, const char16_t* title) = 0;
    // Two placeholder strings "?" for the file name and the title.
    // E_UNEXPECTED once 65,536 documents were begun: their numbers would
    // wrap and merge pages.
    virtual HRESULT beginDocument() = 0;
    // The next document number; the section number back to "none".
    virtual HRESULT endDocument() = 0;
    // The next section number and a new section record whose text is the
    // next string added. E_UNEXPECTED when the number would reach 0xFFFF,
    // the mark of "before the first section".
    virtual HRESULT beginSection() = 0;
    virtual HRESULT addSectionText(const char16_t* text, std::uint64_t length) = 0;
    // Records a hit for each trigram key of the word in the current section
    // (a word before any section of the document begins one). E_UNEXPECTED
    // for a key of more than 511 units.
    virtual HRESULT addWord(const char16_t* word, float weight, std::uint32_t position) = 0;
};

// A builder over a new, empty index with the given kind identifier.
HRESULT createHelpIndexBuilder(IHelpIndexBuilder** out, const GUID& kind);

// The index's kind identifier (E_INVALIDARG for another object).
HRESULT helpSearchIndexKind(IHelpSearchIndex* index, GUID* out);

// The trigram keys of a text, separated by single spaces: words split at
// space, apostrophe and hyphen; a word of three units or more gives every
// run of three, a shorter one itself. Appends to `keys` (no terminator).
HRESULT appendHelpTrigramKeys(const char16_t* text, std::uint64_t length, GrowableArray<char16_t>& keys);

} // namespace vm

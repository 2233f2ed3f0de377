// Keyed blocks: records described by static field tables, stored as XML
// under a key path such as "Model\\" whose parts are element names.
//
// Writing maps a record into an XmlDocument, one node per field (the
// document writer decides which fields become attributes). Reading scans
// the stream with the XmlTokenizer, without building a tree, and stores
// each value it meets straight into the records of several key paths at
// once. Values absent from the file leave their fields untouched, so
// callers fill their records with defaults first. By convention every block
// holds a "Header" element with the unsigned fields "magic" and "version",
// which the caller reads like any other block and checks itself.
//
// Texts are kept whole: they are written as UTF-8 (escaped by the document
// writer) and decoded when read. Floating-point fields are written as the
// shortest text that reads back to the same value.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/text/text_builder.h"
#include "applications/core/xml/xml_document.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// Field type codes; "stride" is the distance between array elements.
enum FieldType : std::uint32_t {
    FieldBool = 0, // bool (1): "1"/"0"; reads "true" (any case) or "1" as true
    FieldInt32 = 1, // int32 (4): decimal
    FieldUInt32 = 2, // uint32 (4): decimal
    FieldFloat = 3, // float (4)
    FieldDouble = 4, // double (8)
    FieldString = 5, // IString reference (8): one blank-separated token per element
    FieldPropertyValue = 6, // PropertyValue (24): text form; read back as text
    FieldGuid = 7, // GUID (16): braced upper-case form
    FieldColor = 8, // uint32 (4): "#" and lower-case hex digits
    FieldIntPair = 9, // two int32 (8): "first/second"
    FieldNarrowChars = 10, // char[count] with terminator
    FieldWideChars = 11, // char16_t[count] with terminator
    FieldWideTextPointer = 12, // const char16_t* (8): write only
    FieldNarrowTextPointer = 13, // const char* (8): write only
    FieldVerbatimString = 14, // IString reference (8): the whole text, blanks and markup kept
};

struct FieldDescriptor {
    const char* name; // element or attribute name, may carry a prefix ("xov:Rotation")
    std::uint32_t type;
    std::uint32_t count; // array elements; for character arrays the capacity with terminator
    std::size_t offset; // byte offset in the record
};

enum class KeyedWriteMode : std::uint32_t {
    AddFields = 0, // always add new field nodes
    SetFields = 1, // replace a same-named child's value, else add
    SetMissingFields = 2, // leave a same-named child alone, else add
    AddElement = 3, // always a new element for the last path part (lists)
};

// Longest text of a string field that is written.
inline constexpr std::uint64_t kMaxFieldTextLength = 16777215;

// Writes the record's fields into the document under the key path (parts
// separated by "\\" or "/"; a trailing separator names the same element; an
// empty path the root). E_OUTOFMEMORY, or the failure of a field's text.
HRESULT setKeyedBlock(XmlDocument& document, const char16_t* keyPath, const void* record, const FieldDescriptor* fields,
                      std::uint32_t fieldCount, KeyedWriteMode mode);

// Appends the field's text (array elements joined by `separator`, texts as
// UTF-8, not escaped) and a zero byte. E_UNEXPECTED for a type code above 14.
HRESULT formatFieldText(const void* record, const FieldDescriptor& field, TextBuilder& builder, char separator);

// Stores a text into the field. `elementText`: the text was an element's
// content (character arrays then take the whole trimmed text) rather than
// an attribute value. Malformed numbers: E_FAIL (the number read is still
// stored); texts that do not fit or extra tokens: E_UNEXPECTED.
HRESULT setFieldFromText(void* record, const FieldDescriptor& field, const char16_t* text, bool elementText);

struct KeyDescriptor {
    const char* keyPath; // element names separated by "\\"; a trailing "\\" is ignored
    std::uint32_t matchPosition; // how much of the path the open elements match
    const FieldDescriptor* fields;
    std::uint32_t fieldCount;
    std::uint8_t* record; // the current record
    std::uint64_t stride; // 0 for a single record
    std::uint64_t maximumCount; // records that may be read
    std::uint64_t recordsRead; // elements on this path that gave values
};

class KeyedBlockReader {
public:
    static constexpr std::uint64_t kSingleRecordMaximum = 99999999;

    KeyedBlockReader() = default;
    KeyedBlockReader(const KeyedBlockReader&) = delete;
    KeyedBlockReader& operator=(const KeyedBlockReader&) = delete;

    // The path, fields and record must outlive the read.
    HRESULT addKeyDescriptor(const char* keyPath, void* record, const FieldDescriptor* fields,
                             std::uint32_t fieldCount);
    HRESULT addKeyArrayDescriptor(const char* keyPath, void* firstRecord, std::uint64_t stride,
                                  std::uint64_t maximumCount, const FieldDescriptor* fields, std::uint32_t fieldCount);

    // Reads the stream once. S_FALSE at the normal end of the data; any
    // failure ends the read, keeping what was stored before it.
    HRESULT readKeyedBlock(IStream* stream);

    // Records read for the first entry with exactly this path; 0 for none.
    std::uint64_t recordsReadForKey(const char* keyPath) const;

private:
    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
    };

    HRESULT readLevel(class XmlTokenizer& tokenizer, const char* parentName, Range active, std::uint32_t depth,
                      bool parentIsField);
    // One element of a level, its markup read: skipped when neither on a
    // key's path nor a field; else its declaration, attributes and content
    // stored, the keys on its path advanced past it while it is read.
    HRESULT readElement(class XmlTokenizer& tokenizer, const char* name, bool empty, bool hasAttributes, Range active,
                        std::uint32_t depth);
    void advanceKeys(Range element, std::uint64_t length);
    void restoreKeys(Range element, std::uint64_t length);
    HRESULT readDeclaration(class XmlTokenizer& tokenizer, const char* name, bool hasAttributes, bool* empty,
                            Range element);
    HRESULT readAttributes(class XmlTokenizer& tokenizer, Range element, bool* valueTaken);
    // The keys fully matched at the element move on to their next record.
    void advanceRecords(Range element);
    HRESULT storeValue(const char* fieldName, Range entries, const char16_t* text, bool elementText);
    HRESULT storeRawValue(const char* fieldName, Range entries, const std::uint8_t* bytes, std::uint64_t n,
                          bool elementText);
    const FieldDescriptor* fieldOf(const char* name, Range entries, KeyDescriptor** entry);
    HRESULT readFieldElement(class XmlTokenizer& tokenizer, const char* name, Range parentEntries);

    GrowableArray<KeyDescriptor> keys_;
    GrowableArray<std::uint32_t> active_;
    // Attribute values while they are read.
    TextBuilder scratch_;
    char attributeName_[128] = {};
};

} // namespace vm

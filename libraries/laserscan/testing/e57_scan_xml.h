// XML texts of E57 scans for the tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <string>

namespace vm::laserscan::testing {

// The limits are raw integers before scaling: -5000 to 5000 with a scale of 0.001 spans -5 to 5.
// The scale is printed with six decimals, here "0.001000".
inline std::string scaledField(const std::string& name, std::int64_t min, std::int64_t max, double scale)
{
    return "<" + name + " type=\"ScaledInteger\" minimum=\"" + std::to_string(min) + "\" maximum=\"" +
           std::to_string(max) + "\" scale=\"" + std::to_string(scale) + "\"/>";
}

inline std::string integerField(const std::string& name, std::int64_t min, std::int64_t max)
{
    return "<" + name + " type=\"Integer\" minimum=\"" + std::to_string(min) + "\" maximum=\"" + std::to_string(max) +
           "\"/>";
}

// An empty precision leaves the attribute out, so a reader has to fall back on its default.
inline std::string floatField(const std::string& name, const std::string& precision)
{
    return "<" + name + " type=\"Float\"" + (precision.empty() ? "" : " precision=\"" + precision + "\"") + "/>";
}

// The prototype is inserted as it is, so it should be a run of elements such as those the field
// functions return. Their order sets the order of the record's fields.
inline std::string pointsXml(std::uint64_t fileOffset, std::uint64_t records, const std::string& prototype)
{
    return "<points type=\"CompressedVector\" fileOffset=\"" + std::to_string(fileOffset) + "\" recordCount=\"" +
           std::to_string(records) + "\"><prototype type=\"Structure\">" + prototype +
           "</prototype><codecs type=\"Vector\" allowHeterogeneousChildren=\"1\"></codecs></points>";
}

// CDATA lets the guid hold braces or markup characters unescaped, but not "]]>". The body is not
// wrapped and must already be well-formed XML.
inline std::string scanXml(const std::string& guid, const std::string& body)
{
    return "<vectorChild type=\"Structure\"><guid type=\"String\"><![CDATA[" + guid + "]]></guid>" + body +
           "</vectorChild>";
}

} // namespace vm::laserscan::testing

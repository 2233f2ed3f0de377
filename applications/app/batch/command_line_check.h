// The check of a command line before any of it runs: the batch's own
// grammar (keywords, their argument counts, no stray arguments), then
// what the batch itself takes on trust. A setting name of "-set" must be
// a public name or stored key of the translator, a key with a central
// default, or a key of the stored-key table, and its value must fit the
// setting's type and, for an alignment, depth-map or simplification
// setting, lie in that setting's range; a numeric argument must be a
// number in its range; a keyword whose command this build lacks is
// refused as such.
//
// The batch converts "abc" to 0 and runs with it; refusing it here is the
// point of the check, so a command line the check passes parses in the
// batch the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct CommandLineFault {
    // The parameter at fault; the parameter count when one is missing at
    // the end.
    std::size_t index = 0;
    // One line naming the parameter and what was expected, e.g.
    // "-minComponentSize 'abc': expected a whole number from 0".
    std::string message;
};

// Whether this build runs a keyword (given without its prefix).
using KeywordAvailability = bool (*)(std::u16string_view keyword);

// True when the list is fit to run; else `fault` says why. A null
// `available` takes every keyword as available.
bool checkCommandLine(const std::vector<std::u16string>& parameters, KeywordAvailability available,
                      CommandLineFault& fault);

// The fault of a "-set" argument, empty when it is fit: its form
// ("NAME=VALUE"), its name, the type of its value and its range, e.g.
// `the setting "s141" (component adjustment iterations) takes whole numbers
// from 1 to 100000`.
std::string checkSettingAssignment(std::u16string_view argument);

} // namespace vm

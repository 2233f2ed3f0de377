// Preferred languages given by the test: two lists and what reading each
// answers.
#pragma once

#include "platform/ui/preferred_languages.h"

#include <string>
#include <vector>

namespace vm::testing {

// Hands out two lists filled by the test, both overrides sharing one routine that writes the same
// multi-string form as the real reader. The lists go out as given, with no duplicates dropped and
// no cap on their length.
class FakePreferredLanguages final : public IPreferredLanguages {
public:
    std::vector<std::u16string> user;
    std::vector<std::u16string> system;
    HRESULT userResult = S_OK;
    HRESULT systemResult = S_OK;
    int systemReads = 0;

    HRESULT userLanguages(std::u16string* names, std::uint32_t* count) override
    {
        return answer(user, userResult, names, count);
    }
    HRESULT systemLanguages(std::u16string* names, std::uint32_t* count) override
    {
        // Counted before the answer is made, so failed reads count too.
        ++systemReads;
        return answer(system, systemResult, names, count);
    }

private:
    static HRESULT answer(const std::vector<std::u16string>& list, HRESULT result, std::u16string* names,
                          std::uint32_t* count)
    {
        names->clear();
        *count = 0;
        // A failure leaves the names empty and the count 0, whatever the list holds.
        if (FAILED(result))
            return result;
        for (const auto& name : list) {
            names->append(name);
            names->push_back(u'\0');
        }
        names->push_back(u'\0');
        *count = static_cast<std::uint32_t>(list.size());
        return result;
    }
};

} // namespace vm::testing

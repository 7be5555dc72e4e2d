#pragma once

// The failures a consumer meets reading and writing back every feature of a test device's
// remote node map, each with the GenTL code it answers: the catalogue's access denials, and
// while reads fail also the read-can-fail features.

#include <cstdint>
#include <map>
#include <string>

namespace VirtualCamera::test {

inline std::map<std::string, std::int32_t> expected_test_failures(bool reads_fail)
{
    constexpr std::int32_t access_denied = -1005;
    std::map<std::string, std::int32_t> failures;
    for (const char* name : {"IntegerReadAccessDenied", "FloatReadAccessDenied", "FloatAllAccessDenied",
                             "IntegerAllAccessDenied", "BoolReadAccessDenied", "BoolReadAccessDeniedRegisger",
                             "BoolWriteAccessDenied", "BoolWriteAccessDeniedRegister", "StringReadAccessDenied",
                             "EnumReadAccessDenied", "EnumReadAccessDeniedRegister", "EnumWriteAccessDenied",
                             "EnumWriteAccessDeniedRegister"})
        failures[name] = access_denied;
    if (reads_fail) {
        for (const char* name : {"IntReadCanFail", "IntReadCanFailRegister", "FloatReadCanFail",
                                 "FloatReadCanFailRegister", "BoolReadCanFail", "BoolReadCanFailRegister",
                                 "EnumReadCanFail", "EnumReadCanFailRegister", "StringReadCanFail",
                                 "StringReadCanFailRegister"})
            failures[name] = access_denied;
    }
    return failures;
}

} // namespace VirtualCamera::test

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gentl_consumer {

// A node-map location inside a port's own register space:
// "local:<file name>;<hex address>;<hex length>[?<query>]".
struct LocalUrl {
    std::string file_name;
    std::uint64_t address = 0;
    std::uint64_t length = 0;
    std::string query; // the text after '?', without it

    bool operator==(LocalUrl const&) const = default;
};

// Parses a "local:" URL. The scheme is matched without regard to case, an optional "///" may
// precede the file name, and the numbers are hexadecimal with an optional "0x" prefix.
// Anything else (another scheme, an empty field, a bad or overflowing number, trailing text)
// gives no value.
std::optional<LocalUrl> parse_local_url(std::string_view url);

} // namespace gentl_consumer

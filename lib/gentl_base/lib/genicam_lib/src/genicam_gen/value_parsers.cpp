/*
 * Turns schema text into integers, flags, floats and checked names. The integer parsers handle
 * prefix and sign themselves and pass the bare digits to read_unsigned, which finds their end and
 * guards the 64-bit range; narrower limits are tested afterwards in the parser. Failure is an
 * empty optional, except in parse_ValidValueSet, which leaves out what parse_HexOrDecimal_t
 * refuses. The functions share no state and need no order of calls.
 */
#include "genicam_gen/value_parsers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace GenICam::impl {
namespace {

int digit_value(char c, unsigned base) noexcept
{
    // Letters become 10 to 15 first and the base is applied at the end, so 'a' gives 10 for base
    // 16 but -1 for base 10.
    int v = -1;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    return (v >= 0 && static_cast<unsigned>(v) < base) ? v : -1;
}

// Reads digits of `base` from the start of the text up to the first non-digit. Refuses an empty
// digit part and values above 2^64 - 1; leading zeros do not count against the limit.
std::optional<std::uint64_t> read_unsigned(std::string_view digits, unsigned base) noexcept
{
    if (digits.empty() || digit_value(digits.front(), base) < 0) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = digit_value(c, base);
        if (d < 0) {
            break;
        }
        // Tested before multiplying, because unsigned overflow would wrap unnoticed. In base 10
        // with value 1844674407370955161, a digit 5 still fits (the limit is the same number),
        // while for a digit 6 the limit drops by one and the text is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base) {
            return std::nullopt;
        }
        value = value * base + static_cast<unsigned>(d);
    }
    return value;
}

bool has_hex_prefix(std::string_view text) noexcept
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool is_ascii_letter(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::optional<bool> parse_xs_boolean(std::string_view text) noexcept
{
    if (text == "1" || text == "true") {
        return true;
    }
    if (text == "0" || text == "false") {
        return false;
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_HexOrDecimal_t(std::string_view text) noexcept
{
    // The prefix has to be tested first: read as decimal, "0x10" would stop at the x and give 0.
    if (has_hex_prefix(text)) {
        const auto v = read_unsigned(text.substr(2), 16);
        if (!v) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(*v);
    }
    const bool negative = !text.empty() && text.front() == '-';
    const auto magnitude = read_unsigned(negative ? text.substr(1) : text, 10);
    if (!magnitude) {
        return std::nullopt;
    }
    constexpr auto max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (*magnitude > max_positive) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(*magnitude);
    }
    // The negative side reaches one further: 9223372036854775808 is accepted after a minus only.
    if (*magnitude > max_positive + 1) {
        return std::nullopt;
    }
    // Two's complement negation in unsigned arithmetic also covers the smallest value.
    return static_cast<std::int64_t>(0 - *magnitude);
}

std::optional<std::uint64_t> parse_nonNegativeHexOrDecimal_t(std::string_view text) noexcept
{
    if (has_hex_prefix(text)) {
        return read_unsigned(text.substr(2), 16);
    }
    return read_unsigned(text, 10);
}

std::optional<std::uint64_t> parse_PositiveHexOrDecimal_t(std::string_view text) noexcept
{
    if (has_hex_prefix(text)) {
        return read_unsigned(text.substr(2), 16);
    }
    const auto v = read_unsigned(text, 10);
    // Tests the value and not the text, so "000" is refused as well.
    if (v && *v == 0) {
        return std::nullopt;
    }
    return v;
}

std::optional<std::uint64_t> parse_Hex_t(std::string_view text) noexcept
{
    return read_unsigned(text, 16);
}

std::optional<double> parse_xs_float(std::string_view text) noexcept
{
    // std::from_chars accepts no leading plus. Only one is removed, so "++1" still fails, and a
    // lone "+" is left for from_chars to refuse.
    if (text.size() >= 2 && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc{}) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::int64_t> parse_ValidValueSet(std::string_view text)
{
    std::vector<std::int64_t> values;
    if (text.empty()) {
        return values;
    }
    // Upper bound, as empty and refused entries add nothing: "1;;0x10;x;-3" reserves five and
    // keeps three.
    values.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ';')) + 1);
    while (true) {
        const auto end = text.find(';');
        // For the last entry end is npos, and substr then takes the rest of the text.
        if (const auto v = parse_HexOrDecimal_t(text.substr(0, end))) {
            values.push_back(*v);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return values;
}

bool is_valid_CName_t(std::string_view text) noexcept
{
    // The empty test must come first, since front() needs at least one character.
    if (text.empty() || !is_ascii_letter(text.front())) {
        return false;
    }
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

std::optional<std::string_view> parse_CName_t(std::string_view text) noexcept
{
    if (!is_valid_CName_t(text)) {
        return std::nullopt;
    }
    // The view still points into the caller's text and is valid only as long as that is.
    return text;
}

std::optional<std::string_view> parse_DocUrl_t(std::string_view text) noexcept
{
    if (text.size() < 9 || !text.starts_with("http://")) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::array<char, 36>> parse_GUID_t(std::string_view text) noexcept
{
    // Guarantees that the indexing and the copy below stay inside the text.
    if (text.size() < 36) {
        return std::nullopt;
    }
    for (std::size_t pos : {8u, 13u, 18u, 23u}) {
        if (text[pos] != '-') {
            return std::nullopt;
        }
    }
    std::array<char, 36> guid{};
    std::copy_n(text.begin(), guid.size(), guid.begin());
    return guid;
}

} // namespace GenICam::impl

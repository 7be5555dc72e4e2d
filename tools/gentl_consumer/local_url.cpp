/*
 * Takes a "local:" URL apart from the outside in: the scheme and optional slashes come off the
 * front, the query off the back, and the rest is cut at its first two semicolons. Any refusal
 * returns an empty optional, not a partly filled result.
 */
#include "gentl_consumer/local_url.h"

#include <charconv>

namespace gentl_consumer {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<std::uint64_t> parse_hex(std::string_view text)
{
    // A bare "0x" keeps its prefix, so from_chars stops at the 'x' and the end check refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<LocalUrl> parse_local_url(std::string_view url)
{
    constexpr std::string_view scheme = "local:";
    if (url.size() < scheme.size() || !equals_ignoring_case(url.substr(0, scheme.size()), scheme)) {
        return std::nullopt;
    }
    url.remove_prefix(scheme.size());
    if (url.starts_with("///")) {
        url.remove_prefix(3);
    }

    LocalUrl result;
    // The query goes first, so that a ';' inside it is not taken for a field separator.
    if (auto const q = url.find('?'); q != std::string_view::npos) {
        result.query = url.substr(q + 1);
        url = url.substr(0, q);
    }

    auto const first = url.find(';');
    auto const second = first == std::string_view::npos ? first : url.find(';', first + 1);
    if (second == std::string_view::npos || first == 0) {
        return std::nullopt;
    }
    auto const address = parse_hex(url.substr(first + 1, second - first - 1));
    // Takes all that is left, so "10;20;30" gives the length text "20;30", which parse_hex
    // refuses.
    auto const length = parse_hex(url.substr(second + 1));
    if (!address || !length) {
        return std::nullopt;
    }
    result.file_name = url.substr(0, first);
    result.address = *address;
    result.length = *length;
    return result;
}

} // namespace gentl_consumer

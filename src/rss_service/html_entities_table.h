#pragma once

// The HTML5 named character references, sorted by name (byte order).

#include <string_view>

namespace merevane::html_entities {

struct NamedReference {
    std::string_view name; // without "&"; the legacy names have no ";"
    char32_t first;
    char32_t second; // 0 when the reference stands for one code point
};

extern const NamedReference NAMED_REFERENCES[];
extern const int NAMED_REFERENCE_COUNT;

} // namespace merevane::html_entities

#include "rss_service/identity.h"
#include "rss_service/parse.h"
#include "rss_service/text_clean.h"

#include <string>
#include <string_view>
#include <vector>

namespace merevane {

namespace {

using Text = std::u32string;

bool is_reference_char(char32_t c) {
    return !is_unicode_space(c) && c != U'<' && c != U'>' && c != U'\'' && c != U'"';
}

char32_t ascii_lower(char32_t c) {
    return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
}

bool has_literal_ci(const Text& s, std::size_t i, std::u32string_view literal) {
    if (s.size() - i < literal.size()) {
        return false;
    }
    for (std::size_t k = 0; k < literal.size(); ++k) {
        if (ascii_lower(s[i + k]) != literal[k]) {
            return false;
        }
    }
    return true;
}

// True where a word character lies on exactly one side of i. References start only at such
// positions, so a match never begins inside a word.
bool word_boundary(const Text& s, std::size_t i) {
    const bool before = i > 0 && is_word_char(s[i - 1]);
    const bool after = i < s.size() && is_word_char(s[i]);
    return before != after;
}

// Precomputed from the right so that every start position is tried in constant time.
struct ReferenceIndex {
    std::vector<std::size_t> next_json;      // first p >= i with ".json" at p
    std::vector<std::size_t> next_separator; // first p >= i that is no reference character

    // Both tables end in a sentinel entry at s.size() meaning none; the backward pass fills entry
    // i from entry i + 1.
    explicit ReferenceIndex(const Text& s) : next_json(s.size() + 1), next_separator(s.size() + 1) {
        const std::size_t n = s.size();
        next_json[n] = n;
        next_separator[n] = n;
        for (std::size_t i = n; i-- > 0;) {
            next_json[i] = has_literal_ci(s, i, U".json") ? i : next_json[i + 1];
            next_separator[i] = is_reference_char(s[i]) ? next_separator[i + 1] : i;
        }
    }
};

// The shortest non-empty run of reference characters from `run_start` followed by ".json", then the
// optional "?"/"#" tail; `start` is where the whole reference began.
std::size_t match_reference_body(const Text& s, const ReferenceIndex& index, std::size_t start,
                                 std::size_t run_start) {
    if (run_start >= s.size()) {
        return std::u32string::npos;
    }
    // Looking from run_start + 1 requires at least one character before ".json". A separator
    // before that ".json" means the token ended first.
    const std::size_t json = index.next_json[run_start + 1];
    if (json >= s.size() || json > index.next_separator[start]) {
        return std::u32string::npos;
    }
    std::size_t end = json + 5;
    // A "?" or "#" right after ".json" extends the match to the next separator: in "data.json?x=1
    // now" the match ends at the blank.
    if (end < s.size() && (s[end] == U'?' || s[end] == U'#')) {
        end = index.next_separator[end + 1];
    }
    return end;
}

std::size_t match_reference(const Text& s, const ReferenceIndex& index, std::size_t i) {
    if (!word_boundary(s, i)) {
        return std::u32string::npos;
    }
    std::size_t prefix = 0;
    if (has_literal_ci(s, i, U"https://")) {
        prefix = 8;
    } else if (has_literal_ci(s, i, U"http://")) {
        prefix = 7;
    } else if (has_literal_ci(s, i, U"www.")) {
        prefix = 4;
    }
    if (prefix > 0) {
        const std::size_t end = match_reference_body(s, index, i, i + prefix);
        if (end != std::u32string::npos) {
            return end;
        }
    }
    return match_reference_body(s, index, i, i);
}

// Characters trimmed from both ends of the result, so "Daten: data.json" ends as "Daten" rather
// than "Daten:".
bool is_edge_char(char32_t c) {
    switch (c) {
    case U' ':
    case U'\t':
    case U'\r':
    case U'\n':
    case U'-':
    case U'\u2013':
    case U'\u2014':
    case U':':
    case U';':
    case U',':
    case U'.':
        return true;
    default:
        return false;
    }
}

} // namespace

bool _is_json_reference(const QString& address) {
    QString text = case_fold(trim_unicode(address));
    if (text.isEmpty()) {
        return false;
    }
    const qsizetype query = text.indexOf(u'?');
    if (query >= 0) {
        text.truncate(query);
    }
    const qsizetype fragment = text.indexOf(u'#');
    if (fragment >= 0) {
        text.truncate(fragment);
    }
    return text.endsWith(QLatin1String(".json"));
}

QString _strip_json_references(const QString& text) {
    const Text s = to_code_points(text);
    Text stripped;
    stripped.reserve(s.size());
    // The index is built only when ".json" occurs in any letter case; otherwise the text goes
    // straight to the white-space step.
    if (text.contains(QLatin1String(".json"), Qt::CaseInsensitive)) {
        const ReferenceIndex index(s);
        std::size_t i = 0;
        while (i < s.size()) {
            const std::size_t end = match_reference(s, index, i);
            if (end != std::u32string::npos) {
                stripped.push_back(U' ');
                i = end;
            } else {
                stripped.push_back(s[i]);
                ++i;
            }
        }
    } else {
        stripped = s;
    }
    Text collapsed;
    collapsed.reserve(stripped.size());
    for (const char32_t c : stripped) {
        if (!is_unicode_space(c)) {
            collapsed.push_back(c);
        } else if (collapsed.empty() || collapsed.back() != U' ') {
            // Every blank already written stands for white space, so this continues its run.
            collapsed.push_back(U' ');
        }
    }
    std::size_t begin = 0;
    std::size_t end = collapsed.size();
    // Trimming runs after collapsing, so the blank left by a reference at either end goes together
    // with the punctuation next to it.
    while (begin < end && is_edge_char(collapsed[begin])) {
        ++begin;
    }
    while (end > begin && is_edge_char(collapsed[end - 1])) {
        --end;
    }
    return from_code_points(std::u32string_view(collapsed).substr(begin, end - begin));
}

} // namespace merevane

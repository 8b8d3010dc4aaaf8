// Regular expressions on PCRE2 (8-bit code units, UTF-8 mode, JIT when available).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "platform/Regex.h"

namespace platform {

// Either `code` is set or `error` says why the pattern did not compile. pcre2_code_free accepts
// null, so a failed compile needs no special case.
struct Regex::Impl {
    pcre2_code* code = nullptr;
    std::string error;
    ~Impl() { pcre2_code_free(code); }
};

// A bad pattern does not throw: it leaves `code` null and Valid() false. PCRE2_UCP makes \w, \d
// and \b follow Unicode properties instead of ASCII.
Regex::Regex(std::string_view pattern, RegexOptions options) : mImpl(std::make_unique<Impl>()) {
    uint32_t flags = PCRE2_UTF | PCRE2_UCP;
    if (options.ignoreCase)
        flags |= PCRE2_CASELESS;
    if (options.multiline)
        flags |= PCRE2_MULTILINE;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    mImpl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                                &errorCode, &errorOffset, nullptr);
    if (!mImpl->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(errorCode, message, sizeof message);
        mImpl->error =
            std::string(reinterpret_cast<const char*>(message)) + " at offset " + std::to_string(errorOffset);
        return;
    }
    // The result can be ignored, because pcre2_match uses the JIT code by itself when there is
    // some.
    pcre2_jit_compile(mImpl->code, PCRE2_JIT_COMPLETE);  // interpreted matching when JIT is unavailable
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// A moved-from Regex has no mImpl and counts as invalid; Error needs an object that still has one.
bool Regex::Valid() const {
    return mImpl && mImpl->code;
}
const std::string& Regex::Error() const {
    return mImpl->error;
}

namespace {
// Sized from the pattern, with one offset pair for the whole match and one for each group. Match
// makes its own for each call, so matching changes nothing in the Regex.
struct MatchData {
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    pcre2_match_data* data;
};

// Takes the whole text and an offset, not a shortened text, so that ^, \b and lookbehind still see
// what comes before `start`.
int RunMatch(const pcre2_code* code, std::string_view text, size_t start, pcre2_match_data* data) {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, data, nullptr);
}
}  // namespace

bool Regex::IsMatch(std::string_view text) const {
    return Match(text).has_value();
}

std::optional<RegexMatch> Regex::Match(std::string_view text, size_t start) const {
    // start == text.size() is allowed, since an empty match can lie at the very end.
    if (!Valid() || start > text.size())
        return std::nullopt;
    MatchData md(mImpl->code);
    int rc = RunMatch(mImpl->code, text, start, md.data);
    if (rc < 0)
        return std::nullopt;  // no match, invalid UTF-8 or a resource limit
    uint32_t pairs = pcre2_get_ovector_count(md.data);
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.data);
    RegexMatch match;
    match.position = ovector[0];
    uint32_t captures = 0;
    pcre2_pattern_info(mImpl->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    // Runs over all groups of the pattern, not just those that took part, so indices stay fixed:
    // (a)|(b) on "b" gives groups "b", nullopt, "b". Offsets are in bytes.
    for (uint32_t i = 0; i <= captures && i < pairs; ++i) {
        if (ovector[2 * i] == PCRE2_UNSET) {
            match.groups.emplace_back(std::nullopt);
        } else {
            match.groups.emplace_back(
                std::string(text.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i])));
        }
    }
    return match;
}

// Copies the text between matches and expands the replacement for each one. Pattern x* with "-" on
// "abc" gives "-a-b-c-": an empty match before each character and one at the end. If a search
// fails part way, the rest is copied unchanged.
std::string Regex::ReplaceAll(std::string_view text, std::string_view replacement) const {
    if (!Valid())
        return std::string(text);
    std::string out;
    size_t position = 0;
    while (position <= text.size()) {
        auto match = Match(text, position);
        if (!match)
            break;
        const std::string& whole = *match->groups[0];
        out.append(text.substr(position, match->position - position));
        for (size_t i = 0; i < replacement.size(); ++i) {
            char c = replacement[i];
            // One digit is read, so $0 is the whole match and $12 is group 1 followed by "2". A
            // group that is unset or does not exist adds nothing; a "$" without a digit stays as
            // it is.
            if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' &&
                replacement[i + 1] <= '9') {
                size_t group = static_cast<size_t>(replacement[i + 1] - '0');
                if (group < match->groups.size() && match->groups[group])
                    out += *match->groups[group];
                ++i;
            } else {
                out.push_back(c);
            }
        }
        size_t end = match->position + whole.size();
        if (whole.empty()) {
            // An empty match: copy one character (a whole UTF-8 sequence) and move on.
            if (end >= text.size()) {
                // One past the end marks that no tail is left; substr would throw for this
                // position, so the check after the loop skips it.
                position = text.size() + 1;
                break;
            }
            size_t next = end + 1;
            // Continuation bytes look like 10xxxxxx. For "é" (C3 A9) this steps over A9; a search
            // starting there would be refused by PCRE2 as a bad UTF-8 offset.
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
                ++next;
            out.append(text.substr(end, next - end));
            position = next;
        } else {
            position = end;
        }
    }
    if (position <= text.size())
        out.append(text.substr(position));
    return out;
}

}  // namespace platform

#pragma once
// Regular expressions with the Perl syntax, look-behind included. Declared here, implemented by the
// platform layer (link the target lumaro_platform_native). Patterns and texts are UTF-8.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RegexOptions {
    bool ignoreCase = false;
    bool multiline = false;  // ^ and $ at line breaks
};

struct RegexMatch {
    size_t position = 0;                             // byte offset of the whole match
    std::vector<std::optional<std::string>> groups;  // [0] is the whole match; absent: group unset
};

// Immutable once built; matching is safe from several threads at once.
class Regex {
public:
    explicit Regex(std::string_view pattern, RegexOptions options = {});
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    bool Valid() const;
    const std::string& Error() const;  // why the pattern did not compile

    // Whether the pattern matches somewhere in text (anchor it with ^...$ for a whole-text match).
    // Texts that are not valid UTF-8 never match.
    bool IsMatch(std::string_view text) const;
    std::optional<RegexMatch> Match(std::string_view text, size_t start = 0) const;
    // Every non-overlapping match replaced by `replacement`, in which $1 … $9 name groups.
    std::string ReplaceAll(std::string_view text, std::string_view replacement) const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace platform

#pragma once
// Small text helpers shared by the platform and the core: percent-encoding, ASCII case, GUIDs.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Keeps ASCII letters, digits and - . _ ~; every other byte of the UTF-8 text becomes %XX
// (upper-case hexadecimal). With spaceAsPlus a space becomes "+" (form encoding).
std::string PercentEncode(std::string_view text, bool spaceAsPlus = false);
// Decodes %XX escapes (and "+" as a space when plusAsSpace). A "%" not followed by two hexadecimal
// digits stays as it is.
std::string PercentDecode(std::string_view text, bool plusAsSpace = false);

char ToLowerAscii(char c);
std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool ContainsIgnoreCase(std::string_view text, std::string_view part);

// The 36-character lower-case 8-4-4-4-12 form of 16 bytes.
std::string FormatGuid(const std::array<std::uint8_t, 16>& bytes);
// Whether text has that form (either case).
bool IsGuidText(std::string_view text);

// The whole text as a decimal int32 (optional leading '-'); none for anything else.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// Outside text made safe for one log line: line breaks, tabs and other control characters (C0, DEL,
// C1), backslashes, the line and paragraph separators and the bidirectional marks and overrides are
// written as escapes, and bytes that are not valid UTF-8 as \xNN. So a value can neither forge
// further lines nor reorder what a reader sees.
std::string EscapeForLog(std::string_view text);
// The text cut to at most `maxBytes` (at a UTF-8 character boundary), followed by "...(N bytes)"
// naming the whole length when cut.
std::string CutForLog(std::string_view text, size_t maxBytes = 256);

// The pieces between each `delimiter` (n delimiters give n + 1 pieces, empty ones kept).
std::vector<std::string> Split(std::string_view text, char delimiter);
// Text for an HTML page or a quoted attribute: & < > " and ' as character references.
std::string EscapeHtml(std::string_view text);

// "yyyy-MM-dd HH:mm:ss" in UTC, whole seconds.
std::string FormatUtcDateTime(std::chrono::system_clock::time_point time);

}  // namespace platform

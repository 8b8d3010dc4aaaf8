/*
 * Turns app data into JavaScript text for the page. Values that go inside a single-quoted literal
 * pass through EscapeSingleQuoted, which walks the text one decoded code point at a time, while
 * the game-start JSON stands bare and is parsed and dumped instead. Objects are built as ordered
 * JSON, dumped to one line and escaped a second time when the page takes them as a string. Apart
 * from the bridge script, which is built once and kept, the functions hold no state and can be
 * called in any order.
 */
#include "game_host/WebClientBridge.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/Json.h"
#include "platform/Text.h"

namespace Lumaro::Client::GameHost::WebClientBridge {

namespace {

using OrderedJson = nlohmann::ordered_json;

OrderedJson TextOrNull(const std::string& text) {
    return text.empty() ? OrderedJson(nullptr) : OrderedJson(text);
}

// An indent of -1 keeps the output on one line, and false leaves non-ASCII text as UTF-8. The
// replace handler writes U+FFFD for invalid UTF-8, where the library's default handler would
// throw.
std::string Dump(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void AppendCodePointEscape(std::string& out, uint32_t codePoint) {
    out += fmt::format("\\u{:04x}", codePoint);
}

// The length of the UTF-8 sequence starting at text[i] and its code point; 0 when it is not
// well-formed (overlong forms, surrogates and values above U+10FFFF included).
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    // The smallest code point that needs this length; a smaller result means an overlong form.
    uint32_t min = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to text[i + length - 1].
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3, and (3 << 6) | 0x29 gives 0xE9.
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    // C0 80 decodes to 0, which is below the two-byte minimum of 0x80, and is refused here.
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::string EscapeSingleQuoted(std::string_view text) {
    std::string out;
    // Room for the text plus about an eighth for escapes; a text that needs more simply grows the
    // string.
    out.reserve(text.size() + text.size() / 8 + 2);
    for (size_t i = 0; i < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = DecodeUtf8(text, i, codePoint);
        if (length == 0) {
            // Only one byte is skipped, so a valid sequence right after the bad byte is still
            // found. A cut-off sequence such as E2 82 therefore gives two replacement characters.
            out += "\\ufffd";
            ++i;
            continue;
        }
        switch (codePoint) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // U+2028 and U+2029 count as line terminators in JavaScript, and older engines end
                // a string literal at them.
                if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
                    codePoint == 0x2029) {
                    AppendCodePointEscape(out, codePoint);
                } else {
                    // Copies the original bytes, so valid non-ASCII text stays as it is.
                    out.append(text.substr(i, length));
                }
        }
        i += length;
    }
    return out;
}

std::string PlayerInfoJson(const PlayerInfoData& info) {
    OrderedJson device;
    device["DeviceId"] = TextOrNull(info.Device.DeviceId);
    device["DeviceOSType"] = TextOrNull(info.Device.DeviceOSType);
    device["DeviceOSVersion"] = TextOrNull(info.Device.DeviceOSVersion);
    device["AppVersion"] = TextOrNull(info.Device.AppVersion);
    device["Carrier"] = TextOrNull(info.Device.Carrier);
    OrderedJson record;
    record["AvatarId"] = info.AvatarId;
    record["NicknameId"] = info.NicknameId;
    record["Nickname"] = TextOrNull(info.Nickname);
    record["Gender"] = TextOrNull(info.Gender);
    record["Device"] = std::move(device);
    return Dump(record);
}

std::string PlayerInfoScript(const PlayerInfoData& info) {
    // The JSON is escaped again for the literal: a quote in the nickname is \" in the JSON and
    // \\\" in the script, and the page's JavaScript engine undoes the outer layer.
    return "lumaro.playerInfo.load('" + EscapeSingleQuoted(PlayerInfoJson(info)) + "', '" +
           EscapeSingleQuoted(info.Device.DeviceId) + "');";
}

// The script the app adds to the page, exactly as the web client expects it (the tab included).
const std::string& BridgeScript() {
    // Built on the first call; later calls return a reference to the same string, which stays
    // valid until the program ends.
    static const std::string script =
        std::string(
            R"JS(function addImage(game_instance_id, game_template, asset_tag, asset_url) { if (!lumaro.imagesByInstance[game_instance_id]) { lumaro.imagesByInstance[game_instance_id] = { }; } if (!lumaro.imagesByInstance[game_instance_id][game_template]) { lumaro.imagesByInstance[game_instance_id][game_template] = []; } const obj = { tag: asset_tag, url: asset_url, };)JS") +
        "\t" +
        R"JS(for (let i = 0; i<lumaro.imagesByInstance[game_instance_id][game_template].length; ++i) { if(lumaro.imagesByInstance[game_instance_id][game_template][i].tag == asset_tag && lumaro.imagesByInstance[game_instance_id][game_template][i].url == asset_url) { console.log(`${asset_url} already added`); return; } } lumaro.imagesByInstance[game_instance_id][game_template].push(obj); lumaro.imageCache.load(asset_url); })JS";
    return script;
}

std::string AddImageScript(int32_t gameInstanceId, std::string_view templateName, std::string_view tag,
                           std::string_view assetStoreUrl, std::string_view uid, std::string_view fileName) {
    // The slashes come from the format string, after each part was escaped by itself.
    return fmt::format("addImage({0}, '{1}', '{2}','{3}/{4}/{5}');", gameInstanceId,
                       EscapeSingleQuoted(templateName), EscapeSingleQuoted(tag),
                       EscapeSingleQuoted(assetStoreUrl), EscapeSingleQuoted(uid),
                       EscapeSingleQuoted(fileName));
}

std::optional<std::string> ControllerInfoScript(std::string_view json) {
    // A parse failure is reported as a discarded value, which becomes an empty result below.
    const OrderedJson value = platform::Json::ParseOrDiscarded<OrderedJson>(json);
    if (value.is_discarded())
        return std::nullopt;
    // The value stands outside quotes as an expression, so it must not go through
    // EscapeSingleQuoted.
    return "lumaro.controllerInfo = " + Dump(value);
}

std::string LoadGameScript(std::string_view templateName, std::string_view roomId, int32_t gameInstanceId) {
    return fmt::format("lumaro.loadGame('{0}', '{1}', '{2}');", EscapeSingleQuoted(templateName),
                       EscapeSingleQuoted(roomId), gameInstanceId);
}

std::string BusDataScript(std::string_view payload) {
    return fmt::format("lumaro.coraxMessaging.clientMessage('OnBusData', '{0}');",
                       EscapeSingleQuoted(payload));
}

std::string AccelerationScript(double x, double y, double z) {
    OrderedJson motion;
    motion["x"] = x;
    motion["y"] = y;
    motion["z"] = z;
    return fmt::format("lumaro.coraxMessaging.clientMessage('{0}', '{1}');", "acceleration",
                       EscapeSingleQuoted(Dump(motion)));
}

bool IsImageFile(std::string_view fileName) {
    const std::string lower = platform::ToLowerAscii(fileName);
    return lower.ends_with(".png") || lower.ends_with(".jpg") || lower.ends_with(".jpeg");
}

std::string LaunchBrowserUrl(std::string_view rawMessage) {
    // Searching from the end makes the last "url=" win: "url=a&url=b" gives "b".
    const size_t at = rawMessage.rfind("url=");
    if (at == std::string_view::npos)
        return {};
    // Skips the four characters of "url=". A message ending in "url=" gives an empty text, the
    // same result as no match.
    return std::string(rawMessage.substr(at + 4));
}

}  // namespace Lumaro::Client::GameHost::WebClientBridge

// MD5 and SHA-256 on GLib, Base64 on OpenSSL's libcrypto, random bytes from the kernel. The digests
// and the random source stay off libcrypto: its first digest or random draw loads and seeds its
// provider, about a millisecond and a half of every start.
#include <glib.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "platform/Crypto.h"
#include "platform/Text.h"

namespace platform {

struct Md5Stream::Impl {
    GChecksum* checksum = nullptr;
};

namespace {

// N must match the digest length of `type`, 16 bytes for MD5 and 32 for SHA-256: GLib writes the
// digest only into a buffer with room for all of it.
template <size_t N>
std::array<std::uint8_t, N> DigestOf(GChecksumType type, const void* data, size_t size) {
    std::array<std::uint8_t, N> digest{};
    GChecksum* checksum = g_checksum_new(type);
    g_checksum_update(checksum, static_cast<const guchar*>(data), static_cast<gssize>(size));
    // Goes in as the room in the buffer and comes back as the length of the digest.
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    return digest;
}

}  // namespace

// When GLib gives no checksum the constructor throws, so Update, Finish and the destructor can
// count on a non-null one.
Md5Stream::Md5Stream() : mImpl(std::make_unique<Impl>()) {
    mImpl->checksum = g_checksum_new(G_CHECKSUM_MD5);
    if (!mImpl->checksum)
        throw std::runtime_error("MD5 is not available");
}

Md5Stream::~Md5Stream() {
    g_checksum_free(mImpl->checksum);
}

void Md5Stream::Update(const void* data, size_t size) {
    g_checksum_update(mImpl->checksum, static_cast<const guchar*>(data), static_cast<gssize>(size));
}

// Reading the digest closes the GLib checksum, which accepts no data afterwards, so every Update
// has to come before Finish. A stream without any Update gives the digest of empty input.
Md5Digest Md5Stream::Finish() {
    Md5Digest digest{};
    gsize length = digest.size();
    g_checksum_get_digest(mImpl->checksum, digest.data(), &length);
    return digest;
}

Md5Digest Md5(std::span<const std::uint8_t> data) {
    return DigestOf<16>(G_CHECKSUM_MD5, data.data(), data.size());
}

std::array<std::uint8_t, 32> Sha256(std::string_view data) {
    return DigestOf<32>(G_CHECKSUM_SHA256, data.data(), data.size());
}

Md5Digest Md5(std::string_view data) {
    return Md5(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Encodes the 16 raw digest bytes, not their hex form, so the result has 4 * ((16 + 2) / 3) = 24
// characters.
std::string Md5Base64(std::span<const std::uint8_t> data) {
    Md5Digest d = Md5(data);
    return Base64Encode(std::span<const std::uint8_t>(d.data(), d.size()));
}

std::string Md5Base64(std::string_view data) {
    Md5Digest d = Md5(data);
    return Base64Encode(std::span<const std::uint8_t>(d.data(), d.size()));
}

std::optional<std::string> Md5Base64OfFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return std::nullopt;
    Md5Stream md5;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        md5.Update(buffer, n);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // must be asked before fclose ends the use of f. A read that fails part way gives nullopt, not
    // the digest of the part that was read.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return std::nullopt;
    Md5Digest d = md5.Finish();
    return Base64Encode(std::span<const std::uint8_t>(d.data(), d.size()));
}

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
    // Each started group of 3 bytes becomes 4 characters: 4 bytes need 4 * ((4 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator and is
    // not in the count it returns.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    return Base64Encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {
bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

std::optional<std::string> Base64Decode(std::string_view text) {
    // Padding is optional on input; at most two "=" and only at the end.
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::string_view core = text.substr(0, text.size() - padding);
    // EVP_DecodeBlock would skip white space at the ends of its input; this loop refuses it first,
    // along with any "=" left in the core.
    for (char c : core) {
        if (!IsBase64Char(c))
            return std::nullopt;
    }
    // A single leftover character carries 6 bits, too few for a byte.
    if (core.size() % 4 == 1)
        return std::nullopt;
    // Padding may be absent but not incomplete: "TQ" and "TQ==" pass, while "TQ=" has 2 + 1 = 3
    // characters and is refused.
    if (padding > 0 && (core.size() + padding) % 4 != 0)
        return std::nullopt;
    std::string padded(core);
    while (padded.size() % 4 != 0)
        padded.push_back('=');
    // For "TQ" two "=" were added, so this is 2; the decoder reports 3 bytes and the resize below
    // keeps 3 - 2 = 1, the "M".
    size_t missing = padded.size() - core.size();
    std::string out(padded.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(padded.data()),
                            static_cast<int>(padded.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the bytes that the padding stands for.
    out.resize(static_cast<size_t>(n) - missing);
    return out;
}

std::string Base64UrlEncode(std::string_view bytes, bool pad) {
    std::string out = Base64Encode(bytes);
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    if (!pad) {
        while (!out.empty() && out.back() == '=')
            out.pop_back();
    }
    return out;
}

// Maps the text to the standard alphabet and leaves lengths, padding and other characters to
// Base64Decode, so padding is optional here too.
std::optional<std::string> Base64UrlDecode(std::string_view text) {
    std::string mapped(text);
    for (char& c : mapped) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/')
            return std::nullopt;  // not of this alphabet
    }
    return Base64Decode(mapped);
}

void RandomBytes(std::span<std::uint8_t> out) {
    size_t filled = 0;
    while (filled < out.size()) {
        // getrandom may deliver less than asked, so each pass goes on behind the bytes already
        // filled. A signal (EINTR) repeats the call; a result of 0 counts as a failure, since
        // retrying it could loop without progress.
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the secure random source failed");
        filled += static_cast<size_t>(n);
    }
}

std::string NewGuid() {
    std::array<std::uint8_t, 16> bytes{};
    RandomBytes(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, so 0xFF turns into 0xBF. With the four version bits, 6 of the
    // 128 bits are fixed and 122 stay random.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return FormatGuid(bytes);
}

}  // namespace platform

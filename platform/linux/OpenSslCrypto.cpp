// MD5, Base64 and random bytes on OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "platform/Crypto.h"
#include "platform/Text.h"

namespace platform {

struct Md5Stream::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Md5Stream::Md5Stream() : mImpl(std::make_unique<Impl>()) {
    mImpl->ctx = EVP_MD_CTX_new();
    if (!mImpl->ctx || EVP_DigestInit_ex(mImpl->ctx, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
}

Md5Stream::~Md5Stream() {
    EVP_MD_CTX_free(mImpl->ctx);
}

void Md5Stream::Update(const void* data, size_t size) {
    EVP_DigestUpdate(mImpl->ctx, data, size);
}

Md5Digest Md5Stream::Finish() {
    Md5Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(mImpl->ctx, digest.data(), &length);
    return digest;
}

Md5Digest Md5(std::span<const std::uint8_t> data) {
    Md5Digest digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

std::array<std::uint8_t, 32> Sha256(std::string_view data) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

Md5Digest Md5(std::string_view data) {
    return Md5(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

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
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return std::nullopt;
    Md5Digest d = md5.Finish();
    return Base64Encode(std::span<const std::uint8_t>(d.data(), d.size()));
}

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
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
    for (char c : core) {
        if (!IsBase64Char(c))
            return std::nullopt;
    }
    if (core.size() % 4 == 1)
        return std::nullopt;
    if (padding > 0 && (core.size() + padding) % 4 != 0)
        return std::nullopt;
    std::string padded(core);
    while (padded.size() % 4 != 0)
        padded.push_back('=');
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
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        throw std::runtime_error("the secure random source failed");
    }
}

std::string NewGuid() {
    std::array<std::uint8_t, 16> bytes{};
    RandomBytes(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return FormatGuid(bytes);
}

}  // namespace platform

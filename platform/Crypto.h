#pragma once
// MD5 digests, Base64 and secure random bytes. Declared here, implemented by the platform layer
// (link the target lumaro_platform_native).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest Md5(std::span<const std::uint8_t> data);
// SHA-256 of the bytes (the code challenge of an OAuth sign-in).
std::array<std::uint8_t, 32> Sha256(std::string_view data);
Md5Digest Md5(std::string_view data);
// The Base64 text (24 characters) of the 16 digest bytes: the form every digest of the app uses.
std::string Md5Base64(std::string_view data);
std::string Md5Base64(std::span<const std::uint8_t> data);
// Absent when the file cannot be read.
std::optional<std::string> Md5Base64OfFile(const std::string& path);

// Digest of data that arrives in pieces.
class Md5Stream {
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;
    void Update(const void* data, size_t size);
    Md5Digest Finish();  // once

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

// RFC 4648 Base64. Encoding pads with "="; decoding accepts missing padding and answers absent for
// any character outside the alphabet (whitespace included).
std::string Base64Encode(std::string_view bytes);
std::string Base64Encode(std::span<const std::uint8_t> bytes);
std::optional<std::string> Base64Decode(std::string_view text);
// The URL-safe alphabet ("-" and "_" for "+" and "/"). Encoding omits the padding unless asked.
std::string Base64UrlEncode(std::string_view bytes, bool pad = false);
std::optional<std::string> Base64UrlDecode(std::string_view text);

// Bytes from the system's secure random source.
void RandomBytes(std::span<std::uint8_t> out);
// A random (version 4) GUID in its 36-character lower-case form.
std::string NewGuid();

}  // namespace platform

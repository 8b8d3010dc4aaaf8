/*
 * Builds a request's bytes and decodes both directions of the exchange as data arrives.
 * EncodeRequest validates the UID through CountCharacters, and TcpAssetRequestReader applies the
 * same UTF-8 rules one byte at a time, so the two checks must change together or one side will
 * refuse what the other sends. Both readers keep their progress in members, which lets a chunk end
 * anywhere; one object serves one connection.
 */
#include "asset_store/TcpAssetProtocol.h"

namespace MobileAssetStore {

int64_t TcpAssetProtocol::CountCharacters(std::string_view text) {
    int64_t count = 0;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up gives 0 and is refused as a
        // lead.
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        if (length == 0 || i + static_cast<size_t>(length) > text.size())
            return -1;
        // The mask drops the length bits: for C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives
        // 0xE9, one character.
        uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                return -1;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not valid UTF-8.
        static constexpr uint32_t MIN_FOR_LENGTH[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < MIN_FOR_LENGTH[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return -1;
        i += static_cast<size_t>(length);
        ++count;
    }
    return count;
}

std::string TcpAssetProtocol::EncodeRequest(std::string_view uid) {
    const int64_t characters = CountCharacters(uid);
    // Zero characters is refused too, as the reader accepts no empty UID.
    if (characters <= 0 || characters > MAX_UID_CHARACTERS)
        return {};
    // The prefix counts characters, not bytes: C3 A9 goes out as 00 00 00 01 C3 A9.
    const auto n = static_cast<uint32_t>(characters);
    std::string bytes;
    bytes.reserve(4 + uid.size());
    bytes.push_back(static_cast<char>((n >> 24) & 0xFF));
    bytes.push_back(static_cast<char>((n >> 16) & 0xFF));
    bytes.push_back(static_cast<char>((n >> 8) & 0xFF));
    bytes.push_back(static_cast<char>(n & 0xFF));
    bytes.append(uid);
    return bytes;
}

size_t TcpAssetRequestReader::Feed(std::span<const uint8_t> bytes) {
    size_t used = 0;
    while (used < bytes.size() && mState == State::NeedMore) {
        const uint8_t byte = bytes[used++];
        if (mLengthRead < 4) {
            mLengthBytes[mLengthRead++] = byte;
            if (mLengthRead == 4) {
                const uint32_t raw = (uint32_t{mLengthBytes[0]} << 24) | (uint32_t{mLengthBytes[1]} << 16) |
                                     (uint32_t{mLengthBytes[2]} << 8) | uint32_t{mLengthBytes[3]};
                // A set top bit makes the length negative, so FF FF FF FF becomes -1 and is
                // refused.
                mCharacters = static_cast<int32_t>(raw);
                if (mCharacters <= 0 || mCharacters > TcpAssetProtocol::MAX_UID_CHARACTERS)
                    mState = State::Invalid;
            }
            continue;
        }
        mUid.push_back(static_cast<char>(byte));
        if (mContinuationLeft == 0) {
            mSequenceLength = byte < 0x80           ? 1
                              : (byte >> 5) == 0x6  ? 2
                              : (byte >> 4) == 0xE  ? 3
                              : (byte >> 3) == 0x1E ? 4
                                                    : 0;
            if (mSequenceLength == 0) {
                mState = State::Invalid;
                break;
            }
            mCodePoint = mSequenceLength == 1 ? byte : byte & (0x7F >> mSequenceLength);
            mContinuationLeft = mSequenceLength - 1;
        } else {
            if ((byte & 0xC0) != 0x80) {
                mState = State::Invalid;
                break;
            }
            mCodePoint = (mCodePoint << 6) | (byte & 0x3F);
            --mContinuationLeft;
        }
        // Not part of the else branch: a one-byte character is complete as soon as its lead is
        // read.
        if (mContinuationLeft == 0) {
            static constexpr uint32_t MIN_FOR_LENGTH[] = {0, 0, 0x80, 0x800, 0x10000};
            if (mCodePoint < MIN_FOR_LENGTH[mSequenceLength] || mCodePoint > 0x10FFFF ||
                (mCodePoint >= 0xD800 && mCodePoint <= 0xDFFF)) {
                mState = State::Invalid;
                break;
            }
            if (++mCharactersRead == mCharacters)
                mState = State::Complete;
        }
    }
    // No part of a refused UID stays readable through Uid.
    if (mState == State::Invalid)
        mUid.clear();
    return used;
}

std::span<const uint8_t> TcpAssetResponseReader::Feed(std::span<const uint8_t> bytes) {
    // An empty chunk carries no status byte, so bytes[0] must not be read.
    if (bytes.empty())
        return bytes;
    if (!mHasStatus) {
        mHasStatus = true;
        mStatus = bytes[0];
        // The first chunk loses its status byte here: of 8192 bytes received, 8191 belong to the
        // file.
        bytes = bytes.subspan(1);
    }
    if (!Delivered())
        return {};
    mFileBytes += bytes.size();
    return bytes;
}

}  // namespace MobileAssetStore

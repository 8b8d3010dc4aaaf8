#pragma once
// The asset request protocol over TCP, one request per connection:
//
//   client: 4 bytes  the UID's length in characters, signed 32-bit, most significant byte first
//   client: n bytes  the UID in UTF-8, no terminator
//   server: 1 byte   status: 0 = not delivered, anything else = the file follows
//   server: rest     the file's bytes up to the end of the stream
//
// Both readers take bytes as they arrive and never trust the peer: a length outside
// 1..MAX_UID_CHARACTERS or a UID that is not valid UTF-8 ends the request as invalid.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace MobileAssetStore {

class TcpAssetProtocol {
public:
    TcpAssetProtocol() = delete;
    static constexpr int32_t MAX_UID_CHARACTERS = 1024;
    static constexpr size_t READ_CHUNK = 8192;

    // The client's request bytes for a UID; empty when the UID is not valid UTF-8 or too long.
    static std::string EncodeRequest(std::string_view uid);
    // The number of code points of valid UTF-8 text; -1 when the text is not valid UTF-8.
    static int64_t CountCharacters(std::string_view text);
};

// The server side: reads one request.
class TcpAssetRequestReader {
public:
    enum class State { NeedMore, Complete, Invalid };

    // Consumes bytes up to the end of the request; returns how many were used (the rest belongs
    // to nobody: the protocol has one request per connection).
    size_t Feed(std::span<const uint8_t> bytes);
    State GetState() const { return mState; }
    // Valid once Complete.
    const std::string& Uid() const { return mUid; }

private:
    State mState = State::NeedMore;
    uint8_t mLengthBytes[4] = {};
    size_t mLengthRead = 0;
    int32_t mCharacters = -1;
    int32_t mCharactersRead = 0;
    int mContinuationLeft = 0;  // bytes still expected in the current UTF-8 sequence
    uint32_t mCodePoint = 0;
    int mSequenceLength = 0;
    std::string mUid;
};

// The client side: reads the status byte, then hands every further byte to the caller.
class TcpAssetResponseReader {
public:
    // The bytes of this chunk that belong to the file (after the status byte, when it was here).
    std::span<const uint8_t> Feed(std::span<const uint8_t> bytes);
    bool HasStatus() const { return mHasStatus; }
    // False before the status byte and when it was 0.
    bool Delivered() const { return mHasStatus && mStatus != 0; }
    uint64_t FileBytes() const { return mFileBytes; }

private:
    bool mHasStatus = false;
    uint8_t mStatus = 0;
    uint64_t mFileBytes = 0;
};

}  // namespace MobileAssetStore

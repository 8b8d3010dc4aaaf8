#pragma once
// The stand-in content filter: "POST nicknames/verify" with the form fields "uid" and "nickname",
// behind a bearer token. A name containing a word of the word list (ignoring case) is refused
// ({"error": "rejected"}); a name starting with "REVIEW" waits for a person (no verification
// code); any other name is approved with a verification code.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devstack/Records.h"
#include "platform/HttpServer.h"

namespace Lumaro::DevStack {

namespace RecordKind {
inline constexpr const char* ContentFilter = "contentFilter";  // uid, nickname, result, status
}

class ContentFilterStandIn {
public:
    // `authorization`: the whole "Authorization" value requests must carry ("Bearer ...").
    ContentFilterStandIn(std::string authorization, Records& records);

    // One word a line; blank lines and lines starting with "#" are skipped. False when the file
    // cannot be read (the list then stays as it was).
    bool LoadWordList(const std::string& path, std::string* error = nullptr);
    void SetWords(std::vector<std::string> words);

    // `path` below the filter's mount point ("/cf/v1" of the gateway), e.g. "/nicknames/verify".
    platform::HttpServerResponse Handle(const platform::HttpServerRequest& request, std::string_view path);

private:
    bool Refused(const std::string& upperName) const;

    std::string mAuthorization;
    Records& mRecords;
    mutable std::mutex mLock;
    std::vector<std::string> mWords;  // upper case
};

}  // namespace Lumaro::DevStack

#pragma once
// The records of the portal request pipeline.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/HttpClient.h"

namespace Lumaro::Client::Networking {

// Request headers in the order given; names compare ignoring case.
using HeaderMap = platform::HttpHeaders;
// Form fields in insertion order.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// The completion of every portal operation: the finished exchange (status line through the
// "status" pseudo-header, response headers, body, error text; empty error text means success) and
// the success flag. The exchange is valid for the duration of the call; it is null only when an
// operation refuses to send at all (an empty profile).
using WebRequestCallBack = std::function<void(const platform::HttpResponse* request, bool isSuccess)>;

// A request held back until the token is renewed.
struct WebRequest {
    std::string Url;
    HeaderMap Header;
    std::optional<std::string> PostData;  // none: a GET
    WebRequestCallBack Callback;
    std::string ApiScope;
    // Renewals this request has already waited for: one is enough, a request refused again after
    // it fails instead of queueing for ever.
    int Renewals = 0;
    double QueuedAt = 0;  // loop time in seconds
};

// The watch record of one request in flight, shared by the request and its timer: whichever
// finishes first decides.
struct RequestState {
    platform::HttpRequestHandle Request;
    bool IsTimedOut = false;
    bool IsFinished = false;
};

}  // namespace Lumaro::Client::Networking

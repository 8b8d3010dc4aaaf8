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
    // Drains this request has been sent from: once is enough to wait for a renewal, so a token
    // that is short-lived from the start cannot hold it back for ever.
    int Renewals = 0;
    // Set once a 401 has queued it for its own renewal; refused again after that re-send, it fails
    // instead of queueing for ever. Waiting for the first token is no renewal of this request.
    bool RenewedAfterRefusal = false;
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

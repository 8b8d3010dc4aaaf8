#pragma once

#include "bus/HttpExecutor.h"

namespace BusClient {

// Synchronous libcurl executor: no proxy, the request's time-out applied, http and https only.
class CurlHttpExecutor : public IHttpExecutor {
public:
    CurlHttpExecutor();
    ~CurlHttpExecutor() override;

    HttpResponse Execute(const HttpRequest& request) override;
};

}  // namespace BusClient

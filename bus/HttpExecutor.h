#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace BusClient {

struct HttpRequest {
    std::string url;
    std::string method;  // "GET" or "POST"
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    int32_t timeoutMs = 0;
};

struct HttpResponse {
    bool completed = false;  // an answer arrived, whatever its status
    int32_t status = 0;
    std::string body;
    std::string error;  // why it did not complete
};

// Runs one HTTP request synchronously. The bus library owns this interface so it stays free of
// any HTTP library; lumaro_bus_curl supplies the libcurl one. Executors raise an exception when
// the request cannot even be built.
class IHttpExecutor {
public:
    virtual ~IHttpExecutor() = default;
    virtual HttpResponse Execute(const HttpRequest& request) = 0;
};

}  // namespace BusClient

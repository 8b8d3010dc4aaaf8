#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus/HttpExecutor.h"
#include "bus/Logger.h"

namespace BusClient {

// The bus library's small queue of JSON HTTP requests. Requests are queued from any thread and
// executed one per BusClient::Update, synchronously, on the main loop.
class RestAccess {
public:
    using Callback = std::function<void(bool success, const std::string& text)>;
    using Headers = std::vector<std::pair<std::string, std::string>>;

    static constexpr const char* POSTMethod = "POST";
    static constexpr const char* GETMethod = "GET";
    static constexpr const char* JSONContentType = "application/json";

    struct RequestInfo {
        std::string url;
        std::string method;
        std::optional<nlohmann::json> bodyObject;
        std::optional<Headers> headers;
        int32_t timeout = 0;  // milliseconds
        Callback callback;
    };

    static void Request(Callback callback, const std::string& url, const std::string& method,
                        std::optional<nlohmann::json> body, std::optional<Headers> headers, int32_t timeout);
    static void Get(Callback callback, const std::string& url, std::optional<Headers> headers,
                    int32_t timeout);
    static void Post(Callback callback, const std::string& url, std::optional<nlohmann::json> body,
                     std::optional<Headers> headers, int32_t timeout);

    // Executes the first queued request, if any.
    static void Update(const Logger& log);

    // The process-wide executor; without one every request fails.
    static void SetExecutor(std::shared_ptr<IHttpExecutor> executor);
    static size_t Pending();
    static void Clear();
};

}  // namespace BusClient

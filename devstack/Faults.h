#pragma once
// Scripted faults of the stand-in HTTP services: per route an answer, a delay and a count.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumaro::DevStack {

struct Fault {
    std::string method;  // empty: any method; compared ignoring case
    // A path prefix: matches the path itself and every path continuing with "/" below it. With a
    // query ("/a?x=1&y=2") only requests whose query has each of its "name=value" pieces match.
    std::string path;
    int status = 0;  // 0: after the delay the request is served as usual
    std::string body;
    std::string contentType = "application/json";
    double delaySeconds = 0;
    int count = -1;  // requests it still applies to; -1: until removed or cleared

    // An answer instead of the service's: Fault::Answer("/roomservice", 503).Times(1).
    static Fault Answer(std::string path, int status, std::string body = {});
    // A delay before the service answers as usual.
    static Fault Delay(std::string path, double seconds);
    Fault& Times(int times) {
        count = times;
        return *this;
    }
    Fault& Only(std::string httpMethod) {
        method = std::move(httpMethod);
        return *this;
    }
};

// JSON keys: "method", "path", "status", "body", "contentType", "delay" (seconds), "count".
void to_json(nlohmann::json& j, const Fault& fault);
// Throws nlohmann::json exceptions for a missing "path" or values of the wrong type.
void from_json(const nlohmann::json& j, Fault& fault);

// Thread-safe; consulted by every HTTP worker for each request.
class Faults {
public:
    struct Entry {
        int id = 0;
        Fault fault;
    };

    int Add(Fault fault);
    bool Remove(int id);
    void Clear();
    std::vector<Entry> List() const;

    // The first fault (in the order added) matching the request, with its count taken down by one;
    // a fault whose count reaches 0 is removed.
    // `target` is the request's path, with its query if it has one.
    std::optional<Fault> Take(std::string_view method, std::string_view target);

    // Sleeps for a fault's delay; ends early when faults are cleared or Interrupt is called.
    void Delay(double seconds);
    // Ends every running delay, now and for good (the services are stopping).
    void Interrupt();

    static bool PathMatches(std::string_view prefix, std::string_view target);

private:
    mutable std::mutex mLock;
    std::condition_variable mWake;
    std::vector<Entry> mEntries;
    int mNextId = 1;
    uint64_t mClearGeneration = 0;
    bool mInterrupted = false;
};

}  // namespace Lumaro::DevStack

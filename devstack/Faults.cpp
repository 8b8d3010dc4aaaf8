/*
 * Keeps a list of scripted faults and hands them out to matching requests. Take finds the first
 * entry whose method and path fit, counts it down and returns a copy; Delay then lets a worker
 * wait out a fault's seconds. One mutex guards the entries and the two things that end a wait
 * early, the clear generation and the interrupted flag. The JSON functions convert a Fault to and
 * from its text form.
 */
#include "devstack/Faults.h"

#include <algorithm>
#include <chrono>

#include "platform/HttpServer.h"
#include "platform/Text.h"

namespace Lumaro::DevStack {

void to_json(nlohmann::json& j, const Fault& fault) {
    j = nlohmann::json{{"method", fault.method},
                       {"path", fault.path},
                       {"status", fault.status},
                       {"body", fault.body},
                       {"contentType", fault.contentType},
                       {"delay", fault.delaySeconds},
                       {"count", fault.count}};
}

void from_json(const nlohmann::json& j, Fault& fault) {
    // Starts from the defaults, so absent keys do not keep values the caller's object had before.
    fault = Fault{};
    j.at("path").get_to(fault.path);
    if (j.contains("method"))
        j.at("method").get_to(fault.method);
    if (j.contains("status"))
        j.at("status").get_to(fault.status);
    if (j.contains("body")) {
        // A JSON body may be given as a value instead of a text.
        const auto& body = j.at("body");
        fault.body = body.is_string() ? body.get<std::string>() : body.dump();
    }
    if (j.contains("contentType"))
        j.at("contentType").get_to(fault.contentType);
    if (j.contains("delay"))
        j.at("delay").get_to(fault.delaySeconds);
    if (j.contains("count"))
        j.at("count").get_to(fault.count);
}

Fault Fault::Answer(std::string path, int status, std::string body) {
    Fault fault;
    fault.path = std::move(path);
    fault.status = status;
    fault.body = std::move(body);
    return fault;
}

// Leaves status at 0, which marks a fault that only delays.
Fault Fault::Delay(std::string path, double seconds) {
    Fault fault;
    fault.path = std::move(path);
    fault.delaySeconds = seconds;
    return fault;
}

namespace {

// Whether every "name=value" piece of `wanted` is one of the pieces of `query`.
bool QueryContains(std::string_view query, std::string_view wanted) {
    // Whole pieces are compared, in any order and without decoding: "x=1" is found in "y=2&x=1"
    // but not in "x=10". Empty pieces count as found.
    while (!wanted.empty()) {
        const size_t end = wanted.find('&');
        const std::string_view piece = wanted.substr(0, end);
        bool found = piece.empty();
        for (std::string_view rest = query; !found && !rest.empty();) {
            const size_t next = rest.find('&');
            found = rest.substr(0, next) == piece;
            rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        }
        if (!found)
            return false;
        wanted = end == std::string_view::npos ? std::string_view{} : wanted.substr(end + 1);
    }
    return true;
}

}  // namespace

bool Faults::PathMatches(std::string_view prefix, std::string_view target) {
    const size_t mark = target.find('?');
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
    const std::string_view path = target.substr(0, mark);
    // A prefix without "?" ignores the request's query. "/a?x=1" matches "/a/b?y=2&x=1": the query
    // is checked first, then "/a" alone against "/a/b".
    if (const size_t wanted = prefix.find('?'); wanted != std::string_view::npos) {
        if (!QueryContains(query, prefix.substr(wanted + 1)))
            return false;
        prefix = prefix.substr(0, wanted);
    }
    return platform::PathUnderPrefix(path, prefix);
}

int Faults::Add(Fault fault) {
    std::lock_guard guard(mLock);
    // A fault with count 0 uses up an id but is not stored, so Remove later returns false for it.
    const int id = mNextId++;
    if (fault.count != 0)
        mEntries.push_back({id, std::move(fault)});
    return id;
}

bool Faults::Remove(int id) {
    std::lock_guard guard(mLock);
    auto it = std::find_if(mEntries.begin(), mEntries.end(), [id](const Entry& e) { return e.id == id; });
    if (it == mEntries.end())
        return false;
    mEntries.erase(it);
    return true;
}

void Faults::Clear() {
    {
        std::lock_guard guard(mLock);
        mEntries.clear();
        // A new generation tells the delays already running to stop, while delays begun afterwards
        // wait as usual.
        ++mClearGeneration;
    }
    mWake.notify_all();
}

std::vector<Faults::Entry> Faults::List() const {
    std::lock_guard guard(mLock);
    return mEntries;
}

std::optional<Fault> Faults::Take(std::string_view method, std::string_view target) {
    std::lock_guard guard(mLock);
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
        Fault& fault = it->fault;
        if (!fault.method.empty() && !platform::EqualsIgnoreCase(fault.method, method))
            continue;
        if (!PathMatches(fault.path, target))
            continue;
        // Copied before the countdown, so the last use still returns a count of 1. Negative counts
        // are never taken down. Matching and counting share one lock, so two workers cannot both
        // take the last use.
        Fault taken = fault;
        if (fault.count > 0 && --fault.count == 0)
            mEntries.erase(it);
        return taken;
    }
    return std::nullopt;
}

void Faults::Delay(double seconds) {
    if (seconds <= 0)
        return;
    std::unique_lock lock(mLock);
    const uint64_t generation = mClearGeneration;
    // The predicate is checked before sleeping and at each wake-up, so a stray wake-up does not
    // shorten the delay, and after Interrupt the call returns at once.
    mWake.wait_for(lock, std::chrono::duration<double>(seconds),
                   [&] { return mInterrupted || mClearGeneration != generation; });
}

void Faults::Interrupt() {
    {
        std::lock_guard guard(mLock);
        mInterrupted = true;
    }
    mWake.notify_all();
}

}  // namespace Lumaro::DevStack

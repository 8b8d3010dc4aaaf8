/*
 * Runs one HTTP request to its end on the calling thread, using a libcurl easy handle made for
 * that call alone. The constructor sees to it that libcurl is initialised once per process;
 * Execute then turns the request into options, performs it and fills the response. An unusable
 * address raises BusException, while another transfer failure comes back as a response with
 * completed false and an error text. A 404 still counts as completed, since status codes are left
 * to the caller.
 */
#include "bus/curl/CurlHttpExecutor.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "bus/BusException.h"

namespace BusClient {

namespace {

// The body arrives in pieces. Returning a number other than the size offered makes libcurl abort
// the transfer, so the full size is returned after appending.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlHttpExecutor::CurlHttpExecutor() {
    GlobalInit();
}

CurlHttpExecutor::~CurlHttpExecutor() = default;

HttpResponse CurlHttpExecutor::Execute(const HttpRequest& request) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        throw BusException("curl_easy_init failed");
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    for (const auto& [name, value] : request.headers) {
        curl_slist* next = curl_slist_append(headers.get(), (name + ": " + value).c_str());
        if (next == nullptr) {
            throw BusException("curl_slist_append failed");
        }
        // curl_slist_append returns the head of the list, which from the second header on is the
        // pointer already owned. Without the release, reset would free the list just extended.
        headers.release();
        headers.reset(next);
    }

    HttpResponse response;
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Keeps libcurl from using signals for its time-outs, which would not suit a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    if (request.timeoutMs > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs));
    }
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        const std::string& body = request.body ? *request.body : std::string();
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        // Copies the body during this call, so the size must already be set.
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (request.body) {
            // A GET with a body: send it as the request content without turning it into a POST.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->size()));
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
        }
    }

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
        throw BusException(std::string("Invalid request address: ") +
                           (error[0] ? error : curl_easy_strerror(code)));
    }
    long status = 0;
    // Stays 0 when no response line arrived.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int32_t>(status);
    if (code == CURLE_OK) {
        response.completed = true;
    } else {
        response.completed = false;
        response.error = error[0] ? error : curl_easy_strerror(code);
        // A partly received body is dropped, so a failed response carries only its error and
        // whatever status was seen.
        response.body.clear();
    }
    return response;
}

}  // namespace BusClient

/*
 * Exercises RestAccess through libcurl against a small HTTP server in the same process. A test
 * queues requests, calls Update to run them, and then compares the Outcome filled by the callback
 * with the log and with what the server recorded. The queue and the executor are static, so the
 * fixture resets them before and after each test. The server answers on its own thread and shares
 * its answer and its record with the test under a lock.
 */
#include <gtest/gtest.h>

#include <microhttpd.h>

#include <mutex>

#include "ScriptedPeer.h"
#include "bus/RestAccess.h"
#include "bus/curl/CurlHttpExecutor.h"

using BusClient::RestAccess;
using namespace BusTest;

namespace {

// A local HTTP server answering every request with a fixed status and body, recording what came.
class HttpServer {
public:
    struct Seen {
        std::string method;
        std::string path;
        std::string contentType;
        std::string custom;
        std::string body;
    };

    HttpServer() {
        // Port 0 lets the system choose a free port, which is read back below. The daemon runs
        // Handle on its own thread and passes this object as the first argument.
        mDaemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
                                   &Handle, this, MHD_OPTION_END);
        if (mDaemon == nullptr) {
            throw std::runtime_error("cannot start the HTTP server");
        }
        mPort = MHD_get_daemon_info(mDaemon, MHD_DAEMON_INFO_BIND_PORT)->port;
    }
    // Stopping the daemon ends its thread before the members that Handle uses are destroyed.
    ~HttpServer() { MHD_stop_daemon(mDaemon); }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(mPort) + path;
    }
    // The answer stays in force for later requests until it is replaced.
    void Answer(unsigned status, std::string body) {
        std::lock_guard guard(mLock);
        mStatus = status;
        mBody = std::move(body);
    }
    // Returns a copy, so the test can go through it without holding the lock.
    std::vector<Seen> Requests() const {
        std::lock_guard guard(mLock);
        return mSeen;
    }

private:
    struct Upload {
        std::string body;
    };

    // libmicrohttpd calls this several times for one request: once when the headers are in, again
    // for pieces of the body, and finally with a size of 0. The state pointer carries the Upload
    // between these calls, and only the final call records the request and answers it.
    static MHD_Result Handle(void* self, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* data, size_t* size, void** state) {
        auto* server = static_cast<HttpServer*>(self);
        if (*state == nullptr) {
            *state = new Upload();
            return MHD_YES;
        }
        auto* upload = static_cast<Upload*>(*state);
        if (*size > 0) {
            // The piece is only valid during this call, so it is copied. Setting the size to 0
            // afterwards tells the library that all of it was consumed.
            upload->body.append(data, *size);
            *size = 0;
            return MHD_YES;
        }
        const auto header = [&](const char* name) {
            const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
            // The lookup gives null for a header that was not sent, and a std::string must not be
            // built from null.
            return value ? std::string(value) : std::string();
        };
        std::string body;
        unsigned status = 0;
        {
            // Record and answer are handled under one lock, which is released before the response
            // is queued.
            std::lock_guard guard(server->mLock);
            server->mSeen.push_back({method, url, header("Content-Type"), header("X-Custom"), upload->body});
            body = server->mBody;
            status = server->mStatus;
        }
        delete upload;
        *state = nullptr;
        // The body is a local string and the response may go out after this function has returned,
        // so the library has to make its own copy.
        MHD_Response* response =
            MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
        const MHD_Result result = MHD_queue_response(connection, status, response);
        // Drops this function's reference only. The queued response is kept by the connection
        // until it has been sent.
        MHD_destroy_response(response);
        return result;
    }

    MHD_Daemon* mDaemon = nullptr;
    uint16_t mPort = 0;
    mutable std::mutex mLock;
    unsigned mStatus = 200;
    std::string mBody;
    std::vector<Seen> mSeen;
};

struct Outcome {
    bool called = false;
    bool success = false;
    std::string text;
};

// The callback keeps a reference, so the Outcome must outlive the Update call that runs the
// request.
RestAccess::Callback Into(Outcome& outcome) {
    return [&outcome](bool success, const std::string& text) { outcome = {true, success, text}; };
}

class RestAccessTest : public ::testing::Test {
protected:
    // Requests left over from another test would take up an Update call and upset the counts, so
    // the queue is emptied first.
    void SetUp() override {
        RestAccess::Clear();
        RestAccess::SetExecutor(std::make_shared<BusClient::CurlHttpExecutor>());
        logger = log.MakeLogger();
    }
    void TearDown() override {
        RestAccess::Clear();
        RestAccess::SetExecutor(nullptr);
    }

    HttpServer http;
    LogRecorder log;
    BusClient::Logger logger;
};

}  // namespace

TEST_F(RestAccessTest, EmptyAddressIsAnsweredWithoutTraffic) {
    Outcome outcome;
    // An empty address still reaches the callback, as a failure with empty text, and only once
    // Update runs.
    RestAccess::Get(Into(outcome), "", std::nullopt, 1000);
    RestAccess::Update(logger);
    EXPECT_TRUE(outcome.called);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.text, "");
    EXPECT_TRUE(log.Contains("[BusClient] Executed null url request, dummy?"));
    EXPECT_TRUE(http.Requests().empty());
}

// Success here means that an HTTP answer arrived, whatever its status: a 404 gives true along with
// its body. Callers that care about the status cannot tell it from the flag.
TEST_F(RestAccessTest, AnyAnswerCountsAsCompleted) {
    http.Answer(404, "not here");
    Outcome outcome;
    RestAccess::Get(Into(outcome), http.Url("/missing"), std::nullopt, 2000);
    RestAccess::Update(logger);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.text, "not here");
    EXPECT_TRUE(log.Contains("[BusClient] Executing GET http request " + http.Url("/missing")));
    EXPECT_TRUE(
        log.Contains("[BusClient] Got Response 404 from Server for GET => " + http.Url("/missing") + " "));
    EXPECT_TRUE(log.Contains("[BusClient] Executed http request " + http.Url("/missing") +
                             ", res message = not here"));
}

TEST_F(RestAccessTest, OneRequestPerUpdateWithBodyAndHeaders) {
    http.Answer(200, R"({"ok":true})");
    Outcome first, second;
    RestAccess::Post(Into(first), http.Url("/report"), nlohmann::json{{"state", 2}},
                     RestAccess::Headers{{"X-Custom", "yes"}}, 2000);
    RestAccess::Request(Into(second), http.Url("/other"), "PUT", std::nullopt, std::nullopt, 2000);
    // Queuing alone sends nothing: both requests wait for an Update call.
    EXPECT_EQ(RestAccess::Pending(), 2u);

    // One Update runs one request, the oldest first, so the second callback has to stay untouched
    // until the next call.
    RestAccess::Update(logger);
    EXPECT_TRUE(first.called && first.success);
    EXPECT_FALSE(second.called);
    RestAccess::Update(logger);
    EXPECT_TRUE(second.called && second.success);
    EXPECT_EQ(second.text, R"({"ok":true})");

    const auto requests = http.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"state":2})");
    EXPECT_EQ(requests[0].contentType, "application/json");
    EXPECT_EQ(requests[0].custom, "yes");
    EXPECT_EQ(requests[1].method, "GET") << "any method other than POST is sent as GET";
    // The JSON content type is sent even though this request has neither a body nor headers of its
    // own.
    EXPECT_EQ(requests[1].contentType, "application/json");
}

TEST_F(RestAccessTest, FailuresAreReportedAsText) {
    // Nothing listens: the request does not complete.
    Outcome refused;
    // ClosedPort gives a port whose listener is already gone, so the connection is refused and
    // there is no status, which the text shows as 0.
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
    RestAccess::Get(Into(refused), closed, std::nullopt, 2000);
    RestAccess::Update(logger);
    EXPECT_FALSE(refused.success);
    // Searching backwards from position 0 can only match at the start, so this compares a prefix.
    // What follows the line break is not pinned down.
    EXPECT_EQ(
        refused.text.rfind(
            "[BusClient] Got Error Response 0 from Server while trying to execute GET => " + closed + "\n",
            0),
        0u)
        << refused.text;
    EXPECT_FALSE(log.Errors().empty());

    // No executor: the request is built but cannot run.
    RestAccess::SetExecutor(nullptr);
    Outcome none;
    // Queuing works without an executor. The failure comes with Update, and its text names the
    // timeout and the address of the request.
    RestAccess::Get(Into(none), http.Url("/y"), std::nullopt, 1500);
    RestAccess::Update(logger);
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.text.rfind("Request Timeout: 1500\nRequest Uri: " + http.Url("/y") +
                                  "\nNo HTTP executor is configured\n",
                              0),
              0u)
        << none.text;

    // Only http and https addresses are fetched.
    RestAccess::SetExecutor(std::make_shared<BusClient::CurlHttpExecutor>());
    Outcome file;
    // libcurl can read file addresses by itself, so without a restriction this request could
    // return the content of a local file.
    RestAccess::Get(Into(file), "file:///etc/hostname", std::nullopt, 1000);
    RestAccess::Update(logger);
    EXPECT_FALSE(file.success);
    EXPECT_NE(file.text.find("Request Uri: file:///etc/hostname"), std::string::npos) << file.text;
}

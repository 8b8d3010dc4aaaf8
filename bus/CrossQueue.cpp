/*
 * Numbers threads from 1 upward, each on its first call, and renders a queue failure as text, with
 * a placeholder for any cursor the exception does not carry.
 */
#include "bus/CrossQueue.h"

namespace BusClient {

int32_t CurrentThreadId() {
    static std::atomic<int32_t> next{1};
    thread_local const int32_t id = next.fetch_add(1);
    return id;
}

std::string CrossQueueException::ToString() const {
    const std::string message = what();
    return Format("{0}\n{1}\n{2}\n{3}", message.empty() ? std::string("<msg_not_provided>") : message,
                  Reading ? Reading->ToString() : std::string("<reading_not_provided.>"),
                  Writting ? Writting->ToString() : std::string("<writting_not_provided.>"), StackTrace());
}

}  // namespace BusClient

/*
 * Carries a failure's raise site as text and gets trace or message text out of stored exceptions,
 * so that code holding only an exception_ptr can still log it.
 */
#include "bus/BusException.h"

#include <typeinfo>

namespace BusClient {

BusException::BusException(const std::string& message, ThrowSite where)
    : std::runtime_error(message), mWhere(where) {}

std::string BusException::StackTrace() const {
    return std::string("   at ") + mWhere.function + " in " + mWhere.file + ":line " +
           std::to_string(mWhere.line);
}

std::string StackTraceOf(const std::exception& failure) {
    // The cast looks at the dynamic type, so classes derived from BusException report their raise
    // site too.
    if (const auto* own = dynamic_cast<const BusException*>(&failure)) {
        return own->StackTrace();
    }
    return std::string("   at <no trace> (") + typeid(failure).name() + ")";
}

std::string StackTraceOf(const std::exception_ptr& failure) {
    if (!failure) {
        return {};
    }
    try {
        // An exception_ptr gives no direct access to its object, so it is rethrown and caught by
        // reference, which keeps the dynamic type for the overload above.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return StackTraceOf(e);
    } catch (...) {
        return "   at <no trace>";
    }
}

std::string MessageOf(const std::exception_ptr& failure) {
    if (!failure) {
        return {};
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace BusClient

#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace BusClient {

// Where a failure was raised. (std::source_location is not usable with every compiler we build
// with, the builtins are.)
struct ThrowSite {
    const char* file = "";
    unsigned line = 0;
    const char* function = "";

    static constexpr ThrowSite Current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                       const char* function = __builtin_FUNCTION()) {
        return ThrowSite{file, line, function};
    }
};

// Base of the library's own failures. It remembers where it was raised, which is what the
// error logs show in place of a stack trace.
class BusException : public std::runtime_error {
public:
    explicit BusException(const std::string& message, ThrowSite where = ThrowSite::Current());

    const ThrowSite& Where() const noexcept { return mWhere; }
    std::string StackTrace() const;

private:
    ThrowSite mWhere;
};

// A value codec failure: short input, a length that does not fit, an unknown tag.
class CodecException : public BusException {
public:
    using BusException::BusException;
};

// A socket call failed or the transport met a frame it cannot read.
class TransportException : public BusException {
public:
    using BusException::BusException;
};

// Best available trace text for any failure: the raise site for the library's own ones.
std::string StackTraceOf(const std::exception& failure);
std::string StackTraceOf(const std::exception_ptr& failure);
// what() of a stored failure, or an empty text.
std::string MessageOf(const std::exception_ptr& failure);

}  // namespace BusClient

/*
 * Turns a socket error into a kind of failure, and a kind into text for the user by way of a
 * message key. A connect that times out, for example, goes from ETIMEDOUT to Unreachable to
 * failunreach, filled with the address and port. Kinds such as Full or Broken have no errno value
 * here; callers pass them to DescribeFailure directly.
 */
#include "presenter/ConnectionFailure.h"

#include "common/text/PresenterMessages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lifecycle {

Failure FailureForConnectError(int error) {
    switch (error) {
    case EINVAL:
        return Failure::NameNotFound;
    case ECONNREFUSED:
        return Failure::Refused;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
#ifdef EHOSTDOWN // Windows has no such value: its host-down code is mapped to EHOSTUNREACH
    case EHOSTDOWN:
#endif
    case ENETDOWN:
    case EADDRNOTAVAIL:
        return Failure::Unreachable;
    case ECONNRESET:
    case EPIPE:
        return Failure::Closed;
    default:
        return Failure::Other;
    }
}

std::string DescribeFailure(Failure failure, const std::string& address, int port, int error) {
    // The starting value covers a Failure value outside the enumerators, which matches no case
    // below.
    const char* key = "failother";
    switch (failure) {
    case Failure::NameNotFound:
        key = "failname";
        break;
    case Failure::Refused:
        key = "failrefused";
        break;
    case Failure::Unreachable:
        key = "failunreach";
        break;
    case Failure::Full:
        key = "failfull";
        break;
    case Failure::StoppedAnswering:
        key = "failsilent";
        break;
    case Failure::Broken:
        key = "failbroken";
        break;
    case Failure::Closed:
        key = "failclosed";
        break;
    case Failure::Other:
        key = "failother";
        break;
    }
    // An address is at most 64 characters (the General page's limit); the buffer leaves room for any text.
    char text[1024];
    // The table's text is the format string, so its placeholders must match these arguments in
    // type and order: failname takes the address alone, failother the address, port and system
    // error text, and the rest the address and port.
    if (failure == Failure::NameNotFound)
        std::snprintf(text, sizeof text, PresenterMessages().lookup(key).c_str(), address.c_str());
    else if (failure == Failure::Other)
        std::snprintf(text, sizeof text, PresenterMessages().lookup(key).c_str(), address.c_str(), port,
                      std::strerror(error));
    else
        std::snprintf(text, sizeof text, PresenterMessages().lookup(key).c_str(), address.c_str(), port);
    return text;
}

} // namespace lifecycle

#pragma once
// Why a connection to a station failed or ended, in words the user can act on. Each reason names the address and
// the port; the texts come from the keyed message table.

#include <string>

namespace lifecycle {

enum class Failure {
    NameNotFound,     // the address is a name that does not resolve
    Refused,          // nothing listens at the address and port
    Unreachable,      // no route, or no answer within the connect time
    Full,             // accepted and closed at once, and the station's discovery port says Busy
    StoppedAnswering, // frames went out and no acknowledgement came back
    Broken,           // the station sent bytes that are not messages
    Closed,           // the station ended the connection
    Other,            // any other socket error
};

// The kind of a connect error (an errno value; EINVAL is a name that did not resolve).
Failure FailureForConnectError(int error);
// One or two lines for the user: what happened at ADDRESS, port PORT, and what to check. `error` fills the
// text of Failure::Other.
std::string DescribeFailure(Failure failure, const std::string& address, int port, int error = 0);

} // namespace lifecycle

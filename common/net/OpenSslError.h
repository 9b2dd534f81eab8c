#pragma once
// The reason OpenSSL gives for its last failure, appended to what failed, for error texts a person reads.

#include <string>

// "what (the error string of OpenSSL's oldest queued error)", or `what` alone when none is queued. Empties the
// calling thread's error queue.
std::string WithOpenSslReason(const std::string& what);

/*
 * Formats OpenSSL's oldest queued error into the message and drops the rest, so a later failure
 * cannot report a stale reason.
 */
#include "common/net/OpenSslError.h"

#include <openssl/err.h>

std::string WithOpenSslReason(const std::string& what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return what + " (" + text + ")";
}

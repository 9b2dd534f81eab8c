/*
 * Compares a browser's code and password fields with the expected ones, and packs one such try
 * into a callable that wipes its copies after use.
 */
#include "station/BrowserCodeCheck.h"

#include <sodium.h>

namespace browsercode {

bool CodeMatches(const CodeField& field, std::string_view shown) {
    if (shown.empty() || shown.size() > field.size())
        return false;
    // Zero filling makes bytes after the code count: "4821" matches a field of those four
    // characters and then zeros, but not "48213".
    CodeField expected{};
    for (size_t i = 0; i < shown.size(); ++i)
        expected[i] = uint8_t(shown[i]);
    // sodium_memcmp takes the same time whichever byte differs.
    return sodium_memcmp(field.data(), expected.data(), field.size()) == 0;
}

std::function<bool()> MakeProof(const CodeField& code, const PasswordField& password, std::string shown,
                                std::function<bool(const uint8_t*, size_t)> checkPassword) {
    // The lambda is mutable because it wipes its own fields, so a proof is good for one call.
    return [code = CodeField(code), password = PasswordField(password), shown = std::move(shown),
            checkPassword = std::move(checkPassword)]() mutable {
        const bool codeRight = CodeMatches(code, shown);
        // Without a checker the password part counts as right.
        const bool passwordRight = !checkPassword || checkPassword(password.data(), password.size());
        sodium_memzero(password.data(), password.size());
        sodium_memzero(code.data(), code.size());
        return codeRight & passwordRight;
    };
}

} // namespace browsercode

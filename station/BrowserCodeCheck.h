#pragma once
// BrowserCodeCheck: how a browser presenter's screen code and password are checked together (the page sends both
// inside its TLS session, BrowserProtocol.h). One try: the code field against the code shown when the try came
// in, and the password field against the stored password, both always checked so the time taken says nothing of
// which one was wrong. Runs on the password check worker's thread (PasswordCheckWorker::SubmitProof).

#include "common/net/BrowserProtocol.h"
#include "common/net/WireProtocol.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace browsercode {

using CodeField = std::array<uint8_t, wire::kScreenCodeFieldSize>;
using PasswordField = std::array<uint8_t, wire::kPasswordFieldSize>;

// True when the field holds exactly `shown` (a code of at most 16 bytes) and zeros after it; in constant time
// over the field. An empty `shown` matches nothing.
bool CodeMatches(const CodeField& field, std::string_view shown);

// The try as a proof for the worker: it owns copies of the fields and of the code, and checks the password with
// `checkPassword` (StationSettings::CheckPassword on the station; none when no password is asked for).
std::function<bool()> MakeProof(const CodeField& code, const PasswordField& password, std::string shown,
                                std::function<bool(const uint8_t*, size_t)> checkPassword);

} // namespace browsercode

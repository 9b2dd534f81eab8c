#pragma once
// The name this presenter announces to stations in its hello, for their labels and menus: its user's full name
// when the password database has one, else the host name up to its first ".", else the login name.

#include <string>
#include <string_view>

std::string PresenterDisplayName();
// The rule on its own. gecos is the password database's comment field: the full name is its part before the first
// ",". The result is cut as wire::DisplayNameFrom cuts it; empty when nothing is left of any of the three.
std::string PresenterDisplayNameFrom(std::string_view gecos, std::string_view host, std::string_view login);

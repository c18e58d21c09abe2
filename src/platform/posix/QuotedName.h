#pragma once

#include <string>

// A display's name from the environment as it stands in a line for the user: quoted, cut short,
// control bytes replaced, so that it can neither break the line nor bury it.
std::string QuotedName(const std::string& name);

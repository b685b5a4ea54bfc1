// Version 4 UUIDs from the operating system's random source, for the ids of new rows.
#pragma once

#include <string>

namespace uuid {

// Lower-case, hyphenated, 36 characters: "xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx" with N one of 8, 9, a, b.
std::string v4();

}  // namespace uuid

// The guest-portal texts: one JSON document built into the program (guest_texts.json beside this file), an object
// with one member per language code, each an object from text key to text. The application never shows them; it
// sends them to the gateway with every push.
#pragma once

#include <string_view>

#include "base/json.hpp"

namespace portal {

// The parsed table, members in ascending byte order of their names. Parsed once, on first use, from any thread;
// an empty object if the document did not parse.
const SortedJson& texts();

// The document as it is built in.
std::string_view texts_document();

// The native name of a language code ("Deutsch" for "de"), or the code itself for a code not known here.
std::string_view language_name(std::string_view code);

}  // namespace portal

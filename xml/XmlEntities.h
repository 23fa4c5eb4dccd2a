#pragma once

#include <cstddef>
#include <string>

// Character data with its references expanded: &lt; &amp; &gt; &apos; &quot;
// and numeric ones (&#65; &#x42;) as UTF-8. Anything else after '&' is kept
// as it stands. length -1: up to the first NUL.
std::string DecodeEntities(const char* text, int length);

// The same, appended to out.
void AppendDecodedEntities(std::string& out, const char* text, size_t length);

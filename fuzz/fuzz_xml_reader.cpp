// Parses any input with CXmlReader and walks every element with every
// navigation call. Faults the sanitizers cannot see abort.
#include "CXmlReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void CheckText(const std::string& text, size_t size)
{
    Check(text.find('\0') == std::string::npos);
    Check(text.size() <= size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    CXmlReader reader(text, size);
    Check(reader.WellFormed() == reader.ErrorText().empty());

    // Depth first over every element, without recursion.
    size_t depth = 0;
    for (;;) {
        if (reader.FindElement()) {
            CheckText(reader.ElementText(), size);
            while (reader.FindChildElement()) {
                CheckText(reader.ChildElementText(), size);
            }
            reader.RewindChildren();
            Check(reader.EnterElement());
            ++depth;
            continue;
        }
        if (!reader.LeaveElement()) {
            break;
        }
        --depth;
    }
    Check(depth == 0);

    // Searches by a name taken from the input, at the top and one level in.
    const std::string name(text, size < 8 ? size : 8);
    reader.Rewind();
    while (reader.FindElement(name.c_str())) {
        CheckText(reader.ElementText(), size);
        if (reader.FindChildElement(name.c_str())) {
            CheckText(reader.ChildElementText(), size);
        }
        if (reader.EnterElement()) {
            reader.FindElement(name.c_str());
            reader.RewindElements();
            reader.FindChildElement(nullptr);
            reader.LeaveElement();
        }
    }
    reader.RewindElements();
    reader.FindChildElement("");

    // The same reader again, on the second half.
    reader.SetDocument(text + size / 2, size - size / 2);
    Check(reader.WellFormed() == reader.ErrorText().empty());
    if (reader.FindChildElement(nullptr)) {
        CheckText(reader.ChildElementText(), size);
    }
    reader.Rewind();
    return 0;
}

/*
 * Feeds CXmlReader documents built to strain it (100000-deep nesting with and without end tags,
 * 200000 stray end tags, a million siblings, a 5 << 20 byte attribute, every byte value in each
 * tag position, and a saved fuzz corpus) and walks each result. Walk visits each element once with
 * iterative find, enter and leave calls, checks every element's and child's text for NUL bytes and
 * for length beyond the document, and requires the walk to end at the top level. Tests pair exact
 * error text with the element count and the deepest level that walk reports.
 */
#include "BuiltPaths.h"
#include "CXmlReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Hostile input: any bytes, any length, any depth.
namespace {

// Counts from one walk: elements found, the deepest level entered (the root counts as 1), and one
// message per broken rule.
struct WalkResult
{
    size_t elements = 0;
    size_t maxDepth = 0;
    std::vector<std::string> faults;
};

// Records a fault for either of two things no element text may have: a NUL byte, or more bytes
// than the document it came from.
void CheckText(const std::string& text, size_t documentLength, WalkResult& result)
{
    if (text.find('\0') != std::string::npos) {
        result.faults.push_back("NUL byte in text");
    }
    if (text.size() > documentLength) {
        result.faults.push_back("text longer than the document");
    }
}

// Every element once, depth first, with every navigation call; no recursion.
WalkResult Walk(CXmlReader& reader, size_t documentLength)
{
    WalkResult result;
    // WellFormed must be true exactly when ErrorText is empty.
    if (reader.WellFormed() != reader.ErrorText().empty()) {
        result.faults.push_back("WellFormed disagrees with ErrorText");
    }
    // Rewind first, so the walk starts at the top whatever earlier calls left.
    reader.Rewind();
    size_t depth = 0;
    for (;;) {
        if (reader.FindElement()) {
            ++result.elements;
            CheckText(reader.ElementText(), documentLength, result);
            // Every child's text is checked too, covering the second text accessor on the same
            // elements.
            while (reader.FindChildElement()) {
                CheckText(reader.ChildElementText(), documentLength, result);
            }
            // A failed FindChildElement leaves the child cursor on the last child, and
            // EnterElement starts at the current child, so without this rewind the walk inside
            // would begin after the last child and miss all of them.
            reader.RewindChildren();
            if (!reader.EnterElement()) {
                result.faults.push_back("EnterElement failed on a found element");
                break;
            }
            // depth is raised before the max, so entering the root records depth 1.
            result.maxDepth = std::max(result.maxDepth, ++depth);
            continue;
        }
        // No further element at this level: climb out, where FindElement carries on after the
        // element just left; LeaveElement failing means the top level is finished.
        if (!reader.LeaveElement()) {
            break;
        }
        --depth;
    }
    // depth back at 0 means each EnterElement was matched by a LeaveElement.
    if (depth != 0) {
        result.faults.push_back("walk ended below the top");
    }
    // Leaves the element cursor rewound, with the walk's own reading done.
    reader.RewindElements();
    return result;
}

WalkResult ParseAndWalk(const std::string& text)
{
    CXmlReader reader(text.data(), text.size());
    return Walk(reader, text.size());
}

std::string Repeat(const std::string& part, size_t count)
{
    std::string text;
    text.reserve(part.size() * count);
    for (size_t i = 0; i < count; ++i) {
        text += part;
    }
    return text;
}

TEST(XmlReaderInput, DeepNestingNeedsNoRecursion)
{
    const size_t depth = 100000;
    // 100000 nested "a" elements around one "x": both parsing and the walk must reach depth 100000
    // without running out of stack.
    const std::string text = Repeat("<a>", depth) + "x" + Repeat("</a>", depth);
    CXmlReader reader(text.data(), text.size());
    EXPECT_TRUE(reader.WellFormed());
    const WalkResult walk = Walk(reader, text.size());
    EXPECT_EQ(walk.elements, depth);
    EXPECT_EQ(walk.maxDepth, depth);
    EXPECT_TRUE(walk.faults.empty());
}

TEST(XmlReaderInput, DeepUnendedNestingEndsFlat)
{
    const size_t depth = 100000;
    const std::string text = Repeat("<a>", depth);
    CXmlReader reader(text.data(), text.size());
    // With no end tags each "a" is closed as not ended and its children become its following
    // siblings, so all 100000 sit at the top level: hence the sibling error and a deepest level of
    // 1.
    EXPECT_EQ(reader.ErrorText(), "Root element has sibling");
    const WalkResult walk = Walk(reader, text.size());
    EXPECT_EQ(walk.elements, depth);
    EXPECT_EQ(walk.maxDepth, 1u);
}

// Each stray end tag looks through every open element; that must not cost
// depth times the number of end tags.
TEST(XmlReaderInput, StrayEndTagsUnderDeepNesting)
{
    const size_t count = 200000;
    // The first stray "</b>" starts right after count three-byte "<a>" tags, at offset 3 * count;
    // count 200000 gives 600000.
    const std::string text = Repeat("<a>", count) + Repeat("</b>", count) + Repeat("</a>", count);
    CXmlReader reader(text.data(), text.size());
    EXPECT_EQ(reader.ErrorText(),
              "No start tag for end tag 'b' at offset " + std::to_string(3 * count));
    // The stray end tags close nothing, so all 200000 "a" elements still nest fully.
    EXPECT_EQ(ParseAndWalk(text).maxDepth, count);
}

// End tags pair with the innermost open element they match, shallow (a
// plain search) or deep (through the index): "</n1>" matches any "n1=..."
// start tag, "</n2=5>" only "n2=5".
TEST(XmlReaderInput, EndTagPairsWithInnermostMatch)
{
    // At depth 4 there is no "n2=5" start tag, so "</n2=5>" is stray; every larger depth has one
    // at index 5.
    for (size_t depth : {4, 31, 33, 1000}) {
        std::string text = "<r>";
        std::vector<size_t> starts;
        std::vector<std::string> names;
        for (size_t i = 0; i < depth; ++i) {
            starts.push_back(text.size());
            // Names cycle n0, n1, n2 with the index after '=': index 4 is "n1=4", index 5 "n2=5".
            names.push_back("n" + std::to_string(i % 3) + "=" + std::to_string(i));
            text += "<" + names.back() + ">";
        }
        // The two messages count differently: a mismatch reports endTag + 1, a stray end tag
        // reports endTag itself.
        const size_t endTag = text.size();
        text += "</n2=5></n1></r>";
        std::string error;
        size_t rootChildren = 0;
        if (depth > 5) {
            // n2=5 closes 6 and deeper as not ended; </n1> then closes 4;
            // </r> lifts 0 to 4 out of each other.
            error = "End tag 'n2=5' at offset " + std::to_string(endTag + 1) +
                    " does not match start tag '" + names.back() + "' at offset " +
                    std::to_string(starts.back());
            rootChildren = 5;
        } else {
            // Stray n2=5; </n1> closes 1 with 2 and 3 in it; </r> lifts 1.
            error = "No start tag for end tag 'n2=5' at offset " + std::to_string(endTag);
            rootChildren = 2;
        }
        CXmlReader reader(text.data(), text.size());
        EXPECT_EQ(reader.ErrorText(), error) << depth;
        ASSERT_TRUE(reader.FindElement("r"));
        ASSERT_TRUE(reader.EnterElement());
        size_t children = 0;
        while (reader.FindElement()) {
            ++children;
        }
        EXPECT_EQ(children, rootChildren) << depth;
        // Every start tag plus r remains an element however the end tags paired, so the walk
        // counts depth + 1.
        EXPECT_EQ(ParseAndWalk(text).elements, depth + 1);
    }
}

TEST(XmlReaderInput, MillionElements)
{
    const size_t count = 1000000;
    // A million "<i>1</i>" siblings under r: the walk must count them plus r and find no fault.
    const std::string text = "<r>" + Repeat("<i>1</i>", count) + "</r>";
    CXmlReader reader(text.data(), text.size());
    EXPECT_TRUE(reader.WellFormed());
    const WalkResult walk = Walk(reader, text.size());
    EXPECT_EQ(walk.elements, count + 1);
    EXPECT_TRUE(walk.faults.empty());
}

TEST(XmlReaderInput, StartTagLongerThanItsRecordBits)
{
    // The attribute value alone is 5 << 20 = 5242880 bytes; the tag must still be read whole and
    // its text found.
    const std::string text = "<a x='" + std::string(5 << 20, 'y') + "'>t</a>";
    CXmlReader reader(text.data(), text.size());
    EXPECT_TRUE(reader.WellFormed());
    ASSERT_TRUE(reader.FindElement("a"));
    EXPECT_EQ(reader.ElementText(), "t");
}

TEST(XmlReaderInput, EveryByteAnywhere)
{
    // Each of the 256 byte values is tried alone, after '<', inside a tag name, as element text,
    // after "<!", inside a character reference and inside a DOCTYPE subset.
    for (int c = 0; c < 256; ++c) {
        const char b = static_cast<char>(c);
        for (const std::string& text :
             {std::string(1, b), "<" + std::string(1, b), "<a" + std::string(1, b) + "/>",
              "<a>" + std::string(1, b) + "</a>", "<!" + std::string(1, b),
              "<a>&#" + std::string(1, b) + ";</a>", "<!DOCTYPE[<" + std::string(1, b)}) {
            const WalkResult walk = ParseAndWalk(text);
            // The streamed message, and so front(), is evaluated only when the expectation fails,
            // which is exactly when faults is not empty.
            EXPECT_TRUE(walk.faults.empty()) << c << ": " << walk.faults.front();
        }
    }
}

TEST(XmlReaderInput, CorpusReplays)
{
    // Corpus files come from the source tree's fuzz/corpus/xml_reader folder; entries that are not
    // regular files are skipped.
    const std::filesystem::path folder = SourceDir() / "fuzz" / "corpus" / "xml_reader";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const WalkResult walk = ParseAndWalk(text);
        EXPECT_TRUE(walk.faults.empty()) << entry.path() << ": " << walk.faults.front();
        ++files;
    }
    // An empty folder fails here rather than passing with nothing replayed.
    EXPECT_GT(files, 0u) << folder;
}

} // namespace

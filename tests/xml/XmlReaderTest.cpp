/*
 * Pins CXmlReader's behaviour with table-driven cases and cursor tests: ParseCase rows fix the
 * well-formed flag and the first error text, TextCase rows the decoded text of the root, NameCase
 * rows how FindElement matches a requested name. The cursor tests drive the reader's two
 * positions, the main element at the current level and a child inside it, through find, enter,
 * leave and the rewinds, and show that a failed search leaves both where they were. The tree tests
 * show how unended elements and mismatched end tags shape the element tree, and how SetDocument
 * replaces a parse.
 */
#include "CXmlReader.h"
#include "XmlEntities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One parse expectation: label names the generated test, and error is "" for a well-formed
// document.
struct ParseCase
{
    const char* label;
    std::string text;
    bool wellFormed;
    const char* error;
};

class XmlReaderParse : public testing::TestWithParam<ParseCase>
{};

TEST_P(XmlReaderParse, WellFormedAndFirstError)
{
    const ParseCase& c = GetParam();
    CXmlReader reader(c.text.data(), c.text.size());
    // Both checks run for every row, so a well-formed document must also report empty error text.
    EXPECT_EQ(reader.WellFormed(), c.wellFormed);
    EXPECT_EQ(reader.ErrorText(), c.error);
}

// Start tags are reported at their '<'; a mismatched end tag one past its '<' (in "<a><b>x</a>"
// the '<' of "</a>" is at 7, reported 8); a stray end tag at its '<' (3 in "<a></b></a>"). A NUL
// after the root ends the document, so the trailing "<b>" is never seen, while a NUL inside leaves
// the root not ended.
const ParseCase PARSE_CASES[] = {
    {"Empty", "", false, "Empty document"},
    {"NoMarkup", "just text", false, "No root element"},
    {"OnlyBadMarkup", "<1>", false, "No root element"},
    {"RootSibling", "<a/><b/>", false, "Root element has sibling"},
    {"Prolog",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ELEMENT r ANY><!-- c -->]>\n<!-- c -->\n<r/>\n", true,
     ""},
    {"QuotedGreaterThan", "<a x=\"1>2\" y='\">'>t</a>", true, ""},
    {"EmptyTagAfterQuote", "<r><a x=\"1\"/></r>", true, ""},
    {"UnquotedValueSlashIsNotEmpty", "<r><a x=1/></r>", false,
     "End tag 'r' at offset 12 does not match start tag 'a' at offset 3"},
    {"MismatchedEndTag", "<a><b>x</a>", false,
     "End tag 'a' at offset 8 does not match start tag 'b' at offset 3"},
    {"InnermostNamed", "<a><b><c></a>", false,
     "End tag 'a' at offset 10 does not match start tag 'c' at offset 6"},
    {"StrayEndTag", "<a></b></a>", false, "No start tag for end tag 'b' at offset 3"},
    {"StrayEndTagOnly", "</a>", false, "No root element"},
    {"RootNotEnded", "<a>text", false, "Element 'a' at offset 0 not ended"},
    {"ChildrenOfUnendedRootBecomeSiblings", "<r><a>", false, "Root element has sibling"},
    {"BadTagName", "<r><1></r>", false, "Incorrect tag name character at offset 3"},
    {"BadBang", "<r><!x></r>", false, "Incorrect ! tag at offset 3"},
    {"BadComment", "<r><!-x></r>", false, "Incorrect comment tag at offset 3"},
    {"BadBracket", "<r><![x></r>", false, "Incorrect tag at offset 3"},
    {"BracketInsideDoctype", "<!DOCTYPE r [<![x]>]><r/>", false, "Incorrect ! tag at offset 0"},
    {"StartTagUnterminated", "<r><a x='1>", false, "Element tag at offset 3 unterminated"},
    {"EndTagUnterminated", "<r></r", false, "Element end tag at offset 3 unterminated"},
    {"CdataUnterminated", "<r><![CDATA[x]>", false, "CDATA Section at offset 3 unterminated"},
    {"PiUnterminated", "<r><?pi x>", false, "Processing instruction at offset 3 unterminated"},
    {"CommentUnterminated", "<r><!-- c ->", false, "Comment at offset 3 unterminated"},
    {"BareLessThanAtEnd", "<r><", false, "tag at offset 3 unterminated"},
    {"BangAtEnd", "<r><!", false, "tag at offset 3 unterminated"},
    {"DashAtEnd", "<r><!-", false, "tag at offset 3 unterminated"},
    {"DoctypeUnterminated", "<r><!DOCTYPE r [<!ELEMENT r ANY>", false,
     "Doctype at offset 3 unterminated"},
    {"DoctypeCommentUnterminated", "<r><!DOCTYPE r [<!-- x", false,
     "Doctype at offset 3 unterminated"},
    {"NulEndsDocument", std::string("<a>x</a>\0<b>", 12), true, ""},
    {"NulInsideElement", std::string("<a>x\0</a>", 9), false, "Element 'a' at offset 0 not ended"},
    {"NulOnly", std::string(1, '\0'), false, "No root element"},
};

// The lambda names each generated test after its row's label, so labels must be unique and made of
// characters test names allow.
INSTANTIATE_TEST_SUITE_P(Cases, XmlReaderParse, testing::ValuesIn(PARSE_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// One text expectation: the document and the decoded text of its root element.
struct TextCase
{
    const char* label;
    std::string text;
    std::string expected;
};

class XmlReaderText : public testing::TestWithParam<TextCase>
{};

// Text of the root element.
TEST_P(XmlReaderText, RootText)
{
    const TextCase& c = GetParam();
    CXmlReader reader(c.text.data(), c.text.size());
    ASSERT_TRUE(reader.FindElement());
    EXPECT_EQ(reader.ElementText(), c.expected);
    // Decoded text must never carry a NUL byte through.
    EXPECT_EQ(reader.ElementText().find('\0'), std::string::npos);
}

// Character references decode to UTF-8 only in decimal or lowercase-x form, above zero, outside
// the surrogates and at most 0x10FFFF, with at most seven digits (&#0000065; gives A, &#00000065;
// is kept); anything else stays as written. Comments and processing instructions drop out, an
// element with a child element has empty text, and an unended one has none.
const TextCase TEXT_CASES[] = {
    {"Entities", "<a>1 &lt; 2 &amp;&amp; &#65;&#x42;</a>", "1 < 2 && AB"},
    {"CdataAndComment", "<a>x<![CDATA[<y>]]>z<!--c--></a>", "x<y>z"},
    {"EntitiesOutsideCdataOnly", "<a>&amp;<![CDATA[&amp;]]></a>", "&&amp;"},
    {"PiAndWhitespaceDropped", "<a><?pi?> x <!--c-->\n<!--d--> y</a>", " x  y"},
    {"MoreNamed", "<a>&quot;&apos;&gt;</a>", "\"'>"},
    {"UnknownAndUnfinished", "<a>&nbsp; &amp &am</a>", "&nbsp; &amp &am"},
    {"TwoByteUtf8", "<a>&#xE9;&#233;</a>", "\xC3\xA9\xC3\xA9"},
    {"ThreeByteUtf8", "<a>&#x20AC;</a>", "\xE2\x82\xAC"},
    {"FourByteUtf8", "<a>&#x1F600;</a>", "\xF0\x9F\x98\x80"},
    {"ZeroKept", "<a>&#0;&#x0;&#;</a>", "&#0;&#x0;&#;"},
    {"UpperCaseXKept", "<a>&#X41;</a>", "&#X41;"},
    {"SurrogateKept", "<a>&#xD800;</a>", "&#xD800;"},
    {"BeyondUnicodeKept", "<a>&#x110000;</a>", "&#x110000;"},
    {"SemicolonTooFar", "<a>&#00000065;</a>", "&#00000065;"},
    {"SemicolonWithinSeven", "<a>&#0000065;</a>", "A"},
    {"NotDigits", "<a>&#6x;</a>", "&#6x;"},
    {"ReferenceAtEnd", "<a>&</a>", "&"},
    {"HasChildElement", "<a>t<b/>u</a>", ""},
    {"EmptyElement", "<a/>", ""},
    {"NoContent", "<a></a>", ""},
    {"NotEnded", "<a>text", ""},
    {"LongEndTag", "<a>x</a" + std::string(3000, ' ') + ">", "x"},
    {"LongStartTag", "<a" + std::string(3000, ' ') + ">x</a>", "x"},
    {"StrayEndTagDropped", "<a>x</b>y</a>", "xy"},
    {"MalformedDropped", "<a>x<1>y</a>", "xy"},
};

INSTANTIATE_TEST_SUITE_P(Cases, XmlReaderText, testing::ValuesIn(TEXT_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(XmlReaderDecode, LengthMinusOneReadsToNul)
{
    // Length -1 reads up to the NUL, a given length cuts mid-reference and keeps the partial text,
    // and a null pointer gives empty.
    EXPECT_EQ(DecodeEntities("a&lt;b", -1), "a<b");
    EXPECT_EQ(DecodeEntities("a&lt;b", 3), "a&l");
    EXPECT_EQ(DecodeEntities(nullptr, -1), "");
}

struct NameCase
{
    const char* label;
    const char* document;
    const char* name;
    bool found;
};

class XmlReaderName : public testing::TestWithParam<NameCase>
{};

TEST_P(XmlReaderName, FindElementMatches)
{
    const NameCase& c = GetParam();
    CXmlReader reader(c.document, std::strlen(c.document));
    EXPECT_EQ(reader.FindElement(c.name), c.found);
}

// A request matches when its start equals the element name and is followed by nothing, a space,
// '=', '/' or '['; case matters, and an empty or null request matches any element.
const NameCase NAME_CASES[] = {
    {"Same", "<a/>", "a", true},
    {"LongerElement", "<ab/>", "a", false},
    {"LongerRequest", "<a/>", "ab", false},
    {"RequestGoesOnWithSpace", "<a/>", "a b", true},
    {"RequestGoesOnWithEquals", "<a/>", "a=1", true},
    {"RequestGoesOnWithSlash", "<a/>", "a/", true},
    {"RequestGoesOnWithBracket", "<a/>", "a[1]", true},
    {"CaseMatters", "<a/>", "A", false},
    {"EmptyMatchesAny", "<a/>", "", true},
    {"NullMatchesAny", "<a/>", nullptr, true},
    {"NameEndsAtAttribute", "<a x='1'/>", "a", true},
    {"NameEndsAtEquals", "<a=b/>", "a", true},
    {"Utf8Name", "<\xC3\xA9t\xC3\xA9/>", "\xC3\xA9t\xC3\xA9", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, XmlReaderName, testing::ValuesIn(NAME_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(XmlReaderCursor, FailedSearchLeavesCursorAlone)
{
    const std::string text = "<r><a>1</a><b>2<c>3</c></b><d>4</d></r>";
    CXmlReader reader(text.data(), text.size());
    ASSERT_TRUE(reader.FindElement("r"));
    ASSERT_TRUE(reader.EnterElement());
    ASSERT_TRUE(reader.FindElement("d"));
    EXPECT_FALSE(reader.FindElement("a")); // searches onward from d only
    EXPECT_FALSE(reader.FindElement("missing"));
    // The failed searches left the main element on d, so its text is still "4".
    EXPECT_EQ(reader.ElementText(), "4");
    reader.RewindElements();
    ASSERT_TRUE(reader.FindElement("b"));
    EXPECT_FALSE(reader.FindChildElement("missing"));
    // b's text is empty because it holds a child element; the failed child search changed nothing.
    EXPECT_EQ(reader.ElementText(), "");
    ASSERT_TRUE(reader.FindChildElement("c"));
    EXPECT_EQ(reader.ChildElementText(), "3");
    // There is no second c, so the search fails and the child stays on the first one.
    EXPECT_FALSE(reader.FindChildElement("c"));
    EXPECT_EQ(reader.ChildElementText(), "3");
}

TEST(XmlReaderCursor, FailedChildSearchDoesNotKeepTheMainElementFoundOnTheWay)
{
    const std::string text = "<r><a/></r>";
    CXmlReader reader(text.data(), text.size());
    // No main element has been found yet, so a child search fails.
    EXPECT_FALSE(reader.FindChildElement("x"));
    // The cursor is still at the top, so r is found first, not after itself.
    EXPECT_TRUE(reader.FindElement("r"));
    EXPECT_TRUE(reader.FindChildElement("a"));
}

TEST(XmlReaderCursor, EnterAndLeaveMoveOneLevel)
{
    const std::string text = "<r><a><x>1</x></a><b><x>2</x></b></r>";
    CXmlReader reader(text.data(), text.size());
    // Nothing has been found yet, so there is nothing to enter or leave.
    EXPECT_FALSE(reader.EnterElement());
    EXPECT_FALSE(reader.LeaveElement());
    ASSERT_TRUE(reader.FindElement("r"));
    ASSERT_TRUE(reader.EnterElement());
    ASSERT_TRUE(reader.FindElement("b"));
    ASSERT_TRUE(reader.FindChildElement("x"));
    ASSERT_TRUE(reader.EnterElement()); // into b, at its child x
    EXPECT_EQ(reader.ElementText(), "2");
    ASSERT_TRUE(reader.LeaveElement()); // main b again, x as child
    EXPECT_EQ(reader.ChildElementText(), "2");
    ASSERT_TRUE(reader.LeaveElement()); // main r, b as child
    // b is now the current child; it holds a child element, so its text is empty.
    EXPECT_EQ(reader.ChildElementText(), "");
    EXPECT_FALSE(reader.LeaveElement());
    EXPECT_FALSE(reader.FindElement()); // r has no sibling
    // Rewind goes back to before the root: r's two children a and b are found, a third search
    // fails, and RewindChildren starts again at a.
    reader.Rewind();
    ASSERT_TRUE(reader.FindElement());
    ASSERT_TRUE(reader.FindChildElement());
    ASSERT_TRUE(reader.FindChildElement());
    EXPECT_FALSE(reader.FindChildElement());
    reader.RewindChildren();
    ASSERT_TRUE(reader.FindChildElement("a"));
}

TEST(XmlReaderCursor, NoElementsMeansNothingToFind)
{
    // Documents with no usable element (empty, text only, a stray end tag, a bad start tag): every
    // call fails and every text is empty.
    for (const std::string text : {"", "text", "</a>", "<1>"}) {
        CXmlReader reader(text.data(), text.size());
        EXPECT_FALSE(reader.FindElement()) << text;
        EXPECT_FALSE(reader.FindChildElement()) << text;
        EXPECT_FALSE(reader.EnterElement()) << text;
        EXPECT_FALSE(reader.LeaveElement()) << text;
        EXPECT_EQ(reader.ElementText(), "") << text;
        EXPECT_EQ(reader.ChildElementText(), "") << text;
    }
    // A null pointer with a non-zero length is treated as an empty document.
    CXmlReader reader(nullptr, 10);
    EXPECT_EQ(reader.ErrorText(), "Empty document");
}

TEST(XmlReaderTree, RootSiblingsAreStillFound)
{
    // Siblings of the root are an error yet can still be found at the top level.
    const std::string text = "<a/><b/>";
    CXmlReader reader(text.data(), text.size());
    EXPECT_TRUE(reader.FindElement("a"));
    EXPECT_TRUE(reader.FindElement("b"));
}

TEST(XmlReaderTree, MismatchedEndTagKeepsTheUnendedChildInside)
{
    // b is left not ended inside a, so it has no text and is a's only child; c follows a at the
    // top level.
    const std::string text = "<a><b>x</a><c/>";
    CXmlReader reader(text.data(), text.size());
    ASSERT_TRUE(reader.FindElement("a"));
    ASSERT_TRUE(reader.FindChildElement("b"));
    EXPECT_EQ(reader.ChildElementText(), ""); // not ended: no content
    EXPECT_FALSE(reader.FindChildElement());
    EXPECT_TRUE(reader.FindElement("c"));
}

TEST(XmlReaderTree, ChildrenOfAnUnendedElementFollowIt)
{
    const std::string text = "<r><a><b>1</b><c>2</c><d><e>3</e></r>";
    CXmlReader reader(text.data(), text.size());
    EXPECT_EQ(reader.ErrorText(),
              "End tag 'r' at offset 34 does not match start tag 'd' at offset 22");
    ASSERT_TRUE(reader.FindElement("r"));
    std::vector<std::string> children;
    while (reader.FindChildElement()) {
        children.push_back(reader.ChildElementText());
    }
    // a and d were never ended; b, c and e are now r's children too.
    EXPECT_EQ(children, (std::vector<std::string>{"", "1", "2", "", "3"}));
    // The last child is linked: a search from it ends there.
    ASSERT_TRUE(reader.EnterElement());
    // Entering at e, the last child found, puts the main cursor on e, so a search for a looks only
    // after e.
    EXPECT_FALSE(reader.FindElement("a"));
    reader.RewindElements();
    ASSERT_TRUE(reader.FindElement("e"));
    EXPECT_FALSE(reader.FindElement());
    // Leaving returns to r with e as its current child.
    EXPECT_TRUE(reader.LeaveElement());
    EXPECT_EQ(reader.ChildElementText(), "3");
}

TEST(XmlReaderTree, SetDocumentReplacesTheDocument)
{
    CXmlReader reader("<a>1</a>", 8);
    ASSERT_TRUE(reader.FindElement("a"));
    // SetDocument parses anew: a failed parse returns false with its error and drops the old
    // elements, while a good one clears the error.
    EXPECT_FALSE(reader.SetDocument("<b>", 3));
    EXPECT_EQ(reader.ErrorText(), "Element 'b' at offset 0 not ended");
    EXPECT_FALSE(reader.FindElement("a"));
    EXPECT_TRUE(reader.SetDocument("<c>2</c>", 8));
    EXPECT_EQ(reader.ErrorText(), "");
    ASSERT_TRUE(reader.FindElement("c"));
    EXPECT_EQ(reader.ElementText(), "2");
}

} // namespace

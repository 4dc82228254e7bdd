/*
 * Exercises the XML element tree: parsing text into Element trees, serialising them back, finding
 * elements by path, editing children and attributes, and writing and reading files. Most tests
 * parse with parseString, check the result for success and its error text, then inspect r.root.
 * The round-trip tests compare a parsed tree with the reparse of its serialised form using
 * sameTree, so the texts themselves need not match.
 */
#include "foundation/xmltree.h"

#include <gtest/gtest.h>

#include <string>

#include "support/testsupport.h"

using namespace dzv;
using dzv::xml::Element;

namespace {

// Structural equality: tag, attributes in order, text, tail, children.
bool sameTree(const Element& a, const Element& b) {
    // Attributes compare as an ordered sequence, so the same attributes in another order count as
    // a different tree; tail text after each closing tag is compared too.
    if (a.tag() != b.tag() || a.attributes() != b.attributes() || a.text() != b.text() || a.tail() != b.tail() ||
        a.childCount() != b.childCount())
        return false;
    // Child counts already match here, so indexing b with a's indices stays in range.
    for (std::size_t i = 0; i < a.childCount(); ++i)
        if (!sameTree(*a.child(i), *b.child(i))) return false;
    return true;
}

}  // namespace

TEST(XmlTree, ParsesTagsAttributesInOrderTextAndTail) {
    // The declaration, comment and processing instruction leave no nodes: root ends up with
    // exactly two children, and the processing instruction does not split the tail "end".
    auto r = xml::parseString(R"(<?xml version="1.0"?>
<!-- comment --><root z="1" a="2">head<a Id="x">in</a>mid<b/>end<?pi x?></root>)");
    ASSERT_TRUE(r) << r.error;
    Element& root = *r.root;
    EXPECT_EQ(root.tag(), "root");
    // Attributes keep source order (z before a) and are not sorted.
    ASSERT_EQ(root.attributes().size(), 2u);
    EXPECT_EQ(root.attributes()[0].first, "z");
    EXPECT_EQ(root.attributes()[1].first, "a");
    EXPECT_EQ(root.text(), "head");
    ASSERT_EQ(root.childCount(), 2u);
    EXPECT_EQ(root.child(0)->text(), "in");
    // Text after a child's end tag is stored as that child's tail, not in the parent's text.
    EXPECT_EQ(root.child(0)->tail(), "mid");
    EXPECT_EQ(root.child(1)->tail(), "end");
    EXPECT_EQ(root.child(1)->parent(), &root);
    EXPECT_EQ(root.parent(), nullptr);
    EXPECT_EQ(root.get("missing"), std::nullopt);
    // get gives std::nullopt for an absent attribute, or the supplied default when one is passed.
    EXPECT_EQ(root.get("missing", "dflt"), "dflt");
    EXPECT_EQ(root.child(0)->get("Id"), "x");
}

TEST(XmlTree, EntitiesAreDecodedAndReEscapedOnOutput) {
    auto r = xml::parseString(R"(<r a="&lt;&amp;&quot;&#10;&#9;x">&lt;t&gt; &amp; "q"</r>)");
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.root->get("a"), "<&\"\n\tx");
    EXPECT_EQ(r.root->text(), "<t> & \"q\"");
    std::string out = xml::toString(*r.root);
    // On output, quotes, newline and tab are escaped inside the attribute value, while the double
    // quotes in element text are written as they are.
    EXPECT_EQ(out, R"(<r a="&lt;&amp;&quot;&#10;&#9;x">&lt;t&gt; &amp; "q"</r>)");
}

TEST(XmlTree, RoundTripKeepsTheTree) {
    const char* docs[] = {
        R"(<a/>)",
        R"(<a x="1" y="">t<b>u</b>v<c d="&amp;&lt;"/>w</a>)",
        "<a>\n\t<b Id=\"1\" userAnswer=\"x|#|y\"/>\n\t<c>\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80</c>\n</a>",
        R"(<a>line1&#13;&#10;line2</a>)",
    };
    // The documents cover an empty element, mixed text with tails, multibyte UTF-8 content, and a
    // CR LF pair given as character references.
    for (const char* d : docs) {
        auto first = xml::parseString(d);
        ASSERT_TRUE(first) << d << ": " << first.error;
        std::string text = xml::toString(*first.root);
        auto second = xml::parseString(text);
        ASSERT_TRUE(second) << text << ": " << second.error;
        EXPECT_TRUE(sameTree(*first.root, *second.root)) << d << " -> " << text;
    }
}

TEST(XmlTree, ValuesSetInCodeAlwaysSerialiseToWellFormedXml) {
    Element e("r");
    // The value mixes a control byte, markup characters, CR, LF and tab, two invalid UTF-8 bytes
    // and one valid two-byte character.
    e.set("v", std::string("a\x01" "b\"<>&\r\n\t") + "\xff\xfe" + "\xc3\xa9");
    e.setText(std::string("x\x02y]]>") + "\xed\xa0\x80");  // control char, CDATA end, UTF-8 surrogate
    std::string out = xml::toString(e);
    auto r = xml::parseString(out);
    ASSERT_TRUE(r) << out << ": " << r.error;
    // CR, LF and tab survive the reparse, so they are written in a form that attribute
    // normalisation does not change.
    EXPECT_EQ(r.root->get("v"), "ab\"<>&\r\n\t\xc3\xa9");  // controls and invalid bytes left out
    // The "]]>" sequence survives in text, while the encoded surrogate is dropped along with the
    // control byte.
    EXPECT_EQ(r.root->text(), "xy]]>");
}

TEST(XmlTree, FindAndFindallFollowSimplePathsInDocumentOrder) {
    auto r = xml::parseString(
        R"(<r><a n="1"><b n="1"/><b n="2"/></a><a n="2"><b n="3"/><c/></a><Dialogs name="x"/></r>)");
    ASSERT_TRUE(r);
    Element& root = *r.root;
    // Each step of the path matches child tags, and the results keep document order.
    auto bs = root.findall("a/b");
    ASSERT_EQ(bs.size(), 3u);
    EXPECT_EQ(bs[2]->get("n"), "3");
    EXPECT_EQ(root.find("a/b")->get("n"), "1");
    EXPECT_EQ(root.find("a/c")->parent()->get("n"), "2");
    // "*" matches any tag at a step: the two a elements hold four children, and Dialogs holds
    // none.
    EXPECT_EQ(root.findall("*/*").size(), 4u);
    // "." names the element itself, and a leading "./" is accepted in longer paths.
    EXPECT_EQ(root.find("."), &root);
    EXPECT_EQ(root.find("./Dialogs")->get("name"), "x");
    EXPECT_EQ(root.find("a/missing/b"), nullptr);
    EXPECT_TRUE(root.findall("nothing").empty());
    // findDescendant searches at any depth and reaches the same element as the explicit path.
    EXPECT_EQ(root.findDescendant("c"), root.find("a/c"));
    auto all = root.iter();
    // iter includes the root itself: root, two a, three b, c and Dialogs make 8.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[0], &root);
    EXPECT_EQ(all[2]->get("n"), "1");  // a parent before its children
}

TEST(XmlTree, InsertDetachAndParentLinksStayExact) {
    Element root("r");
    Element* a = root.appendNew("a", {{"k", "v"}});
    Element* c = root.appendNew("c");
    // Inserting at index 1 shifts c to index 2.
    Element* b = root.insert(1, std::make_unique<Element>("b"));
    ASSERT_EQ(root.childCount(), 3u);
    EXPECT_EQ(root.child(1), b);
    EXPECT_EQ(b->indexInParent(), 1u);
    EXPECT_EQ(b->parent(), &root);

    // detach hands back the removed child with its parent link cleared, and later siblings move up
    // one place.
    auto detached = root.detach(a);
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->parent(), nullptr);
    EXPECT_EQ(root.child(0), b);
    EXPECT_EQ(root.detach(a), nullptr);  // no longer a child

    // An element cannot be adopted twice or put below itself.
    Element* moved = c->append(std::move(detached));
    EXPECT_EQ(moved->parent(), c);
    // A null child is refused with invalid_argument.
    EXPECT_THROW(root.append(nullptr), std::invalid_argument);
    auto loop = root.detach(c);
    // moved now sits inside c, so placing c below it would form a cycle; this is refused with
    // logic_error.
    EXPECT_THROW(moved->append(std::move(loop)), std::logic_error);

    // Attributes keep their order; set() replaces in place.
    a = b->appendNew("x", {{"one", "1"}, {"two", "2"}});
    a->set("one", "uno");
    a->set("three", "3");
    // An empty element is written with a space before "/>".
    EXPECT_EQ(xml::toString(*a), R"(<x one="uno" two="2" three="3" />)");
    EXPECT_TRUE(a->remove("two"));
    // remove reports whether the attribute was present.
    EXPECT_FALSE(a->remove("two"));
}

TEST(XmlTree, MalformedInputGivesAnErrorNotATree) {
    // The cases are empty and blank input, an unclosed tag, mismatched tags, a duplicate
    // attribute, two roots, bare text, an undefined entity, a control byte in content, and an
    // invalid byte in a tag name.
    const char* bad[] = {"", "   ", "<a>", "<a></b>", "<a x='1' x='2'/>", "<a/><b/>", "text", "<a>&undefined;</a>",
                         "<a>\x01</a>", "<a\xff/>"};
    for (const char* d : bad) {
        auto r = xml::parseString(d);
        EXPECT_FALSE(r) << d;
        EXPECT_FALSE(r.error.empty()) << d;
        EXPECT_FALSE(xml::isWellFormed(d)) << d;
    }
    auto r = xml::parseString("<a>\n<b></c></a>");
    EXPECT_NE(r.error.find("line 2"), std::string::npos) << r.error;
    EXPECT_FALSE(xml::parseFile("/nonexistent/dir/x.xml"));
}

TEST(XmlTree, DeepNestingIsRefused) {
    std::string deep;
    // MAX_DEPTH + 1 nested elements are refused, while exactly MAX_DEPTH is accepted below, so the
    // limit is inclusive.
    for (std::size_t i = 0; i < xml::MAX_DEPTH + 1; ++i) deep += "<a>";
    for (std::size_t i = 0; i < xml::MAX_DEPTH + 1; ++i) deep += "</a>";
    auto r = xml::parseString(deep);
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("nested"), std::string::npos);

    std::string ok;
    for (std::size_t i = 0; i < xml::MAX_DEPTH; ++i) ok += "<a>";
    for (std::size_t i = 0; i < xml::MAX_DEPTH; ++i) ok += "</a>";
    EXPECT_TRUE(xml::parseString(ok));
}

TEST(XmlTree, IndentAndDeclaration) {
    auto r = xml::parseString("<r><a><b/></a><c>keep</c></r>");
    ASSERT_TRUE(r);
    // indentTree adds newline-and-tab whitespace as text and tails, and leaves c's own text "keep"
    // as it is.
    xml::indentTree(*r.root, "\t");
    xml::SerializeOptions opt;
    opt.declaration = true;
    EXPECT_EQ(xml::toString(*r.root, opt),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n\t<a>\n\t\t<b />\n\t</a>\n\t<c>keep</c>\n</r>");
}

TEST(XmlTree, WriteFileReplacesWholeAndReadsBack) {
    dzv::test::TempDir tmp;
    auto r = xml::parseString(R"(<r a="1"><b>t</b></r>)");
    ASSERT_TRUE(r);
    std::string path = tmp / "doc.xml";
    // The longer old content checks that writeFile replaces the whole file; leftover bytes would
    // make the reparse fail.
    dzv::test::writeText(path, "old content that is longer than the new one .............................");
    // writeFile returns an empty string on success and an error message otherwise.
    EXPECT_EQ(xml::writeFile(*r.root, path), "");
    auto back = xml::parseFile(path);
    ASSERT_TRUE(back) << back.error;
    EXPECT_TRUE(sameTree(*r.root, *back.root));
    EXPECT_NE(xml::writeFile(*r.root, tmp / "missing/dir/doc.xml"), "");
}

TEST(XmlTree, CloneIsDeepAndDetached) {
    auto r = xml::parseString(R"(<r><a x="1">t<b/>u</a></r>)");
    ASSERT_TRUE(r);
    // clone copies only a's subtree, and the copy has no parent even though its source does.
    auto copy = r.root->child(0)->clone();
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_TRUE(sameTree(*copy, *r.root->child(0)));
    copy->child(0)->set("y", "2");
    // Changing the copy's child leaves the original untouched, so the children are copied rather
    // than shared.
    EXPECT_FALSE(r.root->child(0)->child(0)->has("y"));
}

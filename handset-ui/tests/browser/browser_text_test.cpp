/*
 * Element kinds, the visiting rule as the parser's tree makes it hold, and element texts with
 * their references, escapes, indents and cuts.  Documents are parsed from strings here; the
 * loading tests fetch them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "browser/browser.h"
#include "browser/browser_xml.h"
#include "browser_fixture.h"

namespace {

// Owns one parsed tree for a test's scope: the constructor parses the text, the destructor frees
// the whole tree from its top node. Node pointers taken from doc are valid only while the holder
// lives, and holders are built in place, never copied. A text that cannot be parsed leaves doc
// null, hence the check before mxmlDelete.
struct doc_holder {
    mxml_node_t *doc;
    explicit doc_holder(const std::string &text)
        : doc(mxmlLoadString(nullptr, text.c_str(), MXML_NO_CALLBACK)) {}
    ~doc_holder() { if (doc) mxmlDelete(doc); }
};

/* The texts of the elements a container's walk visits, joined by ','. */
std::string visited_texts(mxml_node_t *container)
{
    std::string all;
    mxml_node_t *n = mxmlGetFirstChild(container);
    // The walk starts at the second child and then moves two siblings at a time, so it lands on
    // elements only where a text stands before each. Of the children "", a, "", b it visits a and
    // b; of a, b, c, d it visits b and d.
    for (n = n ? mxmlGetNextSibling(n) : nullptr; n;) {
        char buf[64];
        mxmltree_gettext(n, buf, sizeof buf);
        all += (all.empty() ? "" : ",") + std::string(buf);
        n = mxmlGetNextSibling(n);
        n = n ? mxmlGetNextSibling(n) : nullptr;
    }
    return all;
}

/* The parser keeps an empty text before each element and makes the declaration the top node:
 * the walk of one element per line sees them all, of elements run together every second one,
 * and without a declaration the first element is the top. */
TEST(BrowserTreeTest, VisitingRuleOnTheParsersTree)
{
    doc_holder lines("<?xml version=\"1.0\"?>\n<menu>\n<item>a</item>\n<item>b</item>\n"
                     "<item>c</item>\n<item>d</item>\n</menu>\n");
    ASSERT_NE(nullptr, lines.doc);
    EXPECT_EQ(MXT_COMMAND, mxmltree_type(lines.doc));          /* the declaration */
    // The declaration's first child is the empty text made from the line end, so the page's
    // element is the next sibling. The same two steps reach it in the other documents that have a
    // declaration.
    mxml_node_t *menu = mxmlGetNextSibling(mxmlGetFirstChild(lines.doc));
    EXPECT_EQ(MXT_MENU, mxmltree_type(menu));
    EXPECT_EQ(MXT_TEXT, mxmltree_type(mxmlGetFirstChild(menu)));
    EXPECT_STREQ("", mxmlGetText(mxmlGetFirstChild(menu), nullptr));
    EXPECT_EQ("a,b,c,d", visited_texts(menu));
    EXPECT_EQ(MXT_ITEM, mxmltree_type2(menu));
    EXPECT_EQ(0, is_simple_node(menu));

    doc_holder packed("<?xml version=\"1.0\"?>\n<menu><item>a</item><item>b</item>"
                      "<item>c</item><item>d</item></menu>\n");
    menu = mxmlGetNextSibling(mxmlGetFirstChild(packed.doc));
    EXPECT_EQ("b,d", visited_texts(menu));

    doc_holder bare("<display>\n<text>x</text>\n<text>y</text>\n</display>\n");
    ASSERT_NE(nullptr, bare.doc);
    EXPECT_STREQ("display", mxmltree_getname(bare.doc));
    EXPECT_EQ("x,y", visited_texts(bare.doc));
}

TEST(BrowserTreeTest, KindsAndNames)
{
    doc_holder d("<?xml version=\"1.0\"?>\n<r>\n<item/>\n<menu/>\n<display/>\n<edit/>\n<hidden/>\n"
                 "<input/>\n<passwd/>\n<send/>\n<ext/>\n<write/>\n<exit/>\n<close/>\n<text/>\n"
                 "<Menu/>\n<set/>\n</r>\n");
    mxml_node_t *r = mxmlGetNextSibling(mxmlGetFirstChild(d.doc));
    std::vector<int> kinds;
    // The two steps need no null check between them: the line end before the closing tag leaves a
    // last text node, so the inner call still returns a node and the outer one ends the loop.
    for (mxml_node_t *n = mxmlGetNextSibling(mxmlGetFirstChild(r)); n;
         n = mxmlGetNextSibling(mxmlGetNextSibling(n)))
        kinds.push_back(mxmltree_type(n));
    // Names are matched with their case: Menu gets 14, as the unknown set does, and not the 2 of
    // menu. Numbers 1 to 13 follow the order of the elements above, so renumbering the kinds
    // breaks this list.
    EXPECT_EQ((std::vector<int>{ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14 }), kinds);
    EXPECT_EQ(MXT_NONE, mxmltree_type(nullptr));
    EXPECT_EQ(nullptr, mxmltree_getname(nullptr));
    EXPECT_EQ(nullptr, mxmltree_getname(mxmlGetFirstChild(r)));   /* a text node */

    doc_holder simple("<?xml version=\"1.0\"?>\n<display>only text here</display>\n");
    mxml_node_t *page = mxmlGetNextSibling(mxmlGetFirstChild(simple.doc));
    EXPECT_EQ(1, is_simple_node(page));
    EXPECT_EQ(0, mxmltree_type2(page));
}

struct text_case {
    const char *what;
    std::string element;      /* parsed as the document's one element */
    const char *query;
    const char *set_vars;
    size_t      size;
    std::string want;
};

// 25 words of ten letters with single spaces make 274 characters, more than the largest buffer
// below. Cuts do not wait for a word's end: 31 characters are two words with their spaces and nine
// letters of the third.
const std::string long_words = "aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee "
                               "ffffffffff gggggggggg hhhhhhhhhh iiiiiiiiii jjjjjjjjjj "
                               "kkkkkkkkkk llllllllll mmmmmmmmmm nnnnnnnnnn oooooooooo "
                               "pppppppppp qqqqqqqqqq rrrrrrrrrr ssssssssss tttttttttt "
                               "uuuuuuuuuu vvvvvvvvvv wwwwwwwwww xxxxxxxxxx yyyyyyyyyy";

// Sizes count the terminator, so 32 bytes hold 31 characters. The blank attribute's spaces share
// that room with the text: 3 gives three spaces and x, 1000000 fills all 31 places and leaves none
// for x.
const text_case text_cases[] = {
    { "a reference from the query", "<t>Hello @(user)!</t>", "user=Ann", "u2=x", 64, "Hello Ann!" },
    { "a reference from set_vars", "<t>Hello @(user)!</t>", "", "user=Bo", 64, "Hello Bo!" },
    { "query before set_vars", "<t>@(n)</t>", "n=1", "n=2", 64, "1" },
    { "a reference found nowhere", "<t>Hello @(user)!</t>", "", "", 64, "Hello !" },
    { "an empty reference is dropped", "<t>a@()b</t>", "", "", 64, "ab" },
    { "an open reference is copied", "<t>a@(b</t>", "", "", 64, "a@(b" },
    { "a tab", "<t>a\\tb</t>", "", "", 64, "a\tb" },
    { "line ends", "<t>a\\r\\nb</t>", "", "", 64, "a\r\nb" },
    { "another escape stays", "<t>a\\qb</t>", "", "", 64, "a\\qb" },
    { "words joined by one space", "<t>  one\n   two  three </t>", "", "", 64, "one two three" },
    { "an indent", "<t blank=\"3\">x</t>", "", "", 32, "   x" },
    { "no text", "<t/>", "", "", 64, "" },
    { "a child element first", "<t>\n<b>x</b> y</t>", "", "", 64, "" },
    { "cut at 31", "<t>" + long_words + "</t>", "", "", 32, long_words.substr(0, 31) },
    { "cut at 63", "<t>" + long_words + "</t>", "", "", 64, long_words.substr(0, 63) },
    { "cut at 255", "<t>" + long_words + "</t>", "", "", 256, long_words.substr(0, 255) },
    { "an indent past the buffer", "<t blank=\"1000000\">x</t>", "", "", 32, std::string(31, ' ') },
};

TEST(BrowserTextTest, ExpandedTexts)
{
    browser *b = browser_fixture_make(1);
    for (const text_case &c : text_cases) {
        SCOPED_TRACE(c.what);
        // One browser serves all the cases, so both lists are written anew for each; an empty
        // string clears what the case before left.
        snprintf(b->query, sizeof b->query, "%s", c.query);
        snprintf(b->set_vars, sizeof b->set_vars, "%s", c.set_vars);
        std::string xml = std::string("<?xml version=\"1.0\"?>\n") + c.element;
        doc_holder d(xml);
        ASSERT_NE(nullptr, d.doc);
        mxml_node_t *el = mxmlGetNextSibling(mxmlGetFirstChild(d.doc));
        // The filler shows a missing terminator: the compare below would then run on into 0x7f
        // bytes.
        std::string buf(c.size, '\x7f');
        ASSERT_EQ(0, mxmltree_gettext2(b, el, &buf[0], c.size));
        EXPECT_EQ(c.want, std::string(buf.c_str()));
    }
    EXPECT_EQ(-1, mxmltree_gettext2(b, nullptr, nullptr, 0));
    browser_fixture_free(b);
}

}  // namespace

/*
 * mxmltree - element kinds, names and texts of a parsed page.  A text is built from the
 * element's text children, then '@(name)' references, "\r", "\n", "\t" and the "blank"
 * indent are applied; the result is cut to the caller's buffer.
 */
#include "browser/browser_xml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "browser/browser.h"
#include "browser/browser_utils.h"

// Nodes are classified by Mini-XML type and then by element name, and texts are produced in two
// stages. raw_text joins an element's words into one bounded string, which mxmltree_gettext
// returns as it is and mxmltree_gettext2 scans once from left to right, appending to a separate
// output. Replaced values are never scanned again, so a '@(' inside a variable's value stays
// literal. Both stages may overshoot their limit by one piece and are cut at the end.
static constexpr size_t RAW_MAX = 1024;      /* the raw text before expansion */

static std::string raw_text(mxml_node_t *node);
static void expand_ref(browser *b, const std::string &name, std::string &out);

// The element named "text" gets MXT_TEXTLINE, because MXT_TEXT stands for text nodes. A name not
// in this table is not an error: mxmltree_type returns MXT_COMMAND for it.
static const struct { const char *name; int kind; } element_kinds[] = {
    { "item", MXT_ITEM },     { "menu", MXT_MENU },     { "display", MXT_DISPLAY },
    { "edit", MXT_EDIT },     { "hidden", MXT_HIDDEN }, { "input", MXT_INPUT },
    { "passwd", MXT_PASSWD }, { "send", MXT_SEND },     { "ext", MXT_EXT },
    { "write", MXT_WRITE },   { "exit", MXT_EXIT },     { "close", MXT_CLOSE },
    { "text", MXT_TEXTLINE },
};

int mxmltree_type(mxml_node_t *node)
{
    if (!node) {
        fprintf(stderr, "mxmltree:%s:line %d:recv error:no node\n", __func__, __LINE__);
        return MXT_NONE;
    }
    switch (mxmlGetType(node)) {
    case MXML_TEXT:
        return MXT_TEXT;
    case MXML_ELEMENT: {
        const char *name = mxmlGetElement(node);
        for (const auto &k : element_kinds)
            if (name && strcmp(name, k.name) == 0)
                return k.kind;
        return MXT_COMMAND;
    }
    default:
        fprintf(stderr, "mxmltree:%s:line %d:recv error:node type %d\n", __func__, __LINE__,
                (int)mxmlGetType(node));
        return MXT_OTHER;
    }
}

const char *mxmltree_getname(mxml_node_t *node)
{
    if (!node) {
        fprintf(stderr, "mxmltree:%s:line %d:recv error:no node\n", __func__, __LINE__);
        return nullptr;
    }
    return mxmlGetType(node) == MXML_ELEMENT ? mxmlGetElement(node) : nullptr;
}

int mxmltree_type2(mxml_node_t *page)
{
    mxml_node_t *first = page ? mxmlGetFirstChild(page) : nullptr;
    mxml_node_t *second = first ? mxmlGetNextSibling(first) : nullptr;
    // A missing second child is answered here, since mxmltree_type would log it as an error. The 0
    // equals MXT_TEXT, so callers cannot tell the two cases apart.
    return second ? mxmltree_type(second) : 0;
}

int is_simple_node(mxml_node_t *page)
{
    mxml_node_t *first = page ? mxmlGetFirstChild(page) : nullptr;
    mxml_node_t *second = first ? mxmlGetNextSibling(first) : nullptr;
    return !second || mxmlGetType(second) != MXML_ELEMENT ? 1 : 0;
}

/* The strings of the text children joined by single spaces; empty when the first child is no
 * text with characters. */
static std::string raw_text(mxml_node_t *node)
{
    std::string raw;
    mxml_node_t *child = mxmlGetFirstChild(node);
    const char *first = child && mxmlGetType(child) == MXML_TEXT ? mxmlGetText(child, nullptr)
                                                                 : nullptr;
    if (!first || !*first)
        return raw;
    // The size is tested before each append, so the last string may run past RAW_MAX; the resize
    // below cuts it back. Elements between the words are skipped, and the text after them is still
    // collected.
    for (; child && raw.size() < RAW_MAX; child = mxmlGetNextSibling(child)) {
        if (mxmlGetType(child) != MXML_TEXT)
            continue;
        const char *s = mxmlGetText(child, nullptr);
        if (s && *s)
            raw.append(s).append(" ");
    }
    if (!raw.empty() && raw.back() == ' ')
        raw.pop_back();
    if (raw.size() > RAW_MAX)
        raw.resize(RAW_MAX);
    return raw;
}

int mxmltree_gettext(mxml_node_t *node, char *buf, size_t size)
{
    if (!node || !buf || size == 0)
        return -1;
    snprintf(buf, size, "%s", raw_text(node).c_str());
    return 0;
}

/* The value of name from query, else set_vars; nothing when neither has it. */
static void expand_ref(browser *b, const std::string &name, std::string &out)
{
    char value[BROWSER_VALUE];
    // The query is asked first, and a match there wins even when its value is empty; set_vars is
    // read only when the query has no matching piece.
    if (url_get_param(b->query, name.c_str(), value, sizeof value) == 0
        || url_get_param(b->set_vars, name.c_str(), value, sizeof value) == 0)
        out += value;
}

int mxmltree_gettext2(browser *b, mxml_node_t *node, char *buf, size_t size)
{
    if (!b || !node || !buf || size == 0)
        return -1;
    std::string out;
    if (const char *blank = mxmlElementGetAttr(node, "blank")) {
        long n = strtol(blank, nullptr, 10);
        // The indent is capped at size, so a huge number in the page cannot make the string grow
        // with it. Zero, negative or non-numeric values give no indent.
        if (n > 0)
            out.assign((size_t)n < size ? (size_t)n : size, ' ');
    }
    std::string raw = raw_text(node);
    for (size_t i = 0; i < raw.size() && out.size() < size; i++) {
        char c = raw[i];
        if (c == '@' && i + 1 < raw.size() && raw[i + 1] == '(') {
            size_t close = raw.find(')', i + 2);
            // A reference that is never closed is no reference: the rest of the text is copied
            // literally, which also leaves its backslash pairs unconverted.
            if (close == std::string::npos) {
                out += raw.substr(i);
                break;
            }
            // For "Hi @(user)!" the '@' is at i = 3 and the ')' at 9, so the name is the 9 - 3 - 2
            // = 4 characters from index 5, "user".
            std::string name = raw.substr(i + 2, close - i - 2);
            if (name.size() > BROWSER_NAME - 1)
                name.resize(BROWSER_NAME - 1);
            if (!name.empty())
                expand_ref(b, name, out);
            // Stopping on the ')' lets the loop's own increment move to the character after it.
            i = close;
        } else if (c == '\\' && i + 1 < raw.size()
                   && (raw[i + 1] == 'r' || raw[i + 1] == 'n' || raw[i + 1] == 't')) {
            // The page holds a backslash and a letter as two characters; they become one control
            // character, and the extra increment skips the letter. A backslash before any other
            // character is copied unchanged.
            out += raw[i + 1] == 'r' ? '\r' : raw[i + 1] == 'n' ? '\n' : '\t';
            i++;
        } else {
            out += c;
        }
    }
    snprintf(buf, size, "%s", out.c_str());
    return 0;
}

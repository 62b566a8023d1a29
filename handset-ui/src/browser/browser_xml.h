/*
 * browser_xml - the browser's pages as it reads them: element kinds, element texts with their
 * '@(name)' references, the plain elements and what running each does, and the loading of a
 * document from a request text (over HTTP, or from the history) into the XML parser.
 *
 * Visiting rule: the elements of a container (the document's top node, a page, an "ext") are
 * its second child and then every second sibling.  The parser keeps the whitespace before each
 * element as an empty text node and makes the declaration the top node, so pages that write
 * each element on its own line are visited whole; elements run together are seen every
 * second one.  Pages are written for that rule, so it stays.
 *
 * What a caller can get wrong: a zero byte in a body ends it, and the body is decoded into at
 * most 64 KiB of UTF-8 before it is parsed; a longer one fails the load.
 */
#pragma once

#include <cstddef>
#include <mxml.h>

#include "httpc/httpc.h"

struct browser;

enum mxmltree_kind {
    MXT_NONE = -1, MXT_TEXT = 0, MXT_ITEM, MXT_MENU, MXT_DISPLAY, MXT_EDIT, MXT_HIDDEN, MXT_INPUT,
    MXT_PASSWD, MXT_SEND, MXT_EXT, MXT_WRITE, MXT_EXIT, MXT_CLOSE, MXT_TEXTLINE, MXT_COMMAND,
    MXT_OTHER,
};

constexpr size_t MXT_BODY_MAX = 65536;     /* decoded bytes of one body */

/* The kind of a node (-1 for none and 15 for neither element nor text, both logged). */
int mxmltree_type(mxml_node_t *node);

/* An element's name; NULL for a text node or none (logged). */
const char *mxmltree_getname(mxml_node_t *node);

/* The kind of the page's second child; 0 with fewer than two children. */
int mxmltree_type2(mxml_node_t *page);

/* 1 when the page has no element in second position, else 0. */
int is_simple_node(mxml_node_t *page);

/* The raw text: the strings of the text children joined by single spaces, cut to size - 1.  0,
 * or -1 for no node or no buffer. */
int mxmltree_gettext(mxml_node_t *node, char *buf, size_t size);

/* The expanded text: "blank" spaces first, then '@(name)' replaced from query and set_vars,
 * '\r', '\n', '\t' as the characters; cut to size - 1.  0, or -1. */
int mxmltree_gettext2(browser *b, mxml_node_t *node, char *buf, size_t size);

int process_hidden(browser *b, mxml_node_t *element);
int process_send(browser *b, mxml_node_t *element);
int process_write(browser *b, mxml_node_t *element);
int process_exit(browser *b, mxml_node_t *element);
int process_close(browser *b, mxml_node_t *element);
int process_cmd(browser *b, mxml_node_t *element);
int process_ext(browser *b, mxml_node_t *element, int add_texts);

/* Loads "URL:GET:path", "URL:POST:path" or a page text kept in the history into b->doc.  0;
 * 1 failed with the error text in the client's statusText; -1 failed. */
int browser_load_buf(browser *b, const char *text, int mode);

/* Fetches and parses a page with GET, without history and without set_vars.  The document,
 * or NULL. */
mxml_node_t *mxmltree_load_buf(browser *b, const char *path);

/* The next body byte (0 to 255); 0 at the end of the body (and for a zero byte); -1 when a
 * read fails. */
int httpc_getc(httpc_client *c);

/* The next character of the body, decoding UTF-8, or UTF-16 after a byte-order mark; encoding
 * is 0 (UTF-8), 1 (big-endian) or 2 (little-endian) and kept by the caller.  -1 at the end or
 * at a sequence that cannot be decoded. */
int mxml_httpc_getc(httpc_client *c, int *encoding);

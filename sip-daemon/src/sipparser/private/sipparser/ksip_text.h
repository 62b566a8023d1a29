/*
 * ksip_text - a NUL-ended working copy of part of a text, for the parsers whose helpers read
 * C strings.  Short parts (a URI, a parameter list) are copied into the record itself, so the
 * copy costs no allocation; a longer one goes to the heap.  c_str() is NULL when memory runs
 * out.  The copy is the parser's scratch: nothing stored in a record may point into it.
 */
#pragma once

#include <cstdlib>
#include <cstring>

struct ksip_list;

/* [begin, end) without its leading and trailing blanks (space, tab, CR, LF) as a record
 * text: what a copy trimmed with ksip_clrspace gives, in one pass.  NULL when memory runs
 * out. */
char *ksip_trimmed_copy(const char *begin, const char *end);

/* ksip_uri_param_add for a name and value the parser has trimmed already. */
int   ksip_uri_param_append(ksip_list *params, char *name, char *value);

class ksip_text_copy {
public:
    ksip_text_copy(const char *begin, const char *end)
    {
        size_t length = (size_t)(end - begin);
        text_ = length < sizeof local_ ? local_ : static_cast<char *>(malloc(length + 1));
        if (!text_)
            return;
        memcpy(text_, begin, length);
        text_[length] = '\0';
    }
    ~ksip_text_copy()
    {
        if (text_ != local_)
            free(text_);
    }
    ksip_text_copy(const ksip_text_copy &) = delete;
    ksip_text_copy &operator=(const ksip_text_copy &) = delete;

    char *c_str() { return text_; }

private:
    char  local_[256];   /* longer than almost every URI a phone sees */
    char *text_;
};

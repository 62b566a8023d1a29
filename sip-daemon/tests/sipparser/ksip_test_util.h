/* Small helpers shared by the header tests. */
#pragma once

#include <cstdlib>
#include <string>

#include "sipparser/ksip_list.h"
#include "sipparser/ksip_uri.h"

/* Takes a heap text and frees it; NULL reads as "(null)". */
inline std::string take(char *p)
{
    std::string s = p ? p : "(null)";
    free(p);
    return s;
}

inline std::string str(const char *p)
{
    return p ? p : "(null)";
}

/* A parameter list as "a=1|b|c=3". */
inline std::string pairs(const ksip_list *li)
{
    std::string s;
    KSIP_LIST_FOREACH(it, li) {
        auto *p = static_cast<ksip_uri_param *>(ksip_list_iterator_get(&it));
        if (it.pos > 0)
            s += '|';
        s += str(p->name);
        if (p->value)
            s += "=" + std::string(p->value);
    }
    return s;
}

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
    for (int i = 0; i < ksip_list_size(li); i++) {
        auto *p = static_cast<ksip_uri_param *>(ksip_list_get(li, i));
        if (i)
            s += '|';
        s += str(p->name);
        if (p->value)
            s += "=" + std::string(p->value);
    }
    return s;
}

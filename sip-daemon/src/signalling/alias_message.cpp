/*
 * alias_message - MESSAGE and NOTIFY requests asked for by the handset.
 * Not built yet: both refuse and log the text they were given (its line breaks as "\n").
 */
#include "signalling/alias_message.h"

#include "base/nothrow.h"
#include "runtime/klog.h"

#include <string>

static std::string alias_message_shown(const char *text);

int alias_message(line *, const char *text)
{
    return nothrow_call(-1, [&] {
        KLOG("alias_message: not built yet, text \"%s\"", alias_message_shown(text).c_str());
        return -1;
    });
}

int alias_notify(line *, const char *text)
{
    return nothrow_call(-1, [&] {
        KLOG("alias_notify: not built yet, text \"%s\"", alias_message_shown(text).c_str());
        return -1;
    });
}

static std::string alias_message_shown(const char *text)
{
    std::string out;
    for (const char *p = text ? text : ""; *p; p++)
        out += *p == '\n' ? std::string("\\n") : std::string(1, *p);
    return out;
}

/*
 * line_text - the texts a line shows the UI.
 * Not built yet: the names are empty, nothing is reported and no call record is made.
 */
#include "phone/ui/line_text.h"

#include "runtime/klog.h"
#include "runtime/scratch.h"

const char *call_get_display_name(call *)
{
    return "";
}

const char *call_get_user_name(call *)
{
    return "";
}

const char *line_get_display_name(line *)
{
    return "";
}

const char *line_get_user_name(line *)
{
    return "";
}

int get_line_id(line *)
{
    return -1;
}

int build_cdr_1(line *, const char *, const char *, const char *, time_t, time_t)
{
    KLOG("build_cdr_1: not built yet");
    if (gs_buffer)
        gs_buffer[0] = '\0';
    return 0;
}

void report_used_alias_state(line *, const char *, const char *)
{
    KLOG("report_used_alias_state: not built yet");
}

const char *busy_display(line *)
{
    return "LINE BUSY";
}

void line_show_pending_call(line *)
{
    KLOG("line_show_pending_call: not built yet");
}

int show_pending_call(void *, void *)
{
    return 0;
}

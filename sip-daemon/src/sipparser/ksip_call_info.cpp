/*
 * ksip_call_info - Call-Info, Alert-Info and Error-Info entries.
 */
#include "sipparser/ksip_call_info.h"

#include <cstring>

#include "sipparser/ksip_element.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"
#include "sipparser/ksip_uri.h"

// Handles the bracketed URI entries of three info headers, which share one record type and one
// parser and differ only in the message list they go to. Creating, freeing, copying and filling a
// record is left to the shared element functions. The code here decides where the element ends and
// its parameters begin, and prints the two in that order.
int ksip_call_info_init(ksip_call_info **rec)
{
    return __ksip_element_init(rec);
}

void ksip_call_info_free(ksip_call_info *rec)
{
    __ksip_element_free(rec);
}

int ksip_call_info_clone(const ksip_call_info *rec, ksip_call_info **dest)
{
    return __ksip_element_clone(rec, dest);
}

int ksip_call_info_print(ksip_out *out, const ksip_call_info *rec)
{
    if (!rec || !rec->element)
        return -1;
    ksip_out_puts(out, rec->element);
    ksip_generic_params_print(out, rec->gen_params);
    return 0;
}

int ksip_call_info_to_str(const ksip_call_info *rec, char **dest)
{
    return ksip_print_to_str(ksip_call_info_print, rec, dest);
}

int ksip_call_info_parse(ksip_call_info *ci, const char *hvalue)
{
    if (!ci || !hvalue)
        return -1;
    const char *lt = strchr(hvalue, '<');
    const char *gt = lt ? strchr(lt, '>') : nullptr;
    if (!gt)
        return -1;
    const char *semi = strchr(gt, ';');
    // Without parameters the element runs to the final NUL.
    return __ksip_element_parse(ci, hvalue, semi ? semi : hvalue + strlen(hvalue));
}

// Returns the whole element, angle brackets and surrounding text included, not a bare URI.
char *ksip_call_info_get_uri(const ksip_call_info *ci) { return ci->element; }
void ksip_call_info_set_uri(ksip_call_info *ci, char *uri)
{
    // The pointer is stored uncopied and printed as it stands, so the text must bring its own
    // angle brackets to be readable by ksip_call_info_parse again.
    ci->element = uri;
}

int ksip_message_set_call_info(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_add_value(sip, sip->call_infos, hvalue, ksip_call_info_init,
                                    ksip_call_info_parse, ksip_call_info_free);
}

int ksip_message_get_call_info(const ksip_message *sip, int pos, ksip_call_info **dest)
{
    return __ksip_message_get_value(sip->call_infos, pos, dest);
}

int ksip_message_set_alert_info(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_add_value(sip, sip->alert_infos, hvalue, ksip_call_info_init,
                                    ksip_call_info_parse, ksip_call_info_free);
}

int ksip_message_get_alert_info(const ksip_message *sip, int pos, ksip_call_info **dest)
{
    return __ksip_message_get_value(sip->alert_infos, pos, dest);
}

int ksip_message_set_error_info(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_add_value(sip, sip->error_infos, hvalue, ksip_call_info_init,
                                    ksip_call_info_parse, ksip_call_info_free);
}

int ksip_message_get_error_info(const ksip_message *sip, int pos, ksip_call_info **dest)
{
    return __ksip_message_get_value(sip->error_infos, pos, dest);
}

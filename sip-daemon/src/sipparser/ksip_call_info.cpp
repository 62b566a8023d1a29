/*
 * ksip_call_info - Call-Info, Alert-Info and Error-Info entries.
 */
#include "ksip_call_info.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ksip_from.h"
#include "ksip_message.h"
#include "ksip_port.h"
#include "ksip_uri.h"

int ksip_call_info_init(ksip_call_info **rec)
{
    *rec = static_cast<ksip_call_info *>(calloc(1, sizeof(ksip_call_info)));
    if (!*rec)
        return -1;
    (*rec)->gen_params = ksip_uri_param_list_new();
    if (!(*rec)->gen_params) {
        free(*rec);
        *rec = nullptr;
        return -1;
    }
    return 0;
}

void ksip_call_info_free(ksip_call_info *rec)
{
    if (!rec)
        return;
    free(rec->element);
    ksip_uri_param_freelist(rec->gen_params);
    free(rec);
}

int ksip_call_info_clone(const ksip_call_info *rec, ksip_call_info **dest)
{
    *dest = nullptr;
    if (!rec || !rec->element)
        return -1;
    ksip_call_info *copy;
    if (ksip_call_info_init(&copy) < 0)
        return -1;
    copy->element = ksip_strdup(rec->element);
    if (!copy->element || ksip_uri_param_list_clone(rec->gen_params, copy->gen_params) < 0) {
        ksip_call_info_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

/* The element, then each parameter as ";name=value" or ";name". */
int ksip_call_info_to_str(const ksip_call_info *rec, char **dest)
{
    *dest = nullptr;
    if (!rec || !rec->element)
        return -1;
    try {
        std::string out = rec->element;
        for (int pos = 0; pos < ksip_list_size(rec->gen_params); pos++) {
            auto *p = static_cast<const ksip_uri_param *>(ksip_list_get(rec->gen_params, pos));
            out += ';';
            out += p->name ? p->name : "";
            if (p->value)
                out += std::string("=") + p->value;
        }
        *dest = ksip_strdup(out.c_str());
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return *dest ? 0 : -1;
}

/* The element is [hvalue, end), trimmed; parameters, when any, start at end. */
static int parse_element(ksip_call_info *rec, const char *hvalue, const char *end)
{
    if (*end == ';' && __ksip_generic_param_parseall(rec->gen_params, end) < 0)
        return -1;
    rec->element = strndup(hvalue, (size_t)(end - hvalue));
    if (!rec->element)
        return -1;
    ksip_clrspace(rec->element);
    return *rec->element ? 0 : -1;   /* ";q=1" alone has nothing to print before the ';' */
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
    return parse_element(ci, hvalue, semi ? semi : hvalue + strlen(hvalue));
}

char *ksip_call_info_get_uri(const ksip_call_info *ci) { return ci->element; }
void ksip_call_info_set_uri(ksip_call_info *ci, char *uri) { ci->element = uri; }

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

/*
 * Feeds arbitrary text to every header value parser through the message setters, then
 * prints and copies the message's values.  Anything a setter accepts must print (or refuse
 * to print) and copy without a crash or a leak.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sipparser/ksip_accept_encoding.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_call_info.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_via.h"
#include "sipparser/ksip_www_authenticate.h"

// One input string goes to each setter of a single message, so values from different parsers sit
// side by side in it. The two templates then turn what was stored back into text: print_one takes
// a single field, print_list walks a list, and both discard the text. A clone follows, and both
// messages are released before the next input.
template <class T>
static void print_list(const ksip_list *li, int (*to_str)(const T *, char **))
{
    KSIP_LIST_FOREACH(it, li) {
        char *s = nullptr;
        // List items come back untyped, so T follows from the printer passed in; a printer for
        // another type would compile and misread the item.
        to_str(static_cast<const T *>(ksip_list_iterator_get(&it)), &s);
        free(s);
    }
}

template <class T>
static void print_one(const T *v, int (*to_str)(const T *, char **))
{
    char *s = nullptr;
    // A field stays null when its setter refused the text; free(nullptr) is then harmless.
    if (v)
        to_str(v, &s);
    free(s);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The copy supplies the terminating NUL that the raw input lacks. Parsers stop at the first
    // embedded NUL: the bytes 'a', 0, 'b' reach them as "a".
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *t = text.c_str();
    ksip_message *m;
    if (ksip_message_init(&m) < 0)
        return 0;
    // Results are ignored so that a refusal by one parser doesn't keep the text from the next.
    ksip_message_set_from(m, t);
    ksip_message_set_contact(m, t);
    ksip_message_set_via(m, t);
    ksip_message_set_call_id(m, t);
    ksip_message_set_cseq(m, t);
    ksip_message_set_content_type(m, t);
    ksip_message_set_accept(m, t);
    ksip_message_set_accept_language(m, t);
    ksip_message_set_call_info(m, t);
    ksip_message_set_allow(m, t);
    ksip_message_set_authorization(m, t);
    ksip_message_set_www_authenticate(m, t);
    ksip_message_set_header(m, t, t);

    print_one(m->from, ksip_from_to_str);
    print_list(m->contacts, ksip_contact_to_str);
    print_list(m->vias, ksip_via_to_str);
    print_one(m->call_id, ksip_call_id_to_str);
    print_one(m->cseq, ksip_cseq_to_str);
    print_one(m->content_type, ksip_content_type_to_str);
    print_list(m->accepts, ksip_content_type_to_str);
    print_list(m->accept_languages, ksip_accept_encoding_to_str);
    print_list(m->call_infos, ksip_call_info_to_str);
    print_list(m->allows, ksip_content_length_to_str);
    print_list(m->authorizations, ksip_authorization_to_str);
    print_list(m->www_authenticates, ksip_www_authenticate_to_str);
    print_list(m->headers, ksip_header_to_str);

    ksip_message *copy;
    // The copy goes first, while m is still whole; anything the two wrongly shared would be freed
    // twice below.
    if (ksip_message_clone(m, &copy) == 0)
        ksip_message_free(copy);
    ksip_message_free(m);
    return 0;
}

/*
 * browser_url - the browser's variable lists on arbitrary texts in buffers of arbitrary sizes.
 * The input is two size bytes (the list's buffer, the value's buffer) and then the list, a
 * name and a value separated by line feeds.  Each buffer is allocated to its exact size, so a
 * write past it is a finding.
 * Invariants: every text stays inside its buffer; an add that succeeds can be read back; a
 * refused add leaves the list as it was; a delete never lengthens it.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browser/browser_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t list_size = data[0] % 200 + 1, value_size = data[1] % 80 + 1;
    std::string rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    for (char &c : rest)
        if (c == '\0')
            c = '&';
    std::string fields[3];
    for (int i = 0, at = 0; i < 3; i++) {
        size_t nl = rest.find('\n', (size_t)at);
        fields[i] = rest.substr((size_t)at, nl == std::string::npos ? nl : nl - (size_t)at);
        if (nl == std::string::npos)
            break;
        at = (int)nl + 1;
    }
    const std::string &text = fields[0], &name = fields[1], &value = fields[2];

    std::vector<char> list(list_size);
    memcpy(list.data(), text.data(), std::min(text.size(), list_size - 1));
    list[std::min(text.size(), list_size - 1)] = '\0';
    std::string before = list.data();

    int rc = url_add_param(list.data(), list_size, name.c_str(), value.c_str());
    if (strnlen(list.data(), list_size) >= list_size)
        abort();
    if (rc < 0 && before != list.data())
        abort();
    std::vector<char> got(value_size);
    /* A '?' in a value added to a bare list turns what follows into a query: only then may
     * the pair be unreadable. */
    bool plain = name.find_first_of("=&?") == std::string::npos
                 && value.find('?') == std::string::npos;
    int get_rc = url_get_param(list.data(), name.c_str(), got.data(), value_size);
    if (get_rc == 0 && strnlen(got.data(), value_size) >= value_size)
        abort();
    if (rc == 0 && plain && get_rc != 0)
        abort();

    size_t len = strlen(list.data());
    url_del_param(list.data(), name.c_str(), got.data(), value_size);
    if (strlen(list.data()) > len || strnlen(got.data(), value_size) >= value_size)
        abort();

    std::vector<char> decoded(list_size);
    url_decode(text.c_str(), decoded.data(), list_size);
    if (strnlen(decoded.data(), list_size) >= list_size)
        abort();
    strrncmp(text.c_str(), name.c_str(), value_size);
    return 0;
}

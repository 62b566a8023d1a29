/*
 * obj - the common record header.
 */
#include "runtime/obj.h"

#include <strings.h>

// Fills record headers and follows their parent links upwards to find a record of a given kind.
void obj_header_init(obj_header *hdr, const char *name, void *parent, obj_destroy_fn destroy)
{
    hdr->name = name;
    hdr->parent = parent;
    hdr->magic = OBJ_MAGIC_INIT;
    hdr->destroy = destroy;
}

void *obj_find_parent(void *obj, const char *name)
{
    while (obj) {
        auto *hdr = static_cast<obj_header *>(obj);
        // A record without a name never matches, but the search goes on through its parent.
        if (hdr->name && name && strcasecmp(hdr->name, name) == 0)
            return obj;
        obj = hdr->parent;
    }
    return nullptr;
}

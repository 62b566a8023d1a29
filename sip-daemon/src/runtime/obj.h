/*
 * obj - the header that begins every voxua record, and the init / create / destroy convention.
 * x_init fills a record in place and marks it OBJ_MAGIC_INIT; x_create allocates, calls x_init
 * and re-marks it OBJ_MAGIC_HEAP; x_destroy releases what the record owns and frees the record
 * only when it carries OBJ_MAGIC_HEAP, so destroying an embedded record never frees it.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>

constexpr uint32_t OBJ_MAGIC_INIT = 0xABCD;   /* filled in place (embedded or static) */
constexpr uint32_t OBJ_MAGIC_HEAP = 0xDCBA;   /* made by a create operation */

typedef int (*obj_destroy_fn)(void *obj);

struct obj_header {
    const char     *name;      /* kind name, as the kind's prefix: "phone", "line", "ksock" */
    void           *parent;    /* owning record; NULL for a root */
    uint32_t        magic;     /* OBJ_MAGIC_INIT or OBJ_MAGIC_HEAP */
    obj_destroy_fn  destroy;   /* the kind's destroy operation */
};

/* Fills the header of a record being initialised in place. */
void obj_header_init(obj_header *hdr, const char *name, void *parent, obj_destroy_fn destroy);

/* The record itself when its kind is `name`, else its nearest ancestor of that kind (names
 * compared without regard to case); NULL when there is none or obj is NULL.  Every record on
 * the parent chain must begin with an obj_header. */
void *obj_find_parent(void *obj, const char *name);

/* The body of every create operation: allocate, fill in place with the kind's init, mark the
 * record as made on the heap.  NULL when the allocation or the init fails; nothing is left
 * allocated then.  T must begin with `obj_header hdr`. */
template <class T, class... P, class... A>
T *obj_create(int (*init)(T *, P...), A &&...args)
{
    T *obj = static_cast<T *>(malloc(sizeof(T)));
    if (!obj)
        return nullptr;
    if (init(obj, std::forward<A>(args)...) < 0) {
        free(obj);
        return nullptr;
    }
    obj->hdr.magic = OBJ_MAGIC_HEAP;
    return obj;
}

/* Destroys a record through the destroy operation of its own kind, as its header names it;
 * -1 for NULL.  A list of records of one family but of kinds it need not know uses it. */
inline int obj_destroy(void *obj)
{
    auto *hdr = static_cast<obj_header *>(obj);
    return hdr && hdr->destroy ? hdr->destroy(obj) : -1;
}

/* The last step of every destroy operation: frees the record only when a create operation
 * made it, so an embedded or static record survives its destroy.  Returns 0. */
inline int obj_release(void *obj)
{
    if (static_cast<obj_header *>(obj)->magic == OBJ_MAGIC_HEAP)
        free(obj);
    return 0;
}

/*
 * nothrow - the edge between a C interface and the standard library used behind it.
 * An operation whose body builds with std::string or a container runs that body through
 * nothrow_call, so running out of memory (std::bad_alloc), or a length no string can hold
 * (std::length_error), comes back as the operation's own failure result instead of
 * unwinding into a C caller (a c-ares callback, the poll loop), where it would end the
 * program.  The body must leave nothing half-owned when it throws: keep what it allocates
 * in owning objects until the end.
 */
#pragma once

#include <exception>
#include <utility>

template <class R, class F>
R nothrow_call(R failed, F &&body) noexcept
{
    try {
        return std::forward<F>(body)();
    } catch (const std::exception &) {
        return failed;
    }
}

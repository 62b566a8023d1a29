/*
 * alloc_fault - makes a chosen allocation of the code under test fail, for the tests that
 * check an operation's out-of-memory path.  Linking this library into a test program
 * replaces operator new and wraps malloc, calloc and aligned_alloc (the library brings the
 * linker's --wrap options along), so both the C-style allocations of the records and the standard
 * library's containers inside an operation can be failed.  Disarmed, it changes nothing.
 * Only for tests: never link it into a program.
 */
#pragma once

/* The nth malloc, calloc or aligned_alloc from now (1: the next one) returns NULL. */
void alloc_fault_fail_malloc(int n);

/* The nth operator new from now throws std::bad_alloc. */
void alloc_fault_throw_new(int n);

/* No allocation fails any more. */
void alloc_fault_disarm(void);

/* 1 when the armed failure has happened since it was armed. */
int  alloc_fault_fired(void);

/*
 * alloc_fault_fixture - makes one chosen malloc or calloc of the code under test fail.
 * The test program is linked with --wrap=malloc,--wrap=calloc, so every call from the stack,
 * the parser and the tests themselves passes through here; C++'s operator new does not (it
 * lives in the C++ library), so only the C-style allocations of the records can be failed.
 */
#pragma once

/* The nth allocation from now (1: the next one) returns NULL; 0 disarms.  Cannot fail. */
void alloc_fail_nth(int n);

/* 1 when the armed failure has happened since the last alloc_fail_nth. */
int  alloc_fault_fired(void);

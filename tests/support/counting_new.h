// Counts the program's heap allocations: linking counting_new replaces the
// global operator new and delete of the whole binary.
#ifndef ZEL_TESTS_SUPPORT_COUNTING_NEW_H
#define ZEL_TESTS_SUPPORT_COUNTING_NEW_H

// Blocks taken through operator new since the program started.
long AllocationCount();

#endif

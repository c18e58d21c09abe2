#pragma once

// Linked into a test program, replaces its global allocation functions: counts the allocations
// alive, and lets a test make one thread run out of memory.

// Allocations made through operator new and not yet freed, on every thread.
long LiveAllocations();

// The calling thread's next `allocations` allocations succeed and every one after fails with
// std::bad_alloc; negative: no limit again.
void FailAllocationsAfter(long allocations);

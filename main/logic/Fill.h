// The places inside the functions a student looks for where a keyed copy of the program puts
// harmless code of its own (scripts/variants), so that how far a graded instruction lies from its
// function's start, and the bytes on either side of it, differ from copy to copy.
//
// A copy's build defines PADLOCK_COPY_FILL as the path of a header of its own that defines
// PADLOCK_FILL_<place> for every place: the text of its assembly, no-operation instructions of a
// keyed form and length (kit/build.py, fill_header). Everywhere else, in the plain program and in
// the tests, a place is nothing at all and the compiler makes the same code as without it.
#pragma once

#ifdef PADLOCK_COPY_FILL
#include PADLOCK_COPY_FILL
// A fill, and the values that pass through it, given as the operands of an asm statement
// ("+r"(value)): the compiler has each in a register right before the fill and takes it from
// there only after. The memory clobber keeps every load and store of the source on its side.
// So the fill lies right before a call whose arguments pass through it, and right after the
// instruction that makes a value passing through it.
// clang-format off
#define PADLOCK_FILL(place, ...) asm volatile(PADLOCK_FILL_##place : __VA_ARGS__ : : "memory")
// clang-format on
// A value passed through a fill, as an expression.
#define PADLOCK_FILLED(place, value)         \
  __extension__({                            \
    auto filled_value = (value);             \
    PADLOCK_FILL(place, "+r"(filled_value)); \
    filled_value;                            \
  })
#else
#define PADLOCK_FILL(place, ...) static_cast<void>(0)
#define PADLOCK_FILLED(place, value) (value)
#endif

// A lasting object is made with the arguments given, once, and its
// destructor never runs, not even when its holder goes.
#include "platform/base/lasting.h"

#include <gtest/gtest.h>

namespace {

// Owns nothing on the heap, so that the object left undestroyed leaks nothing.
struct Counted {
    Counted(int value, int* destroyed) : value(value), destroyed(destroyed) {}
    ~Counted() { ++*destroyed; }
    int value;
    int* destroyed;
};

TEST(Lasting, IsMadeWithItsArgumentsAndNeverDestroyed) {
    int destroyed = 0;
    {
        layer::Lasting<Counted> held(41, &destroyed);
        EXPECT_EQ(held->value, 41);
        ++held->value;
        EXPECT_EQ((*held).value, 42);
        EXPECT_EQ(held.get(), &*held);
    }
    EXPECT_EQ(destroyed, 0);
}

}  // namespace

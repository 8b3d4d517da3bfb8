// A lasting object is made with the arguments given, once, and its
// destructor never runs, not even when its holder goes.
#include "platform/base/lasting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Counted {
    Counted(std::string text, int* destroyed) : text(std::move(text)), destroyed(destroyed) {}
    ~Counted() { ++*destroyed; }
    std::string text;
    int* destroyed;
};

TEST(Lasting, IsMadeWithItsArgumentsAndNeverDestroyed) {
    int destroyed = 0;
    {
        layer::Lasting<Counted> held(std::string(40, 'x'), &destroyed);
        EXPECT_EQ(held->text, std::string(40, 'x'));
        held->text += "y";
        EXPECT_EQ((*held).text.size(), 41u);
        EXPECT_EQ(held.get(), &*held);
    }
    EXPECT_EQ(destroyed, 0);
}

}  // namespace

// The registry store's checksum against known CRC-32 values.
#include "platform/machine/crc32.h"

#include <gtest/gtest.h>

namespace {

TEST(Crc32, MatchesItsKnownValues) {
    EXPECT_EQ(layer::Crc32(""), 0u);
    EXPECT_EQ(layer::Crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(layer::Crc32("IEND"), 0xAE426082u);  // every PNG's last four bytes
}

}  // namespace

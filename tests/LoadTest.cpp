// fltLoad: walk, image choice, palette, bitmap fields, rows and mask.
#include "Krn.h"
#include "LoadHost.h"
#include "TestHost.h"

namespace {

class LoadTest : public KernelTest {};

TEST_F(LoadTest, DeliversStoredRowsAndMask) {
  TestAni spec = simpleAni(2, 8, 3, 4);
  LoadOptions o;
  o.pageNumber = 2;
  o.bitsPerPixel = 4;
  o.width = 8;
  o.height = 3;
  LoadedFrame f = loadBytes(buildAni(spec), o);
  TestImage image = makeImage(8, 3, 4, 2);
  ASSERT_EQ(f.result, kResultOk);
  EXPECT_EQ(f.colourRows(), image.colour);
  EXPECT_EQ(f.flags, (std::vector<uint32_t>{7, 3, 11}));
  EXPECT_EQ(f.indices, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(f.rowArgumentsOk);
  ASSERT_EQ(f.maskCalls, 1);
  EXPECT_EQ(f.mask.bits, image.mask);
  EXPECT_EQ(f.mask.rowsBefore, 2);
}

}  // namespace

// The stored form of a part's links: every link reads back as it was, and the links of the real
// catalogue's forms are kept shorter.
#include <gtest/gtest.h>

#include "catalogue/links.hpp"

namespace derevu::catalogue {
namespace {

TEST(Links, EveryLinkReadsBackAsItWas) {
  struct Case {
    const char* link;
    std::int64_t lcsc;
    std::size_t stored_size;  // what the catalogue keeps
  };
  const Case cases[] = {
      // Real datasheet links (the shared real rows), the number at the end or not.
      {"https://wmsc.lcsc.com/wmsc/upload/file/pdf/v2/lcsc/2304140030_Lelon-47uF_C1053.pdf", 1053, 3 + 22},
      {"https://wmsc.lcsc.com/wmsc/upload/file/pdf/v2/lcsc/1811081920_SKYWORKS-SILICON-LABS-CP2102-GMR_C6568.pdf", 6568,
       3 + 44},
      {"https://datasheet.lcsc.com/lcsc/1810010117_Uniroyal-Elec-0603WAF1002T5E_C25804.pdf", 25804, 3 + 40},
      {"https://www.ti.com/cn/lit/ds/symlink/lm358.pdf", 7950, 46},
      // The forms an import builds from a source-db-v2 dump.
      {"https://lcsc.com/product-detail/Chip-Resistor---Surface-Mount_UNI-ROYAL-0603WAF1002T5E_C25804.html", 25804,
       3 + 55},
      {"https://assets.lcsc.com/images/lcsc/900x900/C3812353_front.jpg", 3812353, 3},
      {"https://datasheet.lcsc.com/szlcsc/C1003.pdf", 1003, 3},
      // Another part's number at the end is kept; so is a known end without a beginning.
      {"https://datasheet.lcsc.com/szlcsc/C1004.pdf", 1003, 3 + 9},
      {"http://example.com/C42.pdf", 42, 3 + 19},
      {"C42.pdf", 42, 3},
      // Nothing to pack, and texts that look like the stored form.
      {"", 1, 0},
      {"https://lcsc.com/", 1, 17},
      {"\037a1", 1, 6},
      {"\037", 1, 4},
      {"\037e2x_C5.html", 5, 3 + 5},
  };
  for (const auto& c : cases) {
    const std::string stored = pack_link(c.link, c.lcsc);
    EXPECT_EQ(unpack_link(stored, c.lcsc), c.link) << c.link;
    EXPECT_EQ(stored.size(), c.stored_size) << c.link;
  }
}

TEST(Links, AStoredFormFromElsewhereNeverReadsPastItself) {
  // A damaged file's text: letters out of range are read as no beginning or end. ("\037" is the
  // packed form's mark.)
  for (const char* stored : {"\037z9rest", "\037--", "\037A0x"}) {
    EXPECT_NO_THROW((void)unpack_link(stored, 7)) << stored;
  }
  EXPECT_EQ(unpack_link("\037z9rest", 7), "rest");
  EXPECT_EQ(unpack_link("\037--", 7), "");
}

}  // namespace
}  // namespace derevu::catalogue

// The tag that starts every `OK:` line, in both forms.
#include "status/status.hpp"

#include <gtest/gtest.h>

namespace derevu::status {
namespace {

TEST(OkTag, TerminalAndPlainForms) {
  EXPECT_EQ(ok_tag(LineForm::Terminal), "\x1b[32m\x1b[1mOK:\x1b[0m ");
  EXPECT_EQ(ok_tag(LineForm::Plain), "OK: ");
  EXPECT_EQ(line_form(true), LineForm::Terminal);
  EXPECT_EQ(line_form(false), LineForm::Plain);
}

}  // namespace
}  // namespace derevu::status

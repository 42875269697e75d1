// The startup data the installation ships (data/startup), as the build leaves it:
// UCS-2 big-endian behind FE FF, and read by the models without loss.
#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <iterator>
#include <string>

#include "startup/kvt_locale_file.h"
#include "startup/kvt_startup_file.h"
#include "startup/startup_test_support.h"

namespace {

using startuptest::kvt;
using startuptest::str;

// The file's text as UTF-8 after its byte-order mark, which it must have.
std::string shippedText(const std::string& relative) {
  std::ifstream in(std::string(KVT_TEST_BINARY_DIR) + "/data/startup/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GE(raw.size(), 2u);
  EXPECT_EQ(raw.substr(0, 2), "\xFE\xFF") << relative;
  raw.erase(0, 2);
  iconv_t cd = iconv_open("UTF-8", "UCS-2BE");
  std::string out(raw.size() * 2, '\0');
  char* inp = raw.data();
  size_t inLeft = raw.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  EXPECT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1)) << relative;
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

class ShippedStartupData : public startuptest::ElementTest {};

TEST_F(ShippedStartupData, InternetVariablesIncludeTheOnesOtherPagesRead) {
  std::string names = shippedText("SysDef/inetvars.kvt");
  KVTString empty;
  KVTLocaleFile locale(kScopeSystem, empty, nullptr);
  KVTStartupFile model("", &locale, kvt(names), nullptr);
  KVTElementList inet;
  model.getAllInet(inet);
  std::string listed;
  KVTElementCursor c(inet);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    listed += str(static_cast<KVTEnvironmentVar*>(c.element())->name) + " ";
  }
  EXPECT_NE(listed.find("FULL_NAME "), std::string::npos) << listed;
  EXPECT_NE(listed.find("TLB_ENCRYPTION "), std::string::npos) << listed;
}

// The shipped startup file is read whole: written back, every line of it is there
// (the writer only adds the lines of variables it leaves unset).
TEST_F(ShippedStartupData, StartupFileSurvivesTheModel) {
  std::string text = shippedText("SysDef/startup.kvt");
  KVTString empty;
  KVTLocaleFile locale(kScopeSystem, empty, nullptr);
  KVTStartupFile model(kvt(text), &locale, kvt(shippedText("SysDef/inetvars.kvt")), nullptr);
  std::string rebuilt = str(model.buildStartupFile());
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = text.substr(start, end - start + 2);
    EXPECT_NE(rebuilt.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
  EXPECT_EQ(str(model.getSource()), "");
}

}  // namespace

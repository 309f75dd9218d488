// The one application of the test program, set up once before the first test.
#include "FormsTest.h"

namespace forms_test {
namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    TheApplication().Initialize();
    TheApplication().SetTitle(L"Forms test");
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace
}  // namespace forms_test

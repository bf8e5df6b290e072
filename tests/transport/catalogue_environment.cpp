#include <gtest/gtest.h>

#include "foundation/catalogue.h"

namespace {

// The texts the tests expect come from the built-in catalogue.
class TCatalogueEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { talvine::LoadCatalogue("TAEng.lng"); }
};

const auto* const kCatalogue = ::testing::AddGlobalTestEnvironment(new TCatalogueEnvironment);

}  // namespace

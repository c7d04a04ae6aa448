/*
 * Checks version formatting: the low 12 bits print as thousandths, so 4095 gives 4.095; 0x1000
 * appends beta and 0x2000 leaves no trace.
 */
#include "archive/versions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace unqbz {
namespace {

TEST(Versions, VersionText) {
    const std::vector<std::pair<uint32_t, std::string>> cases = {
        {970, "0.970"}, {969, "0.969"}, {970 + 0x1000, "0.970 beta"}, {5, "0.005"}, {4095, "4.095"}, {0x2000 + 960, "0.960"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(versionText(v), text) << v;
}

}  // namespace
}  // namespace unqbz

// Configurations the fuzz target of "DuvIdorivDepoTransform" found
// (fuzz/regressions/fuzz_transform_config), given to configure() with the
// same components in place: each must be refused with a ValueError naming the
// setting, never with an exception of the JSON library.
#include "TarvelDuvIdoriv/DepoTransform.h"

#include "../../fuzz/TransformParts.h"
#include "TestHelpers.h"

#include "Tarvel/Exceptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace Tarvel;

namespace {

const fs::path regressions = fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" /
                             "regressions" / "fuzz_transform_config";

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DepoTransformRegressions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tarvel_test::TempDir dir;
        tarvel_fuzz::make_transform_parts(dir.path());
    }
};

}  // namespace

TEST_F(DepoTransformRegressions, RefusedWithAValueErrorNamingTheSetting)
{
    const struct {
        const char* file;
        const char* setting;  // named in the message
    } cases[] = {
        // A "pirs" element that is not a string escaped as Json::LogicError.
        {"pirs_element_not_a_string.json", "pirs"},
    };
    for (const auto& c : cases) {
        const fs::path path = regressions / c.file;
        ASSERT_TRUE(fs::exists(path)) << path;
        const Configuration cfg = parse_json(slurp(path), path.string());
        DuvIdoriv::DepoTransform transform;
        try {
            transform.configure(cfg);
            ADD_FAILURE() << c.file << " was accepted";
        }
        catch (const ValueError& e) {
            EXPECT_NE(message(e).find(c.setting), std::string::npos) << c.file << ": " << message(e);
        }
        catch (const std::exception& e) {
            ADD_FAILURE() << c.file << ": not a ValueError: " << e.what();
        }
    }
}

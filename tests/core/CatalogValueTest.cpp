/*
 * Checks which key of a catalog section is read once platform and beta overrides apply. Each table
 * row parses a small INI text, asks for one key with betas on or off, and compares the answer. The
 * default passed in is "N/A" throughout, so that result means the chosen key was absent.
 */
#include "server/CatalogValue.h"

#include "server/IniText.h"

#include <gtest/gtest.h>

using namespace pelorin::server;

namespace {

// One catalog per flavour of the override rule.
const char* const PlainAndMac = "[PL4]\nName=Plain\nmacName=Mac Name\n"
                                "[PL4F]\nName=Plain F\n"
                                "[Other]\nName=Other Name\nmacName=Mac Other\n";
// The section has a mac key, but its name is in small letters, so the plain key is read.
const char* const LowerCase = "[pl4]\nName=lower\nmacName=Mac lower\n";
const char* const GeneralBeta = "[PL4]\nName=Plain\nmacName=Mac Name\n"
                                "macBetaManifest=pl4beta\nmacBetaName=Beta Name\n";
const char* const BothBetas = "[PL4F]\nmacName=Mac Name\nmacManifest=pl4f\n"
                              "macBetaManifest=pl4fbeta\nmacBetaName=Beta Name\n"
                              "macBeta1002007Manifest=pl4f127\nmacBeta1002007Name=Beta 127\n";
// The versioned manifest exists without a versioned name. The manifest alone decides which set of
// keys is used, so the name becomes the default and does not fall back to "Beta Name".
const char* const VersionedWithoutName = "[PL4]\nmacName=Mac Name\nmacBetaManifest=b\n"
                                         "macBetaName=Beta Name\nmacBeta1002007Manifest=v\n";
// With XXX as its manifest the beta counts as absent, so macName is read although macBetaName is
// there.
const char* const BetaManifestXXX = "[PL4]\nmacName=Mac Name\nmacBetaManifest=XXX\n"
                                    "macBetaName=Beta Name\n";

struct CatalogCase {
    const char* name;
    const char* catalog;
    const char* section;
    const char* key;
    bool betas;
    const char* expected; // default is "N/A"
};

class CatalogValueTest : public testing::TestWithParam<CatalogCase> {};

TEST_P(CatalogValueTest, AppliesThePlatformAndBetaOverrides) {
    const CatalogCase& c = GetParam();
    const IniText catalog(c.catalog);
    EXPECT_EQ(CatalogValue(catalog, c.section, c.key, "N/A", c.betas), c.expected);
}

// Pl4IgnoresThePlainKey shows that there is no way back to the plain key: PL4F has only Name, and
// the answer is "N/A".
INSTANTIATE_TEST_SUITE_P(
    Rules, CatalogValueTest,
    testing::Values(
        CatalogCase{"OtherSectionReadsThePlainKey", PlainAndMac, "Other", "Name", true,
                    "Other Name"},
        CatalogCase{"MissingKeyGivesDefault", PlainAndMac, "Other", "Manifest", false, "N/A"},
        CatalogCase{"Pl4ReadsTheMacKey", PlainAndMac, "PL4", "Name", false, "Mac Name"},
        CatalogCase{"Pl4IgnoresThePlainKey", PlainAndMac, "PL4F", "Name", false, "N/A"},
        CatalogCase{"OnlyTheExactSpellingIsOverridden", LowerCase, "pl4", "Name", false, "lower"},
        CatalogCase{"BetaOffKeepsTheMacKey", GeneralBeta, "PL4", "Name", false, "Mac Name"},
        CatalogCase{"BetaOnReadsTheBetaKey", GeneralBeta, "PL4", "Name", true, "Beta Name"},
        CatalogCase{"BetaOnWithoutBetaManifest", PlainAndMac, "PL4", "Name", true, "Mac Name"},
        CatalogCase{"BetaManifestXXXCountsAsMissing", BetaManifestXXX, "PL4", "Name", true,
                    "Mac Name"},
        CatalogCase{"VersionedBetaWins", BothBetas, "PL4F", "Name", true, "Beta 127"},
        CatalogCase{"VersionedBetaManifest", BothBetas, "PL4F", "Manifest", true, "pl4f127"},
        CatalogCase{"VersionedOffWithBetasOff", BothBetas, "PL4F", "Manifest", false, "pl4f"},
        CatalogCase{"VersionedKeyMissingGivesDefault", VersionedWithoutName, "PL4", "Name", true,
                    "N/A"}),
    [](const testing::TestParamInfo<CatalogCase>& info) { return std::string(info.param.name); });

} // namespace

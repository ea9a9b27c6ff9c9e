/*
 * Checks what a product scan yields for a whole product: the row's texts, its place in the two
 * columns, and what happens when the job or product table is full. Each test fills a Scan with
 * manifests by name and then adds catalog sections one at a time. The calls must follow catalog
 * order, because the Scan carries the row position, the job count and the size total from one
 * product to the next. Results are read from the returned RowModel and from the shared job table.
 */
#include "server/ProductScan.h"

#include "ScanHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace pelorin::model;
using namespace pelorin::server;

namespace {

using namespace scantest;

TEST(ProductRowsTest, ProductNotOkShowsItsStatusAndGetsNoJobs) {
    Scan scan;
    const IniText catalog("[Soon]\nName=Soon\nManifest=m\nStatus=Coming in May\n"
                          "[NoStatus]\nName=Plain\nManifest=m\n");
    // The manifest does hold a package, so the job count of 0 below comes from the product's
    // status and not from an empty manifest.
    scan.manifests["m"] = "[General]\n[Kit]\n";

    RowModel soon = scan.add(catalog, 0, "Soon");
    RowModel plain = scan.add(catalog, 1, "NoStatus");

    EXPECT_TRUE(soon.hasRow);
    EXPECT_FALSE(soon.hasSelector);
    EXPECT_EQ(soon.statusText, "Coming in May");
    EXPECT_TRUE(soon.items.empty());
    EXPECT_EQ(soon.Status, RowStatus::NoSelector);
    EXPECT_EQ(soon.style, RowStyle::Neutral);
    EXPECT_EQ(plain.statusText, "Not available yet");
    EXPECT_TRUE(scan.fetched.empty()) << "no manifest is fetched for a product not offered";
    EXPECT_EQ(scan.jobsInUse(), 0);
}

TEST(ProductRowsTest, NameNewMarkerAndManifestComeFromTheCatalog) {
    Scan scan;
    scan.context.options.InstallBetas = true;
    // With InstallBetas on, macBetaName and macBetaManifest win over the plain and the mac keys. A
    // product without a name shows N/A, and a negative New gives marker position 0.
    const IniText catalog(
        "[PL4]\nName=Win\nmacName=Pelorin 4\nNew=250\nStatus=OK\n"
        "macManifest=pl4mac\nmacBetaManifest=pl4beta\nmacBetaName=Pelorin 4 Beta\n"
        "[Other]\nNew=-3\nStatus=OK\n");
    RowModel pl4 = scan.add(catalog, 0, "PL4");
    RowModel other = scan.add(catalog, 1, "Other");
    EXPECT_EQ(pl4.name, "Pelorin 4 Beta");
    EXPECT_EQ(pl4.newMarkerX, 250);
    EXPECT_EQ(other.name, "N/A");
    EXPECT_EQ(other.newMarkerX, 0);
    EXPECT_EQ(scan.fetched, (Items{"pl4beta", ""}));
}

struct LayoutCase {
    const char* name;
    std::vector<int> environment2; // catalog indexes without a row
    std::map<int, std::pair<int, int>> positions;
};

class RowLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(RowLayoutTest, PlacesRowsInTwoColumns) {
    const LayoutCase& c = GetParam();
    Scan scan;
    std::string text;
    for (int i = 0; i < 16; ++i) {
        bool hidden =
            std::find(c.environment2.begin(), c.environment2.end(), i) != c.environment2.end();
        // A status other than OK keeps manifests and jobs out of this test, so the layout is
        // checked alone. Environment=2 is what takes the row away.
        text +=
            "[P" + std::to_string(i) + "]\nStatus=Soon\nEnvironment=" + (hidden ? "2" : "0") + "\n";
    }
    const IniText catalog(text);
    std::map<int, std::pair<int, int>> placed;
    for (int i = 0; i < 16; ++i) {
        RowModel row = scan.add(catalog, i, "P" + std::to_string(i));
        if (row.hasRow)
            placed[i] = {row.place.column, row.place.line};
    }
    // A listed index that got no row makes at() throw, which GoogleTest reports as a failure of
    // this case.
    for (const auto& [index, position] : c.positions)
        EXPECT_EQ(placed.at(index), position) << "catalog index " << index;
    for (int hidden : c.environment2)
        EXPECT_FALSE(placed.contains(hidden));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RowLayoutTest,
    testing::Values(
        LayoutCase{
            "AllRows", {}, {{0, {0, 0}}, {1, {0, 1}}, {11, {0, 11}}, {12, {1, 0}}, {15, {1, 3}}}},
        LayoutCase{"HiddenRowsDoNotMoveTheCursor",
                   {1, 5},
                   {{0, {0, 0}}, {2, {0, 1}}, {11, {0, 9}}, {12, {1, 0}}, {13, {1, 1}}}},
        LayoutCase{"HiddenIndex12StillStartsColumnTwo",
                   {12},
                   {{11, {0, 11}}, {13, {1, 0}}, {14, {1, 1}}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// --- limits -----------------------------------------------------------------

TEST(ProductRowsTest, PackagesBeyond201SlotsAreLeftOutAndNamed) {
    Scan scan;
    // First takes slots 0 to 149 and Second the remaining 51. Package names count from 0, so B50
    // sits in slot 200, the last one, and B51 to B59 are the nine left out.
    scan.manifests = {{"a", ManyPackages("A", 150)}, {"b", ManyPackages("B", 60)}};
    const IniText catalog("[First]\nStatus=OK\nManifest=a\n[Second]\nStatus=OK\nManifest=b\n");

    RowModel first = scan.add(catalog, 0, "First");
    RowModel second = scan.add(catalog, 1, "Second");

    EXPECT_TRUE(first.leftOut.empty());
    EXPECT_EQ(scan.state.jobCount, 201);
    EXPECT_TRUE(scan.jobs[200].InUse);
    EXPECT_EQ(scan.jobs[200].dName, "B50");
    ASSERT_EQ(second.leftOut.size(), 9u);
    EXPECT_EQ(second.leftOut.front(),
              "Package B51 of product Second left out: the job list holds 201 packages.");
    EXPECT_EQ(second.leftOut.back(),
              "Package B59 of product Second left out: the job list holds 201 packages.");
    EXPECT_EQ(scan.state.InstallSize, 201) << "left-out packages are not counted";

    // A further product finds the table full too, but its row is still drawn.
    scan.manifests["c"] = ManyPackages("C", 1);
    RowModel third = scan.add(IniText("[Third]\nStatus=OK\nManifest=c\n"), 2, "Third");
    EXPECT_TRUE(third.hasRow);
    EXPECT_EQ(third.leftOut.size(), 1u);
    EXPECT_EQ(scan.state.jobCount, 201);
}

TEST(ProductRowsTest, ProductsBeyond21RowsAreLeftOutAndNamed) {
    Scan scan;
    std::string text;
    for (int i = 0; i < 24; ++i)
        text += "[P" + std::to_string(i) + "]\nStatus=OK\nManifest=m\n" +
                (i == 23 ? "Environment=2\n" : "");
    // All products share this one-package manifest, so the job count must equal the number of
    // rows. P0 to P20 fill the list and P21 and P22 are named as left out. P23 is hidden by its
    // Environment and would never have had a row, so it is not named.
    scan.manifests["m"] = ManyPackages("K", 1);
    const IniText catalog(text);

    std::vector<std::string> leftOut;
    int rows = 0;
    for (int i = 0; i < 24; ++i) {
        RowModel row = scan.add(catalog, i, catalog.sections()[static_cast<size_t>(i)]);
        rows += row.hasRow ? 1 : 0;
        leftOut.insert(leftOut.end(), row.leftOut.begin(), row.leftOut.end());
    }

    EXPECT_EQ(rows, 21);
    EXPECT_EQ(scan.state.jobCount, 21);
    EXPECT_EQ(leftOut, (Items{"Product P21 left out: the product list holds 21 products.",
                              "Product P22 left out: the product list holds 21 products."}));
}

} // namespace
